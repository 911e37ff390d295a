// The record editors against the real HalvenorServer on 127.0.0.1: each
// editor's round trip (form -> record -> server -> form, the insert and
// the get made here the way a list screen makes them), their checks and
// that a refused input sends nothing, dates and times typed as a person
// types them (stored as typed or refused), the pickers they open and what
// they take from them, the booking editor's new patient through the
// patient list's insert, the drug editor's label texts, and Cancel, which
// leaves the local database alone.
//
// Every test function runs in its own process (see halvenor_qt_tests).
#include <unistd.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "client/printing/label_layout_store.h"
#include "client/printing/label_layout_tables.h"
#include "client/printing/label_print_form.h"
#include "client/program/client_test_support.h"
#include "client/records/booking_form.h"
#include "client/records/child_grid.h"
#include "client/records/date_field.h"
#include "client/records/drug_form.h"
#include "client/records/ill_form.h"
#include "client/records/label_form.h"
#include "client/records/memo_edit.h"
#include "client/records/patient_form.h"
#include "client/records/record_editors.h"
#include "client/records/visit_dates.h"
#include "client/shell/col_width.h"
#include "client/shell/local_database.h"
#include "client/shell/server_requests.h"
#include "client/shell/server_session.h"
#include "common/dialogs/cp950_codec.h"
#include "common/dialogs/cp950_line_edit.h"
#include "common/dialogs/form_actions.h"
#include "database/vexla_database.h"
#include "engine286/engine.h"
#include "tests/support/gui_test_support.h"

using halvenor_test::answerNextDialog;
using halvenor_test::child;
using halvenor_test::byClosing;
using halvenor_test::ServerProgram;

namespace {

// A session of the administrator with the server, as the main window
// holds one.
class LoggedIn {
 public:
  // Each step returns early on failure and leaves ok false, so a test's QVERIFY(client.ok) stops
  // on a server that did not start, a refused connection or a refused login alike.
  LoggedIn() {
    if (!server.ready()) return;
    if (!session.connectTo(QStringLiteral("127.0.0.1:") + QString::number(server.port()), 1, 0)) return;
    session.setReadTimeout(30);
    ServerReply reply = exchangeLogin(session, LoginRequest{protocolVersion, 0, "ADMIN", "TAKOR"});
    // The login counts only when a reply arrived and its first int is zero or more; a negative
    // status is taken as a refusal.
    ok = reply.wasReceived() && reply.readInt32() >= 0;
  }
  // The destructor body runs before any member is destroyed, so the logout still reaches a running
  // server.
  ~LoggedIn() { session.logout(); }

  // Declared before session, so during destruction the session goes first and the server it talks
  // to goes last.
  ServerProgram server;
  ServerSession session;
  bool ok = false;
};

// ---- What a list screen does around an editor ----

// Insert: the table name, then the editor's record; a refusal sends
// nothing. The server's status (the new oid), or none when refused.
std::optional<int32_t> sendInsert(TRecordEditForm& editor, ServerSession& session, const QString& table) {
  // formToRecord runs the editor's checks and shows their message; an empty result means refused,
  // and the function returns before anything is sent.
  std::optional<EditedRecord> edited = editor.formToRecord();
  if (!edited) return std::nullopt;
  // The reply's first int is the status; for an insert a positive value is the new record's oid,
  // which the tests check with *oid > 0.
  return storeNewRecord(session, table, *edited).readInt32();
}

// Same as sendInsert, but for an existing record: statusOk when stored, statusVersionMismatch when
// the record changed after the form read it (patientRoundTrip shows both).
std::optional<int32_t> sendUpdate(TRecordEditForm& editor, ServerSession& session, const QString& table,
                                  int32_t oid) {
  std::optional<EditedRecord> edited = editor.formToRecord();
  if (!edited) return std::nullopt;
  return storeChangedRecord(session, table, oid, *edited).readInt32();
}

// Fetch for update: the get, then recordToForm. False when not found.
bool loadRecord(TRecordEditForm& editor, ServerSession& session, const QString& table, int32_t oid) {
  ServerReply reply = fetchRecord(session, table, oid);
  // Any status other than statusOk counts as not found, and recordToForm is not called.
  if (reply.readInt32() != statusOk) return false;
  // recordToForm reads the fields that follow the status; a reply that this read leaves malformed
  // makes the load fail even though the status was good.
  editor.recordToForm(reply);
  return !reply.isMalformed();
}

// The number of records of `table` (the list command's total).
int32_t countOf(ServerSession& session, const QString& table) {
  // Bookings are listed by date range, so 0 to INT32_MAX covers every stamp; the other tables take
  // an empty condition, meaning no filter. The first int of the page reply is the total.
  ServerReply reply = table == QStringLiteral("Booking")  // a date range: all dates
                          ? requestPage(session, table, ListDateRange{0, INT32_MAX, ""}, 0)
                          : requestPage(session, table, ListCondition{""}, 0);
  return reply.readInt32();
}

// Reads the record as the server stores it, without an editor, so tests can check the raw bytes
// and stamps that went out. The reply stays alive in the caller's `keep` after this returns. A
// failed QCOMPARE returns from fetch only, so the caller goes on, but the test still fails.
template <class Record>
void fetch(ServerSession& session, const QString& table, int32_t oid, Record& record, ServerReply& keep) {
  keep = fetchRecord(session, table, oid);
  QCOMPARE(keep.readInt32(), int32_t(statusOk));
  keep.readRecord(record);
}

// ---- A picker standing in for the list screens ----

struct FakePicker {
  // Every request the editor made, in order, whether an answer was given or not.
  std::vector<PickerRequest> requests;
  // Used front first; once empty, the picker returns nullopt, which the editors treat as a
  // cancelled list.
  std::vector<std::optional<PickedRow>> answers;  // given in turn

  void install() {
    // Replaces the program-wide picker with a lambda that captures this, so the FakePicker must
    // outlive every action that can still open a picker.
    setRecordPicker([this](QWidget*, ServerSession*, const PickerRequest& request) -> std::optional<PickedRow> {
      requests.push_back(request);
      if (answers.empty()) return std::nullopt;
      std::optional<PickedRow> answer = answers.front();
      answers.erase(answers.begin());
      return answer;
    });
  }
};

// The code page 950 bytes of `text`, the form the server's record fields hold, for comparing with
// raw fetched fields.
std::string cp950(const QString& text) {
  std::string bytes;
  toCp950(text, bytes);
  return bytes;
}

// A list row as the reply has it (the record id first) as the picker
// gives it.
PickedRow rowOf(const QStringList& cells) { return PickedRow{cells.value(0).toInt(), cells.mid(1)}; }

// Inserts a drug through the drug editor; its oid.
int32_t insertDrug(ServerSession& session, const QString& name, const QString& quantity) {
  // INT32_MIN when the editor refuses, so the caller's QVERIFY(x > 0) fails instead of going on
  // with a bad oid.
  TDrugForm form;
  form.setConnection(&session);
  child<QLineEdit>(&form, "name")->setText(name);
  child<QLineEdit>(&form, "quantity")->setText(quantity);
  return sendInsert(form, session, QStringLiteral("Drug")).value_or(INT32_MIN);
}

// Inserts an illness with only a name through the illness editor; INT32_MIN when refused.
int32_t insertIll(ServerSession& session, const QString& name) {
  TIllForm form;
  form.setConnection(&session);
  child<QLineEdit>(&form, "name")->setText(name);
  return sendInsert(form, session, QStringLiteral("Ill")).value_or(INT32_MIN);
}

// Inserts a patient through the patient editor with only the English name and remark set;
// INT32_MIN when refused.
int32_t insertPatient(ServerSession& session, const QString& engName, const QString& remark) {
  TPatientForm form;
  form.setConnection(&session);
  child<QLineEdit>(&form, "engName")->setText(engName);
  child<MemoEdit>(&form, "remark")->setText(remark);
  return sendInsert(form, session, QStringLiteral("Patient")).value_or(INT32_MIN);
}

// A check's message: runs `refuse`, closing the message box it shows (the
// watcher ends with `refuse`, so a check that says nothing leaves none
// behind for the next one).
QString messageOf(const std::function<void()>& refuse) {
  // Stays "<no message>" when no modal dialog shows, which the tests compare against to prove a
  // check stayed silent.
  QString text = QStringLiteral("<no message>");
  QTimer watcher;
  // A message box runs its own event loop inside refuse(), and that loop still delivers the
  // timer's timeouts, so the box is read and closed from inside.
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    // Only a visible modal widget is taken. Each one seen overwrites text, so when several show,
    // the last one is returned.
    if (dialog == nullptr || !dialog->isVisible()) return;
    text = halvenor_test::dialogText(dialog);
    dialog->close();
  });
  // Polls every 5 ms. It is started before refuse() so that it already runs when the first dialog
  // opens.
  watcher.start(5);
  refuse();
  return text;
}

}  // namespace

class RecordEditorsTest : public QObject {
  Q_OBJECT

 private slots:
  // The program's start-up registers an editor for every table.
  void registryKnowsTheEditors() {
    for (const char* table : {"Patient", "Booking", "Ill", "Drug", "Label", "Checking"}) {
      RecordEditorFactory factory = recordEditor(QString::fromLatin1(table));
      QVERIFY2(bool(factory), table);
      std::unique_ptr<TRecordEditForm> editor = factory(nullptr);
      QVERIFY(editor != nullptr);
    }
  }

  // Two illnesses are stored first, so the picker can hand back oids the server knows.
  void patientRoundTrip() {
    LoggedIn client;
    QVERIFY(client.ok);
    ServerSession& session = client.session;
    int32_t cold = insertIll(session, QStringLiteral("COLD"));
    int32_t flu = insertIll(session, QStringLiteral("FLU"));
    QVERIFY(cold > 0 && flu > 0);

    TPatientForm form;
    form.setConnection(&session);
    // A new patient form starts with id "0" and the first sex entry selected.
    QCOMPARE(child<QLineEdit>(&form, "id")->text(), QStringLiteral("0"));
    QCOMPARE(child<QComboBox>(&form, "sex")->currentText(), QStringLiteral("男"));
    child<QLineEdit>(&form, "engName")->setText(QStringLiteral("CHAN TAI MAN"));
    child<QLineEdit>(&form, "chiName")->setText(QStringLiteral("陳大文"));
    child<QLineEdit>(&form, "hkid")->setText(QStringLiteral("A123456(7)"));
    child<QLineEdit>(&form, "tel")->setText(QStringLiteral("23456789"));
    child<QLineEdit>(&form, "mobile")->setText(QStringLiteral("91234567"));
    child<MemoEdit>(&form, "address")->setText(QStringLiteral("彌敦道 123 號\n5 樓"));
    // Index 1 is read back below as "女" and is stored with sex false.
    child<QComboBox>(&form, "sex")->setCurrentIndex(1);
    child<QLineEdit>(&form, "contactPerson")->setText(QStringLiteral("陳太"));
    child<QLineEdit>(&form, "contactTel")->setText(QStringLiteral("98765432"));
    child<MemoEdit>(&form, "remark")->setText(QStringLiteral("對盤尼西林敏感"));
    // A date plus a time of day. The loaded value is compared exactly, so the time part has to
    // survive the round trip too.
    TDateTime born = EncodeDate(1975, 8, 21) + EncodeTime(6, 30, 0, 0);
    child<DateField>(&form, "birthDate")->setValue(born);
    TDateTime registered = EncodeDate(2024, 3, 5) + EncodeTime(10, 15, 20, 0);
    child<DateField>(&form, "regDate")->setValue(registered);

    // Illnesses from the picker; the same one twice is refused.
    FakePicker picker;
    picker.install();
    // The third answer repeats COLD, so the third add is refused with a message and the grid keeps
    // two rows.
    picker.answers = {rowOf({QString::number(cold), QStringLiteral("1001"), QStringLiteral("COLD")}),
                      rowOf({QString::number(flu), QStringLiteral("1002"), QStringLiteral("FLU")}),
                      rowOf({QString::number(cold), QStringLiteral("1001"), QStringLiteral("COLD")})};
    child<QAction>(&form, "addIllAction")->trigger();
    child<QAction>(&form, "addIllAction")->trigger();
    QCOMPARE(messageOf([&] { child<QAction>(&form, "addIllAction")->trigger(); }), QStringLiteral("病患已加入."));
    // The refused pick still went through the picker, so there are three requests.
    QCOMPARE(picker.requests.size(), size_t(3));
    QCOMPARE(picker.requests[0].table, QStringLiteral("Ill"));
    QCOMPARE(child<ChildGrid>(&form, "ills")->rowCount(), 2);

    std::optional<int32_t> oid = sendInsert(form, session, QStringLiteral("Patient"));
    QVERIFY(oid && *oid > 0);

    TPatientForm shown;
    shown.setConnection(&session);
    QVERIFY(loadRecord(shown, session, QStringLiteral("Patient"), *oid));
    // The server gave the first number.
    QCOMPARE(child<QLineEdit>(&shown, "id")->text(), QStringLiteral("1001"));
    QCOMPARE(child<QLineEdit>(&shown, "engName")->text(), QStringLiteral("CHAN TAI MAN"));
    QCOMPARE(child<QLineEdit>(&shown, "chiName")->text(), QStringLiteral("陳大文"));
    QCOMPARE(child<QLineEdit>(&shown, "hkid")->text(), QStringLiteral("A123456(7)"));
    QCOMPARE(child<QLineEdit>(&shown, "tel")->text(), QStringLiteral("23456789"));
    QCOMPARE(child<QLineEdit>(&shown, "mobile")->text(), QStringLiteral("91234567"));
    QCOMPARE(child<MemoEdit>(&shown, "address")->toPlainText(), QStringLiteral("彌敦道 123 號\n5 樓"));
    QCOMPARE(child<QComboBox>(&shown, "sex")->currentText(), QStringLiteral("女"));
    QCOMPARE(child<QLineEdit>(&shown, "contactPerson")->text(), QStringLiteral("陳太"));
    QCOMPARE(child<QLineEdit>(&shown, "contactTel")->text(), QStringLiteral("98765432"));
    QCOMPARE(child<MemoEdit>(&shown, "remark")->toPlainText(), QStringLiteral("對盤尼西林敏感"));
    QCOMPARE(child<DateField>(&shown, "birthDate")->value(), born);
    QCOMPARE(child<DateField>(&shown, "regDate")->value(), registered);
    QCOMPARE(child<ChildGrid>(&shown, "ills")->rowCount(), 2);
    // The grid keeps the picked oid apart from the cells: oid(0) is the COLD record, and cells(0)
    // holds only what followed the id in the picked row.
    QCOMPARE(child<ChildGrid>(&shown, "ills")->rows().oid(0), cold);
    QCOMPARE(child<ChildGrid>(&shown, "ills")->rows().cells(0), (QStringList{QStringLiteral("1001"), QStringLiteral("COLD")}));
    QCOMPARE(child<ChildGrid>(&shown, "ills")->rows().cell(1, 1), QStringLiteral("FLU"));

    // The address went out with the record's line breaks.
    Patient stored;
    ServerReply keep;
    fetch(session, QStringLiteral("Patient"), *oid, stored, keep);
    // Compared as code page 950 bytes, so this checks both the encoding and that the memo's "\n"
    // went out as "\r\n".
    QCOMPARE(std::string(stored.address), cp950(QStringLiteral("彌敦道 123 號\r\n5 樓")));
    QVERIFY(!stored.sex);

    // Removing an illness after asking; the update carries the version read.
    child<ChildGrid>(&shown, "ills")->selectRow(0);
    // The next dialog, the removal question, is answered by pressing F4; asked keeps its text for
    // the check below.
    auto asked = answerNextDialog(halvenor_test::withKey(Qt::Key_F4));
    child<QAction>(&shown, "removeIllAction")->trigger();
    // The question names the selected row's number, the first cell of the COLD row.
    QCOMPARE(asked->text, QStringLiteral("刪除病患編號 '1001' 嗎?"));
    QCOMPARE(child<ChildGrid>(&shown, "ills")->rowCount(), 1);
    child<QLineEdit>(&shown, "engName")->setText(QStringLiteral("CHAN TAI WAI"));
    // The update sends the version that loadRecord read, and the server takes it.
    QCOMPARE(sendUpdate(shown, session, QStringLiteral("Patient"), *oid), std::optional<int32_t>(statusOk));

    // The first form still holds the version it read before: refused.
    TPatientForm stale;
    QVERIFY(loadRecord(stale, session, QStringLiteral("Patient"), *oid));
    TPatientForm again;
    QVERIFY(loadRecord(again, session, QStringLiteral("Patient"), *oid));
    QCOMPARE(sendUpdate(again, session, QStringLiteral("Patient"), *oid), std::optional<int32_t>(statusOk));
    QCOMPARE(sendUpdate(stale, session, QStringLiteral("Patient"), *oid),
             std::optional<int32_t>(statusVersionMismatch));

    // A fresh load shows the renamed patient with only FLU left, so the removal and the rename
    // were both stored.
    TPatientForm last;
    QVERIFY(loadRecord(last, session, QStringLiteral("Patient"), *oid));
    QCOMPARE(child<QLineEdit>(&last, "engName")->text(), QStringLiteral("CHAN TAI WAI"));
    QCOMPARE(child<ChildGrid>(&last, "ills")->rowCount(), 1);
    QCOMPARE(child<ChildGrid>(&last, "ills")->rows().cell(0, 1), QStringLiteral("FLU"));
  }

  // A drug is stored first so the illness can list it by a real oid.
  void illRoundTrip() {
    LoggedIn client;
    QVERIFY(client.ok);
    ServerSession& session = client.session;
    int32_t drug = insertDrug(session, QStringLiteral("PARACETAMOL"), QStringLiteral("2"));
    QVERIFY(drug > 0);

    TIllForm form;
    form.setConnection(&session);
    // Unlike the patient's, the illness id is kept as typed; "77" comes back after the load.
    child<QLineEdit>(&form, "id")->setText(QStringLiteral("77"));
    child<QLineEdit>(&form, "name")->setText(QStringLiteral("COMMON COLD"));
    child<MemoEdit>(&form, "description")->setText(QStringLiteral("流鼻水\n喉嚨痛"));
    child<MemoEdit>(&form, "remark")->setText(QStringLiteral("多喝水"));
    // The fee is taken with a thousands separator and comes back as "1200".
    child<QLineEdit>(&form, "price")->setText(QStringLiteral("1,200"));
    FakePicker picker;
    picker.install();
    // The oid first, then the list's cells. The grid shows the last cell, "2.00", in its column 2.
    QStringList drugRow{QString::number(drug), QStringLiteral("1001"), QStringLiteral("PARACETAMOL"),
                        QStringLiteral(""), QStringLiteral(""), QStringLiteral("100.00"), QStringLiteral("2.00")};
    // The same drug twice: the second add is refused with a message and the grid keeps one row.
    picker.answers = {rowOf(drugRow), rowOf(drugRow)};
    child<QAction>(&form, "addDrugAction")->trigger();
    QCOMPARE(messageOf([&] { child<QAction>(&form, "addDrugAction")->trigger(); }), QStringLiteral("藥物已加入."));
    QCOMPARE(picker.requests[0].table, QStringLiteral("Drug"));
    QCOMPARE(child<ChildGrid>(&form, "drugs")->rowCount(), 1);
    QCOMPARE(child<ChildGrid>(&form, "drugs")->rows().cell(0, 2), QStringLiteral("2.00"));

    std::optional<int32_t> oid = sendInsert(form, session, QStringLiteral("Ill"));
    QVERIFY(oid && *oid > 0);

    TIllForm shown;
    QVERIFY(loadRecord(shown, session, QStringLiteral("Ill"), *oid));
    QCOMPARE(child<QLineEdit>(&shown, "id")->text(), QStringLiteral("77"));
    QCOMPARE(child<QLineEdit>(&shown, "name")->text(), QStringLiteral("COMMON COLD"));
    QCOMPARE(child<MemoEdit>(&shown, "description")->toPlainText(), QStringLiteral("流鼻水\n喉嚨痛"));
    QCOMPARE(child<MemoEdit>(&shown, "remark")->toPlainText(), QStringLiteral("多喝水"));
    QCOMPARE(child<QLineEdit>(&shown, "price")->text(), QStringLiteral("1200"));
    QCOMPARE(child<ChildGrid>(&shown, "drugs")->rowCount(), 1);
    QCOMPARE(child<ChildGrid>(&shown, "drugs")->rows().oid(0), drug);
    // The grid's first two cells are the drug's number and name, the picked row's cells after the
    // oid.
    QCOMPARE(child<ChildGrid>(&shown, "drugs")->rows().cells(0).mid(0, 2), drugRow.mid(1, 2));

    // Shown and saved unchanged: the same record again.
    QCOMPARE(sendUpdate(shown, session, QStringLiteral("Ill"), *oid), std::optional<int32_t>(statusOk));
    TIllForm after;
    QVERIFY(loadRecord(after, session, QStringLiteral("Ill"), *oid));
    QCOMPARE(child<QLineEdit>(&after, "price")->text(), QStringLiteral("1200"));
    QCOMPARE(child<ChildGrid>(&after, "drugs")->rowCount(), 1);
  }

  void drugRoundTripAndLabelTexts() {
    LoggedIn client;
    QVERIFY(client.ok);
    ServerSession& session = client.session;

    // A new drug saved unchanged keeps the two usual label lines.
    TDrugForm first;
    first.setConnection(&session);
    child<QLineEdit>(&first, "name")->setText(QStringLiteral("撲熱息痛"));
    std::optional<int32_t> firstOid = sendInsert(first, session, QStringLiteral("Drug"));
    QVERIFY(firstOid && *firstOid > 0);
    Drug stored;
    ServerReply keep;
    fetch(session, QStringLiteral("Drug"), *firstOid, stored, keep);
    // The default label is stored with "\r\n" between its lines and a trailing space after
    // "Daily"; the comparison is byte for byte.
    QCOMPARE(std::string(stored.label), cp950(QStringLiteral("每日服 3 次，每次服 1 粒\r\n1 Tablet 3 Times Daily ")));

    TDrugForm form;
    form.setConnection(&session);
    child<QLineEdit>(&form, "name")->setText(QStringLiteral("COUGH SYRUP"));
    child<MemoEdit>(&form, "function")->setText(QStringLiteral("止咳"));
    child<MemoEdit>(&form, "remark")->setText(QStringLiteral("搖勻"));
    // Stock and dose come back with two decimals: "1200.5" as "1200.50" and "10" as "10.00".
    child<QLineEdit>(&form, "totalQuantity")->setText(QStringLiteral("1200.5"));
    child<QLineEdit>(&form, "quantity")->setText(QStringLiteral("10"));

    FakePicker picker;
    picker.install();
    // "載入": the first drug's label replaces the text.
    child<MemoEdit>(&form, "label")->setText(QStringLiteral("something else"));
    // "載入" asks the Drug picker and replaces the whole memo with the picked drug's stored label,
    // shown with "\n" where the record has "\r\n".
    picker.answers = {rowOf({QString::number(*firstOid), QStringLiteral("1001"), QStringLiteral("撲熱息痛")})};
    child<QPushButton>(&form, "importButton")->click();
    QCOMPARE(child<MemoEdit>(&form, "label")->toPlainText(), QStringLiteral("每日服 3 次，每次服 1 粒\n1 Tablet 3 Times Daily "));
    // "加入": a phrase as a new last line, the rest kept.
    picker.answers = {rowOf({QStringLiteral("9001"), QStringLiteral("1"), QStringLiteral("餐後服")})};
    child<QPushButton>(&form, "insertButton")->click();
    QCOMPARE(child<MemoEdit>(&form, "label")->toPlainText(),
             QStringLiteral("每日服 3 次，每次服 1 粒\n1 Tablet 3 Times Daily \n餐後服"));
    QCOMPARE(picker.requests[0].table, QStringLiteral("Drug"));
    QCOMPARE(picker.requests[1].table, QStringLiteral("Label"));
    // A cancelled picker changes nothing.
    child<QPushButton>(&form, "insertButton")->click();
    QCOMPARE(child<MemoEdit>(&form, "label")->toPlainText(),
             QStringLiteral("每日服 3 次，每次服 1 粒\n1 Tablet 3 Times Daily \n餐後服"));

    std::optional<int32_t> oid = sendInsert(form, session, QStringLiteral("Drug"));
    QVERIFY(oid && *oid > 0);
    TDrugForm shown;
    QVERIFY(loadRecord(shown, session, QStringLiteral("Drug"), *oid));
    // The server numbered this drug 1002, the next after the first drug inserted above.
    QCOMPARE(child<QLineEdit>(&shown, "id")->text(), QStringLiteral("1002"));
    QCOMPARE(child<QLineEdit>(&shown, "name")->text(), QStringLiteral("COUGH SYRUP"));
    QCOMPARE(child<MemoEdit>(&shown, "function")->toPlainText(), QStringLiteral("止咳"));
    QCOMPARE(child<MemoEdit>(&shown, "remark")->toPlainText(), QStringLiteral("搖勻"));
    QCOMPARE(child<QLineEdit>(&shown, "totalQuantity")->text(), QStringLiteral("1200.50"));
    QCOMPARE(child<QLineEdit>(&shown, "quantity")->text(), QStringLiteral("10.00"));
    // The label that went out is the one that comes back, line breaks included.
    QCOMPARE(child<MemoEdit>(&shown, "label")->toPlainText(), child<MemoEdit>(&form, "label")->toPlainText());
    QCOMPARE(sendUpdate(shown, session, QStringLiteral("Drug"), *oid), std::optional<int32_t>(statusOk));
  }

  void labelRoundTrip() {
    LoggedIn client;
    QVERIFY(client.ok);
    ServerSession& session = client.session;
    TLabelForm form;
    form.setConnection(&session);
    // The label's phrase lives in a memo named "name"; the picked phrase is added as a second
    // line.
    child<MemoEdit>(&form, "name")->setText(QStringLiteral("餐前服"));
    FakePicker picker;
    picker.install();
    picker.answers = {rowOf({QStringLiteral("9001"), QStringLiteral("1"), QStringLiteral("Before meal")})};
    child<QPushButton>(&form, "insertButton")->click();
    std::optional<int32_t> oid = sendInsert(form, session, QStringLiteral("Label"));
    QVERIFY(oid && *oid > 0);

    TLabelForm shown;
    QVERIFY(loadRecord(shown, session, QStringLiteral("Label"), *oid));
    QCOMPARE(child<QLineEdit>(&shown, "id")->text(), QStringLiteral("1001"));
    QCOMPARE(child<MemoEdit>(&shown, "name")->toPlainText(), QStringLiteral("餐前服\nBefore meal"));
    // A changed label id is stored by the update and read back.
    child<QLineEdit>(&shown, "id")->setText(QStringLiteral("5"));
    QCOMPARE(sendUpdate(shown, session, QStringLiteral("Label"), *oid), std::optional<int32_t>(statusOk));
    TLabelForm after;
    QVERIFY(loadRecord(after, session, QStringLiteral("Label"), *oid));
    QCOMPARE(child<QLineEdit>(&after, "id")->text(), QStringLiteral("5"));

    // The consultation editor's use: the text in, the edited text out.
    QString text = QStringLiteral("每日服 3 次");
    // editLabelText opens a TLabelForm with `text` as its phrase. The answerer appends a line and
    // saves, and the edited text is written back into `text`, with true returned.
    auto seen = answerNextDialog([](QWidget* dialog) {
      auto* editor = qobject_cast<TLabelForm*>(dialog);
      child<MemoEdit>(editor, "name")->appendLine(QStringLiteral("餐後"));
      child<QAction>(editor, "saveAction")->trigger();
    });
    QVERIFY(editLabelText(nullptr, &session, text));
    QVERIFY(seen->answered);
    QCOMPARE(text, QStringLiteral("每日服 3 次\n餐後"));
  }

  void bookingRoundTripStoresTheRemark() {
    LoggedIn client;
    QVERIFY(client.ok);
    ServerSession& session = client.session;
    // The patient's remark is stored first so the booking editor can show it from the picked row.
    int32_t patient = insertPatient(session, QStringLiteral("WONG SIU MING"), QStringLiteral("舊備註"));
    QVERIFY(patient > 0);

    TBookingForm form;
    form.setConnection(&session);
    // A new booking starts now.
    dbDateTime now = dbDateTime::current();
    // A new booking's date is today. Only the day is compared, so the time of day the form fills
    // in does not matter.
    QCOMPARE(dateOf(child<DateField>(&form, "transDate")->value()), QDate(now.year(), now.month(), now.day()));

    // Typing the number takes the one match without showing the list.
    FakePicker picker;
    picker.install();
    // The row's cells are the number, the two names, three empty cells and the remark last, which
    // the form shows in its remark memo.
    picker.answers = {rowOf({QString::number(patient), QStringLiteral("1001"), QStringLiteral("WONG SIU MING"),
                             QStringLiteral("黃小明"), QString(), QString(), QString(), QStringLiteral("舊備註")})};
    // Typing the number and Return asks the Patient picker with that text as the search and
    // takeSingleMatch set; the fake answers whatever the search was.
    halvenor_test::typeInto(child<QLineEdit>(&form, "id"), QStringLiteral("1001"), Qt::Key_Return);
    QCOMPARE(picker.requests.size(), size_t(1));
    QCOMPARE(picker.requests[0].table, QStringLiteral("Patient"));
    QCOMPARE(picker.requests[0].searchText, QStringLiteral("1001"));
    QVERIFY(picker.requests[0].takeSingleMatch);
    QCOMPARE(form.patientOid(), patient);
    QCOMPARE(child<QLineEdit>(&form, "engName")->text(), QStringLiteral("WONG SIU MING"));
    QCOMPARE(child<QLineEdit>(&form, "chiName")->text(), QStringLiteral("黃小明"));
    QCOMPARE(child<MemoEdit>(&form, "remark")->toPlainText(), QStringLiteral("舊備註"));

    child<DateField>(&form, "transDate")->setValue(EncodeDate(2024, 3, 5));
    // A minute of 59 is stored with 59 seconds, while 14:30 below is stored with none, as the
    // stamps compared here show.
    child<QLineEdit>(&form, "transTime")->setText(QStringLiteral("09:59"));
    child<MemoEdit>(&form, "remark")->setText(QStringLiteral("新備註"));
    std::optional<int32_t> oid = sendInsert(form, session, QStringLiteral("Booking"));
    QVERIFY(oid && *oid > 0);

    Booking stored;
    ServerReply keep;
    fetch(session, QStringLiteral("Booking"), *oid, stored, keep);
    // Stamps are compared as plain numbers, so date, hour, minute and second must all match.
    QCOMPARE(stored.transDate.getStamp(), dbDateTime(2024, 3, 5, 9, 59, 59).getStamp());
    QCOMPARE(int32_t(stored.patient.getOid()), patient);
    // The remark went to the patient.
    Patient owner;
    ServerReply keepPatient;
    fetch(session, QStringLiteral("Patient"), patient, owner, keepPatient);
    // The remark is not a booking field: the save wrote it into the patient record instead,
    // replacing the old remark.
    QCOMPARE(fromCp950(owner.remark), QStringLiteral("新備註"));

    TBookingForm shown;
    shown.setConnection(&session);
    QVERIFY(loadRecord(shown, session, QStringLiteral("Booking"), *oid));
    QCOMPARE(shown.patientOid(), patient);
    // A loaded booking shows its patient's number and names, which the booking record itself does
    // not hold.
    QCOMPARE(child<QLineEdit>(&shown, "id")->text(), QStringLiteral("1001"));
    QCOMPARE(child<QLineEdit>(&shown, "engName")->text(), QStringLiteral("WONG SIU MING"));
    QCOMPARE(child<MemoEdit>(&shown, "remark")->toPlainText(), QStringLiteral("新備註"));
    QCOMPARE(dateOf(child<DateField>(&shown, "transDate")->value()), QDate(2024, 3, 5));
    QCOMPARE(child<QLineEdit>(&shown, "transTime")->text(), QStringLiteral("09:59"));
    child<QLineEdit>(&shown, "transTime")->setText(QStringLiteral("14:30"));
    QCOMPARE(sendUpdate(shown, session, QStringLiteral("Booking"), *oid), std::optional<int32_t>(statusOk));
    fetch(session, QStringLiteral("Booking"), *oid, stored, keep);
    QCOMPARE(stored.transDate.getStamp(), dbDateTime(2024, 3, 5, 14, 30, 0).getStamp());
  }

  void bookingCreatesPatientOnTheWay() {
    LoggedIn client;
    QVERIFY(client.ok);
    ServerSession& session = client.session;
    // The patient list's insert, shown to nobody: the patient editor until
    // the server takes the patient or the user cancels.
    int inserts = 0;
    // Stands in for the patient list's insert: it shows the editor, and on OK sends the insert.
    // Any status of -1 or more ends the loop and is returned; an input refusal or a lower status
    // shows the editor again. Cancel returns 0.
    setListInserter([&](QWidget* owner, ServerSession* connection, const QString& table) -> int32_t {
      inserts++;
      std::unique_ptr<TRecordEditForm> editor = recordEditor(table)(owner);
      editor->setConnection(connection);
      while (editor->exec() == mrOk) {
        std::optional<int32_t> status = sendInsert(*editor, *connection, table);
        if (status && *status >= -1) return *status;
      }
      return 0;
    });

    TBookingForm form;
    form.setConnection(&session);
    // Cancelled: nothing changes.
    auto cancelled = answerNextDialog(halvenor_test::withKey(Qt::Key_Escape));
    child<QAction>(&form, "addPatientAction")->trigger();
    QVERIFY(cancelled->answered);
    QCOMPARE(form.patientOid(), 0);
    QCOMPARE(countOf(session, QStringLiteral("Patient")), 0);

    auto typed = answerNextDialog([](QWidget* dialog) {
      auto* patient = qobject_cast<TPatientForm*>(dialog);
      child<QLineEdit>(patient, "engName")->setText(QStringLiteral("LEE KA YAN"));
      child<QLineEdit>(patient, "chiName")->setText(QStringLiteral("李嘉欣"));
      child<MemoEdit>(patient, "remark")->setText(QStringLiteral("初診"));
      // F8 in the patient editor ends it with the result that leads to the insert, as the stored
      // patient that follows shows.
      halvenor_test::pressKey(dialog, Qt::Key_F8);
    });
    child<QAction>(&form, "addPatientAction")->trigger();
    QVERIFY(typed->answered);
    // One inserter call for each trigger: the cancelled one and this one.
    QCOMPARE(inserts, 2);
    QVERIFY(form.patientOid() > 0);
    // After the insert, the booking shows the new patient's number, names and remark, taken
    // without a picker.
    QCOMPARE(child<QLineEdit>(&form, "id")->text(), QStringLiteral("1001"));
    QCOMPARE(child<QLineEdit>(&form, "engName")->text(), QStringLiteral("LEE KA YAN"));
    QCOMPARE(child<QLineEdit>(&form, "chiName")->text(), QStringLiteral("李嘉欣"));
    QCOMPARE(child<MemoEdit>(&form, "remark")->toPlainText(), QStringLiteral("初診"));
    std::optional<int32_t> oid = sendInsert(form, session, QStringLiteral("Booking"));
    QVERIFY(oid && *oid > 0);
    // Exactly one patient is stored: the cancel added none.
    QCOMPARE(countOf(session, QStringLiteral("Patient")), 1);
  }

  // Every check: its message, the typed data kept, nothing appended to the
  // request and nothing stored.
  void refusedInputSendsNothing() {
    LoggedIn client;
    QVERIFY(client.ok);
    ServerSession& session = client.session;

    // A maker for a fresh editor, the table whose count must stay at zero, and the exact message
    // the check must show.
    struct Case {
      const char* what;
      QString table;
      std::function<std::unique_ptr<RecordEditor>()> make;
      QString message;
    };
    // Each maker returns a lambda that captures its arguments, so every case builds its own form.
    // The remark "KEPT" is the typed data that must survive a refusal.
    auto patient = [](QString id) {
      return [id] {
        auto form = std::make_unique<TPatientForm>();
        child<QLineEdit>(form.get(), "id")->setText(id);
        child<MemoEdit>(form.get(), "remark")->setText(QStringLiteral("KEPT"));
        return std::unique_ptr<RecordEditor>(std::move(form));
      };
    };
    auto ill = [](QString id, QString name, QString price) {
      return [=] {
        auto form = std::make_unique<TIllForm>();
        child<QLineEdit>(form.get(), "id")->setText(id);
        child<QLineEdit>(form.get(), "name")->setText(name);
        child<QLineEdit>(form.get(), "price")->setText(price);
        child<MemoEdit>(form.get(), "remark")->setText(QStringLiteral("KEPT"));
        return std::unique_ptr<RecordEditor>(std::move(form));
      };
    };
    auto drug = [](QString id, QString name, QString stock, QString dose = QStringLiteral("0")) {
      return [=] {
        auto form = std::make_unique<TDrugForm>();
        child<QLineEdit>(form.get(), "id")->setText(id);
        child<QLineEdit>(form.get(), "name")->setText(name);
        child<QLineEdit>(form.get(), "totalQuantity")->setText(stock);
        child<QLineEdit>(form.get(), "quantity")->setText(dose);
        child<MemoEdit>(form.get(), "remark")->setText(QStringLiteral("KEPT"));
        return std::unique_ptr<RecordEditor>(std::move(form));
      };
    };
    auto label = [](QString id, QString name) {
      return [=] {
        auto form = std::make_unique<TLabelForm>();
        child<QLineEdit>(form.get(), "id")->setText(id);
        child<MemoEdit>(form.get(), "name")->setText(name);
        return std::unique_ptr<RecordEditor>(std::move(form));
      };
    };
    // takePatientRow with empty cells sets only the patient oid. With 0 the booking has no
    // patient; a nonzero one passes that check, so the time check is the one that speaks.
    auto booking = [](int32_t patientOid, QString time) {
      return [=] {
        auto form = std::make_unique<TBookingForm>();
        form->takePatientRow(PickedRow{patientOid, {}});
        child<QLineEdit>(form.get(), "transTime")->setText(time);
        child<MemoEdit>(form.get(), "remark")->setText(QStringLiteral("KEPT"));
        return std::unique_ptr<RecordEditor>(std::move(form));
      };
    };
    const QString badTime = QStringLiteral("預約時間錯誤, 請輸入 時:分, 例如 09:30");
    // The illness fee drops its commas before the number check, so "1,2x0" is reported as '12x0'.
    // The drug stock takes no comma and is refused as "1,000". Negative values give their own
    // message, naming the field.
    std::vector<Case> cases = {
        {"patient without id", "Patient", patient(QStringLiteral("  ")), QStringLiteral("編號錯誤")},
        {"patient id not a number", "Patient", patient(QStringLiteral("12a")),
         QStringLiteral("'12a' 不是有效的整數.")},
        {"illness without name", "Ill", ill("0", " ", "0"), QStringLiteral("名稱錯誤")},
        {"illness without id", "Ill", ill("", "COLD", "0"), QStringLiteral("編號錯誤")},
        {"illness fee not a number", "Ill", ill("0", "COLD", "1,2x0"), QStringLiteral("'12x0' 不是有效的整數.")},
        {"drug without name", "Drug", drug("0", "", "0"), QStringLiteral("名稱錯誤")},
        {"drug without id", "Drug", drug(" ", "ASPIRIN", "0"), QStringLiteral("編號錯誤")},
        {"drug id not a number", "Drug", drug("1B", "ASPIRIN", "0"), QStringLiteral("'1B' 不是有效的整數.")},
        {"drug stock not a number", "Drug", drug("0", "ASPIRIN", "1,000"),
         QStringLiteral("'1,000' 不是有效的數值.")},
        {"illness fee below zero", "Ill", ill("0", "COLD", "-100"), QStringLiteral("費用: '-100' 不能是負數.")},
        {"drug stock below zero", "Drug", drug("0", "ASPIRIN", "-5"), QStringLiteral("總存量: '-5' 不能是負數.")},
        {"drug dose below zero", "Drug", drug("0", "ASPIRIN", "10", "-0.5"),
         QStringLiteral("每次數量: '-0.5' 不能是負數.")},
        {"label without phrase", "Label", label("0", "\n "), QStringLiteral("形容錯誤")},
        {"label without id", "Label", label("", "BEFORE MEAL"), QStringLiteral("編號錯誤")},
        {"booking without patient", "Booking", booking(0, "10:00"), QStringLiteral("請輸入病人編號.")},
        {"booking at 24:00", "Booking", booking(8200, "24:00"), badTime},
        {"booking at 12:60", "Booking", booking(8200, "12:60"), badTime},
        {"booking at 9:5", "Booking", booking(8200, "9:5"), badTime},
    };
    for (const Case& c : cases) {
      std::unique_ptr<RecordEditor> form = c.make();
      form->setConnection(&session);
      // Save keeps the dialog open...
      form->setResult(mrNone);
      QString saved = messageOf([&] { child<QAction>(form.get(), "saveAction")->trigger(); });
      QVERIFY2(saved == c.message, qPrintable(QString::fromLatin1(c.what) + ": " + saved));
      QVERIFY2(form->result() != mrOk, c.what);
      // ...and formToRecord gives nothing, nor writes to the connection.
      beginInsert(session, c.table);
      size_t before = session.wire().outgoingSize();
      QString refused = messageOf([&] { QVERIFY(!form->formToRecord()); });
      QVERIFY2(refused == c.message, qPrintable(QString::fromLatin1(c.what) + ": " + refused));
      QCOMPARE(session.wire().outgoingSize(), before);
      session.wire().reset();
      // The typed data stays.
      bool kept = false;
      // At least one memo must still hold "KEPT". Label forms get no "KEPT" memo, so they are let
      // off.
      for (MemoEdit* memo : form->findChildren<MemoEdit*>()) kept = kept || memo->toPlainText() == QStringLiteral("KEPT");
      QVERIFY2(kept || c.table == QStringLiteral("Label"), c.what);
    }
    // Nineteen refusals, and no table gained a record.
    for (const char* table : {"Patient", "Ill", "Drug", "Label", "Booking"}) {
      QCOMPARE(countOf(session, QString::fromLatin1(table)), 0);
    }
    // A text that code page 950 cannot store is refused, naming the field.
    TPatientForm form;
    child<QLineEdit>(&form, "chiName")->setText(QStringLiteral("陳\U0001F600"));
    QCOMPARE(messageOf([&] { child<QAction>(&form, "saveAction")->trigger(); }), QStringLiteral("中文名稱 有不能儲存的文字."));
  }

  // Cancel sends nothing and leaves the local database as it was (a list
  // screen's uncommitted column widths stay).
  // Dates typed into the patient editor's birth date the way a person
  // types them, after Tab or after a click into the field: each is stored
  // as typed, or refused with a message and nothing sent; never another
  // date. The workstation's form here is the British dd/mm/yyyy.
  void typedBirthDates_data() {
    // byClick chooses how the birth date field gets focus: a mouse click, or Tab from the HKID
    // field.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("byClick");
    QTest::addColumn<QDate>("stored");      // invalid: no date stored
    QTest::addColumn<QString>("refusal");   // empty: stored
    // The accepted forms that a refusal lists. Every row refused as not a date expects this same
    // list.
    const QString forms = QStringLiteral("yyyy/mm/dd, yyyy-mm-dd, yyyymmdd, dd/mm/yyyy");
    QTest::newRow("slashes after Tab") << "1975/06/15" << false << QDate(1975, 6, 15) << QString();
    QTest::newRow("slashes after a click") << "1975/06/15" << true << QDate(1975, 6, 15) << QString();
    QTest::newRow("dashes, one digit") << "1975-6-5" << false << QDate(1975, 6, 5) << QString();
    QTest::newRow("eight digits") << "19750615" << true << QDate(1975, 6, 15) << QString();
    QTest::newRow("workstation's form") << "15/06/1975" << false << QDate(1975, 6, 15) << QString();
    QTest::newRow("left empty") << "" << false << QDate() << QString();
    QTest::newRow("no such day") << "1975/02/30" << false << QDate()
                                 << QStringLiteral("出生日期: '1975/02/30' 不是正確的日期. 請以 %1 輸入.").arg(forms);
    QTest::newRow("two-digit year") << "15/06/75" << true << QDate()
                                    << QStringLiteral("出生日期: '15/06/75' 不是正確的日期. 請以 %1 輸入.").arg(forms);
    // The accepted range runs from 1901/01/01 to today, so tomorrow is refused and the message
    // carries today's date.
    const QString range = QStringLiteral(" 不在 1901/01/01 至 %1 之內.").arg(QDate::currentDate().toString(QStringLiteral("yyyy/MM/dd")));
    QTest::newRow("first day taken") << "1901/01/01" << false << QDate(1901, 1, 1) << QString();
    QTest::newRow("before 1901") << "1900/12/31" << false << QDate() << QStringLiteral("出生日期: 1900/12/31") + range;
    QTest::newRow("tomorrow") << QDate::currentDate().addDays(1).toString(QStringLiteral("yyyy/MM/dd")) << true << QDate()
                              << QStringLiteral("出生日期: ") +
                                     QDate::currentDate().addDays(1).toString(QStringLiteral("yyyy/MM/dd")) + range;
    // With the British form, "06/15/1975" has month 15 and is refused, not read as June 15.
    QTest::newRow("month first") << "06/15/1975" << false << QDate()
                                 << QStringLiteral("出生日期: '06/15/1975' 不是正確的日期. 請以 %1 輸入.").arg(forms);
  }
  void typedBirthDates() {
    QFETCH(QString, typed);
    QFETCH(bool, byClick);
    QFETCH(QDate, stored);
    QFETCH(QString, refusal);
    // The British locale makes dd/mm/yyyy the workstation's form, which the rows "workstation's
    // form" and "month first" depend on.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    LoggedIn client;
    QVERIFY(client.ok);
    TPatientForm form;
    form.setConnection(&client.session);
    child<QLineEdit>(&form, "engName")->setText(QStringLiteral("CHAN TAI MAN"));
    // An old value is set first, so that a stored date proves the typed text replaced it and an
    // empty row proves clearing works.
    child<DateField>(&form, "birthDate")->setValue(EncodeDate(2003, 3, 4));  // what the field showed before
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    if (byClick) {
      // Clicks 8 pixels in from the left, at half the field's height, inside the field's text.
      QTest::mouseClick(child<DateField>(&form, "birthDate"), Qt::LeftButton, {}, QPoint(8, child<DateField>(&form, "birthDate")->height() / 2));
    } else {
      // Tab from the HKID field moves focus to the birth date, the next field in tab order.
      QTest::keyClick(halvenor_test::clickInto(child<QLineEdit>(&form, "hkid")), Qt::Key_Tab);
    }
    // The field selects its text when it gets focus, so the keys typed next replace the old date
    // instead of adding to it.
    QCoreApplication::processEvents();  // the field selects its text on the focus
    // Keys go to whatever widget holds focus, which may be a widget inside the DateField.
    QWidget* typedInto = QApplication::focusWidget();
    QVERIFY(typedInto != nullptr);
    // Backspace on the selected text empties the field; keyClicks with an empty string would type
    // nothing.
    if (typed.isEmpty()) QTest::keyClick(typedInto, Qt::Key_Backspace);
    else QTest::keyClicks(typedInto, typed);

    QString said;
    std::optional<int32_t> oid;
    // A refusal shows its message inside sendInsert, so messageOf wraps the whole insert.
    said = messageOf([&] { oid = sendInsert(form, client.session, QStringLiteral("Patient")); });
    if (!refusal.isEmpty()) {
      QCOMPARE(said, refusal);
      QVERIFY(!oid.has_value());
      QCOMPARE(countOf(client.session, QStringLiteral("Patient")), 0);
      return;
    }
    QCOMPARE(said, QStringLiteral("<no message>"));
    QVERIFY(oid && *oid > 0);
    Patient patient;
    ServerReply keep;
    fetch(client.session, QStringLiteral("Patient"), *oid, patient, keep);
    // An empty field is stored as no date at all, not as some default day.
    if (!stored.isValid()) {
      QVERIFY(patient.birthDate.isNoDate());
      return;
    }
    QVERIFY(!patient.birthDate.isNoDate());
    // Only the day is compared, since the form stores a date with no time of day.
    QCOMPARE(QDate(patient.birthDate.year(), patient.birthDate.month(), patient.birthDate.day()), stored);
  }

  // A patient without a birth date shows none, and saved again still has
  // none; a new patient's starts empty, so none is made up.
  void noBirthDateStaysNoDate() {
    LoggedIn client;
    QVERIFY(client.ok);
    // insertPatient never sets a birth date, so the patient starts with none.
    int32_t oid = insertPatient(client.session, QStringLiteral("LEE"), QString());
    QVERIFY(oid > 0);
    Patient stored;
    ServerReply keep;
    fetch(client.session, QStringLiteral("Patient"), oid, stored, keep);
    QVERIFY(stored.birthDate.isNoDate());

    TPatientForm shown;
    shown.setConnection(&client.session);
    QVERIFY(loadRecord(shown, client.session, QStringLiteral("Patient"), oid));
    // No date shows as an empty field, not as a zero date.
    QCOMPARE(child<DateField>(&shown, "birthDate")->text(), QString());
    // Saving the unchanged form must not invent a date from the empty field.
    QCOMPARE(sendUpdate(shown, client.session, QStringLiteral("Patient"), oid), std::optional<int32_t>(statusOk));
    fetch(client.session, QStringLiteral("Patient"), oid, stored, keep);
    QVERIFY(stored.birthDate.isNoDate());
  }

  // The booking's day and time as typed: the time field is masked
  // "!90:00", so "2330" is 23:30, as in the consultation editor.
  void typedBookingDayAndTime_data() {
    QTest::addColumn<QString>("day");
    QTest::addColumn<QString>("time");
    // An invalid QDateTime marks the rows that must be refused.
    QTest::addColumn<QDateTime>("stored");  // invalid: refused
    QTest::addColumn<QString>("refusal");
    QTest::newRow("digits only") << "2024/03/05" << "2330" << QDateTime(QDate(2024, 3, 5), QTime(23, 30)) << QString();
    QTest::newRow("with the colon") << "2024-3-5" << "09:30" << QDateTime(QDate(2024, 3, 5), QTime(9, 30)) << QString();
    // A one-digit hour with a colon is taken; "930" below, three digits with no colon, is refused.
    QTest::newRow("one-digit hour") << "20240305" << "9:30" << QDateTime(QDate(2024, 3, 5), QTime(9, 30)) << QString();
    QTest::newRow("minute ending in 9") << "2024/03/05" << "0959"
                                        << QDateTime(QDate(2024, 3, 5), QTime(9, 59, 59)) << QString();
    const QString badTime = QStringLiteral("預約時間錯誤, 請輸入 時:分, 例如 09:30");
    QTest::newRow("no such hour") << "2024/03/05" << "2400" << QDateTime() << badTime;
    QTest::newRow("hour 25") << "2024/03/05" << "25:00" << QDateTime() << badTime;
    QTest::newRow("minute 60") << "2024/03/05" << "9:60" << QDateTime() << badTime;
    QTest::newRow("three digits") << "2024/03/05" << "930" << QDateTime() << badTime;
    QTest::newRow("no such day") << "2024/13/05" << "1000" << QDateTime()
                                 << QStringLiteral("預約日期: '2024/13/05' 不是正確的日期. 請以 yyyy/mm/dd, yyyy-mm-dd, "
                                                   "yyyymmdd, dd/mm/yyyy 輸入.");
    // A booking date must fall between 1902/01/01 and 2037/12/31, as the refusal message says.
    QTest::newRow("beyond a stamp") << "1850/01/01" << "1000" << QDateTime()
                                    << QStringLiteral("預約日期: 1850/01/01 不在 1902/01/01 至 2037/12/31 之內.");
  }
  void typedBookingDayAndTime() {
    QFETCH(QString, day);
    QFETCH(QString, time);
    QFETCH(QDateTime, stored);
    QFETCH(QString, refusal);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    LoggedIn client;
    QVERIFY(client.ok);
    int32_t patient = insertPatient(client.session, QStringLiteral("WONG"), QString());
    QVERIFY(patient > 0);
    TBookingForm form;
    form.setConnection(&client.session);
    // Only the patient oid is set, which is enough for the booking's patient check.
    form.takePatientRow(PickedRow{patient, {}});
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // Each field gets focus as Tab would give it, so it selects its text. The text is then typed
    // into whatever widget holds focus.
    for (auto [field, typed] : {std::pair<QWidget*, QString>{child<DateField>(&form, "transDate"), day},
                                {child<QLineEdit>(&form, "transTime"), time}}) {
      field->setFocus(Qt::TabFocusReason);
      QCoreApplication::processEvents();
      QTest::keyClicks(QApplication::focusWidget(), typed);
    }
    std::optional<int32_t> oid;
    QString said = messageOf([&] { oid = sendInsert(form, client.session, QStringLiteral("Booking")); });
    if (!refusal.isEmpty()) {
      QCOMPARE(said, refusal);
      QVERIFY(!oid.has_value());
      return;
    }
    QCOMPARE(said, QStringLiteral("<no message>"));
    QVERIFY(oid && *oid > 0);
    Booking booking;
    ServerReply keep;
    fetch(client.session, QStringLiteral("Booking"), *oid, booking, keep);
    // The stamp is read as seconds since the epoch in local time and compared with the expected
    // local date and time.
    QCOMPARE(QDateTime::fromSecsSinceEpoch(booking.transDate.getStamp()), stored);
  }

  // A stock that went below zero by what was given can still be saved
  // unchanged (the name corrected, say); typed anew below zero it cannot.
  void stockBelowZeroByUseStaysSaveable() {
    LoggedIn client;
    QVERIFY(client.ok);
    int32_t oid = insertDrug(client.session, QStringLiteral("ASPIRIN"), QStringLiteral("1"));
    QVERIFY(oid > 0);
    Drug stored;
    ServerReply keep;
    fetch(client.session, QStringLiteral("Drug"), oid, stored, keep);
    // Set on the raw record and written back with the plain update command, so no editor check
    // ever sees -3.
    stored.totalQuantity = -3;
    beginUpdate(client.session, QStringLiteral("Drug"), oid);
    client.session.appendRecord(stored);
    QCOMPARE(client.session.exchange(cmdUpdate).readInt32(), int32_t(statusOk));

    TDrugForm form;
    form.setConnection(&client.session);
    // A stored negative stock loads and shows as "-3.00".
    QVERIFY(loadRecord(form, client.session, QStringLiteral("Drug"), oid));
    QCOMPARE(child<QLineEdit>(&form, "totalQuantity")->text(), QStringLiteral("-3.00"));
    child<QLineEdit>(&form, "name")->setText(QStringLiteral("ASPIRIN 100"));
    // The stock is unchanged, so saving the renamed drug raises no message and the server takes
    // it.
    QCOMPARE(messageOf([&] { QCOMPARE(sendUpdate(form, client.session, QStringLiteral("Drug"), oid),
                                      std::optional<int32_t>(statusOk)); }),
             QStringLiteral("<no message>"));
    // Loaded again, because the update above moved the record's version on.
    QVERIFY(loadRecord(form, client.session, QStringLiteral("Drug"), oid));
    // Typed anew, a negative stock is refused and nothing is sent.
    child<QLineEdit>(&form, "totalQuantity")->setText(QStringLiteral("-4"));
    QCOMPARE(messageOf([&] { QVERIFY(!sendUpdate(form, client.session, QStringLiteral("Drug"), oid)); }),
             QStringLiteral("總存量: '-4' 不能是負數."));
  }

  void cancelTouchesNoDatabase() {
    LoggedIn client;
    QVERIFY(client.ok);
    client_test::LocalDatabase local;
    QVERIFY(local.ok());
    std::vector<int> widths{1, 80, 200};
    // These widths stay uncommitted in the local database. Any commit or rollback by an editor
    // would change what loadColWidths reads back below.
    loadColWidths(cwPatientList, widths);  // stores the design widths, uncommitted

    std::vector<std::unique_ptr<RecordEditor>> editors;
    editors.push_back(std::make_unique<TPatientForm>());
    editors.push_back(std::make_unique<TBookingForm>());
    editors.push_back(std::make_unique<TIllForm>());
    editors.push_back(std::make_unique<TDrugForm>());
    editors.push_back(std::make_unique<TLabelForm>());
    // Escape closes each editor with mrCancel, with no save and no request.
    for (auto& editor : editors) {
      editor->setConnection(&client.session);
      auto closed = answerNextDialog(halvenor_test::withKey(Qt::Key_Escape));
      QCOMPARE(editor->exec(), int(mrCancel));
      QVERIFY(closed->answered);
    }
    // Filled with ones, so that a match proves the read brought back the stored widths.
    std::vector<int> again{1, 1, 1};
    loadColWidths(cwPatientList, again);
    QCOMPARE(again, widths);
    // Nothing was written on the connection by any of the five editors, and no patient was stored.
    QCOMPARE(client.session.wire().outgoingSize(), size_t(0));
    QCOMPARE(countOf(client.session, QStringLiteral("Patient")), 0);
  }

  // "標籤格式": the designer's saved layout is committed once it closes;
  // "標籤字樣": the label text list, shown in full.
  void drugEditorOpensTheLabelDesignerAndPhrases() {
    LoggedIn client;
    QVERIFY(client.ok);
    client_test::LocalDatabase local;
    QVERIFY(local.ok());
    TDrugForm form;
    form.setConnection(&client.session);

    // The answerer presses the designer's Save1 action. Other dialogs are left as they are.
    auto designer = answerNextDialog([](QWidget* dialog) {
      auto* labels = qobject_cast<TLabelPrintForm*>(dialog);
      if (labels != nullptr) halvenor_test::child<QAction>(labels, "Save1")->trigger();
    });
    child<QPushButton>(&form, "labelSetupButton")->click();
    QVERIFY(designer->answered);
    // What is committed survives a rollback.
    database.rollback();
    QVERIFY(hasStoredLayout("LabelPrintForm"));

    QStringList opened;
    // Replaces the program-wide full list opener, so the test can check the owner, the session and
    // the table that the button passes.
    setFullListOpener([&](QWidget* owner, ServerSession* connection, const QString& table) {
      QCOMPARE(owner, static_cast<QWidget*>(&form));
      QCOMPARE(connection, &client.session);
      opened << table;
    });
    child<QPushButton>(&form, "labelButton")->click();
    QCOMPARE(opened, QStringList{QStringLiteral("Label")});
  }
};

// Builds the test program's main for this class.
HALVENOR_CLIENT_TEST_MAIN(RecordEditorsTest)
#include "record_editors_qtest.moc"
