// The consultation editor and the patient history against the real
// server: the insert the editor builds (an illness from the list, one
// typed by name, two drugs) and what the server then holds (stock,
// bookings, the patient's remark and illnesses), the total, the stored
// time, the drug labels after saving and from "列印標籤" (with and without a
// row clicked), texts that code page 950 cannot store, the update round
// trip, a failed patient fetch, a bad fee, the printed patient sheet of a
// long history, and the history of a patient with two visits.
//
// The tests start from the program's own wiring: the local database and
// its tables, the editors and the pickers are those of HalvenorClient
// (a test that needs prepared picks puts a FakePicker in for its run).
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPrinterInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWindow>
#include <cmath>
#include <deque>

#include "client/printing/page_model.h"
#include "client/printing/pdf_test_support.h"
#include "client/printing/preview_pane.h"
#include "client/printing/print_preview_form.h"
#include "client/program/client_test_support.h"
#include "client/records/cell_grid.h"
#include "client/records/checking_form.h"
#include "client/records/patient_remark.h"
#include "client/records/date_field.h"
#include "client/records/history_list_form.h"
#include "client/records/list_screens.h"
#include "client/shell/input_form.h"
#include "client/shell/quor_excel.h"
#include "client/shell/server_requests.h"
#include "client/shell/server_session.h"
#include "client/shell/session_globals.h"
#include "client/shell/stale_record.h"
#include "client/shell/unsure_save.h"
#include "client/shell/stale_record_test_support.h"
#include "common/dialogs/cp950_codec.h"
#include "common/dialogs/row_grid.h"
#include "tests/support/gui_test_support.h"
#include "tests/support/reply_dropping_proxy.h"

using halvenor_test::answerNextDialog;
using halvenor_test::child;
using halvenor_test::DialogAction;
using halvenor_test::DialogScript;
using halvenor_test::ServerProgram;
using halvenor_test::withKey;

namespace {

std::string cp950(const QString& text) {
  std::string bytes;
  toCp950(text, bytes);
  return bytes;
}

// Types `text` into the open input box and confirms it.
DialogAction typeAnswer(const QString& text) {
  return [text](QWidget* dialog) {
    if (qobject_cast<TInputForm*>(dialog) == nullptr) return;
    halvenor_test::child<QLineEdit>(dialog, "inputText")->setText(text);
    halvenor_test::child<QPushButton>(dialog, "YesButton")->click();
  };
}
// Answers an input box as a person does: the typed keys go to the control
// that has the focus (all of its text replaced), Enter confirms.
DialogAction typeKeys(const QString& text) {
  return [text](QWidget* dialog) {
    if (qobject_cast<TInputForm*>(dialog) == nullptr) return;
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), text);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  };
}

// Double-clicks the cell (`row`, `column`) of `grid`, as the view reports
// a double click.
void doubleClickCell(CellGrid* grid, int row, int column) {
  emit grid->doubleClicked(grid->model()->index(row, column));
}

// Confirms a message box (and answers yes to a question).
DialogAction confirm() { return withKey(Qt::Key_F4); }

// A picker that hands out prepared rows and remembers what was asked; it
// stands in for the program's pickers (the list screens) while it lives.
struct FakePicker {
  std::deque<std::optional<PickedRow>> rows;
  std::vector<PickerRequest> requests;

  FakePicker() : programPicker(recordPicker()) {
    setRecordPicker([this](QWidget*, ServerSession*, const PickerRequest& request) -> std::optional<PickedRow> {
      requests.push_back(request);
      if (rows.empty()) return std::nullopt;
      auto row = rows.front();
      rows.pop_front();
      return row;
    });
  }
  ~FakePicker() { setRecordPicker(programPicker); }
  FakePicker(const FakePicker&) = delete;
  FakePicker& operator=(const FakePicker&) = delete;

  void queue(int32_t oid, QStringList cells) { rows.push_back(PickedRow{oid, std::move(cells)}); }

 private:
  RecordPicker programPicker;
};

// The real server with a logged-in session and the clinic's records for
// one visit: a patient, an illness whose usual drugs are A and B, the two
// drugs, a booking of the patient today and one tomorrow.
struct Clinic {
  ServerProgram server;
  ServerSession session;
  int32_t patient = 0, ill = 0, drugA = 0, drugB = 0, bookingToday = 0, bookingTomorrow = 0;
  std::deque<std::string> texts;  // the code page 950 bytes the records point to (never moved)

  const char* text(const QString& s) {
    texts.push_back(cp950(s));
    return texts.back().c_str();
  }

  bool start() {
    if (!server.ready()) return false;
    session.setReadTimeout(20);
    if (!session.connectTo(QStringLiteral("127.0.0.1:%1").arg(server.port()), 1, 0)) return false;
    if (exchangeLogin(session, LoginRequest{13, 0, "ADMIN", "TAKOR"}).readInt32() <= 0) return false;

    Drug a;
    a.id = 2001;
    a.name = text(QStringLiteral("必理痛"));
    a.label = text(QStringLiteral("每日三次, 每次兩粒"));
    a.totalQuantity = 100;
    a.quantity = 2;
    drugA = insert("Drug", a, [](ServerSession&) {});
    Drug b;
    b.id = 2002;
    b.name = text(QStringLiteral("咳藥水"));
    b.label = text(QStringLiteral("每日三次, 每次十毫升"));
    b.totalQuantity = 500;
    b.quantity = 10;
    drugB = insert("Drug", b, [](ServerSession&) {});
    Ill i;
    i.id = 1001;
    i.name = text(QStringLiteral("傷風感冒"));
    i.price = 1200;
    ill = insert("Ill", i, [this](ServerSession& s) { s.appendPart(OidListExtras{{drugA, drugB}}); });
    Patient p;
    p.id = 1024;
    p.engName = text(QStringLiteral("CHAN TAI MAN"));
    p.chiName = text(QStringLiteral("陳大文"));
    p.hkid = text(QStringLiteral("A1234567"));
    p.sex = true;
    p.birthDate = vexlaTDateTime(EncodeDate(1975, 3, 5));
    p.remark = text(QStringLiteral("舊備註"));
    patient = insert("Patient", p, [](ServerSession& s) { s.appendPart(OidListExtras{}); });
    QDate today = QDate::currentDate();
    bookingToday = book(today, 9);
    bookingTomorrow = book(today.addDays(1), 9);
    return drugA > 0 && drugB > 0 && ill > 0 && patient > 0 && bookingToday > 0 && bookingTomorrow > 0;
  }

  template <class T, class Extras>
  int32_t insert(const char* table, const T& record, Extras extras) {
    beginInsert(session, QString::fromLatin1(table));
    session.appendRecord(record);
    extras(session);
    return session.exchange(cmdInsert).readInt32();
  }
  int32_t book(const QDate& day, int hour) {
    Booking booking;
    booking.transDate = dbDateTime(day.year(), day.month(), day.day(), hour, 0, 0);
    booking.patient = dbReference<Patient>(oid_t(patient));
    return insert("Booking", booking, [](ServerSession& s) { s.appendPart(BookingExtras{requestText(QStringLiteral("舊備註"))}); });
  }
  // A get request's reply, read up to the record's status.
  ServerReply get(const char* table, int32_t oid) {
    return fetchRecord(session, QString::fromLatin1(table), oid);
  }

  // The cells of the list rows the pickers would show.
  QStringList illRow() const { return {"1001", QStringLiteral("傷風感冒"), "", "", "1,200"}; }
  QStringList drugARow() const { return {"2001", QStringLiteral("必理痛"), "", "", "100", "2"}; }
  QStringList patientRow() const { return {"1024", "CHAN TAI MAN", QStringLiteral("陳大文")}; }
};

// A workstation that reaches the server through a relay which can lose
// the reply to a chosen request; logIn() logs the administrator in (again,
// as after "重新連線").
struct RelayedWorkstation {
  explicit RelayedWorkstation(int serverPort) : proxy(serverPort) {}
  bool logIn() {
    return session.connectTo(QStringLiteral("127.0.0.1:%1").arg(proxy.port()), 1, 0) &&
           exchangeLogin(session, LoginRequest{protocolVersion, 0, "ADMIN", "TAKOR"}).readInt32() > 0;
  }

  halvenor_test::ReplyDroppingProxy proxy;
  ServerSession session;
};

// A consultation editor on a started clinic, with the fake picker in
// place for as long as it lives. Members are made in order, so the form
// is made once the clinic has started.
struct OpenVisit {
  FakePicker picker;
  Clinic clinic;
  bool started = clinic.start();
  TCheckingForm form;

  OpenVisit() { form.setConnection(&clinic.session); }
};

// Fills an editor with the visit of the main test: the patient by its
// number, the illness from the list with the fee 1500, "頭痛" typed by
// name with 300, drug A from the drug list and drug B from the illness's
// usual drugs; 10:29 today.
void enterVisit(TCheckingForm& form, Clinic& clinic, FakePicker& picker) {
  picker.queue(clinic.patient, clinic.patientRow());
  halvenor_test::typeInto(child<QLineEdit>(&form, "id"), QStringLiteral("1024"), Qt::Key_Return);
  picker.queue(clinic.ill, clinic.illRow());
  auto fee = answerNextDialog(typeAnswer(QStringLiteral("1500")));
  child<QAction>(&form, "addIllAction")->trigger();
  QVERIFY(fee->answered);
  auto named = answerNextDialog(typeAnswer(QStringLiteral("300")));
  halvenor_test::typeInto(child<QComboBox>(&form, "illName"), QStringLiteral("頭痛"), Qt::Key_Return);
  QVERIFY(named->answered);
  picker.queue(clinic.drugA, clinic.drugARow());
  child<QAction>(&form, "addDrugAction")->trigger();
  QCOMPARE(child<CellGrid>(&form, "drugs")->rowCount(), 2);  // the usual drugs of the illness just added
  halvenor_test::keyOnRow(child<CellGrid>(&form, "drugs"), 1, Qt::Key_Return);
  child<QPlainTextEdit>(&form, "history")->setPlainText(QStringLiteral("發燒兩天"));
  child<QPlainTextEdit>(&form, "remark")->setPlainText(QStringLiteral("新備註"));
  child<QDateTimeEdit>(&form, "transDate")->setDate(QDate::currentDate());
  child<QLineEdit>(&form, "transTime")->setText(QStringLiteral("10:29"));
}

// Enters the visit of the main test (on `day`, today when none) in an
// editor of its own and stores it as a new consultation; `stored` gets
// its oid (left as it was when the editor gives no record).
void storeVisit(Clinic& clinic, FakePicker& picker, int32_t& stored, std::optional<QDate> day = std::nullopt) {
  TCheckingForm form;
  form.setConnection(&clinic.session);
  enterVisit(form, clinic, picker);
  if (day) child<QDateTimeEdit>(&form, "transDate")->setDate(*day);
  std::optional<EditedRecord> edited = form.formToRecord();
  QVERIFY(edited);
  stored = storeNewRecord(clinic.session, QStringLiteral("Checking"), *edited).readInt32();
}

// Chooses the patient and gives drugs A and B by their numbers, through
// the program's own pickers (a number that one record has is taken
// without showing the list); no row of the drug grid is clicked.
void enterPatientAndDrugsByNumber(TCheckingForm& form) {
  halvenor_test::typeInto(child<QLineEdit>(&form, "id"), QStringLiteral("1024"), Qt::Key_Return);
  for (const char* number : {"2001", "2002"}) {
    halvenor_test::typeInto(child<QLineEdit>(&form, "drug"), QString::fromLatin1(number), Qt::Key_Return);
  }
}

// The drug on each label printed to `folder`/`base`-n.pdf, n from 1, in
// print order; "?" marks a label that is not one page naming the patient.
QStringList printedLabels(const QTemporaryDir& folder, const QString& base) {
  QStringList drugs;
  for (int n = 1;; ++n) {
    QString file = folder.filePath(QStringLiteral("%1-%2.pdf").arg(base).arg(n));
    if (!QFile::exists(file)) break;
    printing_test::PdfText text = printing_test::readPdfText(file);
    QString drug;
    for (const QString& name : {QStringLiteral("必理痛"), QStringLiteral("咳藥水")}) {
      if (text.find(name) != nullptr) drug += name;
    }
    if (text.pageCount() != 1 || text.find(QStringLiteral("陳大文")) == nullptr) drug += '?';
    drugs << drug;
  }
  return drugs;
}

// A text with a character that code page 950 has no form for (a
// simplified character, as a Chinese input method may give).
const QString unstorable = QStringLiteral("咳嗽们");

}  // namespace

class CheckingFormTest : public QObject {
  Q_OBJECT

 private slots:

  // Two workstations on one record: B saves first, then A's save is
  // refused. A's editor stays open with what A typed and says so, and sets
  // what B stored beside it: "返回" keeps the typed work, "載入已儲存的
  // 資料" loads what B stored (with its version, so that A's next save
  // goes through), "以你輸入的資料儲存" stores A's typed work over B's
  // record at once. A record deleted meanwhile keeps the editor open too.
  // One flow for every editor a list screen opens.
  void staleSaveKeepsTheTypedWork_data() {
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("field");     // the memo A and B type into
    QTest::addColumn<bool>("deletedByB");  // else changed by B
    QTest::newRow("patient changed") << "Patient" << "remark" << false;
    QTest::newRow("consultation changed") << "Checking" << "history" << false;
    QTest::newRow("consultation deleted") << "Checking" << "history" << true;
  }
  void staleSaveKeepsTheTypedWork() {
    QFETCH(QString, table);
    QFETCH(QString, field);
    QFETCH(bool, deletedByB);
    client_test::LocalDatabase local;
    QVERIFY(local.ok());
    Clinic clinic;
    QVERIFY(clinic.start());
    int32_t oid = clinic.patient;
    if (table == QStringLiteral("Checking")) {
      FakePicker picker;
      storeVisit(clinic, picker, oid);
      QVERIFY(oid > 0);
    }
    // Workstation B: a session of its own with the same editor.
    ServerSession other;
    QVERIFY(other.connectTo(QStringLiteral("127.0.0.1:%1").arg(clinic.server.port()), 1, 0));
    QVERIFY(exchangeLogin(other, LoginRequest{protocolVersion, 0, "ADMIN", "TAKOR"}).readInt32() > 0);
    const QString mine = QStringLiteral("甲: 喉嚨痛三天");
    const QString theirs = QStringLiteral("乙: 已覆診");
    const QString mineAgain = QStringLiteral("甲: 喉嚨痛三天, 已覆診");
    const QString theirsAgain = QStringLiteral("乙: 覆診兩次");
    QString theirsNow = theirs;
    auto bGetsThereFirst = [&] {
      if (deletedByB) {
        QCOMPARE(deleteRecord(other, table, oid).readInt32(), int32_t(statusOk));
        return;
      }
      std::unique_ptr<TRecordEditForm> editor = recordEditor(table)(nullptr);
      editor->setConnection(&other);
      ServerReply fetched = fetchRecord(other, table, oid);
      QCOMPARE(fetched.readInt32(), int32_t(statusOk));
      editor->recordToForm(fetched);
      child<QPlainTextEdit>(editor.get(), field.toLatin1().constData())->setPlainText(theirsNow);
      std::optional<EditedRecord> edited = editor->formToRecord();
      QVERIFY(edited);
      QCOMPARE(storeChangedRecord(other, table, oid, *edited).readInt32(), int32_t(statusOk));
    };
    auto memoOf = [&](QWidget* editor) { return child<QPlainTextEdit>(editor, field.toLatin1().constData()); };

    std::unique_ptr<TListScreen> list = table == QStringLiteral("Patient")
                                            ? std::unique_ptr<TListScreen>(std::make_unique<TPatientListForm>(nullptr))
                                            : std::make_unique<TCheckingListForm>(nullptr);
    list->setConnection(&clinic.session);
    list->show();
    QCOMPARE(list->page().rowCount(), 1);
    child<RowGrid>(list.get(), "grid")->selectRow(0);
    QString kept, loaded;
    QStringList firstRows, lastRows;
    // Where A dragged the editor, and what A sees while asked.
    QPointer<QWidget> editorOfA;
    QPoint dragged, placeAfter;
    bool shownDuringQuestion = false, askedOverEditor = false;
    QPoint placeDuringQuestion;
    std::vector<DialogAction> steps = {
        [&](QWidget* editor) {
          editorOfA = editor;
          dragged = editor->pos() + QPoint(37, 23);
          editor->windowHandle()->setFramePosition(dragged);  // as the window system moves it
          QTRY_COMPARE(editor->pos(), dragged);
          halvenor_test::typeInto(memoOf(editor), mine);
          bGetsThereFirst();
          halvenor_test::pressKey(editor, Qt::Key_F8);
        },
        [&](QWidget* question) {
          shownDuringQuestion = editorOfA != nullptr && editorOfA->isVisible();
          placeDuringQuestion = editorOfA != nullptr ? editorOfA->pos() : QPoint();
          askedOverEditor = question->parentWidget() == editorOfA;
          firstRows = stale_test::rowsOf(question);
          halvenor_test::pressKey(question, deletedByB ? Qt::Key_F4 : Qt::Key_Escape);  // the notice, or "返回"
        },
        [&](QWidget* editor) {
          kept = memoOf(editor)->toPlainText();
          placeAfter = editor->pos();
          halvenor_test::pressKey(editor, deletedByB ? Qt::Key_Escape : Qt::Key_F8);
        }};
    if (!deletedByB) {
      steps.push_back(halvenor_test::withButton(stale_test::loadStoredCaption));  // refused again: load B's record
      steps.push_back([&](QWidget* editor) {
        loaded = memoOf(editor)->toPlainText();
        halvenor_test::typeInto(memoOf(editor), mineAgain);
        theirsNow = theirsAgain;
        bGetsThereFirst();  // B again, before A saves
        halvenor_test::pressKey(editor, Qt::Key_F8);
      });
      steps.push_back([&](QWidget* question) {
        lastRows = stale_test::rowsOf(question);
        halvenor_test::pressKey(question, Qt::Key_F8);  // A's typed work over B's record
      });
    }
    auto script = DialogScript::start(steps);
    halvenor_test::child<QAction>(list.get(), "updateAction")->trigger();
    QVERIFY(script->done());
    QCOMPARE(kept, mine);
    QVERIFY(shownDuringQuestion);
    QVERIFY(askedOverEditor);
    QCOMPARE(placeDuringQuestion, dragged);
    QCOMPARE(placeAfter, dragged);
    if (deletedByB) {
      QCOMPARE(script->texts.value(1), recordDeletedText() + QStringLiteral("\n") + typedWorkKeptText() +
                                           QStringLiteral(" 可複製後按 取消 關閉."));
      return;
    }
    const QString changed = QStringLiteral("這記錄已有其他使用者更改了, 不能更改.\n") + typedWorkKeptText() +
                            QStringLiteral("\n") + staleChoiceText();
    const QString caption = table == QStringLiteral("Patient") ? QStringLiteral("備註") : QStringLiteral("詳細病歷");
    QCOMPARE(script->texts.value(1), changed);
    QCOMPARE(firstRows, QStringList{caption + QStringLiteral(": ") + theirs + QStringLiteral(" | ") + mine});
    QCOMPARE(script->texts.value(3), changed);
    QCOMPARE(loaded, theirs);
    QCOMPARE(lastRows, QStringList{caption + QStringLiteral(": ") + theirsAgain + QStringLiteral(" | ") + mineAgain});
    // A's last save went through at once, over B's second change.
    QVERIFY(!editorOfA);
    std::unique_ptr<TRecordEditForm> after = recordEditor(table)(nullptr);
    after->setConnection(&clinic.session);
    ServerReply fetched = fetchRecord(clinic.session, table, oid);
    QCOMPARE(fetched.readInt32(), int32_t(statusOk));
    after->recordToForm(fetched);
    QCOMPARE(memoOf(after.get())->toPlainText(), mineAgain);
  }

  // A save whose reply is lost: the request reached the server, which
  // stored it; the connection broke before the answer. The editor says
  // that it cannot tell whether the record was stored, and once the
  // session is back, the next save looks on the server first, finds the
  // record sent and stores nothing twice. Bookings and consultations
  // have no number of their own to be refused a second time, nor has a
  // patient whose number the server gives.
  void lostReplyDoesNotStoreTwice_data() {
    QTest::addColumn<QString>("table");
    QTest::newRow("booking") << "Booking";
    QTest::newRow("consultation") << "Checking";
    QTest::newRow("patient numbered by the server") << "Patient";
  }
  void lostReplyDoesNotStoreTwice() {
    QFETCH(QString, table);
    client_test::LocalDatabase local;
    QVERIFY(local.ok());
    Clinic clinic;
    QVERIFY(clinic.start());
    // The workstation whose reply is lost works through the relay.
    RelayedWorkstation station(clinic.server.port());
    QVERIFY(station.proxy.ready());
    halvenor_test::ReplyDroppingProxy& proxy = station.proxy;
    ServerSession& relayed = station.session;
    auto logIn = [&] { return station.logIn(); };
    QVERIFY(logIn());
    auto patientsRecords = [&] {
      if (table == QStringLiteral("Patient"))
        return requestPage(clinic.session, table, ListCondition{" order by id desc"}, 0).readInt32();
      ListDateRange filter{0, 0, "patient.id=1024"};
      ServerReply page = requestPage(clinic.session, table, filter, 0);
      return page.readInt32();
    };
    const int32_t before = patientsRecords();

    std::unique_ptr<TListScreen> list;
    if (table == QStringLiteral("Booking")) list = std::make_unique<TBookingListForm>(nullptr);
    if (table == QStringLiteral("Checking")) list = std::make_unique<TCheckingListForm>(nullptr);
    if (table == QStringLiteral("Patient")) list = std::make_unique<TPatientListForm>(nullptr);
    list->setConnection(&relayed);
    list->allowActions(true, true, true);
    list->show();
    QString storedSaid, shownAgain;
    auto script = DialogScript::start({
        [&](QWidget* editor) {
          if (table == QStringLiteral("Patient")) {
            halvenor_test::typeInto(child<QLineEdit>(editor, "engName"), QStringLiteral("LAM SIU MING"));
          } else {
            halvenor_test::typeInto(child<QLineEdit>(editor, "id"), QStringLiteral("1024"), Qt::Key_Return);
            halvenor_test::typeInto(child<QLineEdit>(editor, "transTime"), QStringLiteral("1130"));
          }
          if (table == QStringLiteral("Checking")) {
            halvenor_test::typeInto(child<QPlainTextEdit>(editor, "history"), QStringLiteral("咳嗽"));
            child<QCheckBox>(editor, "savePrint")->setChecked(false);
          }
          proxy.dropReplyTo(cmdInsert);
          halvenor_test::pressKey(editor, Qt::Key_F8);
        },
        confirm(),
        [&](QWidget* editor) {
          QVERIFY(logIn());  // the session is back, as after "重新連線"
          halvenor_test::pressKey(editor, Qt::Key_F8);
        },
        confirm()});
    halvenor_test::child<QAction>(list.get(), "insertAction")->trigger();
    QVERIFY(script->done());
    QCOMPARE(proxy.dropped(), 1);
    QCOMPARE(script->texts.value(1), unsureSaveText());
    QCOMPARE(script->texts.value(3), storedBeforeTheBreakText());
    QCOMPARE(patientsRecords(), before + 1);
    // The editor closed as after a save, and the list shows the record.
    QVERIFY(QApplication::activeModalWidget() == nullptr || QApplication::activeModalWidget() == list.get());
  }

  // An update whose reply is lost: the next save, once the session is
  // back, finds the record one version on holding what was sent, and ends
  // there instead of meeting its own change as another workstation's.
  void lostReplyToAnUpdateIsFoundStored() {
    client_test::LocalDatabase local;
    QVERIFY(local.ok());
    Clinic clinic;
    QVERIFY(clinic.start());
    RelayedWorkstation station(clinic.server.port());
    QVERIFY(station.proxy.ready());
    halvenor_test::ReplyDroppingProxy& proxy = station.proxy;
    ServerSession& relayed = station.session;
    auto logIn = [&] { return station.logIn(); };
    QVERIFY(logIn());
    auto storedPatient = [&](ServerReply& reply) {
      reply = clinic.get("Patient", clinic.patient);
      Patient patient;
      if (reply.readInt32() == statusOk) reply.readRecord(patient);
      return patient;
    };
    ServerReply before;
    const int versionBefore = storedPatient(before).version;
    TPatientListForm list(nullptr);
    list.setConnection(&relayed);
    list.allowActions(true, true, true);
    list.show();
    child<RowGrid>(&list, "grid")->selectRow(0);
    auto script = DialogScript::start({
        [&](QWidget* editor) {
          halvenor_test::typeInto(child<QPlainTextEdit>(editor, "remark"), QStringLiteral("對盤尼西林敏感"));
          proxy.dropReplyTo(cmdUpdate);
          halvenor_test::pressKey(editor, Qt::Key_F8);
        },
        confirm(),
        [&](QWidget* editor) {
          QVERIFY(logIn());
          halvenor_test::pressKey(editor, Qt::Key_F8);
        },
        confirm()});
    halvenor_test::child<QAction>(&list, "updateAction")->trigger();
    QVERIFY(script->done());
    QCOMPARE(script->texts.value(1), unsureSaveText());
    QCOMPARE(script->texts.value(3), storedBeforeTheBreakText());
    ServerReply after;
    Patient stored = storedPatient(after);
    QCOMPARE(fromCp950(stored.remark), QStringLiteral("對盤尼西林敏感"));
    QCOMPARE(int(stored.version), versionBefore + 1);  // changed once
  }

  // The patient's remark travels with every booking and consultation and
  // replaces the stored one. Workstation B saves a remark while A has the
  // patient open: A's save without touching the remark keeps B's; A's
  // own change over B's is set beside it and stored on A's word.
  void remarkSavedElsewhereSurvives_data() {
    QTest::addColumn<QString>("table");
    QTest::newRow("booking") << "Booking";
    QTest::newRow("consultation") << "Checking";
  }
  void remarkSavedElsewhereSurvives() {
    QFETCH(QString, table);
    client_test::LocalDatabase local;
    QVERIFY(local.ok());
    Clinic clinic;
    QVERIFY(clinic.start());
    ServerSession other;
    QVERIFY(other.connectTo(QStringLiteral("127.0.0.1:%1").arg(clinic.server.port()), 1, 0));
    QVERIFY(exchangeLogin(other, LoginRequest{protocolVersion, 0, "ADMIN", "TAKOR"}).readInt32() > 0);
    // B saves the patient's remark through the patient editor.
    auto bSavesRemark = [&](const QString& remark) {
      std::unique_ptr<TRecordEditForm> editor = recordEditor(QStringLiteral("Patient"))(nullptr);
      editor->setConnection(&other);
      ServerReply fetched = fetchRecord(other, QStringLiteral("Patient"), clinic.patient);
      QCOMPARE(fetched.readInt32(), int32_t(statusOk));
      editor->recordToForm(fetched);
      child<QPlainTextEdit>(editor.get(), "remark")->setPlainText(remark);
      std::optional<EditedRecord> edited = editor->formToRecord();
      QVERIFY(edited);
      QCOMPARE(storeChangedRecord(other, QStringLiteral("Patient"), clinic.patient, *edited).readInt32(),
               int32_t(statusOk));
    };
    auto storedRemark = [&] {
      ServerReply reply = clinic.get("Patient", clinic.patient);
      Patient patient;
      if (reply.readInt32() != statusOk) return QStringLiteral("<none>");
      reply.readRecord(patient);
      return fromCp950(patient.remark);
    };
    std::unique_ptr<TListScreen> list = table == QStringLiteral("Booking")
                                            ? std::unique_ptr<TListScreen>(std::make_unique<TBookingListForm>(nullptr))
                                            : std::make_unique<TCheckingListForm>(nullptr);
    list->setConnection(&clinic.session);
    list->allowActions(true, true, true);
    list->show();
    auto chooseThePatient = [&](QWidget* editor) {
      halvenor_test::typeInto(child<QLineEdit>(editor, "id"), QStringLiteral("1024"), Qt::Key_Return);
      if (table == QStringLiteral("Checking")) child<QCheckBox>(editor, "savePrint")->setChecked(false);
    };
    auto remarkOf = [](QWidget* editor) { return child<QPlainTextEdit>(editor, "remark"); };

    // Untouched: B's remark stays.
    auto untouched = DialogScript::start({[&](QWidget* editor) {
      chooseThePatient(editor);
      QCOMPARE(remarkOf(editor)->toPlainText(), QStringLiteral("舊備註"));
      bSavesRemark(QStringLiteral("糖尿病, 需注意血糖"));
      halvenor_test::pressKey(editor, Qt::Key_F8);
    }});
    halvenor_test::child<QAction>(list.get(), "insertAction")->trigger();
    QVERIFY(untouched->done());
    QCOMPARE(storedRemark(), QStringLiteral("糖尿病, 需注意血糖"));

    // Changed by both: the stored remark beside the typed one; "返回"
    // sends nothing, the typed one is then stored on A's word.
    QStringList rows;
    auto both = DialogScript::start({[&](QWidget* editor) {
                                       chooseThePatient(editor);
                                       halvenor_test::typeInto(remarkOf(editor), QStringLiteral("ALLERGY: ASPIRIN"));
                                       bSavesRemark(QStringLiteral("需覆診"));
                                       halvenor_test::pressKey(editor, Qt::Key_F8);
                                     },
                                     [&](QWidget* question) {
                                       rows = stale_test::rowsOf(question);
                                       halvenor_test::pressButton(question, stale_test::backCaption);
                                     },
                                     [&](QWidget* editor) {
                                       QCOMPARE(remarkOf(editor)->toPlainText(), QStringLiteral("ALLERGY: ASPIRIN"));
                                       halvenor_test::pressKey(editor, Qt::Key_F8);
                                     },
                                     [&](QWidget* question) {
                                       halvenor_test::pressButton(question, stale_test::saveTypedCaption);
                                     }});
    halvenor_test::child<QAction>(list.get(), "insertAction")->trigger();
    QVERIFY(both->done());
    QCOMPARE(both->texts.value(1), remarkChangedText() + QStringLiteral("\n") + typedWorkKeptText() +
                                       QStringLiteral("\n") + staleChoiceText());
    QCOMPARE(rows, QStringList{QStringLiteral("備註: 需覆診 | ALLERGY: ASPIRIN")});
    QCOMPARE(storedRemark(), QStringLiteral("ALLERGY: ASPIRIN"));

    // Changed here only: stored as typed, no question.
    auto mine = DialogScript::start({[&](QWidget* editor) {
      chooseThePatient(editor);
      halvenor_test::typeInto(remarkOf(editor), QStringLiteral("ALLERGY: PENICILLIN"));
      halvenor_test::pressKey(editor, Qt::Key_F8);
    }});
    halvenor_test::child<QAction>(list.get(), "insertAction")->trigger();
    QVERIFY(mine->done());
    QCOMPARE(storedRemark(), QStringLiteral("ALLERGY: PENICILLIN"));
  }

  // The whole visit: what goes on the wire is exactly the server's
  // consultation insert, and the server then holds the visit, the lower
  // stock, the patient's new remark and illnesses, and no booking of today.
  void consultationInsertReachesTheServer() {
    OpenVisit visit;
    QVERIFY(visit.started);
    auto& [picker, clinic, started, form] = visit;
    enterVisit(form, clinic, picker);
    QCOMPARE(picker.requests.front().searchText, QStringLiteral("1024"));
    QVERIFY(picker.requests.front().takeSingleMatch);
    QCOMPARE(form.patientOid(), clinic.patient);
    QVERIFY(!child<QLineEdit>(&form, "id")->isEnabled());
    QVERIFY(!child<QAction>(&form, "searchPatientAction")->isEnabled());
    QVERIFY(!child<QAction>(&form, "searchBookingAction")->isEnabled());
    QCOMPARE(child<QLineEdit>(&form, "chiName")->text(), QStringLiteral("陳大文"));
    QCOMPARE(child<CellGrid>(&form, "drugTakes")->cell(0, 3), QStringLiteral("每日三次, 每次兩粒"));
    QCOMPARE(child<CellGrid>(&form, "drugTakes")->cell(1, 2), QStringLiteral("10"));
    QCOMPARE(child<QLabel>(&form, "totalAmount")->text(), QStringLiteral("總費用: 1,800"));

    // The expected body, written with the shared encodings.
    WWWconnection expected(WWWconnection::maxReplyLength);
    expected.appendString("Checking");
    QDate today = QDate::currentDate();
    Checking record;
    record.transDate = dbDateTime(today.year(), today.month(), today.day(), 10, 29, 59);
    std::string history = cp950(QStringLiteral("發燒兩天"));
    record.history = history.c_str();
    record.patient = dbReference<Patient>(oid_t(clinic.patient));
    writeRecord(record, expected);
    expected.appendString(cp950(QStringLiteral("新備註")).c_str());
    expected.appendInt32(clinic.ill);
    expected.appendInt32(1500);
    expected.appendInt32(-1);
    expected.appendInt32(300);
    expected.appendString(cp950(QStringLiteral("頭痛")).c_str());
    expected.appendInt32(0);
    expected.appendInt32(clinic.drugA);
    expected.appendFloat32(2);
    expected.appendString(cp950(QStringLiteral("每日三次, 每次兩粒")).c_str());
    expected.appendInt32(clinic.drugB);
    expected.appendFloat32(10);
    expected.appendString(cp950(QStringLiteral("每日三次, 每次十毫升")).c_str());
    expected.appendInt32(0);

    std::optional<EditedRecord> edited = form.formToRecord();
    QVERIFY(edited);
    beginInsert(clinic.session, QStringLiteral("Checking"));
    appendEdited(clinic.session, *edited);
    WWWconnection& wire = clinic.session.wire();
    QCOMPARE(QByteArray(wire.outgoingData(), int(wire.outgoingSize())),
             QByteArray(expected.outgoingData(), int(expected.outgoingSize())));
    int32_t checking = clinic.session.exchange(cmdInsert).readInt32();
    QVERIFY(checking > 0);

    ServerReply stored = clinic.get("Checking", checking);
    QCOMPARE(stored.readInt32(), int32_t(statusOk));
    Checking back;
    stored.readRecord(back);
    QCOMPARE(QString::fromStdString(back.transDate.timeText()), QStringLiteral("10:29"));
    QCOMPARE(back.transDate.second(), 59);
    QCOMPARE(stored.readText(), QString::number(clinic.ill));
    QCOMPARE(stored.readText(), QStringLiteral("1001"));
    stored.readText();
    QCOMPARE(stored.readText(), QStringLiteral("1,500"));
    int32_t typedIll = stored.readText().toInt();
    QVERIFY(typedIll > 0 && typedIll != clinic.ill);
    QCOMPARE(stored.readText(), QStringLiteral("1002"));  // numbered after the highest illness
    QCOMPARE(stored.readText(), QStringLiteral("頭痛"));
    QCOMPARE(stored.readText(), QStringLiteral("300"));
    QCOMPARE(stored.readText(), QString());

    // Stock given out, the patient's remark and illnesses, today's booking gone.
    for (auto [drug, left] : {std::pair{clinic.drugA, 98.0f}, std::pair{clinic.drugB, 490.0f}}) {
      ServerReply reply = clinic.get("Drug", drug);
      QCOMPARE(reply.readInt32(), int32_t(statusOk));
      Drug d;
      reply.readRecord(d);
      QCOMPARE(d.totalQuantity, left);
    }
    ServerReply patient = clinic.get("Patient", clinic.patient);
    QCOMPARE(patient.readInt32(), int32_t(statusOk));
    Patient p;
    patient.readRecord(p);
    QCOMPARE(fromCp950(p.remark), QStringLiteral("新備註"));
    QCOMPARE(patient.readText(), QString::number(clinic.ill));
    patient.readText();
    patient.readText();
    QCOMPARE(patient.readText(), QString::number(typedIll));
    QCOMPARE(clinic.get("Booking", clinic.bookingToday).readInt32(), int32_t(statusFailed));
    QCOMPARE(clinic.get("Booking", clinic.bookingTomorrow).readInt32(), int32_t(statusOk));
  }

  // Through the consultation list: "列印標籤" with "列印已選擇標籤" prints
  // the selected row only; the new consultation saved with "儲存後列印標籤"
  // prints one label per drug in grid order with the Chinese name, and
  // the list shows it.
  void consultationListSavesAndPrintsLabels() {
    FakePicker picker;
    if (!QPrinterInfo::availablePrinterNames().isEmpty()) QSKIP("a printer is installed: labels would go to it");
    client_test::LocalDatabase local;
    QVERIFY(local.ok());
    Clinic clinic;
    QVERIFY(clinic.start());
    QTemporaryDir folder;
    TCheckingListForm list(nullptr);
    list.setConnection(&clinic.session);
    list.show();
    QCOMPARE(list.page().rowCount(), 0);
    bool saved = false;
    auto editor = answerNextDialog([&](QWidget* dialog) {
      auto* form = qobject_cast<TCheckingForm*>(dialog);
      if (form == nullptr) return;
      enterVisit(*form, clinic, picker);
      QVERIFY(child<QCheckBox>(form, "savePrint")->isChecked());
      QVERIFY(!child<QCheckBox>(form, "printSelected")->isChecked());
      child<QCheckBox>(form, "printSelected")->setChecked(true);
      child<CellGrid>(form, "drugTakes")->selectRow(1);
      form->setLabelFileName(folder.filePath(QStringLiteral("selected.pdf")));
      child<QPushButton>(form, "printButton")->click();
      child<QCheckBox>(form, "printSelected")->setChecked(false);
      form->setLabelFileName(folder.filePath(QStringLiteral("labels.pdf")));
      child<QAction>(form, "saveAction")->trigger();
      saved = true;
    });
    halvenor_test::child<QAction>(&list, "insertAction")->trigger();
    QVERIFY(editor->answered);
    QVERIFY(saved);
    const QString drugNames[] = {QStringLiteral("必理痛"), QStringLiteral("咳藥水")};
    QVERIFY(printing_test::readPdfText(folder.filePath(QStringLiteral("selected-1.pdf"))).find(drugNames[1]) != nullptr);
    QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("selected-2.pdf"))));
    for (int n = 1; n <= 2; ++n) {
      printing_test::PdfText text = printing_test::readPdfText(folder.filePath(QStringLiteral("labels-%1.pdf").arg(n)));
      QCOMPARE(text.pageCount(), 1);
      QVERIFY(text.find(QStringLiteral("陳大文")) != nullptr);
      QVERIFY(text.find(drugNames[n - 1]) != nullptr);
      QVERIFY(text.find(drugNames[2 - n]) == nullptr);
    }
    QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("labels-3.pdf"))));
    QCOMPARE(list.page().rowCount(), 1);
    QCOMPARE(list.page().cell(0, 5), QStringLiteral("1,800"));
  }

  // A new consultation saved with "儲存後列印標籤" ticked (the default)
  // prints a label for every drug, although no row of the drug grid was
  // ever clicked.
  void savedConsultationPrintsEveryLabelWithoutARowClicked() {
    if (!QPrinterInfo::availablePrinterNames().isEmpty()) QSKIP("a printer is installed: labels would go to it");
    client_test::LocalDatabase local;
    QVERIFY(local.ok());
    Clinic clinic;
    QVERIFY(clinic.start());
    QTemporaryDir folder;
    TCheckingListForm list(nullptr);
    list.setConnection(&clinic.session);
    list.show();
    int rowsEntered = -1, selectedRow = 0;
    auto editor = answerNextDialog([&](QWidget* dialog) {
      auto* form = qobject_cast<TCheckingForm*>(dialog);
      if (form == nullptr) return;
      enterPatientAndDrugsByNumber(*form);
      rowsEntered = child<CellGrid>(form, "drugTakes")->rowCount();
      selectedRow = child<CellGrid>(form, "drugTakes")->selectedRow();
      form->setLabelFileName(folder.filePath(QStringLiteral("labels.pdf")));
      child<QAction>(form, "saveAction")->trigger();
    });
    halvenor_test::child<QAction>(&list, "insertAction")->trigger();
    QVERIFY(editor->answered);
    QCOMPARE(rowsEntered, 2);
    QCOMPARE(selectedRow, -1);
    QCOMPARE(printedLabels(folder, QStringLiteral("labels")),
             (QStringList{QStringLiteral("必理痛"), QStringLiteral("咳藥水")}));
    QCOMPARE(list.page().rowCount(), 1);
  }

  // "列印標籤" prints every drug row, or with "列印已選擇標籤" the selected
  // one: the first row until another is clicked.
  void printButtonWithOrWithoutARowClicked_data() {
    QTest::addColumn<bool>("selectedOnly");
    QTest::addColumn<int>("clicked");  // -1: no row clicked
    QTest::addColumn<QStringList>("printed");
    const QString a = QStringLiteral("必理痛"), b = QStringLiteral("咳藥水");
    QTest::newRow("every row, none clicked") << false << -1 << QStringList{a, b};
    QTest::newRow("every row, second clicked") << false << 1 << QStringList{a, b};
    QTest::newRow("selected, none clicked") << true << -1 << QStringList{a};
    QTest::newRow("selected, second clicked") << true << 1 << QStringList{b};
  }
  void printButtonWithOrWithoutARowClicked() {
    if (!QPrinterInfo::availablePrinterNames().isEmpty()) QSKIP("a printer is installed: labels would go to it");
    QFETCH(bool, selectedOnly);
    QFETCH(int, clicked);
    QFETCH(QStringList, printed);
    client_test::LocalDatabase local;
    QVERIFY(local.ok());
    Clinic clinic;
    QVERIFY(clinic.start());
    QTemporaryDir folder;
    TCheckingForm form;
    form.setConnection(&clinic.session);
    enterPatientAndDrugsByNumber(form);
    QCOMPARE(child<CellGrid>(&form, "drugTakes")->rowCount(), 2);
    if (clicked >= 0) child<CellGrid>(&form, "drugTakes")->selectRow(clicked);
    child<QCheckBox>(&form, "printSelected")->setChecked(selectedOnly);
    form.setLabelFileName(folder.filePath(QStringLiteral("labels.pdf")));
    child<QPushButton>(&form, "printButton")->click();
    QCOMPARE(printedLabels(folder, QStringLiteral("labels")), printed);
  }

  // A text that code page 950 cannot store is refused in each field the
  // consultation sends, naming the field: Save keeps the dialog open, the
  // opener's formToRecord gives nothing and writes nothing, and the server is sent nothing
  // (no consultation, the patient's remark as it was).
  void textOutsideCodePage950IsRefused_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("message");
    QTest::newRow("history") << "history" << QStringLiteral("詳細病歷 有不能儲存的文字.");
    QTest::newRow("remark") << "remark" << QStringLiteral("備註 有不能儲存的文字.");
    QTest::newRow("illness typed by name") << "illness" << QStringLiteral("病患名稱 有不能儲存的文字.");
    QTest::newRow("label text") << "label" << QStringLiteral("標籤 有不能儲存的文字.");
  }
  void textOutsideCodePage950IsRefused() {
    QFETCH(QString, field);
    QFETCH(QString, message);
    client_test::LocalDatabase local;
    QVERIFY(local.ok());
    Clinic clinic;
    QVERIFY(clinic.start());
    TCheckingListForm list(nullptr);
    list.setConnection(&clinic.session);
    list.show();
    QString saveSaid, formToRecordSaid;
    bool appended = true, refused = false;
    auto editor = answerNextDialog([&](QWidget* dialog) {
      auto* form = qobject_cast<TCheckingForm*>(dialog);
      if (form == nullptr) return;
      enterPatientAndDrugsByNumber(*form);
      child<QPlainTextEdit>(form, "history")->setPlainText(QStringLiteral("發燒兩天"));
      child<QPlainTextEdit>(form, "remark")->setPlainText(QStringLiteral("新備註"));
      if (field == "history") child<QPlainTextEdit>(form, "history")->setPlainText(QStringLiteral("發燒兩天, ") + unstorable);
      if (field == "remark") child<QPlainTextEdit>(form, "remark")->setPlainText(unstorable);
      if (field == "illness") {
        auto fee = answerNextDialog(typeAnswer(QStringLiteral("300")));
        halvenor_test::typeInto(child<QComboBox>(form, "illName"), unstorable, Qt::Key_Return);
      }
      if (field == "label") child<CellGrid>(form, "drugTakes")->setCell(1, 3, unstorable);
      auto told = answerNextDialog(confirm());
      child<QAction>(form, "saveAction")->trigger();
      saveSaid = told->text;
      // What the opener does once the dialog returns OK.
      ServerSession& session = clinic.session;  // the list's, which the editor has
      beginInsert(session, QStringLiteral("Checking"));
      size_t before = session.wire().outgoingSize();
      auto again = answerNextDialog(confirm());
      refused = !form->formToRecord();
      formToRecordSaid = again->text;
      appended = session.wire().outgoingSize() != before;
      session.wire().reset();
      child<QAction>(form, "cancelAction")->trigger();
    });
    halvenor_test::child<QAction>(&list, "insertAction")->trigger();
    QVERIFY(editor->answered);
    QCOMPARE(saveSaid, message);
    QVERIFY(refused);
    QCOMPARE(formToRecordSaid, message);
    QVERIFY(!appended);
    halvenor_test::child<QPushButton>(&list, "searchButton")->click();
    QCOMPARE(list.page().rowCount(), 0);
    ServerReply patient = clinic.get("Patient", clinic.patient);
    QCOMPARE(patient.readInt32(), int32_t(statusOk));
    Patient stored;
    patient.readRecord(stored);
    QCOMPARE(fromCp950(stored.remark), QStringLiteral("舊備註"));
  }

  // Changing a stored consultation opens with the patient fixed, the
  // stored time, fees and quantities as the server formats them, the
  // update's check boxes, and sends the version back.
  // The patient's birth date as stored; none when the patient has none,
  // never a date nobody gave.
  void birthDateShowsWhatIsStored() {
    Clinic clinic;
    QVERIFY(clinic.start());
    Patient p;
    p.id = 1025;
    p.engName = "LEE SIU MING";
    p.birthDate = vexlaTDateTime(-1.0);
    int32_t undated = clinic.insert("Patient", p, [](ServerSession& s) { s.appendPart(OidListExtras{}); });
    QVERIFY(undated > 0);
    TCheckingForm form;
    form.setConnection(&clinic.session);
    form.loadPatient(clinic.patient);
    QCOMPARE(child<DateField>(&form, "birthDate")->text(), QStringLiteral("1975/03/05"));
    form.loadPatient(undated);
    QCOMPARE(child<QLineEdit>(&form, "engName")->text(), QStringLiteral("LEE SIU MING"));
    QCOMPARE(child<DateField>(&form, "birthDate")->text(), QString());
  }

  void storedConsultationOpensForUpdate() {
    FakePicker picker;
    Clinic clinic;
    QVERIFY(clinic.start());
    int32_t checking = 0;
    storeVisit(clinic, picker, checking);
    QVERIFY(checking > 0);
    TCheckingForm form;
    form.setConnection(&clinic.session);
    ServerReply reply = clinic.get("Checking", checking);
    QCOMPARE(reply.readInt32(), int32_t(statusOk));
    form.recordToForm(reply);
    QCOMPARE(form.patientOid(), clinic.patient);
    QVERIFY(!child<QLineEdit>(&form, "id")->isEnabled());
    QCOMPARE(child<QLineEdit>(&form, "transTime")->text(), QStringLiteral("10:29"));
    QCOMPARE(child<QPlainTextEdit>(&form, "history")->toPlainText(), QStringLiteral("發燒兩天"));
    QCOMPARE(child<CellGrid>(&form, "ills")->rowCount(), 2);
    QCOMPARE(child<CellGrid>(&form, "ills")->cell(0, 2), QStringLiteral("1,500"));
    QCOMPARE(child<CellGrid>(&form, "drugTakes")->cell(1, 2), QStringLiteral("10.00"));
    QCOMPARE(child<CellGrid>(&form, "drugTakes")->cell(1, 3), QStringLiteral("每日三次, 每次十毫升"));
    QVERIFY(child<QCheckBox>(&form, "printSelected")->isChecked());
    QVERIFY(!child<QCheckBox>(&form, "savePrint")->isChecked());
    QCOMPARE(child<CellGrid>(&form, "illList")->rowCount(), 2);

    child<QPlainTextEdit>(&form, "history")->setPlainText(QStringLiteral("已退燒"));
    std::optional<EditedRecord> edited = form.formToRecord();
    QVERIFY(edited);
    QCOMPARE(storeChangedRecord(clinic.session, QStringLiteral("Checking"), checking, *edited).readInt32(),
             int32_t(statusOk));
    // The same version again is now stale.
    edited = form.formToRecord();
    QVERIFY(edited);
    QCOMPARE(storeChangedRecord(clinic.session, QStringLiteral("Checking"), checking, *edited).readInt32(),
             int32_t(statusVersionMismatch));
  }

  // The time text decides the time of day; a malformed one keeps the
  // picker's.
  void timeTextSetsTheStoredTime_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    QTest::newRow("minute ending in 9") << "10:29" << "10:29:59";
    QTest::newRow("other minute") << "10:30" << "10:30:00";
    QTest::newRow("blank keeps the picker") << "  :  " << "08:15:07";
    QTest::newRow("hour carried") << "25:00" << "01:00:00";
  }
  void timeTextSetsTheStoredTime() {
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    TCheckingForm form;
    child<QDateTimeEdit>(&form, "transDate")->setDateTime(QDateTime(QDate(2024, 3, 10), QTime(8, 15, 7)));
    child<QLineEdit>(&form, "transTime")->setText(typed);
    dbDateTime stamp = form.visitStamp();
    QCOMPARE(QStringLiteral("%1:%2:%3")
                 .arg(stamp.hour(), 2, 10, QLatin1Char('0'))
                 .arg(stamp.minute(), 2, 10, QLatin1Char('0'))
                 .arg(stamp.second(), 2, 10, QLatin1Char('0')),
             stored);
  }

  // A patient the server does not give leaves the patient to be chosen:
  // the controls stay enabled and Save still asks for a patient.
  void failedPatientFetchLeavesThePatientUnchosen() {
    OpenVisit visit;
    QVERIFY(visit.started);
    auto& [picker, clinic, started, form] = visit;
    auto told = answerNextDialog(confirm());
    form.loadPatient(clinic.patient + 999);
    QVERIFY(told->answered);
    QCOMPARE(told->text, QStringLiteral("無法讀取病人資料."));
    QCOMPARE(form.patientOid(), 0);
    QVERIFY(child<QLineEdit>(&form, "id")->isEnabled());
    QVERIFY(child<QAction>(&form, "searchPatientAction")->isEnabled());
    QVERIFY(child<QAction>(&form, "searchBookingAction")->isEnabled());
    auto save = answerNextDialog(confirm());
    child<QAction>(&form, "saveAction")->trigger();
    QCOMPARE(save->text, QStringLiteral("請輸入病人編號."));
    QCOMPARE(form.result(), 0);
    // The booking way still works afterwards.
    picker.queue(clinic.bookingTomorrow, {QString::number(clinic.bookingTomorrow)});
    child<QAction>(&form, "searchBookingAction")->trigger();
    QCOMPARE(form.patientOid(), clinic.patient);
    QCOMPARE(child<QLineEdit>(&form, "engName")->text(), QStringLiteral("CHAN TAI MAN"));
  }

  // Enter in the illness-name box with no name (nothing, or blanks only)
  // says so and asks no fee: no nameless illness row reaches the save.
  void illnessWithoutNameIsRefused_data() {
    QTest::addColumn<QString>("typed");
    QTest::newRow("empty") << QString();
    QTest::newRow("blanks") << QStringLiteral("   ");
  }
  void illnessWithoutNameIsRefused() {
    QFETCH(QString, typed);
    TCheckingForm form;
    // Esc: closes the message, and would cancel a fee question.
    auto refused = answerNextDialog(withKey(Qt::Key_Escape));
    halvenor_test::typeInto(child<QComboBox>(&form, "illName"), typed, Qt::Key_Return);
    QVERIFY(refused->answered);
    QCOMPARE(refused->text, QStringLiteral("名稱錯誤"));
    QCOMPARE(QApplication::activeModalWidget(), nullptr);  // no fee question after it
    QCOMPARE(child<CellGrid>(&form, "ills")->rowCount(), 0);
    QCOMPARE(child<QLabel>(&form, "totalAmount")->text(), QStringLiteral("總費用: 0"));
  }

  // A fee that is not a number is asked again; no row is added until a
  // good one is typed, and cancelling then adds nothing.
  void badFeeIsAskedAgain() {
    TCheckingForm form;
    auto script = DialogScript::start({typeAnswer(QStringLiteral("12a")), confirm(), typeAnswer(QStringLiteral("-300")),
                                       confirm(), typeAnswer(QStringLiteral("1,250"))});
    halvenor_test::typeInto(child<QComboBox>(&form, "illName"), QStringLiteral("頭痛"), Qt::Key_Return);
    QCOMPARE(script->texts.size(), 5);
    QVERIFY(script->texts[1].contains(QStringLiteral("12a")));
    QCOMPARE(script->texts[3], QStringLiteral("費用: '-300' 不能是負數."));
    QCOMPARE(child<CellGrid>(&form, "ills")->rowCount(), 1);
    QCOMPARE(child<CellGrid>(&form, "ills")->rows().oid(0), illnessByNameOid);
    QCOMPARE(child<CellGrid>(&form, "ills")->rows().cells(0), (QStringList{"", QStringLiteral("頭痛"), "1,250"}));
    QCOMPARE(child<QLabel>(&form, "totalAmount")->text(), QStringLiteral("總費用: 1,250"));

    child<CellGrid>(&form, "illList")->appendRow({8200, {"1001", QStringLiteral("傷風感冒")}});
    auto cancelled = DialogScript::start({typeAnswer(QStringLiteral("x")), confirm(), halvenor_test::withKey(Qt::Key_Escape)});
    halvenor_test::keyOnRow(child<CellGrid>(&form, "illList"), 0, Qt::Key_Return);
    QCOMPARE(cancelled->texts.size(), 3);
    QCOMPARE(child<CellGrid>(&form, "ills")->rowCount(), 1);
  }

  // A fee or a quantity typed as no number is refused in the program's
  // language: the fee is asked again, the quantity stays as it was.
  void typedNumbersAreRefusedInChinese() {
    OpenVisit visit;
    QVERIFY(visit.started);
    auto& [picker, clinic, started, form] = visit;
    form.loadPatient(clinic.patient);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));

    QTest::mouseClick(child<QLineEdit>(&form, "ill"), Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), child<QLineEdit>(&form, "ill"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("1001"));
    picker.queue(clinic.ill, clinic.illRow());
    auto fee = DialogScript::start({typeKeys(QStringLiteral("abc")), confirm(), withKey(Qt::Key_Escape)});
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(fee->texts.size(), 3);
    QCOMPARE(fee->texts[1], QStringLiteral("'abc' 不是有效的整數."));
    QCOMPARE(child<CellGrid>(&form, "ills")->rowCount(), 0);

    // Back to the window, as a person clicks into it.
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTest::mouseClick(child<QLineEdit>(&form, "drug"), Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), child<QLineEdit>(&form, "drug"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("2001"));
    picker.queue(clinic.drugA, clinic.drugARow());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(child<CellGrid>(&form, "drugTakes")->rowCount(), 1);
    auto quantity = DialogScript::start({typeKeys(QStringLiteral("2,5")), confirm()});
    doubleClickCell(child<CellGrid>(&form, "drugTakes"), 0, 2);
    QCOMPARE(quantity->texts.size(), 2);
    QCOMPARE(quantity->texts[1], QStringLiteral("'2,5' 不是有效的數值."));
    QCOMPARE(child<CellGrid>(&form, "drugTakes")->cell(0, 2), QStringLiteral("2"));
  }

  // Fees and removal move the total; a picked illness already in the
  // visit is refused.
  void totalFollowsTheFees() {
    OpenVisit visit;
    QVERIFY(visit.started);
    auto& [picker, clinic, started, form] = visit;
    picker.queue(clinic.patient, clinic.patientRow());
    child<QAction>(&form, "searchPatientAction")->trigger();
    picker.queue(clinic.ill, clinic.illRow());
    auto offered = answerNextDialog([](QWidget* dialog) {
      QCOMPARE(halvenor_test::child<QLineEdit>(dialog, "inputText")->text(), QStringLiteral("1,200"));
      typeAnswer(QStringLiteral("1500"))(dialog);
    });
    child<QAction>(&form, "addIllAction")->trigger();
    QVERIFY(offered->answered);
    QCOMPARE(child<QLabel>(&form, "totalAmount")->text(), QStringLiteral("總費用: 1,500"));
    picker.queue(clinic.ill, clinic.illRow());
    auto duplicate = answerNextDialog(confirm());
    child<QAction>(&form, "addIllAction")->trigger();
    QCOMPARE(duplicate->text, QStringLiteral("病患已加入."));
    QCOMPARE(child<CellGrid>(&form, "ills")->rowCount(), 1);
    auto changed = answerNextDialog(typeAnswer(QStringLiteral("2000")));
    doubleClickCell(child<CellGrid>(&form, "ills"), 0, 2);
    QCOMPARE(child<QLabel>(&form, "totalAmount")->text(), QStringLiteral("總費用: 2,000"));
    child<CellGrid>(&form, "ills")->selectRow(0);
    auto removed = answerNextDialog(confirm());
    child<QAction>(&form, "removeIllAction")->trigger();
    QCOMPARE(removed->text, QStringLiteral("刪除病患編號 '1001' 嗎?"));
    QCOMPARE(child<QLabel>(&form, "totalAmount")->text(), QStringLiteral("總費用: 0"));
  }

  // Numbers typed into "今次病患:" and "今次藥物:" go to the pickers as
  // single-match searches; a cancelled fee adds nothing but still clears
  // the entry; a drug already given is refused; quantities and label
  // texts are changed in place.
  void typedNumbersAndDrugRows() {
    OpenVisit visit;
    QVERIFY(visit.started);
    auto& [picker, clinic, started, form] = visit;
    form.loadPatient(clinic.patient);
    QCOMPARE(child<CellGrid>(&form, "illList")->rowCount(), 0);

    picker.queue(clinic.ill, clinic.illRow());
    auto cancelled = answerNextDialog(withKey(Qt::Key_Escape));
    halvenor_test::typeInto(child<QLineEdit>(&form, "ill"), QStringLiteral("1001"), Qt::Key_Return);
    QVERIFY(cancelled->answered);
    QCOMPARE(picker.requests.back().table, QStringLiteral("Ill"));
    QCOMPARE(picker.requests.back().searchText, QStringLiteral("1001"));
    QVERIFY(picker.requests.back().takeSingleMatch);
    QCOMPARE(child<CellGrid>(&form, "ills")->rowCount(), 0);
    QVERIFY(child<QLineEdit>(&form, "ill")->text().isEmpty());

    picker.queue(clinic.drugA, clinic.drugARow());
    halvenor_test::typeInto(child<QLineEdit>(&form, "drug"), QStringLiteral("2001"), Qt::Key_Return);
    QCOMPARE(picker.requests.back().searchText, QStringLiteral("2001"));
    QVERIFY(child<QLineEdit>(&form, "drug")->text().isEmpty());
    QCOMPARE(child<CellGrid>(&form, "drugTakes")->rows().oid(0), clinic.drugA);
    QCOMPARE(child<CellGrid>(&form, "drugTakes")->rows().cells(0),
             (QStringList{"2001", QStringLiteral("必理痛"), "2", QStringLiteral("每日三次, 每次兩粒")}));
    picker.queue(clinic.drugA, clinic.drugARow());
    auto duplicate = answerNextDialog(confirm());
    child<QAction>(&form, "addDrugAction")->trigger();
    QCOMPARE(duplicate->text, QStringLiteral("藥物已加入."));
    QCOMPARE(child<CellGrid>(&form, "drugTakes")->rowCount(), 1);

    const struct {
      QString typed, shown;
      bool refused;
    } quantities[] = {{"2.5", "2.50", false}, {"3", "3", false}, {"1,5", "3", true}, {"-2", "3", true}};
    for (const auto& q : quantities) {
      std::vector<DialogAction> answers{typeAnswer(q.typed)};
      if (q.refused) answers.push_back(confirm());
      auto script = DialogScript::start(answers);
      doubleClickCell(child<CellGrid>(&form, "drugTakes"), 0, 2);
      QCOMPARE(script->texts.size(), qsizetype(answers.size()));
      QCOMPARE(child<CellGrid>(&form, "drugTakes")->cell(0, 2), q.shown);
      if (q.typed == QStringLiteral("-2")) QCOMPARE(script->texts.value(1), QStringLiteral("數量: '-2' 不能是負數."));
    }

    child<CellGrid>(&form, "drugTakes")->selectRow(0);
    picker.queue(8999, {"7", QStringLiteral("睡前服")});
    doubleClickCell(child<CellGrid>(&form, "drugTakes"), 0, 0);
    QCOMPARE(picker.requests.back().table, QStringLiteral("Label"));
    QCOMPARE(child<CellGrid>(&form, "drugTakes")->cell(0, 3), QStringLiteral("睡前服"));
    QCOMPARE(child<QPlainTextEdit>(&form, "label")->toPlainText(), QStringLiteral("睡前服"));
    auto removed = answerNextDialog(confirm());
    child<QAction>(&form, "removeDrugAction")->trigger();
    QCOMPARE(removed->text, QStringLiteral("刪除藥物編號 '2001' 嗎?"));
    QCOMPARE(child<CellGrid>(&form, "drugTakes")->rowCount(), 0);
    QVERIFY(child<QPlainTextEdit>(&form, "label")->toPlainText().isEmpty());
  }

  // Two visits of the patient show as two blocks, newest first, each
  // ended by a separator row; the export writes the title row and them.
  void historyOfAPatientWithTwoVisits() {
    FakePicker picker;
    Clinic clinic;
    QVERIFY(clinic.start());
    for (QDate day : {QDate::currentDate().addDays(-30), QDate::currentDate()}) {
      int32_t checking = 0;
      storeVisit(clinic, picker, checking, day);
      QVERIFY(checking > 0);
    }
    THistoryListForm history;
    history.setPatient(&clinic.session, clinic.patient, QStringLiteral("1024"), QStringLiteral("CHAN TAI MAN"));
    QCOMPARE(history.windowTitle(), QStringLiteral("病人 1024 CHAN TAI MAN 病歷資料列表"));
    QCOMPARE(child<QDateEdit>(&history, "toDate")->date(), QDate::currentDate());
    // The day after today, a year earlier (29 February becomes 1 March).
    QDate tomorrow = QDate::currentDate().addDays(1);
    QDate yearAgo(tomorrow.year() - 1, tomorrow.month(), tomorrow.day());
    QCOMPARE(child<QDateEdit>(&history, "fromDate")->date(), yearAgo.isValid() ? yearAgo : QDate(tomorrow.year() - 1, 3, 1));
    history.loadHistory();
    QStringList firstColumn;
    const RowModel& shown = child<RowGrid>(&history, "grid")->rows();
    for (int r = 0; r < shown.rowCount(); ++r) firstColumn << shown.cell(r, 0);
    const QStringList visit{QStringLiteral("日期:"), QStringLiteral("病患:"), "-", QStringLiteral("藥物:"), "-", "*****"};
    QCOMPARE(firstColumn, visit + visit);
    QString today = QDate::currentDate().toString(QStringLiteral("yyyy/M/d"));
    QVERIFY2(shown.cell(0, 2).contains(today), qPrintable(shown.cell(0, 2)));
    QVERIFY(shown.cell(0, 2).contains(QStringLiteral("總費用: 1,800")));

    // Only the older visit in a range that ends before today.
    child<QDateEdit>(&history, "toDate")->setDate(QDate::currentDate().addDays(-1));
    child<QPushButton>(&history, "searchButton")->click();
    QCOMPARE(shown.rowCount(), 6);

    QTemporaryDir folder;
    QString file = QDir(folder.path()).filePath(QStringLiteral("history.xlsx"));
    auto opened = answerNextDialog(withKey(Qt::Key_Escape));
    QVERIFY(history.exportTo(file));
    QVERIFY(opened->text.startsWith(QStringLiteral("6資料已成功輸出到")));
    TQuorExcel book(file);
    QCOMPARE(book.getCellText(1, 1), QStringLiteral("項目"));
    QCOMPARE(book.getCellText(1, 2), QStringLiteral("日期:"));
    QCOMPARE(book.getCellText(3, 7), QStringLiteral("*****"));
  }

  // "列印病歷" and the history's print open the preview with one page
  // each, headed by the clinic and the window's caption.
  void patientSheetAndHistoryPrint() {
    client_test::LocalDatabase local;
    QVERIFY(local.ok());
    clinicName = QStringLiteral("康和醫務所");
    QStringList seen;
    auto readPreview = [&seen](QWidget* dialog) {
      if (auto* preview = qobject_cast<TPrintPreviewForm*>(dialog)) {
        seen << halvenor_test::child<QLabel>(preview, "totalPanel")->text() << preview->headerLines[0] << preview->headerLines[1]
             << preview->headerLines[2];
      }
      dialog->close();
    };
    TCheckingForm form;
    child<QLineEdit>(&form, "engName")->setText(QStringLiteral("CHAN TAI MAN"));
    child<QPlainTextEdit>(&form, "history")->setPlainText(QStringLiteral("發燒兩天"));
    auto sheet = answerNextDialog(readPreview);
    child<QPushButton>(&form, "printHistoryButton")->click();
    QVERIFY(sheet->answered);
    QCOMPARE(seen, (QStringList{QStringLiteral("總 1 頁"), clinicName, QStringLiteral("病歷資料"), QString()}));

    seen.clear();
    THistoryListForm history;
    child<QDateEdit>(&history, "fromDate")->setDate(QDate(2024, 3, 11));
    child<QDateEdit>(&history, "toDate")->setDate(QDate(2025, 3, 10));
    history.showRows({{QStringLiteral("日期:"), "", QStringLiteral("2024/5/1 10:29 總費用: 300")}});
    auto printed = answerNextDialog(readPreview);
    child<QAction>(&history, "printAction")->trigger();
    QVERIFY(printed->answered);
    QCOMPARE(seen.value(1), clinicName);
    QCOMPARE(seen.value(2), QStringLiteral("病歷資料列表"));
    QVERIFY2(seen.value(3).startsWith(QStringLiteral(" 由")) && seen.value(3).contains(QStringLiteral("至")),
             qPrintable(seen.value(3)));
  }

  // "列印病歷" prints a long history whole: its lines wrapped as the memo
  // shows them, none past the memo's right edge on paper, in order, and
  // on as many pages as they need; the rest of the patient panel stays on
  // the first page.
  void longHistoryPrintsWholeAcrossWidthAndPages() {
    client_test::LocalDatabase local;
    QVERIFY(local.ok());
    TCheckingForm form;
    const int words = 400;
    QStringList paragraph;
    for (int i = 1; i <= words; ++i) paragraph << QStringLiteral("病歷%1").arg(i, 3, 10, QLatin1Char('0'));
    // One long paragraph, then a short one.
    child<QPlainTextEdit>(&form, "history")->setPlainText(paragraph.mid(0, words - 10).join(' ') + '\n' + paragraph.mid(words - 10).join(' '));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const double memoRight = 30 + child<QPlainTextEdit>(&form, "history")->x() + child<QPlainTextEdit>(&form, "history")->width();

    QTemporaryDir folder;
    QString pdf = folder.filePath(QStringLiteral("sheet.pdf"));
    auto preview = answerNextDialog([&](QWidget* dialog) {
      if (auto* shown = qobject_cast<TPrintPreviewForm*>(dialog)) {
        QString error;
        shown->pages().writePdf(pdf, 1, shown->pageCount(), error);
      }
      dialog->close();
    });
    child<QPushButton>(&form, "printHistoryButton")->click();
    QVERIFY(preview->answered);
    printing_test::PdfText text = printing_test::readPdfText(pdf);
    QVERIFY2(text.pageCount() >= 2, qPrintable(QString::number(text.pageCount())));
    std::vector<const printing_test::PdfWord*> found;
    for (const QString& word : paragraph) {
      const printing_test::PdfWord* printed = text.find(word);
      QVERIFY2(printed != nullptr, qPrintable(word));
      QVERIFY2(printed->xMax <= memoRight + 2 && printed->xMax <= text.pageWidths[printed->page - 1],
               qPrintable(word + QStringLiteral(" ends at %1").arg(printed->xMax)));
      found.push_back(printed);
    }
    // In reading order: page by page, line by line, left to right.
    for (size_t i = 1; i < found.size(); ++i) {
      const printing_test::PdfWord& a = *found[i - 1];
      const printing_test::PdfWord& b = *found[i];
      bool inOrder = a.page < b.page || (a.page == b.page && (b.yMin > a.yMin + 2 ||
                                                            (std::abs(b.yMin - a.yMin) <= 2 && b.xMin > a.xMin)));
      QVERIFY2(inOrder, qPrintable(b.text));
    }
    QVERIFY(found.back()->page >= 2);
    // The patient's other fields stay on the first page with their captions.
    for (const QString& caption : {QStringLiteral("病人編號:"), QStringLiteral("英文:"), QStringLiteral("詳細病歷:")}) {
      const printing_test::PdfWord* printed = text.find(caption);
      QVERIFY2(printed != nullptr && printed->page == 1, qPrintable(caption));
    }
  }

  // No visit in the range: the title row only, and nothing to export.
  void emptyHistoryExportsNothing() {
    THistoryListForm history;
    auto told = answerNextDialog(confirm());
    QVERIFY(!history.exportTo(QDir::temp().filePath(QStringLiteral("never.xlsx"))));
    QCOMPARE(told->text, QStringLiteral("沒有資料."));
    QVERIFY(!QFile::exists(QDir::temp().filePath(QStringLiteral("never.xlsx"))));
  }

};

HALVENOR_CLIENT_TEST_MAIN(CheckingFormTest)
#include "checking_form_qtest.moc"
