// What the list screens say when the server refuses a clerk because the
// clerk's own employee record changed at another workstation meanwhile: a
// right taken away, or the record deleted. Against the real HalvenorServer
// on 127.0.0.1, the clerk's session as a workstation has it and the
// administrator's session as the other workstation.
//
// Every test function runs in its own process (halvenor_qt_tests), in a
// scratch folder with a local database of its own name.
#include <unistd.h>

#include <QAction>
#include <QDir>
#include <QTest>

#include "client/program/client_test_support.h"
#include "client/records/list_description.h"
#include "client/records/list_screen.h"
#include "client/records/record_edit_form.h"
#include "client/shell/local_database.h"
#include "client/shell/reply_readers.h"
#include "client/shell/server_requests.h"
#include "client/shell/server_session.h"
#include "client/shell/session_globals.h"
#include "common/dialogs/form_actions.h"
#include "common/dialogs/row_grid.h"
#include "service/permission_bits.h"
#include "service/protocol.h"
#include "tests/support/gui_test_support.h"

using halvenor_test::child;
using halvenor_test::DialogAction;
using halvenor_test::DialogScript;
using halvenor_test::ServerProgram;
using halvenor_test::withButton;

namespace {

const QString okCaption = QStringLiteral("確定");
const QString noRight = QStringLiteral("你沒有這個權限.");
const QString removed = QStringLiteral("你的員工資料已被刪除或停用, 請聯絡管理員.");

constexpr int32_t patientBits = PermissionBit[pbPatient];
constexpr int32_t bookingBits = PermissionBit[pbPatient] | PermissionBit[pbBooking];

// The scratch folder of one client run and its local database.
class ClientFolder {
 public:
  ClientFolder() {
    previous = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(dir.path()));
    databaseName = "RightsTest" + std::to_string(getpid());
    opened = openLocalDatabase(databaseName.c_str()) == LocalDatabaseOpen::opened;
  }
  ~ClientFolder() {
    QDir::setCurrent(previous);
    halvenor_test::removeSharedObjects(databaseName);
  }

  halvenor_test::TempDir dir{"/tmp/halvenor_rights_"};
  bool opened = false;

 private:
  QString previous;
  std::string databaseName;
};

// Logs `session` in as `id`; the employee's record id, or 0.
int32_t logIn(ServerSession& session, int port, const std::string& id, const std::string& password) {
  if (!session.connectTo(QStringLiteral("127.0.0.1:%1").arg(port), 1, 0)) return 0;
  session.setReadTimeout(30);
  ServerReply reply = exchangeLogin(session, LoginRequest{protocolVersion, 0, id, password});
  int32_t oid = reply.wasReceived() ? reply.readInt32() : 0;
  return oid > 0 ? oid : 0;
}

// The permission words of an employee: what they may open, insert,
// update and delete.
struct Rights {
  int32_t open = 0, insert = 0, update = 0, remove = 0;
};

// A server, the administrator's session, and the clerk CLERK with `rights`
// logged in on the session the screens use (its record id in
// currentEmployee, as after the main window's login).
struct Office {
  ClientFolder folder;
  ServerProgram server;
  ServerSession admin;
  ServerSession clerk;
  int32_t clerkOid = 0;

  bool start(Rights rights) {
    if (!folder.opened || !server.ready() || logIn(admin, server.port(), "ADMIN", "TAKOR") == 0) return false;
    FilledEmployee employee{};
    employee.record.id = "CLERK";
    employee.record.name = "Clerk";
    employee.record.password = "PW";
    employee.record.permission = rights.open;
    employee.record.insertPermission = rights.insert;
    employee.record.updatePermission = rights.update;
    employee.record.deletePermission = rights.remove;
    if (storeNewRecord(admin, QStringLiteral("Employee"), employee).readInt32() <= 0) return false;
    clerkOid = logIn(clerk, server.port(), "CLERK", "PW");
    currentEmployee = Employee();
    currentEmployee.oid = clerkOid;
    return clerkOid > 0;
  }

  // The administrator gives the clerk `rights` instead.
  bool changeClerkRights(Rights rights) {
    ServerReply fetched = fetchRecord(admin, QStringLiteral("Employee"), clerkOid);
    int32_t status = statusFailed;
    FilledEmployee employee{};
    if (readRecordReply(fetched, status, employee.record) || status != statusOk) return false;
    employee.record.permission = rights.open;
    employee.record.insertPermission = rights.insert;
    employee.record.updatePermission = rights.update;
    employee.record.deletePermission = rights.remove;
    return storeChangedRecord(admin, QStringLiteral("Employee"), clerkOid, employee).readInt32() == statusOk;
  }

  bool deleteClerk() {
    return deleteRecord(admin, QStringLiteral("Employee"), clerkOid).readInt32() == statusOk;
  }

  bool addPatient(int32_t id, const char* name) {
    FilledPatient patient{};
    patient.record.id = id;
    patient.record.engName = name;
    return storeNewRecord(admin, QStringLiteral("Patient"), patient).readInt32() > 0;
  }
};

// The patient editor of these tests: it sends a patient with the id and
// English name it is given, and is never filled from a record.
class NumberOnlyPatientEditor : public TRecordEditForm {
 public:
  using TRecordEditForm::TRecordEditForm;
  int32_t id = 0;

  void recordToForm(ServerReply&) override {}
  std::optional<EditedRecord> formToRecord() override {
    FilledPatient filled{};
    filled.record.id = id;
    filled.record.engName = "NEW PATIENT";
    return filled;
  }
};

// Gives the open test editor the patient number `id` and presses OK, or
// Cancel.
DialogAction patientEditor(int32_t id, bool ok) {
  return [=](QWidget* dialog) {
    auto* editor = dynamic_cast<NumberOnlyPatientEditor*>(dialog);
    if (editor == nullptr) return;
    editor->id = id;
    editor->done(ok ? mrOk : mrCancel);
  };
}

RowGrid* gridOf(QWidget& screen) { return child<RowGrid>(&screen, "grid"); }
QAction* actionOf(QWidget& screen, const char* name) { return child<QAction>(&screen, name); }

}  // namespace

class RightsMessagesTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    setRecordEditor(QStringLiteral("Patient"),
                    [](QWidget* owner) { return std::make_unique<NumberOnlyPatientEditor>(owner); });
  }

  // The booking list, opened after the administrator took the booking
  // screen from the clerk, says that the right is missing, not that the
  // server does not run the condition.
  void aListAfterTheRightWasTakenSaysSo() {
    Office office;
    QVERIFY(office.start({bookingBits, 0, 0, 0}));
    QVERIFY(office.changeClerkRights({patientBits, 0, 0, 0}));

    TListScreen screen(*listDescriptionOf(QStringLiteral("Booking")), nullptr);
    screen.setConnection(&office.clerk);
    auto told = DialogScript::start({withButton(okCaption)});
    screen.show();
    QTRY_VERIFY_WITH_TIMEOUT(told->done(), 30000);
    QCOMPARE(told->texts, QStringList{noRight});
    // The session goes on: the right alone was missing.
    QVERIFY(office.clerk.hasSocket());
  }

  // A new patient refused because the insert right was taken meanwhile
  // says so; the editor comes back with what was typed, and a refusal for
  // another reason (a number already taken) keeps its own text.
  void anInsertRefusedForAMissingRightSaysSo() {
    Office office;
    QVERIFY(office.start({patientBits, patientBits, 0, 0}));
    QVERIFY(office.addPatient(1001, "CHAN TAI MAN"));
    TListScreen screen(*listDescriptionOf(QStringLiteral("Patient")), nullptr);
    screen.setConnection(&office.clerk);
    screen.show();
    QTRY_COMPARE_WITH_TIMEOUT(gridOf(screen)->rows().rowCount(), 1, 30000);

    auto taken = DialogScript::start({patientEditor(1001, true), withButton(okCaption), patientEditor(1001, false)});
    actionOf(screen, "insertAction")->trigger();
    QVERIFY(taken->done());
    QCOMPARE(taken->texts.value(1), QStringLiteral("無法加入."));

    QVERIFY(office.changeClerkRights({patientBits, 0, 0, 0}));
    auto refused = DialogScript::start({patientEditor(1002, true), withButton(okCaption), patientEditor(1002, false)});
    actionOf(screen, "insertAction")->trigger();
    QVERIFY(refused->done());
    QCOMPARE(refused->texts.value(1), noRight);
  }

  // The clerk's record is deleted while the patient list is open: opening
  // a patient says so, instead of "不能更改." followed by a lost
  // connection.
  void aDeletedEmployeeIsToldSo() {
    Office office;
    QVERIFY(office.start({patientBits, patientBits, patientBits, 0}));
    QVERIFY(office.addPatient(1001, "CHAN TAI MAN"));
    TListScreen screen(*listDescriptionOf(QStringLiteral("Patient")), nullptr);
    screen.setConnection(&office.clerk);
    screen.show();
    QTRY_COMPARE_WITH_TIMEOUT(gridOf(screen)->rows().rowCount(), 1, 30000);
    QVERIFY(office.deleteClerk());

    gridOf(screen)->selectRow(0);
    auto told = DialogScript::start({withButton(okCaption)});
    actionOf(screen, "updateAction")->trigger();
    QVERIFY(told->done());
    QCOMPARE(told->texts, QStringList{removed});
  }
};

HALVENOR_CLIENT_TEST_MAIN(RightsMessagesTest)
#include "rights_messages_qtest.moc"
