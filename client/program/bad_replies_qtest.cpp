// The client against replies no sound server sends, answered to its real
// requests by a stand-in server on 127.0.0.1 (ScriptedServer): login
// replies and employee records cut short are no connection; list pages
// larger than any page, or with more rows than their count, cut short or
// with bytes after them, are refused with a message and leave the grid as
// it was; a record fetched for an editor cut short opens no editor. Each
// case beside a whole reply that the same screen takes, so that the
// refusals are the replies' doing. A refused reply also closes its
// connection, and the next request goes on a new one after the main
// window's reconnect; so does a request that finds a frame nobody asked
// for waiting. The screens run on the session of a main window logged in
// as the program starts it (ClientApplication).
//
// Every test function runs in its own process (halvenor_qt_tests), in a
// scratch folder with a local database of its own name.
#include <unistd.h>

#include <memory>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include "client/program/client_test_support.h"
#include "client/records/list_screens.h"
#include "client/shell/employee_login_form.h"
#include "client/shell/main_form.h"
#include "client/shell/reply_failure.h"
#include "client/shell/server_session.h"
#include "client/shell/session_globals.h"
#include "client/staff/emp_msg_list_form.h"
#include "client/staff/employee_list_form.h"
#include "common/dialogs/row_grid.h"
#include "tests/support/gui_test_support.h"
#include "tests/support/scripted_server.h"

using halvenor_test::Bytes;
using halvenor_test::DialogAction;
using halvenor_test::DialogScript;
using halvenor_test::ScriptedServer;
using halvenor_test::withButton;
using halvenor_test::Writer;

namespace {

const QString okCaption = QStringLiteral("確定");
const QString noConnection = QStringLiteral("無法連線");

Bytes cut(Bytes bytes, size_t n) {
  bytes.resize(n);
  return bytes;
}

Bytes joined(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// The Employee encoding with every permission bit set.
void writeEmployee(Writer& out, const std::string& id, const std::string& name) {
  out.s(id).s(name).s("TAKOR").s("").s("").s("");
  for (int word = 0; word < 4; word++) out.i32(0x1FFFF);
  out.i32(0).i8(0);  // hdsn, version
}

// An accepted login of employee `oid`, with the clinic's name.
Bytes loginReply(int32_t oid, const std::string& clinic) {
  Bytes body;
  Writer out(body);
  out.i32(oid);
  writeEmployee(out, "ADMIN", "Adminstrator");
  out.s(clinic);
  return body;
}

// The get reply of an employee.
Bytes employeeReply() {
  Bytes body;
  Writer out(body);
  out.i32(-1);
  writeEmployee(out, "ADMIN", "Adminstrator");
  return body;
}

// A page of the patient list: the count, `rows` rows of 8 cells, the
// closing empty cell.
Bytes patientPage(int32_t total, int rows) {
  Bytes body;
  Writer out(body);
  out.i32(total);
  for (int r = 0; r < rows; r++) {
    out.s(std::to_string(9000 + r)).s(std::to_string(1001 + r)).s("Patient").s("").s("").s("").s("").s("");
  }
  out.s("");
  return body;
}

// The employee list: the count, then int32 oid, id and name each, then
// the closing empty cell.
Bytes employeeList(int32_t count, int rows) {
  Bytes body;
  Writer out(body);
  out.i32(count);
  for (int r = 0; r < rows; r++) out.i32(9000 + r).s("E" + std::to_string(r)).s("Employee");
  out.s("");
  return body;
}

// The client's scratch folder, its settings pointing at `port`.
class ClientFolder {
 public:
  explicit ClientFolder(int port) {
    previous = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(dir.path()));
    QFile file(QStringLiteral("clientLogin.cfg"));
    if (file.open(QIODevice::WriteOnly)) file.write("127.0.0.1\n\n" + QByteArray::number(port) + "\n");
    databaseName = "BadReplies" + std::to_string(getpid());
    options.databaseName = QString::fromStdString(databaseName);
    options.connectAttempts = 1;
    options.connectPause = 0;
    options.readTimeout = 30;
  }
  ~ClientFolder() {
    QDir::setCurrent(previous);
    halvenor_test::removeSharedObjects(databaseName);
  }

  halvenor_test::TempDir dir{"/tmp/halvenor_replies_"};
  ClientOptions options;

 private:
  QString previous;
  std::string databaseName;
};

DialogAction loginWith(const QString& id, const QString& password) {
  return [=](QWidget* dialog) {
    if (qobject_cast<TEmployeeLoginForm*>(dialog) == nullptr) return;
    halvenor_test::child<QLineEdit>(dialog, "id")->setText(id);
    halvenor_test::child<QLineEdit>(dialog, "password")->setText(password);
    halvenor_test::child<QPushButton>(dialog, "login")->click();
  };
}

// Runs `work`, answering the message box it shows; the message's text, ""
// when none showed.
QString messageOf(const std::function<void()>& work) {
  auto script = DialogScript::start({withButton(okCaption)});
  work();
  if (!QTest::qWaitFor([&] { return script->done(); }, 30000)) return QString();
  return script->texts.value(0);
}

// The client as the program starts it, its main window logged in to the
// stand-in server as ADMIN with the poll stopped, so that the scripted
// answers go to the test's requests. The screens here are given the main
// window's session, whose reconnect is the main window's own.
struct LoggedInClient {
  ScriptedServer server;
  std::unique_ptr<ClientFolder> folder;
  std::unique_ptr<TMainForm> form;

  bool ready() {
    if (!server.ready()) return false;
    folder = std::make_unique<ClientFolder>(server.port());
    server.answer(loginReply(9000, "Clinic Halvenor"));
    server.answer(employeeReply());
    form = std::make_unique<TMainForm>(folder->options);
    auto script = DialogScript::start({loginWith(QStringLiteral("ADMIN"), QStringLiteral("TAKOR"))});
    form->show();
    if (!QTest::qWaitFor([&] { return halvenor_test::child<QAction>(form.get(), "helpAction")->isEnabled(); },
                         60000)) {
      return false;
    }
    stopPoll();
    return script->done();
  }
  ServerSession& session() { return form->session(); }
  // A reconnect starts the poll again.
  void stopPoll() { halvenor_test::child<QTimer>(form.get(), "Timer1")->stop(); }
  // The answer to the login of the reconnect that replaces a connection
  // closed out of step.
  void answerReconnect() { server.answer(loginReply(9000, "Clinic Halvenor")); }
  // The connection (from 1) of the last request the server received, and
  // that request's code.
  int lastConnection() const {
    auto requests = server.requests();
    return requests.empty() ? 0 : requests.back().connection;
  }
  int32_t lastCode() const {
    auto requests = server.requests();
    return requests.empty() ? -1 : requests.back().code;
  }
};

// After a reply the client refused: that connection is closed at once, and
// the next request, which `check` makes and which the server answers with
// `answer`, goes on a new one after the login of the reconnect; false
// (with a warning naming `what`) otherwise.
bool nextRequestOnANewConnection(LoggedInClient& client, const char* what, Bytes answer,
                                 const std::function<void()>& check) {
  if (client.session().hasSocket()) {
    qWarning("%s: the connection stays open", what);
    return false;
  }
  int refusedOn = client.lastConnection();
  client.answerReconnect();
  client.server.answer(std::move(answer));
  check();
  client.stopPoll();
  auto requests = client.server.requests();
  bool fresh = requests.size() >= 2 && requests.back().connection == refusedOn + 1 &&
               requests[requests.size() - 2].connection == refusedOn + 1 &&
               requests[requests.size() - 2].code == 1;
  if (!fresh) {
    QString seen;
    for (const auto& request : requests) seen += QStringLiteral(" %1@%2").arg(request.code).arg(request.connection);
    qWarning("%s: the next request did not go on a new connection after a login; requests (code@connection):%s",
             what, qPrintable(seen));
  }
  return fresh;
}

// A patient list screen on the logged-in client's session, made once the
// login is through, with the server's answer to its first page (two
// patients of two) queued.
struct PatientListOnClient {
  LoggedInClient client;
  bool loggedIn = client.ready();
  TPatientListForm screen{nullptr};

  PatientListOnClient() {
    if (!loggedIn) return;
    screen.setConnection(&client.session());
    client.server.answer(patientPage(2, 2));
  }
};

}  // namespace

class BadRepliesTest : public QObject {
  Q_OBJECT

 private slots:
  void cutLoginRepliesAreNoConnection() {
    ScriptedServer server;
    QVERIFY(server.ready());
    ClientFolder folder(server.port());
    const Bytes login = loginReply(9000, "Clinic Halvenor");
    const Bytes employee = employeeReply();
    struct Attempt {
      const char* what;
      std::vector<Bytes> answers;  // the login reply, and the employee's
    };
    Bytes statusZero;
    Writer(statusZero).i32(0);
    const Attempt refused[] = {
        {"an empty login reply", {Bytes{}}},
        {"a login reply of 1 byte", {cut(login, 1)}},
        {"a login reply of 2 bytes", {cut(login, 2)}},
        {"a login reply of 3 bytes", {cut(login, 3)}},
        {"a login reply whose record is cut short", {cut(login, 20)}},
        {"a login reply without the clinic name's end", {cut(login, login.size() - 1)}},
        {"a login reply with status 0", {statusZero}},
        {"an employee reply of 3 bytes", {login, cut(employee, 3)}},
        {"an employee record cut short", {login, cut(employee, employee.size() - 1)}},
        {"an employee record with bytes after it", {login, joined(employee, {7})}},
    };
    std::vector<DialogAction> steps;
    for (const Attempt& attempt : refused) {
      for (const Bytes& answer : attempt.answers) server.answer(answer);
      steps.push_back(loginWith(QStringLiteral("ADMIN"), QStringLiteral("TAKOR")));
      steps.push_back(withButton(okCaption));
    }
    server.answer(login);
    server.answer(employee);
    steps.push_back(loginWith(QStringLiteral("ADMIN"), QStringLiteral("TAKOR")));

    TMainForm form(folder.options);
    auto script = DialogScript::start(steps);
    form.show();
    QVERIFY(QTest::qWaitFor([&] { return halvenor_test::child<QAction>(&form, "helpAction")->isEnabled(); }, 60000));
    halvenor_test::child<QTimer>(&form, "Timer1")->stop();
    QCOMPARE(script->texts.size(), qsizetype(2 * std::size(refused) + 1));
    for (size_t i = 0; i < std::size(refused); i++) {
      QVERIFY2(script->texts[qsizetype(2 * i + 1)] == noConnection, refused[i].what);
    }
    // The whole replies log in, as the employee of the reply.
    QCOMPARE(halvenor_test::child<QLabel>(&form, "regName")->text(), QStringLiteral("Clinic Halvenor"));
    QCOMPARE(currentEmployee.oid, 9000);
    QVERIFY(halvenor_test::child<QAction>(&form, "patientAction")->isEnabled() &&
            halvenor_test::child<QAction>(&form, "reportAction")->isEnabled());

    // A reconnect answered with two bytes is no connection either.
    server.answer(cut(login, 2));
    QCOMPARE(messageOf([&] { halvenor_test::child<QPushButton>(&form, "reconnectButton")->click(); }), noConnection);
    QVERIFY(!form.session().hasSocket());
  }

  // A frame nobody asked for waits on the connection when the user saves
  // a new patient, and the server refuses the insert. Read in turn, the
  // unasked frame (an oid) would answer the insert as saved; the client
  // closes that connection, logs in again on a new one and sends the
  // insert there, whose refusal is what the user is shown.
  void aFrameNobodyAskedForSendsTheInsertOnANewConnection() {
    PatientListOnClient listed;
    QVERIFY(listed.loggedIn);
    auto& [client, loggedIn, screen] = listed;
    ScriptedServer& server = client.server;
    screen.show();
    QVERIFY(QTest::qWaitForWindowActive(&screen));
    QTRY_COMPARE(screen.page().rowCount(), 2);

    Bytes unasked, refused;
    Writer(unasked).i32(7001);
    Writer(refused).i32(statusFailed);
    server.sendUnasked(unasked);
    QVERIFY(QTest::qWaitFor([&] { return server.unaskedSent() == 1; }, 30000));
    client.answerReconnect();
    server.answer(refused);
    // After a refusal the client looks at its own record (a right taken
    // meanwhile would explain it): every right still there.
    server.answer(employeeReply());
    DialogAction typeAndSave = [](QWidget* editor) {
      QTest::mouseClick(halvenor_test::child<QLineEdit>(editor, "engName"), Qt::LeftButton);
      QTest::keyClicks(QApplication::focusWidget(), "CHAN TAI MAN");
      QTest::mouseClick(halvenor_test::child<QAbstractButton>(editor, "saveButton"), Qt::LeftButton);
    };
    auto script = DialogScript::start({typeAndSave, withButton(okCaption), halvenor_test::withKey(Qt::Key_Escape)});
    auto* grid = halvenor_test::child<QTableView>(&screen, "grid");
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(0, 0)).center());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);
    QVERIFY(QTest::qWaitFor([&] { return script->done(); }, 30000));
    client.stopPoll();

    QCOMPARE(script->texts.value(1), QStringLiteral("無法加入."));
    QCOMPARE(screen.lastInsertedOid(), 0);
    auto requests = server.requests();
    QVERIFY(requests.size() >= 3);
    const auto& ownRecord = requests.back();
    const auto& insert = requests[requests.size() - 2];
    const auto& login = requests[requests.size() - 3];
    QCOMPARE(ownRecord.code, 5);
    QCOMPARE(ownRecord.connection, 2);
    QCOMPARE(insert.code, 6);
    QCOMPARE(insert.connection, 2);
    QCOMPARE(login.code, 1);
    QCOMPARE(login.connection, 2);
    QCOMPARE(server.unanswered(), size_t(0));
  }

  // An insert is stored only when its answer names the new record: 0 and
  // -1 name none. Each is told as a refusal, the editor comes back with
  // what was typed, and no record counts as inserted.
  void insertAnsweredWithoutARecordIdIsNotStored() {
    PatientListOnClient listed;
    QVERIFY(listed.loggedIn);
    auto& [client, loggedIn, screen] = listed;
    ScriptedServer& server = client.server;
    screen.show();
    QVERIFY(QTest::qWaitForWindowActive(&screen));
    QTRY_COMPARE(screen.page().rowCount(), 2);

    for (int32_t answer : {0, int32_t(statusOk)}) {
      Bytes reply;
      Writer(reply).i32(answer);
      server.answer(reply);
    }
    QStringList kept;
    DialogAction save = [&](QWidget* editor) {
      kept << halvenor_test::child<QLineEdit>(editor, "engName")->text();
      halvenor_test::pressKey(editor, Qt::Key_F8);
    };
    DialogAction typeAndSave = [&](QWidget* editor) {
      halvenor_test::typeInto(halvenor_test::child<QLineEdit>(editor, "engName"), QStringLiteral("CHAN TAI MAN"));
      halvenor_test::pressKey(editor, Qt::Key_F8);
    };
    auto script = DialogScript::start({typeAndSave, withButton(okCaption), save, withButton(okCaption),
                                       [&](QWidget* editor) {
                                         kept << halvenor_test::child<QLineEdit>(editor, "engName")->text();
                                         halvenor_test::pressKey(editor, Qt::Key_Escape);
                                       }});
    halvenor_test::child<QAction>(&screen, "insertAction")->trigger();
    QVERIFY(QTest::qWaitFor([&] { return script->done(); }, 30000));
    QCOMPARE(script->texts.value(1), QStringLiteral("無法加入."));
    QCOMPARE(script->texts.value(3), QStringLiteral("無法加入."));
    QCOMPARE(kept, (QStringList{QStringLiteral("CHAN TAI MAN"), QStringLiteral("CHAN TAI MAN")}));
    QCOMPARE(screen.lastInsertedOid(), 0);
    QCOMPARE(server.unanswered(), size_t(0));
  }

  // Each refused page also closes its connection: the next page comes on
  // a new one.
  void listPagesBeyondAPageOrCutShortAreRefused() {
    PatientListOnClient listed;
    QVERIFY(listed.loggedIn);
    auto& [client, loggedIn, screen] = listed;
    ScriptedServer& server = client.server;
    QVERIFY(screen.refreshList());
    QCOMPARE(screen.page().rowCount(), 2);

    struct Case {
      const char* what;
      Bytes reply;
    };
    const Bytes whole = patientPage(3, 3);
    const Case refused[] = {
        {"a page of 10,001 rows", patientPage(20000, 10001)},
        {"more rows than the count leaves", patientPage(3, 5)},
        {"a negative count", patientPage(-1, 0)},
        {"a row cut short", cut(whole, whole.size() - 10)},
        {"no closing empty cell", cut(whole, whole.size() - 1)},
        {"a count of 2 bytes", cut(whole, 2)},
        {"bytes after the page", joined(whole, {1, 2})},
    };
    for (const Case& c : refused) {
      server.answer(c.reply);
      bool shown = true;
      QString message = messageOf([&] { shown = screen.refreshList(); });
      QVERIFY2(message == badReplyText(), c.what);
      QVERIFY2(!shown, c.what);
      // The grid and its labels keep the last page.
      QVERIFY2(screen.page().rowCount() == 2, c.what);
      QVERIFY2(halvenor_test::child<QLabel>(&screen, "displayRecord")->text() == QStringLiteral("顯示: 1-2"), c.what);
      QVERIFY(nextRequestOnANewConnection(client, c.what, patientPage(2, 2), [&] { QVERIFY(screen.refreshList()); }));
    }

    // The largest page there is.
    server.answer(patientPage(10000, 10000));
    QVERIFY(screen.refreshList());
    QVERIFY(client.session().hasSocket());
    QCOMPARE(screen.page().rowCount(), 10000);
    QCOMPARE(halvenor_test::child<QLabel>(&screen, "displayRecord")->text(), QStringLiteral("顯示: 1-10000"));
  }

  void recordForAnEditorCutShortOpensNoEditor() {
    PatientListOnClient listed;
    QVERIFY(listed.loggedIn);
    auto& [client, loggedIn, screen] = listed;
    ScriptedServer& server = client.server;
    QVERIFY(screen.refreshList());
    halvenor_test::child<QTableView>(&screen, "grid")->selectRow(0);

    // Status -1, then the Patient record and its illness rows, cut in the
    // record.
    Bytes record;
    Writer(record).i32(-1).i32(1001).s("Chan Tai Man").s("").s("").s("").s("").s("").s("").s("");
    QCOMPARE(messageOf([&] {
               server.answer(record);
               halvenor_test::child<QAction>(&screen, "updateAction")->trigger();
             }),
             QStringLiteral("不能更改."));
    QCOMPARE(server.unanswered(), size_t(0));
    QVERIFY(nextRequestOnANewConnection(client, "a record cut short", patientPage(2, 2), [&] { QVERIFY(screen.refreshList()); }));
  }

  void employeeListsBeyondAnyStaffOrCutShortAreRefused() {
    LoggedInClient client;
    QVERIFY(client.ready());
    ScriptedServer& server = client.server;
    TEmployeeListForm list(nullptr, &client.session());
    auto* grid = halvenor_test::child<RowGrid>(&list, "grid");

    server.answer(employeeList(2, 2));
    list.refreshList();
    QCOMPARE(grid->rowCount(), 2);

    const Bytes whole = employeeList(2, 2);
    struct Case {
      const char* what;
      Bytes reply;
    };
    const Case refused[] = {
        {"10,001 employees", employeeList(10001, 0)},
        {"a negative count", employeeList(-3, 0)},
        {"fewer employees than the count", employeeList(3, 2)},
        {"no closing empty cell", cut(whole, whole.size() - 1)},
        {"bytes after the list", joined(whole, {5})},
    };
    for (const Case& c : refused) {
      server.answer(c.reply);
      QVERIFY2(messageOf([&] { list.refreshList(); }) == badReplyText(), c.what);
      QVERIFY2(grid->rowCount() == 0, c.what);
      QVERIFY(nextRequestOnANewConnection(client, c.what, whole, [&] { list.refreshList(); }));
      QVERIFY2(grid->rowCount() == 2, c.what);
    }
  }

  void staffMessagePageCutShortIsRefused() {
    LoggedInClient client;
    QVERIFY(client.ready());
    ScriptedServer& server = client.server;
    TEmpMsgListForm list(nullptr, &client.session());
    auto* grid = halvenor_test::child<RowGrid>(&list, "grid");

    // One message, then the logged-in staff.
    Bytes whole;
    Writer(whole).i32(1).s("9100").i32(0).s("Sender").s("所有").s("Hello").s("").s("9001").s("Other").s("");
    server.answer(whole);
    list.refreshList();
    QCOMPARE(grid->rowCount(), 1);
    QCOMPARE(grid->rows().oid(0), 9100);
    QCOMPARE(halvenor_test::child<RowGrid>(&list, "online")->rowCount(), 1);

    const Bytes refused[] = {cut(whole, whole.size() - 1), cut(whole, 12), joined(whole, {0})};
    for (const Bytes& reply : refused) {
      server.answer(reply);
      QCOMPARE(messageOf([&] { list.refreshList(); }), badReplyText());
      QCOMPARE(grid->rowCount(), 1);
      QVERIFY(nextRequestOnANewConnection(client, "a staff message page", whole, [&] { list.refreshList(); }));
    }
  }
  // A list whose condition the server will not run comes back as a
  // refusal (statusFailed for the count, then the empty cells that close
  // the rows and, for the staff messages, the logged-in staff): the user is
  // told so, not that the reply was damaged. Anything after those cells is
  // damage again.
  void listsTheServerRefusesToRunAreToldAsRefusals() {
    LoggedInClient client;
    QVERIFY(client.ready());
    ScriptedServer& server = client.server;
    TEmployeeListForm employees(nullptr, &client.session());
    TEmpMsgListForm messages(nullptr, &client.session());
    struct Case {
      const char* what;
      std::function<void()> refresh;
      Bytes reply;
      QString shown;  // a sound refusal keeps the connection; damage closes it
    };
    Bytes employeesRefused, messagesRefused;
    Writer(employeesRefused).i32(-2).s("");
    Writer(messagesRefused).i32(-2).s("").s("");
    const Case cases[] = {
        {"the employee list refused", [&] { employees.refreshList(); }, employeesRefused, listRefusedText()},
        {"the staff messages refused", [&] { messages.refreshList(); }, messagesRefused, listRefusedText()},
        {"the employee list's refusal with bytes after it", [&] { employees.refreshList(); },
         joined(employeesRefused, {0}), badReplyText()},
        {"the staff messages' refusal without the staff's cell", [&] { messages.refreshList(); },
         employeesRefused, badReplyText()},
    };
    for (const Case& c : cases) {
      int before = client.lastConnection();
      server.answer(c.reply);
      QVERIFY2(messageOf(c.refresh) == c.shown, c.what);
      QVERIFY2(client.lastConnection() == before, c.what);
      if (c.shown == listRefusedText()) {
        QVERIFY2(client.session().hasSocket(), c.what);
        continue;
      }
      QVERIFY(nextRequestOnANewConnection(client, c.what, employeeList(0, 0), [&] { employees.refreshList(); }));
    }
  }
};

HALVENOR_CLIENT_TEST_MAIN(BadRepliesTest)
#include "bad_replies_qtest.moc"
