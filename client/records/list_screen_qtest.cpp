// The list screens against the real HalvenorServer on 127.0.0.1: the
// condition texts each screen builds from its search bar, the paging
// labels, the picker, insert / stale update / refused delete through a
// small editor of this test, searches that ignore case, export of the
// second page read back, import with a refused row, with cells that cannot
// be read (row, column and reason told) and with cells read as the sheet
// shows them, the import action off where import is refused, saves that
// meet a lost connection, and the column widths kept in the local
// database.
//
// Every test function runs in its own process (halvenor_qt_tests), in a
// scratch folder with a local database of its own name.
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <map>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QTimer>

#include "client/printing/pdf_test_support.h"
#include "client/printing/preview_pane.h"
#include "client/printing/print_preview_form.h"
#include "client/program/client_test_support.h"
#include "client/records/date_field.h"
#include "client/records/list_description.h"
#include "client/records/list_screen.h"
#include "client/records/list_screens.h"
#include "client/records/record_edit_form.h"
#include "client/shell/col_width.h"
#include "client/shell/stale_record_test_support.h"
#include "client/shell/unsure_save.h"
#include "client/shell/local_database.h"
#include "client/shell/quor_excel.h"
#include "common/dialogs/cp950_codec.h"
#include "client/shell/server_requests.h"
#include "client/shell/server_session.h"
#include "client/shell/session_globals.h"
#include "client/shell/typed_dates.h"
#include "client/shell/xlsx_fixture.h"
#include "client/shell/xlsx_reader.h"
#include "common/dialogs/cp950_codec.h"
#include "common/dialogs/form_actions.h"
#include "common/dialogs/row_grid.h"
#include "service/protocol.h"
#include "tests/support/gui_test_support.h"
#include "tests/support/run_tool.h"

using halvenor_test::answerNextDialog;
using halvenor_test::child;
using halvenor_test::DialogAction;
using halvenor_test::ServerProgram;
using halvenor_test::withButton;

namespace {

QString u(const char* text) { return QString::fromUtf8(text); }
const QString yesCaption = QStringLiteral("是 F4 (&Y)");
const QString noCaption = QStringLiteral("否 Esc (&N)");

// The scratch folder of one client run and its local database.
class ClientFolder {
 public:
  ClientFolder() {
    previous = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(dir.path()));
    databaseName = "ListTest" + std::to_string(getpid());
    opened = openLocalDatabase(databaseName.c_str()) == LocalDatabaseOpen::opened;
  }
  ~ClientFolder() {
    QDir::setCurrent(previous);
    halvenor_test::removeSharedObjects(databaseName);
  }
  QString file(const char* name) const { return QString::fromStdString(dir.file(name)); }

  halvenor_test::TempDir dir{"/tmp/halvenor_lists_"};
  bool opened = false;

 private:
  QString previous;
  std::string databaseName;
};

// A session of the administrator with the server of the test.
bool logIn(ServerSession& session, int port) {
  if (!session.connectTo(QStringLiteral("127.0.0.1:%1").arg(port), 1, 0)) return false;
  session.setReadTimeout(30);
  ServerReply reply = exchangeLogin(session, LoginRequest{protocolVersion, 0, "ADMIN", "TAKOR"});
  return reply.wasReceived() && reply.readInt32() >= statusOk;
}

struct PatientFields {
  int32_t id = 0;
  std::string engName, chiName, remark;
};

// Inserts `record` into `table`, followed by the parts that table takes
// with it; the new oid, or the server's refusal.
template <class Record, class... Parts>
int32_t insertRecord(ServerSession& session, const char* table, const Record& record, const Parts&... parts) {
  beginInsert(session, QString::fromLatin1(table));
  session.appendRecord(record);
  (session.appendPart(parts), ...);
  return session.exchange(cmdInsert).readInt32();
}

// Stores a patient; its record id, or the refusal's status.
int32_t insertPatient(ServerSession& session, const PatientFields& fields) {
  Patient p;
  p.id = fields.id;
  p.engName = fields.engName.c_str();
  p.chiName = fields.chiName.c_str();
  p.remark = fields.remark.c_str();
  return insertRecord(session, "Patient", p, OidListExtras{});
}

// A booking of `patient` at `when`, with the patient remark given with it.
int32_t insertBooking(ServerSession& session, int32_t patient, dbDateTime when, std::string patientRemark = {}) {
  Booking booking;
  booking.transDate = when;
  booking.patient = dbReference<Patient>(oid_t(patient));
  return insertRecord(session, "Booking", booking, BookingExtras{std::move(patientRemark)});
}

// Patients 1001 .. 1000 + n named "Patient nnnn".
void insertPatients(ServerSession& session, int n) {
  for (int i = 1; i <= n; i++) {
    std::string name = "Patient " + std::to_string(1000 + i);
    QVERIFY(insertPatient(session, {1000 + i, name, "", ""}) > 0);
  }
}

// The patient editor of these tests: the id and English name, shown and
// read back; the version kept as loaded.
class TestPatientEditor : public TRecordEditForm {
 public:
  using TRecordEditForm::TRecordEditForm;
  int32_t id = 0;
  QString engName;
  int insertsAccepted = 0;

  void recordToForm(ServerReply& reply) override {
    Patient p;
    reply.readRecord(p);
    id = p.id;
    engName = fromCp950(p.engName);
    loadedVersion = p.version;
    while (!reply.readCp950().empty()) {  // the illness rows
    }
  }
  std::optional<EditedRecord> formToRecord() override {
    if (engName.isEmpty()) return std::nullopt;
    std::string name;
    toCp950(engName, name);
    FilledPatient filled;
    filled.record.id = id;
    filled.record.engName = textBuffer.add(name.c_str());
    filled.record.version = loadedVersion;
    return filled;
  }
  void insertAccepted(int32_t) override { insertsAccepted++; }
};

// Fills the open test editor and presses OK (or Cancel when `ok` is false).
DialogAction editWith(int32_t id, const QString& engName, bool ok = true,
                      std::function<void()> before = {}) {
  return [=](QWidget* dialog) {
    auto* editor = dynamic_cast<TestPatientEditor*>(dialog);
    if (editor == nullptr) return;
    editor->id = id;
    editor->engName = engName;
    if (before) before();
    editor->done(ok ? mrOk : mrCancel);
  };
}

using halvenor_test::DialogScript;

// A server, a logged-in session and a local database.
struct Clinic {
  ClientFolder folder;
  ServerProgram server;
  ServerSession session;
  bool ready = false;
  Clinic() { ready = folder.opened && server.ready() && logIn(session, server.port()); }
};

QString labelText(const QLabel* label) { return label->text(); }

// A screen's controls, found by their names as a person finds them.
RowGrid* gridOf(const QWidget& screen) { return child<RowGrid>(&screen, "grid"); }
const RowModel& rowsOf(const QWidget& screen) { return gridOf(screen)->rows(); }
QLabel* labelOf(const QWidget& screen, const char* name) { return child<QLabel>(&screen, name); }
QPushButton* buttonOf(const QWidget& screen, const char* name) { return child<QPushButton>(&screen, name); }
QAction* actionOf(const QWidget& screen, const char* name) { return child<QAction>(&screen, name); }
QLineEdit* searchEditOf(const QWidget& screen, const QString& name) {
  return child<QLineEdit>(&screen, name.toLatin1().constData());
}

// Runs `call`, which must open no dialog: a watcher closes any that opens
// and the check fails; the watcher is gone again before this returns.
bool opensNoDialog(const std::function<void()>& call) {
  const QList<QTimer*> before = qApp->findChildren<QTimer*>(Qt::FindDirectChildrenOnly);
  auto watcher = answerNextDialog(halvenor_test::byClosing(), 300);
  QList<QPointer<QTimer>> armed;
  for (QTimer* timer : qApp->findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
    if (!before.contains(timer)) armed.append(timer);
  call();
  bool none = !watcher->answered;
  // The watcher stops its timer when it gives up.
  auto running = [&] {
    for (const QPointer<QTimer>& timer : armed)
      if (timer != nullptr && timer->isActive()) return true;
    return false;
  };
  QDeadlineTimer deadline(10000);
  while (running() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return none && !watcher->answered && !running();
}

}  // namespace

// Imports `file` on a new list screen of `table` over `clinic`; `said` gets
// the report the import ends with.
void importOnList(Clinic& clinic, const char* table, const QString& file, QString& said) {
  TListScreen screen(*listDescriptionOf(QString::fromLatin1(table)), nullptr);
  screen.setConnection(&clinic.session);
  screen.show();
  auto report = DialogScript::start({withButton(u("確定"))});
  screen.importFrom(file);
  QVERIFY(report->done());
  said = report->texts.value(0);
}

// Imports `file` on a patient list over `clinic`, which says it stored one
// row, and reads that patient back into `patient` (its strings point into
// `reply`). The caller checks QTest::currentTestFailed() after it.
void importOnePatient(Clinic& clinic, const QString& file, ServerReply& reply, Patient& patient) {
  TPatientListForm screen(nullptr);
  screen.setConnection(&clinic.session);
  screen.show();
  auto report = DialogScript::start({withButton(u("確定"))});
  screen.importFrom(file);
  QVERIFY(report->done());
  QCOMPARE(report->texts.value(0), u("1資料已成功由") + file + u("輸入."));
  reply = fetchRecord(clinic.session, QStringLiteral("Patient"), rowsOf(screen).oid(0));
  QCOMPARE(reply.readInt32(), int32_t(statusOk));
  reply.readRecord(patient);
}

class ListScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    setRecordEditor(QStringLiteral("Patient"),
                    [](QWidget* owner) { return std::make_unique<TestPatientEditor>(owner); });
  }

  // ---- Condition texts (no server) ----
  void conditionTexts_data() {
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<int>("sort");
    QTest::addColumn<QString>("expected");  // "<none>": no request at all
    QTest::newRow("patient id, newest first")
        << "Patient" << QStringList{"123"} << 0 << "id=123 order by id desc";
    QTest::newRow("patient name and phone")
        << "Patient" << QStringList{"", "chan", "", "", "9123"} << 0
        << "upper(engName) like '%CHAN%' and (upper(tel) like '%9123%' or upper(mobile) like '%9123%') "
           "order by id desc";
    QTest::newRow("patient all fields, by hkid")
        << "Patient" << QStringList{" 7 ", "a", u("陳"), "A1", "2", "R"} << 2
        << u("id=7 and upper(engName) like '%A%' and upper(chiName) like '%陳%' and upper(hkid) like '%A1%' and "
             "(upper(tel) like '%2%' or upper(mobile) like '%2%') and upper(remark) like '%R%' order by hkid");
    QTest::newRow("apostrophe doubled")
        << "Patient" << QStringList{"", "O'Brien"} << 1 << "upper(engName) like '%O''BRIEN%' order by engName";
    QTest::newRow("wildcard kept") << "Label" << QStringList{"", "50%"} << 0
                                   << "upper(name) like '%50%%' order by id";
    QTest::newRow("letters in a number") << "Patient" << QStringList{"12a"} << 0 << "<none>";
    QTest::newRow("negative number") << "Drug" << QStringList{"-5"} << 1 << "<none>";
    QTest::newRow("number beyond an id") << "Ill" << QStringList{"99999999999"} << 0 << "<none>";
    QTest::newRow("nothing typed, patient sort") << "Patient" << QStringList{} << 1 << " order by engName";
    QTest::newRow("drug id, default sort") << "Drug" << QStringList{"5"} << 1 << "id=5 order by name";
    QTest::newRow("drug by stock") << "Drug" << QStringList{"", "x"} << 2
                                   << "upper(name) like '%X%' order by totalQuantity";
    QTest::newRow("illness name") << "Ill" << QStringList{"", "FLU"} << 1 << "upper(name) like '%FLU%' order by name";
    QTest::newRow("booking nothing typed") << "Booking" << QStringList{} << -1 << "";
    QTest::newRow("booking patient number and phone")
        << "Booking" << QStringList{"5", "", "", "", "23"} << -1
        << "patient.id=5 and (upper(patient.tel) like '%23%' or upper(patient.mobile) like '%23%')";
    QTest::newRow("consultation names")
        << "Checking" << QStringList{"", "Li", u("李"), "Z9"} << -1
        << u("upper(patient.engName) like '%LI%' and upper(patient.chiName) like '%李%' and "
             "upper(patient.hkid) like '%Z9%'");
    QTest::newRow("remark, Chinese and full-width letters kept")
        << "Patient" << QStringList{"", "", "", "", "", u("penicillin 過敏 ａ")} << -1
        << u("upper(remark) like '%PENICILLIN 過敏 ａ%'");
  }
  void conditionTexts() {
    QFETCH(QString, table);
    QFETCH(QStringList, typed);
    QFETCH(int, sort);
    QFETCH(QString, expected);
    const ListDescription* list = listDescriptionOf(table);
    QVERIFY(list != nullptr);
    std::optional<QString> condition = searchCondition(*list, typed, sort);
    QCOMPARE(condition.value_or(QStringLiteral("<none>")), expected);
  }

  // The screens take their initial sort and upper-case entry from their
  // descriptions.
  void screensFromDescriptions() {
    TDrugListForm drugs(nullptr);
    QCOMPARE(child<QComboBox>(&drugs, "sortBy")->currentText(), u("名稱"));
    QCOMPARE(drugs.windowTitle(), u("藥物資料列表"));
    TIllListForm ills(nullptr);
    halvenor_test::typeInto(searchEditOf(ills, QStringLiteral("name")), QStringLiteral("flu"));
    QCOMPARE(searchEditOf(ills, QStringLiteral("name"))->text(), QStringLiteral("FLU"));
    TCheckingListForm checkings(nullptr);
    QVERIFY(checkings.findChild<QComboBox*>(QStringLiteral("sortBy")) == nullptr &&
            checkings.findChild<DateField*>(QStringLiteral("fromDate")) != nullptr);
    QVERIFY(checkings.findChild<QAction*>(QStringLiteral("importAction")) == nullptr);
    QCOMPARE(actionOf(checkings, "exportAction")->text(), u("輸出 F5"));
    QCOMPARE(rowsOf(checkings).headerData(5, Qt::Horizontal).toString(), u("費用"));
  }

  // ---- Paging ----
  void pagingLabels() {
    Clinic clinic;
    QVERIFY(clinic.ready);
    insertPatients(clinic.session, 50);
    TPatientListForm screen(nullptr);
    screen.setConnection(&clinic.session);
    screen.show();  // FormShow lists the first page
    QCOMPARE(labelText(labelOf(screen, "totalRecord")), u("總數: 50"));
    QCOMPARE(labelText(labelOf(screen, "displayRecord")), u("顯示: 1-25"));
    QVERIFY(buttonOf(screen, "nextButton")->isEnabled() && !buttonOf(screen, "previousButton")->isEnabled());
    QCOMPARE(rowsOf(screen).cell(0, 0), QStringLiteral("1050"));  // newest number first

    buttonOf(screen, "nextButton")->click();
    QCOMPARE(labelText(labelOf(screen, "displayRecord")), u("顯示: 26-50"));
    QVERIFY(!buttonOf(screen, "nextButton")->isEnabled() && buttonOf(screen, "previousButton")->isEnabled());
    QCOMPARE(rowsOf(screen).rowCount(), 25);
    QCOMPARE(rowsOf(screen).cell(24, 0), QStringLiteral("1001"));

    // A new search starts at the first page again.
    searchEditOf(screen, QStringLiteral("engName"))->setText(QStringLiteral("Patient 100"));
    buttonOf(screen, "searchButton")->click();
    QCOMPARE(labelText(labelOf(screen, "totalRecord")), u("總數: 9"));
    QCOMPARE(labelText(labelOf(screen, "displayRecord")), u("顯示: 1-9"));
    QVERIFY(!buttonOf(screen, "nextButton")->isEnabled() && !buttonOf(screen, "previousButton")->isEnabled());

    // An empty result, and an apostrophe that is only text.
    halvenor_test::typeInto(searchEditOf(screen, QStringLiteral("engName")), QStringLiteral("O'Brien"), Qt::Key_Return);
    QCOMPARE(labelText(labelOf(screen, "totalRecord")), u("總數: 0"));
    QCOMPARE(labelText(labelOf(screen, "displayRecord")), u("顯示: 1-0"));
    QVERIFY(!buttonOf(screen, "nextButton")->isEnabled() && !buttonOf(screen, "previousButton")->isEnabled());
    QCOMPARE(rowsOf(screen).rowCount(), 0);
    QVERIFY(insertPatient(clinic.session, {2001, "O'Brien", "", ""}) > 0);
    buttonOf(screen, "searchButton")->click();
    QCOMPARE(labelText(labelOf(screen, "totalRecord")), u("總數: 1"));
    QCOMPARE(rowsOf(screen).cell(0, 1), QStringLiteral("O'Brien"));

    // A change of sort from the second page also starts at the first.
    searchEditOf(screen, QStringLiteral("engName"))->clear();
    buttonOf(screen, "searchButton")->click();
    buttonOf(screen, "nextButton")->click();
    QCOMPARE(labelText(labelOf(screen, "displayRecord")), u("顯示: 26-50"));
    child<QComboBox>(&screen, "sortBy")->setCurrentIndex(1);
    QCOMPARE(labelText(labelOf(screen, "displayRecord")), u("顯示: 1-25"));
    QCOMPARE(rowsOf(screen).cell(0, 1), QStringLiteral("O'Brien"));
  }

  // Each page is read into the strings of the one before: cells of other
  // lengths, Chinese and English, pages of fewer and more rows read as
  // stored, and cells taken from an earlier page keep what they said.
  void pagesRefilledReadAsStored() {
    Clinic clinic;
    QVERIFY(clinic.ready);
    auto fieldsOf = [](int id) {
      const char* chinese[] = {"", "\xb3\xaf\xa4\x6a\xa4\xe5", "\xa4\x6a"};  // 陳大文, 大
      return PatientFields{id, "P" + std::string(size_t(id % 7) * 3, 'X') + std::to_string(id), chinese[id % 3],
                           id % 2 == 0 ? "remark " + std::string(size_t(id % 5) * 9, 'r') : ""};
    };
    std::map<int, int32_t> oids;
    for (int id = 1001; id <= 1040; id++) {
      oids[id] = insertPatient(clinic.session, fieldsOf(id));
      QVERIFY(oids[id] > 0);
    }
    TPatientListForm screen(nullptr);
    screen.setConnection(&clinic.session);
    screen.show();
    // The page shows `ids` (newest first) as stored.
    auto shows = [&](int newest, int rows) {
      const RowModel& page = rowsOf(screen);
      QCOMPARE(page.rowCount(), rows);
      for (int r = 0; r < rows; r++) {
        PatientFields stored = fieldsOf(newest - r);
        QCOMPARE(page.oid(r), oids[stored.id]);
        QCOMPARE(page.cell(r, 0), QString::number(stored.id));
        QCOMPARE(page.cell(r, 1), QString::fromStdString(stored.engName));
        QCOMPARE(page.cell(r, 2), fromCp950(stored.chiName));
        QCOMPARE(page.cell(r, 6), QString::fromStdString(stored.remark));
      }
    };
    shows(1040, 25);
    const QStringList keptRow = rowsOf(screen).cells(0);
    const QString keptName = rowsOf(screen).cell(1, 2);
    buttonOf(screen, "nextButton")->click();
    shows(1015, 15);
    buttonOf(screen, "previousButton")->click();
    shows(1040, 25);
    searchEditOf(screen, QStringLiteral("id"))->setText(QStringLiteral("1007"));
    buttonOf(screen, "searchButton")->click();
    shows(1007, 1);
    searchEditOf(screen, QStringLiteral("id"))->clear();
    buttonOf(screen, "searchButton")->click();
    shows(1040, 25);
    QCOMPARE(keptRow.value(0), QStringLiteral("1040"));
    QCOMPARE(keptRow.value(1), QString::fromStdString(fieldsOf(1040).engName));
    QCOMPARE(keptName, fromCp950(fieldsOf(1039).chiName));
  }

  // Letters in a number field list nothing without asking the server; a
  // reply that never comes leaves the grid as it was.
  void numberFieldAndLostConnection() {
    Clinic clinic;
    QVERIFY(clinic.ready);
    insertPatients(clinic.session, 3);
    TPatientListForm screen(nullptr);
    screen.setConnection(&clinic.session);
    screen.show();
    QCOMPARE(rowsOf(screen).rowCount(), 3);

    clinic.session.dropSocket();  // any request now fails
    auto lost = answerNextDialog(withButton(u("確定")), 20000);
    buttonOf(screen, "searchButton")->click();
    QVERIFY(lost->answered);
    QVERIFY(lost->text.contains(u("無法讀取資料")));
    QCOMPARE(rowsOf(screen).rowCount(), 3);
    QCOMPARE(labelText(labelOf(screen, "totalRecord")), u("總數: 3"));

    // No request goes out, so no failure to tell.
    searchEditOf(screen, QStringLiteral("id"))->setText(QStringLiteral("12A"));
    QVERIFY(opensNoDialog([&] { buttonOf(screen, "searchButton")->click(); }));
    QCOMPARE(rowsOf(screen).rowCount(), 0);
    QCOMPARE(labelText(labelOf(screen, "totalRecord")), u("總數: 0"));
  }

  // ---- Picker ----
  void pickerReturnsOid() {
    Clinic clinic;
    QVERIFY(clinic.ready);
    insertPatients(clinic.session, 12);
    RecordPicker picker = recordPicker();
    QVERIFY(picker);

    // A single match is taken without showing the list.
    std::optional<PickedRow> single;
    QVERIFY(opensNoDialog([&] {
      single = picker(nullptr, &clinic.session, {QStringLiteral("Patient"), u("編號"), QStringLiteral("1005"), true});
    }));
    QVERIFY(single.has_value());
    QCOMPARE(single->cells.value(0), QStringLiteral("1005"));
    QVERIFY(single->oid > 0);

    // Several matches: the list shows without its action bar; a
    // double-click on a row returns it.
    bool barHidden = false;
    auto pick = answerNextDialog([&](QWidget* dialog) {
      auto* screen = qobject_cast<TListScreen*>(dialog);
      if (screen == nullptr) return;
      barHidden = child<QWidget>(screen, "actionPanel")->isHidden();
      halvenor_test::pressKey(screen, Qt::Key_F2);  // F2 does nothing in a picker
      RowGrid* grid = gridOf(*screen);
      grid->selectRow(2);
      const QPoint row2 = grid->visualRect(grid->model()->index(2, 1)).center();
      QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, row2);
      QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, row2);
    });
    std::optional<PickedRow> chosen =
        picker(nullptr, &clinic.session, {QStringLiteral("Patient"), u("英文"), QStringLiteral("Patient 101"), true});
    QVERIFY(pick->answered);
    QVERIFY(barHidden);
    QVERIFY(chosen.has_value());
    QCOMPARE(chosen->cells.value(0), QStringLiteral("1010"));  // 1012, 1011, 1010
    QVERIFY(chosen->oid > 0);

    // The oid names that patient on the server.
    ServerReply got = fetchRecord(clinic.session, QStringLiteral("Patient"), chosen->oid);
    QCOMPARE(got.readInt32(), int32_t(statusOk));
    Patient p;
    got.readRecord(p);
    QCOMPARE(p.id, 1010);

    // Esc gives nothing.
    auto cancel = answerNextDialog(halvenor_test::withKey(Qt::Key_Escape));
    QVERIFY(!picker(nullptr, &clinic.session, {QStringLiteral("Patient"), {}, {}, false}).has_value());
    QVERIFY(cancel->answered);
  }

  // ---- Insert, stale update, refused delete ----
  void insertUpdateDelete() {
    Clinic clinic;
    QVERIFY(clinic.ready);
    insertPatients(clinic.session, 2);
    TPatientListForm screen(nullptr);
    screen.setConnection(&clinic.session);
    screen.show();
    QCOMPARE(rowsOf(screen).rowCount(), 2);

    // A taken number is refused and the editor comes back; then a free one.
    auto inserts = DialogScript::start({editWith(1001, QStringLiteral("Taken")), withButton(u("確定")),
                                        editWith(1003, QStringLiteral("New patient"))});
    actionOf(screen, "insertAction")->trigger();
    QCOMPARE(inserts->answered, size_t(3));
    QCOMPARE(inserts->texts.value(1), u("無法加入."));
    QCOMPARE(rowsOf(screen).rowCount(), 3);
    QCOMPARE(rowsOf(screen).cell(0, 1), QStringLiteral("New patient"));
    QCOMPARE(screen.lastInsertedOid(), rowsOf(screen).oid(0));

    // Someone else changes the record while the editor is open: -3.
    ServerSession other;
    QVERIFY(logIn(other, clinic.server.port()));
    gridOf(screen)->selectRow(0);
    const int32_t oid = screen.selectedOid();
    auto stale = DialogScript::start({editWith(1003, QStringLiteral("Mine"), true,
                                               [&] {
                                                 Patient p;
                                                 p.id = 1003;
                                                 p.engName = "Theirs";
                                                 beginUpdate(other, QStringLiteral("Patient"), oid);
                                                 other.appendRecord(p);
                                                 other.appendPart(OidListExtras{});
                                                 QCOMPARE(other.exchange(cmdUpdate).readInt32(),
                                                          int32_t(statusOk));
                                               }),
                                      withButton(stale_test::backCaption), [](QWidget* dialog) {
                                        // Kept open with what was typed; then cancelled.
                                        auto* editor = dynamic_cast<TestPatientEditor*>(dialog);
                                        QVERIFY(editor != nullptr);
                                        QCOMPARE(editor->engName, QStringLiteral("Mine"));
                                        editor->done(mrCancel);
                                      }});
    actionOf(screen, "updateAction")->trigger();
    QCOMPARE(stale->answered, size_t(3));
    QVERIFY(stale->texts.value(1).startsWith(u("這記錄已有其他使用者更改了, 不能更改.\n")));
    buttonOf(screen, "searchButton")->click();
    QCOMPARE(rowsOf(screen).cell(0, 1), QStringLiteral("Theirs"));

    // A fresh update goes through.
    gridOf(screen)->selectRow(0);
    auto fresh = DialogScript::start({editWith(1003, QStringLiteral("Renamed"))});
    actionOf(screen, "updateAction")->trigger();
    QCOMPARE(fresh->answered, size_t(1));
    QCOMPARE(rowsOf(screen).cell(0, 1), QStringLiteral("Renamed"));

    // A patient with a booking cannot be deleted.
    gridOf(screen)->selectRow(1);  // 1002
    QVERIFY(insertBooking(clinic.session, screen.selectedOid(), dbDateTime::current()) > 0);
    auto refused = DialogScript::start({withButton(yesCaption), withButton(u("確定"))});
    actionOf(screen, "deleteAction")->trigger();
    QCOMPARE(refused->answered, size_t(2));
    QCOMPARE(refused->texts.value(0), u("刪除'Patient 1002'?"));
    QCOMPARE(refused->texts.value(1), u("無法刪除'Patient 1002'"));
    QCOMPARE(rowsOf(screen).rowCount(), 3);

    // One without: gone.
    gridOf(screen)->selectRow(2);  // 1001
    auto deleted = DialogScript::start({withButton(yesCaption)});
    actionOf(screen, "deleteAction")->trigger();
    QCOMPARE(deleted->answered, size_t(1));
    QCOMPARE(rowsOf(screen).rowCount(), 2);
    QCOMPARE(labelText(labelOf(screen, "totalRecord")), u("總數: 2"));
  }

  // ---- Date-range lists ----
  void bookingDatesAndPatientSearch() {
    Clinic clinic;
    QVERIFY(clinic.ready);
    const int32_t patient = insertPatient(clinic.session, {1001, "Chan", "", ""});
    QVERIFY(patient > 0);
    auto book = [&](const QDateTime& when) {
      return insertBooking(clinic.session, patient, dbDateTime(when.toSecsSinceEpoch()));
    };
    const QDate today = QDate::currentDate();
    QVERIFY(book(QDateTime(today, QTime(23, 59, 30))) > 0);  // the day's last minute counts
    QVERIFY(book(QDateTime(today.addDays(-3), QTime(9, 0))) > 0);

    TBookingListForm screen(nullptr);
    screen.setConnection(&clinic.session);
    screen.show();
    QCOMPARE(labelText(labelOf(screen, "totalRecord")), u("總數: 1"));
    QVERIFY(rowsOf(screen).cell(0, 0).endsWith(QStringLiteral("23:59")));
    QCOMPARE(rowsOf(screen).cell(0, 1), QStringLiteral("1001"));

    // A patient condition searches every date, earliest first.
    searchEditOf(screen, QStringLiteral("id"))->setText(QStringLiteral("1001"));
    buttonOf(screen, "searchButton")->click();
    QCOMPARE(labelText(labelOf(screen, "totalRecord")), u("總數: 2"));
    QVERIFY(rowsOf(screen).cell(0, 0).endsWith(QStringLiteral("09:00")));

    // An end before the start lists nothing.
    searchEditOf(screen, QStringLiteral("id"))->clear();
    child<DateField>(&screen, "fromDate")->setDate(today);
    child<DateField>(&screen, "toDate")->setDate(today.addDays(-1));
    buttonOf(screen, "searchButton")->click();
    QCOMPARE(labelText(labelOf(screen, "totalRecord")), u("總數: 0"));
    QCOMPARE(labelText(labelOf(screen, "displayRecord")), u("顯示: 1-0"));
  }

  // ---- Print ----
  void printShowsThePreview() {
    Clinic clinic;
    QVERIFY(clinic.ready);
    insertPatients(clinic.session, 3);
    TPatientListForm screen(nullptr);
    screen.setConnection(&clinic.session);
    screen.show();
    QString title;
    auto preview = answerNextDialog([&](QWidget* dialog) {
      title = dialog->windowTitle();
      dialog->close();
    });
    actionOf(screen, "printAction")->trigger();
    QVERIFY(preview->answered);
    QCOMPARE(title, u("列印報表"));
    // A picker neither prints nor exports.
    screen.setPicker(true);
    QVERIFY(opensNoDialog([&] { actionOf(screen, "printAction")->trigger(); }));
    QVERIFY(opensNoDialog([&] { actionOf(screen, "exportAction")->trigger(); }));
  }

  // ---- Export ----
  void exportSecondPage() {
    Clinic clinic;
    QVERIFY(clinic.ready);
    insertPatients(clinic.session, 30);
    TPatientListForm screen(nullptr);
    screen.setConnection(&clinic.session);
    screen.show();
    buttonOf(screen, "nextButton")->click();
    QCOMPARE(rowsOf(screen).rowCount(), 5);

    QString file = clinic.folder.file("page2.xlsx");
    auto done = DialogScript::start({withButton(noCaption)});
    QVERIFY(screen.exportTo(file));
    QCOMPARE(done->texts.value(0), u("5資料已成功輸出到") + file + u(", 開啟嗎?"));

    TQuorExcel sheet(file);
    QCOMPARE(sheet.getCellText(1, 1), u("編號"));
    QCOMPARE(sheet.getCellText(7, 1), u("備註"));
    for (int r = 0; r < 5; r++) {
      QCOMPARE(sheet.getCellText(1, r + 2), rowsOf(screen).cell(r, 0));
      QCOMPARE(sheet.getCellText(2, r + 2), rowsOf(screen).cell(r, 1));
    }
    QCOMPARE(sheet.getCellText(1, 7), QString());
    QCOMPARE(sheet.getCellText(1, 2), QStringLiteral("1005"));

    // Declining to replace leaves the file as it was.
    QFile::resize(file, QFileInfo(file).size());
    QByteArray before;
    {
      QFile f(file);
      QVERIFY(f.open(QIODevice::ReadOnly));
      before = f.readAll();
    }
    buttonOf(screen, "previousButton")->click();
    auto keep = DialogScript::start({withButton(noCaption)});
    QVERIFY(!screen.exportTo(file));
    QCOMPARE(keep->texts.value(0), u("檔案存在, 取代它嗎?"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
  }

  // Amounts export as numbers (the fee "1,320" becomes 1320, which a
  // sheet's sums add), ids and names as text: from the list itself and
  // from its printout's export.
  void exportWritesAmountsAsNumbers() {
    Clinic clinic;
    QVERIFY(clinic.ready);
    Ill ill;
    ill.id = 7;
    ill.name = "FLU";
    ill.price = 1320;
    QVERIFY(insertRecord(clinic.session, "Ill", ill, OidListExtras{}) > 0);
    TIllListForm screen(nullptr);
    screen.setConnection(&clinic.session);
    screen.show();
    QCOMPARE(rowsOf(screen).rowCount(), 1);
    QCOMPARE(rowsOf(screen).cell(0, 4), QStringLiteral("1,320"));

    auto feeCell = [](const QString& file, int row, int column) {
      Workbook book;
      QString error;
      if (!readWorkbook(file, book, error) || book.sheets.empty()) return SheetCell::text("unreadable: " + error);
      const SheetCell* cell = book.sheets[0].find(row, column);
      return cell == nullptr ? SheetCell::text("empty") : *cell;
    };
    const QString listed = clinic.folder.file("ills.xlsx");
    auto done = DialogScript::start({withButton(noCaption)});
    QVERIFY(screen.exportTo(listed));
    QVERIFY(done->texts.value(0).startsWith(u("1資料已成功輸出到")));
    SheetCell fee = feeCell(listed, 2, 5);
    QVERIFY2(fee.isNumber, qPrintable(fee.shown));
    QCOMPARE(fee.number, 1320.0);
    QVERIFY(!feeCell(listed, 2, 1).isNumber);  // the id
    QCOMPARE(feeCell(listed, 2, 2).shown, QStringLiteral("FLU"));
    QCOMPARE(feeCell(listed, 1, 5).shown, u("費用"));

    // The printout's export: the header lines and two blank rows over the
    // titles, then the row.
    const QString printed = clinic.folder.file("printed.xlsx");
    auto preview = answerNextDialog([&](QWidget* dialog) {
      auto* form = qobject_cast<TPrintPreviewForm*>(dialog);
      auto success = answerNextDialog(withButton(noCaption));
      QVERIFY(form != nullptr && form->exportTo(printed));
      QVERIFY(success->answered);
      dialog->close();
    });
    actionOf(screen, "printAction")->trigger();
    QVERIFY(preview->answered);
    const int row = clinicName.isEmpty() ? 5 : 6;
    QCOMPARE(feeCell(printed, row - 1, 5).shown, u("費用"));
    QCOMPARE(feeCell(printed, row, 2).shown, QStringLiteral("FLU"));
    fee = feeCell(printed, row, 5);
    QVERIFY2(fee.isNumber, qPrintable(fee.shown));
    QCOMPARE(fee.number, 1320.0);
    QVERIFY(!feeCell(printed, row, 1).isNumber);
  }

  // ---- Import ----
  void importRefusedRowAndBadNumber() {
    Clinic clinic;
    QVERIFY(clinic.ready);
    QVERIFY(insertPatient(clinic.session, {1001, "Existing", "", ""}) > 0);
    TPatientListForm screen(nullptr);
    screen.setConnection(&clinic.session);
    screen.show();

    // Row 3 repeats a stored number: refused, the rest stored.
    QString first = clinic.folder.file("patients.xlsx");
    {
      TQuorExcel book{QString()};
      const char* header[] = {"編號", "英文名稱", "中文名稱", "登記日期", "出生日期", "身份證", "電話",
                              "手提", "聯絡人", "聯絡電話", "性別", "地址", "備註"};
      for (int c = 0; c < 13; c++) book.setCellValue(c + 1, 1, u(header[c]));
      book.setCellValue(1, 2, 3001);
      book.setCellValue(2, 2, QStringLiteral("Ann"));
      book.setCellValue(3, 2, u("陳安"));
      book.setCellValue(4, 2, QStringLiteral("2020/3/4 10:30"));
      book.setCellValue(11, 2, u("男"));
      book.setCellValue(1, 3, 1001);
      book.setCellValue(2, 3, QStringLiteral("Again"));
      book.setCellValue(11, 3, u("女"));
      book.setCellValue(1, 4, 3002);
      book.setCellValue(2, 4, QStringLiteral("Bob"));
      book.setCellValue(11, 4, u("女"));
      book.setCellValue(5, 4, QStringLiteral("1970-1-2"));
      QVERIFY(book.save(first));
    }
    auto script = DialogScript::start({withButton(u("確定")), withButton(u("確定"))});
    screen.importFrom(first);
    QCOMPARE(script->answered, size_t(2));
    QCOMPARE(script->texts.value(0), u("第 3 行: 無法加入."));
    QCOMPARE(script->texts.value(1), u("2資料已成功由") + first + u("輸入. 1資料無法加入."));
    QCOMPARE(labelText(labelOf(screen, "totalRecord")), u("總數: 3"));

    // What was stored: the dates as given, a blank birth date is no date,
    // a blank registration date the import's moment.
    auto fetch = [&](int32_t oid, Patient& p) -> ServerReply {
      ServerReply reply = fetchRecord(clinic.session, QStringLiteral("Patient"), oid);
      if (reply.readInt32() == statusOk) reply.readRecord(p);
      return reply;
    };
    {
      Patient ann;
      ServerReply keep = fetch(rowsOf(screen).oid(1), ann);  // 3001
      QCOMPARE(ann.id, 3001);
      QCOMPARE(fromCp950(ann.chiName), u("陳安"));
      QVERIFY(ann.sex);
      QCOMPARE(QDateTime::fromSecsSinceEpoch(ann.regDate.getStamp()), QDateTime(QDate(2020, 3, 4), QTime(10, 30)));
      QVERIFY(ann.birthDate.isNoDate());
      Patient bob;
      ServerReply keep2 = fetch(rowsOf(screen).oid(0), bob);  // 3002
      QCOMPARE(bob.id, 3002);
      QVERIFY(!bob.sex);
      QCOMPARE(bob.birthDate.year(), 1970);
      QCOMPARE(bob.birthDate.day(), 2);
      QVERIFY(qAbs(QDateTime::fromSecsSinceEpoch(bob.regDate.getStamp()).secsTo(QDateTime::currentDateTime())) < 600);
    }

    // A bad number ends the import at its row; what came before stays.
    QString second = clinic.folder.file("bad.xlsx");
    {
      TQuorExcel book{QString()};
      book.setCellValue(1, 1, u("編號"));
      book.setCellValue(1, 2, 4001);
      book.setCellValue(2, 2, QStringLiteral("Cat"));
      book.setCellValue(1, 3, QStringLiteral("40O2"));
      book.setCellValue(2, 3, QStringLiteral("Dan"));
      book.setCellValue(1, 4, 4003);
      QVERIFY(book.save(second));
    }
    auto bad = DialogScript::start({withButton(u("確定"))});
    screen.importFrom(second);
    QCOMPARE(bad->answered, size_t(1));
    QCOMPARE(bad->texts.value(0), u("第 3 行 A 欄 (編號): '40O2' 不是整數.\n1資料已成功由") + second + u("輸入."));
    QCOMPARE(labelText(labelOf(screen, "totalRecord")), u("總數: 4"));

    // A file that is not a workbook is an error, not "0 rows".
    QString junk = clinic.folder.file("junk.xlsx");
    {
      QFile f(junk);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("not a workbook");
    }
    auto unreadable = DialogScript::start({withButton(u("確定"))});
    screen.importFrom(junk);
    QVERIFY(unreadable->texts.value(0).startsWith(u("無法讀取檔案 ") + junk));

    // No import in a picker, nor without the insert right.
    screen.allowActions(false, true, true);
    QVERIFY(opensNoDialog([&] { screen.importFrom(first); }));
    screen.allowActions(true, true, true);
    screen.setPicker(true);
    QVERIFY(opensNoDialog([&] { screen.importFrom(first); }));
    QCOMPARE(labelText(labelOf(screen, "totalRecord")), u("總數: 4"));
  }

  // An import shows a progress window over the screen whose bar runs to
  // the sheet's row count, with the screen's actions off meanwhile. "取消"
  // (pressed from the event loop when the bar says 5 rows) stops it before
  // the next row is sent: exactly those 5 are stored, and the report says
  // so.
  void importShowsItsProgressAndCancelStopsBeforeTheNextRow() {
    Clinic clinic;
    QVERIFY(clinic.ready);
    TPatientListForm screen(nullptr);
    screen.setConnection(&clinic.session);
    screen.show();
    // Patients firstId, firstId + 1, ... one a row.
    auto sheetOf = [&](const char* name, int firstId, int rows) {
      QString file = clinic.folder.file(name);
      TQuorExcel book{QString()};
      book.setCellValue(1, 1, u("編號"));
      book.setCellValue(2, 1, u("英文名稱"));
      for (int r = 0; r < rows; r++) {
        book.setCellValue(1, r + 2, firstId + r);
        book.setCellValue(2, r + 2, QStringLiteral("Patient %1").arg(firstId + r));
      }
      return book.save(file) ? file : QString();
    };
    const int rows = 30, cancelAt = 5;
    QString file = sheetOf("many.xlsx", 6001, rows);
    QVERIFY(!file.isEmpty());

    int maximumAtCancel = -1, shown = 0;
    bool controlsOffWhileImporting = false;
    QString title;
    halvenor_test::ProgressWatch watch([&](QProgressDialog* progress) {
      shown++;
      title = progress->windowTitle();
      QObject::connect(halvenor_test::progressBar(progress), &QProgressBar::valueChanged, [&, progress](int value) {
        if (value != cancelAt || maximumAtCancel >= 0) return;
        maximumAtCancel = progress->maximum();
        controlsOffWhileImporting = !actionOf(screen, "insertAction")->isEnabled() && !actionOf(screen, "importAction")->isEnabled() &&
                                    !actionOf(screen, "closeAction")->isEnabled() && !buttonOf(screen, "searchButton")->isEnabled();
        halvenor_test::cancelFromTheEventLoop(progress);
      });
    });
    auto report = DialogScript::start({withButton(u("確定"))});
    screen.importFrom(file);
    QVERIFY(report->done());

    QCOMPARE(shown, 1);
    QCOMPARE(title, screen.windowTitle());
    QCOMPARE(maximumAtCancel, rows);
    QVERIFY(controlsOffWhileImporting);
    QCOMPARE(report->texts.value(0), u("匯入已取消.\n5資料已成功由") + file + u("輸入."));
    // Exactly the rows before the cancel reached the server.
    QCOMPARE(labelText(labelOf(screen, "totalRecord")), u("總數: 5"));
    QCOMPARE(rowsOf(screen).cell(0, 0), QStringLiteral("6005"));
    QCOMPARE(rowsOf(screen).cell(4, 0), QStringLiteral("6001"));
    // The screen is as it was.
    QVERIFY(actionOf(screen, "insertAction")->isEnabled());
    QVERIFY(actionOf(screen, "importAction")->isEnabled());
    QVERIFY(actionOf(screen, "closeAction")->isEnabled());
    QVERIFY(buttonOf(screen, "searchButton")->isEnabled());

    // Left alone, the bar reaches the row count.
    QString few = sheetOf("few.xlsx", 7001, 3);
    int highest = -1, maximum = -1;
    halvenor_test::ProgressWatch again([&](QProgressDialog* progress) {
      QObject::connect(halvenor_test::progressBar(progress), &QProgressBar::valueChanged, [&, progress](int value) {
        highest = qMax(highest, value);
        maximum = progress->maximum();
      });
    });
    auto done = DialogScript::start({withButton(u("確定"))});
    screen.importFrom(few);
    QVERIFY(done->done());
    QCOMPARE(maximum, 3);
    QCOMPARE(highest, 3);
    QCOMPARE(done->texts.value(0), u("3資料已成功由") + few + u("輸入."));
    QCOMPARE(labelText(labelOf(screen, "totalRecord")), u("總數: 8"));
  }

  // ---- Searching as a person types ----
  // English names are stored upper case and remarks, drug names and label
  // texts as typed: every text search finds them whatever case is typed.
  void searchesFindStoredRowsWhateverTheCase() {
    Clinic clinic;
    QVERIFY(clinic.ready);
    int32_t chan = insertPatient(clinic.session, {1001, "CHAN TAI MAN", "", "Allergic to Penicillin"});
    QVERIFY(chan > 0);
    QVERIFY(insertPatient(clinic.session, {1002, "WONG SIU MING", "", "Asthma"}) > 0);
    QVERIFY(insertBooking(clinic.session, chan, dbDateTime::current(), "Allergic to Penicillin") > 0);
    Drug drug;
    drug.name = "Amoxicillin";
    QVERIFY(insertRecord(clinic.session, "Drug", drug) > 0);
    Label label;
    label.name = "Before meals";
    QVERIFY(insertRecord(clinic.session, "Label", label) > 0);

    struct Search {
      const char* table;
      const char* field;
      const char* typed;
      const char* shown;  // the edit's text after typing
      int column;         // where the found row shows it
      const char* found;
    };
    const Search searches[] = {
        {"Patient", "engName", "chan", "CHAN", 1, "CHAN TAI MAN"},
        {"Patient", "remark", "penicillin", "penicillin", 6, "Allergic to Penicillin"},
        {"Booking", "engName", "chan", "CHAN", 2, "CHAN TAI MAN"},
        {"Drug", "name", "amoxi", "amoxi", 1, "Amoxicillin"},
        {"Label", "name", "BEFORE", "BEFORE", 1, "Before meals"},
    };
    for (const Search& search : searches) {
      TListScreen screen(*listDescriptionOf(QString::fromLatin1(search.table)), nullptr);
      screen.setConnection(&clinic.session);
      screen.show();
      QLineEdit* edit = searchEditOf(screen, QString::fromLatin1(search.field));
      QVERIFY(edit != nullptr);
      halvenor_test::typeInto(edit, QString::fromLatin1(search.typed));
      QCOMPARE(edit->text(), QString::fromLatin1(search.shown));
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
      QVERIFY2(labelText(labelOf(screen, "totalRecord")) == u("總數: 1"),
               qPrintable(QString::fromLatin1(search.table) + " " + search.typed + ": " + labelText(labelOf(screen, "totalRecord"))));
      QCOMPARE(rowsOf(screen).cell(0, search.column), QString::fromLatin1(search.found));
    }
  }

  // The booking list's day range is typed like any date: read as typed,
  // or refused with a message (the list then stays as it was).
  void dateRangeIsReadAsTyped() {
    Clinic clinic;
    QVERIFY(clinic.ready);
    int32_t patient = insertPatient(clinic.session, {1001, "CHAN TAI MAN", "", ""});
    QVERIFY(patient > 0);
    const QDate inTenDays = QDate::currentDate().addDays(10);
    QVERIFY(insertBooking(clinic.session, patient,
                          dbDateTime(inTenDays.year(), inTenDays.month(), inTenDays.day(), 10, 0, 0)) > 0);

    TBookingListForm screen(nullptr);
    screen.setConnection(&clinic.session);
    screen.show();
    QVERIFY(QTest::qWaitForWindowActive(&screen));
    QCOMPARE(labelText(labelOf(screen, "totalRecord")), u("總數: 0"));  // today only
    DateField* toDate = child<DateField>(&screen, "toDate");
    QTest::mouseClick(toDate, Qt::LeftButton, {}, QPoint(8, toDate->height() / 2));
    QCoreApplication::processEvents();  // the field selects its text on the focus
    QTest::keyClicks(QApplication::focusWidget(), inTenDays.toString(QStringLiteral("yyyyMMdd")));
    QVERIFY(opensNoDialog([&] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); }));
    QCOMPARE(labelText(labelOf(screen, "totalRecord")), u("總數: 1"));
    QCOMPARE(toDate->text(), inTenDays.toString(QStringLiteral("yyyy/MM/dd")));

    halvenor_test::typeInto(toDate, QStringLiteral("2024/02/30"));
    auto refused = DialogScript::start({withButton(u("確定"))});
    buttonOf(screen, "searchButton")->click();
    QVERIFY(refused->done());
    QCOMPARE(refused->texts.value(0), u("日期至: '2024/02/30' 不是正確的日期. 請以 ") + typedDateForms() + u(" 輸入."));
    QCOMPARE(rowsOf(screen).rowCount(), 1);
  }

  // ---- Import ----
  // Import adds records: its button is off without the insert right and
  // in picker mode, where F6 does nothing.
  void importActionFollowsTheInsertRight() {
    TPatientListForm screen(nullptr);
    QVERIFY(actionOf(screen, "importAction")->isEnabled());
    screen.allowActions(false, true, true);
    QVERIFY(!actionOf(screen, "importAction")->isEnabled());
    screen.allowActions(true, true, true);
    QVERIFY(actionOf(screen, "importAction")->isEnabled());
    screen.setPicker(true);
    QVERIFY(!actionOf(screen, "importAction")->isEnabled());
    screen.show();
    QVERIFY(QTest::qWaitForWindowActive(&screen));
    QVERIFY(opensNoDialog([&] { halvenor_test::pressKey(&screen, Qt::Key_F6); }));
    screen.setPicker(false);
    QVERIFY(actionOf(screen, "importAction")->isEnabled());
  }

  // A cell that cannot be read ends the import with its sheet row, column
  // and reason, in Chinese.
  void importErrorNamesRowColumnAndReason() {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));  // dd/MM/yyyy
    struct Case {
      const char* table;
      QStringList cells;  // sheet row 2 from column A
      QString expected;   // before the count line
    };
    const Case cases[] = {
        {"Patient", {"5001", "ANN", "", "", "E567890(1)"},
         u("第 2 行 E 欄 (出生日期): 'E567890(1)' 不是正確的日期. 日期請寫成 yyyy/mm/dd, yyyy-mm-dd, yyyymmdd, "
           "dd/mm/yyyy.")},
        {"Patient", {"5001", "ANN", "", "2020/02/30"},
         u("第 2 行 D 欄 (登記日期): '2020/02/30' 不是正確的日期. 日期請寫成 yyyy/mm/dd, yyyy-mm-dd, yyyymmdd, "
           "dd/mm/yyyy.")},
        {"Patient", {"50O1", "ANN"}, u("第 2 行 A 欄 (編號): '50O1' 不是整數.")},
        {"Ill", {"7", "FLU", "", "", "1,2x0"}, u("第 2 行 E 欄 (費用): '1,2x0' 不是數目.")},
        {"Drug", {"7", "ASPIRIN", "", "", "ten"}, u("第 2 行 E 欄 (總數量): 'ten' 不是整數.")},
    };
    Clinic clinic;
    QVERIFY(clinic.ready);
    QString file = clinic.folder.file("bad-row.xlsx");
    for (const Case& c : cases) {
      {
        QFile::remove(file);
        TQuorExcel book{QString()};
        book.setCellValue(1, 1, u("編號"));
        for (int col = 0; col < c.cells.size(); col++) book.setCellValue(col + 1, 2, c.cells[col]);
        QVERIFY(book.save(file));
      }
      QString said;
      importOnList(clinic, c.table, file, said);
      QCOMPARE(said, c.expected + u("\n0資料已成功由") + file + u("輸入."));
    }
  }

  // Cells read as the sheet shows them: a telephone number kept as a
  // number under "0000000000" keeps its leading zero, and a date typed as
  // text in the workstation's form is that date.
  void importReadsCellsAsShown() {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));  // dd/MM/yyyy
    Clinic clinic;
    QVERIFY(clinic.ready);
    QString file = clinic.folder.file("shown.xlsx");
    {
      lxw_workbook* book = workbook_new(file.toLocal8Bit().constData());
      QVERIFY(book != nullptr);
      lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
      lxw_format* phone = workbook_add_format(book);
      format_set_num_format(phone, "0000000000");
      worksheet_write_string(sheet, 0, 0, "編號", nullptr);
      worksheet_write_number(sheet, 1, 0, 5001, nullptr);
      worksheet_write_string(sheet, 1, 1, "ANN", nullptr);
      worksheet_write_string(sheet, 1, 3, "01/02/2021", nullptr);
      worksheet_write_string(sheet, 1, 4, "15/06/1975", nullptr);
      worksheet_write_number(sheet, 1, 7, 912345678, phone);
      QCOMPARE(workbook_close(book), LXW_NO_ERROR);
    }
    ServerReply reply;
    Patient ann;
    importOnePatient(clinic, file, reply, ann);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(std::string(ann.mobile), std::string("0912345678"));
    QCOMPARE(QDate(ann.birthDate.year(), ann.birthDate.month(), ann.birthDate.day()), QDate(1975, 6, 15));
    QCOMPARE(QDateTime::fromSecsSinceEpoch(ann.regDate.getStamp()).date(), QDate(2021, 2, 1));
  }

  // Date cells are stored as the sheet shows them, on a Hong Kong or a
  // Shanghai workstation too (the zone variants of this program run it
  // there): 09:00 and 23:59 of 2026/11/30 and the birth date 1975/06/15,
  // from a workbook of the 1900 date system (libxlsxwriter's) and from one
  // of the 1904 system. They used to move by the zone's offset of 1899
  // (09:00 became 09:23, 23:59 the next day, a Shanghai birthday the day
  // before) and by 1,462 days in a 1904 workbook.
  void importStoresDatesAsTheSheetShowsThem() {
    Clinic clinic;
    QVERIFY(clinic.ready);
    QString book1900 = clinic.folder.file("dates-1900.xlsx");
    {
      lxw_workbook* book = workbook_new(book1900.toLocal8Bit().constData());
      QVERIFY(book != nullptr);
      lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
      lxw_format* moment = workbook_add_format(book);
      format_set_num_format(moment, "yyyy/mm/dd hh:mm");
      lxw_format* day = workbook_add_format(book);
      format_set_num_format(day, "yyyy/mm/dd");
      worksheet_write_string(sheet, 0, 0, "編號", nullptr);
      lxw_datetime morning{2026, 11, 30, 9, 0, 0}, lastMinute{2026, 11, 30, 23, 59, 0}, born{1975, 6, 15, 0, 0, 0};
      worksheet_write_number(sheet, 1, 0, 6001, nullptr);
      worksheet_write_string(sheet, 1, 1, "ANN", nullptr);
      worksheet_write_datetime(sheet, 1, 3, &morning, moment);
      worksheet_write_datetime(sheet, 1, 4, &born, day);
      worksheet_write_number(sheet, 2, 0, 6002, nullptr);
      worksheet_write_string(sheet, 2, 1, "BOB", nullptr);
      worksheet_write_datetime(sheet, 2, 3, &lastMinute, moment);
      worksheet_write_datetime(sheet, 2, 4, &born, day);
      QCOMPARE(workbook_close(book), LXW_NO_ERROR);
    }
    QString book1904 = clinic.folder.file("dates-1904.xlsx");
    {
      using xlsx_fixture::Part;
      std::vector<Part> parts = xlsx_fixture::workbookParts({{QStringLiteral("Sheet1"), QStringLiteral("sheet1.xml")}});
      parts.front().content.replace("<sheets>", "<workbookPr date1904=\"1\"/><sheets>");
      parts.push_back({QStringLiteral("xl/styles.xml"),
                       "<?xml version=\"1.0\"?><styleSheet><cellXfs count=\"3\"><xf numFmtId=\"0\"/>"
                       "<xf numFmtId=\"22\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>"});
      auto row = [](int r, const char* id, const char* name, const char* registered) {
        QByteArray n = QByteArray::number(r);
        return "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + id + "</v></c><c r=\"B" + n +
               "\" t=\"inlineStr\"><is><t>" + name + "</t></is></c><c r=\"D" + n + "\" s=\"1\"><v>" + registered +
               "</v></c><c r=\"E" + n + "\" s=\"2\"><v>26098</v></c></row>";
      };
      parts.push_back({QStringLiteral("xl/worksheets/sheet1.xml"),
                       xlsx_fixture::worksheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>ID</t></is></c></row>" +
                                               row(2, "6001", "ANN", "44894.375") +
                                               row(3, "6002", "BOB", "44894.999305555556"))});
      QVERIFY(xlsx_fixture::writeFile(book1904, xlsx_fixture::zip(parts)));
    }
    for (const QString& file : {book1900, book1904}) {
      QString said;
      importOnList(clinic, "Patient", file, said);
      QCOMPARE(said, u("2資料已成功由") + file + u("輸入."));
      const struct {
        int32_t id;
        QTime registered;
      } stored[] = {{6001, QTime(9, 0)}, {6002, QTime(23, 59)}};
      for (const auto& expected : stored) {
        TPatientListForm screen(nullptr);
        screen.setConnection(&clinic.session);
        searchEditOf(screen, QStringLiteral("id"))->setText(QString::number(expected.id));
        screen.refreshList();
        QCOMPARE(rowsOf(screen).rowCount(), 1);
        ServerReply reply = fetchRecord(clinic.session, QStringLiteral("Patient"), rowsOf(screen).oid(0));
        QCOMPARE(reply.readInt32(), int32_t(statusOk));
        Patient p;
        reply.readRecord(p);
        QCOMPARE(QDateTime::fromSecsSinceEpoch(p.regDate.getStamp()),
                 QDateTime(QDate(2026, 11, 30), expected.registered));
        QCOMPARE(QDateTime(QDate(p.birthDate.year(), p.birthDate.month(), p.birthDate.day()),
                           QTime(p.birthDate.hour(), p.birthDate.minute())),
                 QDateTime(QDate(1975, 6, 15), QTime(0, 0)));
        // The next workbook stores the same numbers.
        QCOMPARE(deleteRecord(clinic.session, QStringLiteral("Patient"), rowsOf(screen).oid(0)).readInt32(),
                 int32_t(statusOk));
      }
    }
  }

  // A sheet that cannot be stored as it reads is refused with the row and
  // column that stop it, and nothing of it is stored: a formula whose
  // workbook kept no value (it used to import as a blank cell), and a last
  // row without its number (it used to be left out without a word).
  void importRefusesRowsItWouldStoreWrong() {
    Clinic clinic;
    QVERIFY(clinic.ready);
    using xlsx_fixture::Part;
    auto text = [](const QByteArray& ref, const QByteArray& value) {
      return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + value + "</t></is></c>";
    };
    const QByteArray first = "<row r=\"1\">" + text("A1", "ID") + "</row><row r=\"2\"><c r=\"A2\"><v>7001</v></c>" +
                             text("B2", "ANN") + "</row>";
    struct Case {
      QByteArray row3;
      QString says;  // after "無法讀取檔案 <file>: " when `unreadable`
      bool unreadable;
    } cases[] = {
        {"<row r=\"3\"><c r=\"A3\"><v>7002</v></c><c r=\"B3\" t=\"str\"><f>UPPER(C3)</f></c></row>",
         u("第 3 列 B 欄的公式沒有儲存計算結果"), true},
        {"<row r=\"3\">" + text("B3", "BOB") + "</row>",
         u("第 3 行 A 欄 (編號): 是空的, 但這一行還有其他資料. 每一行都必須有編號.\n0資料已成功由"), false},
    };
    QString file = clinic.folder.file("stored-wrong.xlsx");
    for (const Case& c : cases) {
      std::vector<Part> parts = xlsx_fixture::workbookParts({{QStringLiteral("Sheet1"), QStringLiteral("sheet1.xml")}});
      parts.push_back({QStringLiteral("xl/worksheets/sheet1.xml"), xlsx_fixture::worksheet(first + c.row3)});
      QVERIFY(xlsx_fixture::writeFile(file, xlsx_fixture::zip(parts)));
      TPatientListForm screen(nullptr);
      screen.setConnection(&clinic.session);
      screen.show();
      auto report = DialogScript::start({withButton(u("確定"))});
      screen.importFrom(file);
      QVERIFY(report->done());
      const QString said = report->texts.value(0);
      if (c.unreadable) {
        QVERIFY2(said.startsWith(u("無法讀取檔案 ") + file + u(": ")) && said.contains(c.says), qPrintable(said));
      } else {
        QCOMPARE(said, c.says + file + u("輸入."));
      }
      QCOMPARE(labelText(labelOf(screen, "totalRecord")), u("總數: 0"));
    }
  }

  // ---- A lost connection ----
  // A save whose reply never comes (the server has gone) says that the
  // connection is lost, not that the record was refused: an update that
  // went out may have been stored; what finds no connection was not.
  void savesSayWhenTheConnectionIsLost() {
    Clinic clinic;
    QVERIFY(clinic.ready);
    insertPatients(clinic.session, 2);
    TPatientListForm screen(nullptr);
    screen.setConnection(&clinic.session);
    screen.show();
    gridOf(screen)->selectRow(0);
    const QString lost = u("斷線了, 與伺服器的連線已中斷, 資料沒有儲存. 請重新連線後再試.");

    // The server goes while the editor is open: the update goes out on
    // the dead connection, and the editor comes back with what was typed.
    QString kept;
    auto update = DialogScript::start({editWith(1002, QStringLiteral("Changed"), true, [&] { clinic.server.stop(); }),
                                       withButton(u("確定")),
                                       [&](QWidget* dialog) {
                                         kept = dynamic_cast<TestPatientEditor*>(dialog)->engName;
                                         editWith(0, QString(), false)(dialog);
                                       }});
    actionOf(screen, "updateAction")->trigger();
    QVERIFY(update->done());
    QCOMPARE(update->texts.value(1), unsureSaveText());
    QCOMPARE(kept, QStringLiteral("Changed"));

    auto insert = DialogScript::start({editWith(0, QStringLiteral("New")), withButton(u("確定")),
                                       editWith(0, QString(), false)});
    actionOf(screen, "insertAction")->trigger();
    QVERIFY(insert->done());
    QCOMPARE(insert->texts.value(1), lost);

    auto remove = DialogScript::start({withButton(yesCaption), withButton(u("確定"))});
    actionOf(screen, "deleteAction")->trigger();
    QVERIFY(remove->done());
    QCOMPARE(remove->texts.value(1), lost);
  }

  // A file that cannot be read whole imports nothing and says why: a
  // workbook whose shared strings (the names) fail their checksum, where
  // two patients with blank names used to be stored and reported as
  // imported; and an .xls file that crashes the .xls reader, which the
  // client outlives. A sound .xls file imports through that reader.
  void importOfAnUnreadableFileStoresNothing() {
    Clinic clinic;
    QVERIFY(clinic.ready);
    TPatientListForm screen(nullptr);
    screen.setConnection(&clinic.session);
    screen.show();
    QCOMPARE(labelText(labelOf(screen, "totalRecord")), u("總數: 0"));

    using xlsx_fixture::Part;
    std::vector<Part> parts = xlsx_fixture::workbookParts({{QStringLiteral("Sheet1"), QStringLiteral("sheet1.xml")}});
    Part strings(QStringLiteral("xl/sharedStrings.xml"),
                 xlsx_fixture::sharedStrings({u("編號"), u("英文名稱"), u("中文名稱"), "Ann", u("陳安"), "Bob", u("黃寶")}));
    strings.declaredCrc = 0x12345678;
    parts.push_back(strings);
    parts.push_back({QStringLiteral("xl/worksheets/sheet1.xml"), xlsx_fixture::worksheet(
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"C1\" t=\"s\"><v>2</v></c></row>"
        "<row r=\"2\"><c r=\"A2\"><v>5001</v></c><c r=\"B2\" t=\"s\"><v>3</v></c><c r=\"C2\" t=\"s\"><v>4</v></c></row>"
        "<row r=\"3\"><c r=\"A3\"><v>5002</v></c><c r=\"B3\" t=\"s\"><v>5</v></c><c r=\"C3\" t=\"s\"><v>6</v></c></row>")});
    QString damaged = clinic.folder.file("damaged-names.xlsx");
    QVERIFY(xlsx_fixture::writeFile(damaged, xlsx_fixture::zip(parts)));
    QString crashing = QStringLiteral(HALVENOR_SOURCE_DIR "/client/shell/testdata/damaged-frees-wild-pointer.xls");

    for (const QString& file : {damaged, crashing}) {
      auto script = DialogScript::start({withButton(u("確定"))});
      screen.importFrom(file);
      QCOMPARE(script->answered, size_t(1));
      QVERIFY2(script->texts.value(0).startsWith(u("無法讀取檔案 ") + file + u(": ")),
               qPrintable(script->texts.value(0)));
      QCOMPARE(labelText(labelOf(screen, "totalRecord")), u("總數: 0"));
    }

    QString sound = clinic.folder.file("patients.xls");
    auto made = halvenor_test::runTool("/usr/bin/python3", {"-c", R"(
import sys, xlwt
book = xlwt.Workbook(encoding='utf-8')
sheet = book.add_sheet('Sheet1')
for c, title in enumerate(['編號', '英文名稱', '中文名稱']): sheet.write(0, c, title)
sheet.write(1, 0, 5001); sheet.write(1, 1, 'Ann'); sheet.write(1, 2, '陳安')
sheet.write(2, 0, 5002); sheet.write(2, 1, 'Bob'); sheet.write(2, 2, '黃寶')
book.save(sys.argv[1])
)", sound.toStdString()});
    QCOMPARE(made.exitCode, 0);
    auto imported = DialogScript::start({withButton(u("確定"))});
    screen.importFrom(sound);
    QCOMPARE(imported->texts.value(0), u("2資料已成功由") + sound + u("輸入."));
    QCOMPARE(labelText(labelOf(screen, "totalRecord")), u("總數: 2"));
    QCOMPARE(rowsOf(screen).cell(0, 1), QStringLiteral("Bob"));
    QCOMPARE(rowsOf(screen).cell(1, 2), u("陳安"));
  }

  // A damaged .xls file that libfreexl reads without a complaint, a cell
  // missing (testdata/make-damaged-xls.py): a lost sex cell under the
  // header's 性別 used to store a man as a woman, a lost number cell ended
  // the import there and dropped the rows after it, both reported as
  // success. The lost sex cell ends the import at its row; the lost number
  // refuses the file before any row is sent.
  void importRefusesRowsThatLostCells() {
    Clinic clinic;
    QVERIFY(clinic.ready);
    TPatientListForm screen(nullptr);
    screen.setConnection(&clinic.session);
    screen.show();
    const QString data = QStringLiteral(HALVENOR_SOURCE_DIR "/client/shell/testdata/");
    struct Case {
      QString file;
      QString says;
      int stored;
    } cases[] = {
        {data + "damaged-lost-number-cell.xls", u("第 3 行 A 欄 (編號): 是空的, 但第 4 行還有資料. 每一行都必須有編號."), 0},
        {data + "damaged-lost-sex-cell.xls", u("第 3 行 K 欄 (性別): 是空的. 請填寫 '男' 或 '女'."), 1},
    };
    for (const Case& c : cases) {
      auto report = DialogScript::start({withButton(u("確定"))});
      screen.importFrom(c.file);
      QVERIFY(report->done());
      QCOMPARE(report->texts.value(0), c.says + u("\n%1資料已成功由").arg(c.stored) + c.file + u("輸入."));
    }
    // Only the sound first row of the second file was stored, as a man.
    QCOMPARE(labelText(labelOf(screen, "totalRecord")), u("總數: 1"));
    QCOMPARE(rowsOf(screen).cell(0, 1), QStringLiteral("CHAN TAI MAN"));
    ServerReply reply = fetchRecord(clinic.session, QStringLiteral("Patient"), rowsOf(screen).oid(0));
    QCOMPARE(reply.readInt32(), int32_t(statusOk));
    Patient chan;
    reply.readRecord(chan);
    QVERIFY(chan.sex);
  }

  // A sound .xls file with a text longer than the .xls reader takes (20,000
  // letters, 8,300 Chinese characters: the reader used to say it could not
  // count the sheets, show other text, or crash) is refused naming the
  // cell; a damaged one that the reader read only in part (a block of
  // zeros in the middle of 200 patients: the rows before it used to be
  // stored as a success) is refused whole. Nothing of either is stored.
  void importOfAnXlsFileReadInPartStoresNothing() {
    Clinic clinic;
    QVERIFY(clinic.ready);
    TPatientListForm screen(nullptr);
    screen.setConnection(&clinic.session);
    screen.show();
    auto makeXls = [&](const char* name, const std::string& rows) {
      QString file = clinic.folder.file(name);
      auto made = halvenor_test::runTool("/usr/bin/python3", {"-c", R"(
import sys, xlwt
book = xlwt.Workbook(encoding='utf-8')
sheet = book.add_sheet('Sheet1')
for c, title in enumerate(['編號', '英文名稱', '中文名稱']): sheet.write(0, c, title)
)" + rows + "\nbook.save(sys.argv[1])\n", file.toStdString()});
      return made.exitCode == 0 ? file : QString();
    };
    const std::string longRemark = "sheet.write(1, 0, 5001); sheet.write(1, 1, 'ANN'); sheet.write(1, 12, ";
    struct Case {
      QString file;
      QString says;  // after "無法讀取檔案 <file>: "
    } cases[] = {
        {makeXls("long-letters.xls", longRemark + "'x' * 20000)"),
         u("工作表 Sheet1 第 2 列 M 欄的文字有 20000 個字元, 太長, 讀取 .xls 的程式無法讀取. 請用 Excel 把檔案另存為 "
           ".xlsx 後再匯入")},
        {makeXls("long-chinese.xls", longRemark + "'陳' * 8300)"),
         u("工作表 Sheet1 第 2 列 M 欄的文字有 8300 個字元, 太長, 讀取 .xls 的程式無法讀取. 請用 Excel 把檔案另存為 "
           ".xlsx 後再匯入")},
        {makeXls("damaged.xls", R"(
for r in range(1, 201):
    sheet.write(r, 0, 5000 + r); sheet.write(r, 1, 'NAME %d' % r); sheet.write(r, 2, '陳%d' % r)
)"),
         u("工作表 Sheet1 的資料在第 ")},
    };
    // The damage: the 512-byte block that holds row 150's name cell
    // (LABELSST, row 149 from 0, column 1) zeroed.
    {
      QFile file(cases[2].file);
      QVERIFY(file.open(QIODevice::ReadWrite));
      QByteArray bytes = file.readAll();
      const qsizetype cell = bytes.indexOf(QByteArray("\xFD\x00\x0A\x00\x95\x00\x01\x00", 8));
      QVERIFY(cell > 0);
      bytes.replace(cell / 512 * 512, 512, QByteArray(512, '\0'));
      QVERIFY(file.seek(0) && file.write(bytes) == bytes.size());
    }
    for (const Case& c : cases) {
      QVERIFY(!c.file.isEmpty());
      auto report = DialogScript::start({withButton(u("確定"))});
      screen.importFrom(c.file);
      QVERIFY(report->done());
      QVERIFY2(report->texts.value(0).startsWith(u("無法讀取檔案 ") + c.file + u(": ") + c.says),
               qPrintable(report->texts.value(0)));
      QCOMPARE(labelText(labelOf(screen, "totalRecord")), u("總數: 0"));
    }
  }

  // What a record cannot hold is refused with its row, column and why,
  // instead of being stored as "no date", now, or a text no list can show:
  // dates outside the registration date's range, date cells whose serial
  // is no date, a text longer than an editor's field, a blank name, a sex
  // that is neither.
  void importRefusesWhatARecordCannotHold() {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    Clinic clinic;
    QVERIFY(clinic.ready);
    using xlsx_fixture::Part;
    auto inline_ = [](const char* ref, const QString& text) {
      return "<c r=\"" + QByteArray(ref) + "\" t=\"inlineStr\"><is><t>" + text.toUtf8() + "</t></is></c>";
    };
    auto number = [](const char* ref, const char* value, int style) {
      return "<c r=\"" + QByteArray(ref) + "\" s=\"" + QByteArray::number(style) + "\"><v>" + value + "</v></c>";
    };
    const QByteArray header = "<row r=\"1\">" + inline_("A1", u("編號")) + inline_("K1", u("性別")) + "</row>";
    struct Case {
      const char* table;
      QByteArray row2;   // the cells of sheet row 2 (style 1 is a date, 2 a 100-decimal format)
      QString says;
    } cases[] = {
        {"Patient", number("A2", "5001", 0) + inline_("B2", "ANN") + inline_("D2", "1850/1/1") + inline_("K2", u("女")),
         u("第 2 行 D 欄 (登記日期): 1850/01/01 不在 1902/01/01 至 2037/12/31 之內.")},
        {"Patient", number("A2", "5001", 0) + inline_("B2", "ANN") + inline_("D2", "2050/1/1") + inline_("K2", u("女")),
         u("第 2 行 D 欄 (登記日期): 2050/01/01 不在 1902/01/01 至 2037/12/31 之內.")},
        {"Patient", number("A2", "5001", 0) + inline_("B2", "ANN") + number("D2", "1e12", 1) + inline_("K2", u("女")),
         u("第 2 行 D 欄 (登記日期): '1000000000000' 不是正確的日期. 日期請寫成 yyyy/mm/dd, yyyy-mm-dd, yyyymmdd, dd/mm/yyyy.")},
        {"Patient", number("A2", "5001", 0) + inline_("B2", "ANN") + number("E2", "NaN", 1) + inline_("K2", u("女")),
         u("第 2 行 E 欄 (出生日期): 'NaN' 不是正確的日期. 日期請寫成 yyyy/mm/dd, yyyy-mm-dd, yyyymmdd, dd/mm/yyyy.")},
        {"Patient", number("A2", "5001", 0) + inline_("B2", "ANN") + inline_("K2", u("女")) +
                        inline_("M2", QString(40000, u'x')),
         u("第 2 行 M 欄 (備註): 有 40000 個字元, 超過上限 32767 個字元.")},
        {"Patient", number("A2", "5001", 0) + inline_("K2", u("女")), u("第 2 行 B 欄 (英文名稱): 是空的. 此欄必須填寫.")},
        {"Patient", number("A2", "5001", 0) + inline_("B2", "ANN") + inline_("K2", "M"),
         u("第 2 行 K 欄 (性別): 'M' 不是 '男' 或 '女'.")},
        {"Ill", number("A2", "7", 0), u("第 2 行 B 欄 (名稱): 是空的. 此欄必須填寫.")},
        // What the editors refuse: a birth date before 1901 or after today,
        // a fee, a stock or a quantity per dose below zero.
        {"Patient", number("A2", "5001", 0) + inline_("B2", "ANN") + inline_("E2", "1850/1/1") + inline_("K2", u("女")),
         u("第 2 行 E 欄 (出生日期): 1850/01/01 不在 1901/01/01 至 %1 之內.")},
        {"Patient", number("A2", "5001", 0) + inline_("B2", "ANN") + inline_("E2", "2050/1/1") + inline_("K2", u("女")),
         u("第 2 行 E 欄 (出生日期): 2050/01/01 不在 1901/01/01 至 %1 之內.")},
        {"Ill", number("A2", "7", 0) + inline_("B2", "FLU") + number("E2", "-100", 0),
         u("第 2 行 E 欄 (費用): '-100' 不能是負數.")},
        {"Drug", number("A2", "7", 0) + inline_("B2", "ASPIRIN") + number("E2", "-50", 0) + number("F2", "1", 0),
         u("第 2 行 E 欄 (總數量): '-50' 不能是負數.")},
        {"Drug", number("A2", "7", 0) + inline_("B2", "ASPIRIN") + number("E2", "50", 0) + number("F2", "-5", 0),
         u("第 2 行 F 欄 (每次數量): '-5' 不能是負數.")},
    };
    const QByteArray styles =
        "<?xml version=\"1.0\"?><styleSheet><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"0." +
        QByteArray(100, '0') + "\"/></numFmts><cellXfs count=\"3\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/>"
        "<xf numFmtId=\"164\"/></cellXfs></styleSheet>";
    auto workbook = [&](const QByteArray& rows) {
      std::vector<Part> parts = xlsx_fixture::workbookParts({{QStringLiteral("Sheet1"), QStringLiteral("sheet1.xml")}});
      parts.push_back({QStringLiteral("xl/styles.xml"), styles});
      parts.push_back({QStringLiteral("xl/worksheets/sheet1.xml"), xlsx_fixture::worksheet(rows)});
      QString file = clinic.folder.file("cannot-hold.xlsx");
      return xlsx_fixture::writeFile(file, xlsx_fixture::zip(parts)) ? file : QString();
    };
    for (const Case& c : cases) {
      QString file = workbook(header + "<row r=\"2\">" + c.row2 + "</row>");
      QVERIFY(!file.isEmpty());
      QString said;
      const QDate before = QDate::currentDate();
      importOnList(clinic, c.table, file, said);
      // The last birth date taken is today, whichever day the import ran on.
      QString says = c.says.contains(u("%1")) ? c.says.arg(before.toString(u("yyyy/MM/dd"))) : c.says;
      if (said != says + u("\n0資料已成功由") + file + u("輸入.")) says = c.says.arg(QDate::currentDate().toString(u("yyyy/MM/dd")));
      QCOMPARE(said, says + u("\n0資料已成功由") + file + u("輸入."));
    }

    // A mobile number under a format of 100 decimals (more than Excel
    // allows) is stored in its shortest form, not as "nan.000…".
    QString file = workbook(header + "<row r=\"2\">" + number("A2", "5001", 0) + inline_("B2", "ANN") +
                            number("H2", "912345678", 2) + inline_("K2", u("男")) + "</row>");
    ServerReply reply;
    Patient ann;
    importOnePatient(clinic, file, reply, ann);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(std::string(ann.mobile), std::string("912345678"));
  }

  // Neither a named pipe chosen as a workbook nor a folder hangs the
  // import or speaks English: each is refused at once, in Chinese. "取消"
  // while an .xls file is read ends the read (the reader program, held
  // before reading by HALVENOR_TEST_HOLD_XLS_READER, is killed) and stores
  // nothing.
  void importOfASpecialFileOrACancelledReadStoresNothing() {
    Clinic clinic;
    QVERIFY(clinic.ready);
    TPatientListForm screen(nullptr);
    screen.setConnection(&clinic.session);
    screen.show();
    QString pipe = clinic.folder.file("pipe.xlsx");
    QCOMPARE(mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
    QString folder = clinic.folder.file("folder.xlsx");
    QVERIFY(QDir().mkdir(folder));
    for (const auto& [file, says] : {std::pair{pipe, u("是具名管道 (FIFO), 不是一般檔案")},
                                     std::pair{folder, u("是資料夾, 不是檔案")}}) {
      auto report = DialogScript::start({withButton(u("確定"))});
      screen.importFrom(file);
      QVERIFY(report->done());
      QCOMPARE(report->texts.value(0), u("無法讀取檔案 ") + file + u(": ") + says);
    }

    QString xls = QStringLiteral(HALVENOR_SOURCE_DIR "/client/shell/testdata/damaged-lost-sex-cell.xls");
    qputenv("HALVENOR_TEST_HOLD_XLS_READER", "1");
    halvenor_test::ProgressWatch watch([](QProgressDialog* progress) { halvenor_test::cancelFromTheEventLoop(progress); });
    auto report = DialogScript::start({withButton(u("確定"))});
    screen.importFrom(xls);
    qunsetenv("HALVENOR_TEST_HOLD_XLS_READER");
    QVERIFY(report->done());
    QCOMPARE(report->texts.value(0), u("匯入已取消.\n0資料已成功由") + xls + u("輸入."));
    QCOMPARE(labelText(labelOf(screen, "totalRecord")), u("總數: 0"));
  }

  // ---- Column widths ----
  void widthsRestored() {
    ClientFolder folder;
    QVERIFY(folder.opened);
    {
      TIllListForm first(nullptr);
      QCOMPARE(gridOf(first)->horizontalHeader()->sectionSize(1), 150);  // design width
      gridOf(first)->horizontalHeader()->resizeSection(1, 333);
      first.done(mrCancel);
    }
    {
      TIllListForm again(nullptr);
      QCOMPARE(gridOf(again)->horizontalHeader()->sectionSize(1), 333);
      QCOMPARE(gridOf(again)->horizontalHeader()->sectionSize(4), 100);
    }
    // The stored widths count the record id's column first, kept as it was.
    std::vector<int> stored(6, 0);
    loadColWidths(cwIllList, stored);
    QCOMPARE(stored, (std::vector<int>{1, 100, 333, 150, 200, 100}));
    {
      // Another screen keeps its own.
      TDrugListForm drugs(nullptr);
      QCOMPARE(gridOf(drugs)->horizontalHeader()->sectionSize(1), 200);
      gridOf(drugs)->horizontalHeader()->resizeSection(3, 120);
      actionOf(drugs, "closeAction")->trigger();
    }
    TDrugListForm drugs(nullptr);
    QCOMPARE(gridOf(drugs)->horizontalHeader()->sectionSize(3), 120);
  }

  // The last column (the remark) reaches the grid's right edge, also after
  // the user widens another column; what is stored for it is its own
  // width, not the stretched one.
  void lastColumnFillsTheGridAndKeepsItsOwnWidth() {
    ClientFolder folder;
    QVERIFY(folder.opened);
    {
      TPatientListForm screen(nullptr);
      screen.show();
      QVERIFY(QTest::qWaitForWindowExposed(&screen));
      QHeaderView* header = gridOf(screen)->horizontalHeader();
      const int last = header->count() - 1;
      auto rightEdge = [&] { return header->sectionViewportPosition(last) + header->sectionSize(last); };
      QTRY_COMPARE(rightEdge(), gridOf(screen)->viewport()->width());
      QVERIFY(header->sectionSize(last) > 100);
      header->resizeSection(5, 150);  // the address
      QTRY_COMPARE(rightEdge(), gridOf(screen)->viewport()->width());
      screen.done(mrCancel);
    }
    std::vector<int> stored(8, 0);
    loadColWidths(cwPatientList, stored);
    QCOMPARE(stored, (std::vector<int>{1, 80, 200, 100, 100, 100, 150, 100}));

    // The label texts' columns (561 pixels) print portrait however wide the
    // window stretches the last one.
    TLabelListForm labels(nullptr);
    labels.show();
    QVERIFY(QTest::qWaitForWindowExposed(&labels));
    labels.showPage(1, {{8701, {"1001", u("每日三次, 每次一粒, 飯後服")}}});
    QTRY_VERIFY(gridOf(labels)->columnWidth(1) > 600);
    QPageLayout::Orientation printed = QPageLayout::Landscape;
    auto preview = answerNextDialog([&](QWidget* dialog) {
      printed = qobject_cast<TPrintPreviewForm*>(dialog)->pages().orientation();
      dialog->close();
    });
    actionOf(labels, "printAction")->trigger();
    QVERIFY(preview->answered);
    QCOMPARE(printed, QPageLayout::Portrait);
  }

  // A long remark prints whole: the last column takes the page's room up to
  // 50 pixels from its right edge and wraps what is longer still, the
  // other columns print as wide as on screen; the page's Chinese is set in
  // the Traditional Chinese faces.
  void lastColumnPrintsWholeWithinThePage() {
    Clinic clinic;
    QVERIFY(clinic.ready);
    const QString remark = u("Allergic to penicillin; 骨科 review in two weeks, 說明 given, "
                             "藥 twice daily after meals, call the family before any change");
    std::string remarkBytes;
    QVERIFY(toCp950(remark, remarkBytes));
    QVERIFY(insertPatient(clinic.session, {1001, "CHAN TAI MAN", "", remarkBytes}) > 0);
    TPatientListForm screen(nullptr);
    screen.setConnection(&clinic.session);
    screen.show();
    QTRY_COMPARE(rowsOf(screen).rowCount(), 1);

    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("patients.pdf"));
    auto preview = answerNextDialog([&](QWidget* dialog) {
      auto* form = qobject_cast<TPrintPreviewForm*>(dialog);
      QString error;
      QVERIFY2(form->pages().writePdf(pdf, 1, form->pageCount(), error), qPrintable(error));
      dialog->close();
    });
    actionOf(screen, "printAction")->trigger();
    QVERIFY(preview->answered);

    printing_test::PdfText text = printing_test::readPdfText(pdf);
    QCOMPARE(text.pageCount(), 1);
    const double pageWidth = text.pageWidths[0];
    // The remark column starts where the other columns end: 50 + the
    // widths of the columns 1 to 6 (the record id does not print).
    const double remarkLeft = 50 + 80 + 200 + 100 + 100 + 100 + 100;
    QStringList printed;
    for (const printing_test::PdfWord& word : text.words) {
      if (word.xMin < remarkLeft - 1 || word.yMin < 130) continue;
      printed.append(word.text);
      QVERIFY2(word.xMax <= pageWidth - 50 + 1, qPrintable(word.text + " ends at " + QString::number(word.xMax)));
    }
    // Title first, then the remark in its words, over more than one line.
    QCOMPARE(printed.mid(1).join(' '), remark);
    double firstTop = text.find(QStringLiteral("Allergic"))->yMin;
    QVERIFY(text.find(QStringLiteral("change"))->yMin > firstTop + 5);

    const QStringList fonts = printing_test::pdfFontNames(pdf);
    QVERIFY2(fonts.filter(QStringLiteral("CJKtc")).size() > 0, qPrintable(fonts.join(", ")));
    QVERIFY2(fonts.filter(QStringLiteral("CJKjp"), Qt::CaseInsensitive).isEmpty(), qPrintable(fonts.join(", ")));
  }
};

HALVENOR_CLIENT_TEST_MAIN(ListScreenTest)
#include "list_screen_qtest.moc"
