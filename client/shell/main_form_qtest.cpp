// The main window's session against the real HalvenorServer on 127.0.0.1:
// first run with the default settings, login as the administrator and as
// an employee with few rights, the version refusal with and without the
// updater, a wrong password, a server that never answers, reconnecting
// after the server restarts and after a password change, and the poll's
// notice of new staff messages.
//
// Every test function runs in its own process (see halvenor_qt_tests), in
// a scratch folder of its own with a local database of its own name.
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <optional>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "client/program/client_test_support.h"
#include "client/shell/client_setup_form.h"
#include "client/shell/employee_login_form.h"
#include "client/shell/main_form.h"
#include "client/shell/module_screens.h"
#include "client/shell/password_form.h"
#include "client/shell/session_globals.h"
#include "client/shell/unsure_save.h"
#include "tests/support/gui_test_support.h"
#include "tests/support/reply_dropping_proxy.h"

using halvenor_test::answerNextDialog;
using halvenor_test::BlockingClient;
using halvenor_test::child;
using halvenor_test::Bytes;
using halvenor_test::DialogAction;
using halvenor_test::DialogScript;
using halvenor_test::LoginReply;
using halvenor_test::loginRequest;
using halvenor_test::pressButton;
using halvenor_test::Reader;
using halvenor_test::ServerProgram;
using halvenor_test::withButton;
using halvenor_test::Writer;

namespace {

const QString okCaption = QStringLiteral("確定");
const QString yesCaption = QStringLiteral("是 F4 (&Y)");
constexpr int32_t insertCode = 6;

// The scratch folder of one client run, its settings file pointing at
// `port` (none when port is 0), and the options of the run.
class ClientFolder {
 public:
  explicit ClientFolder(int port) {
    previous = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(dir.path()));
    if (port > 0) {
      QFile file(QStringLiteral("clientLogin.cfg"));
      if (file.open(QIODevice::WriteOnly)) file.write("127.0.0.1\n\n" + QByteArray::number(port) + "\n");
    }
    databaseName = "ClientTest" + std::to_string(getpid());
    options.databaseName = QString::fromStdString(databaseName);
    options.connectAttempts = 1;
    options.connectPause = 0;
    options.readTimeout = 30;
  }
  ~ClientFolder() {
    QDir::setCurrent(previous);
    halvenor_test::removeSharedObjects(databaseName);
  }

  QString file(const char* name) const { return QString::fromStdString(dir.file(name)); }

  halvenor_test::TempDir dir{"/tmp/halvenor_client_"};
  ClientOptions options;

 private:
  QString previous;
  std::string databaseName;
};


// Types an id and a password into the open login dialog and logs in.
DialogAction loginWith(const QString& id, const QString& password) {
  return [=](QWidget* dialog) {
    if (qobject_cast<TEmployeeLoginForm*>(dialog) == nullptr) return;
    child<QLineEdit>(dialog, "id")->setText(id);
    child<QLineEdit>(dialog, "password")->setText(password);
    child<QPushButton>(dialog, "login")->click();
  };
}

DialogAction cancelLogin() { return withButton(QStringLiteral("離開 Esc")); }

// Inserts a record over a session of employee `id`; the new record's id,
// or the refusal's status.
int32_t insertAs(int port, const std::string& id, const std::string& password, const Bytes& body) {
  BlockingClient client(port);
  Bytes reply;
  if (!client.call(halvenor_test::loginCode, loginRequest(id, password), reply)) return INT32_MIN;
  if (!client.call(insertCode, body, reply)) return INT32_MIN;
  return Reader(reply).int32();
}

int32_t insertEmployee(int port, const std::string& id, const std::string& password, int32_t permission,
                       int32_t insertBits, int32_t updateBits, int32_t deleteBits) {
  Bytes body;
  Writer(body).s("Employee").s(id).s(id + " name").s(password).s("").s("").s("");
  Writer(body).i32(permission).i32(insertBits).i32(updateBits).i32(deleteBits).i32(0).i8(0);
  return insertAs(port, "ADMIN", "TAKOR", body);
}

// A staff message sent by the employee `fromId` (record id `from`, whose
// password is "PW") to `to` (0: everybody).
int32_t insertMessage(int port, const std::string& text, const std::string& fromId, int32_t from, int32_t to) {
  Bytes body;
  Writer(body).s("EmpMsg").s(text).i32(0).i32(from).i32(to).i8(0);
  return insertAs(port, fromId, "PW", body);
}

LoginReply loginOverWire(int port, const std::string& id, const std::string& password) {
  BlockingClient client(port);
  Bytes reply;
  if (!client.call(halvenor_test::loginCode, loginRequest(id, password), reply)) return LoginReply(Bytes{});
  return LoginReply(reply);
}

QAction* action(const TMainForm& form, const char* name) { return child<QAction>(&form, name); }
QTimer* pollTimer(const TMainForm& form) { return child<QTimer>(&form, "Timer1"); }
void click(const TMainForm& form, const char* name) { child<QPushButton>(&form, name)->click(); }

// Shows the window and logs in through the dialog; true once logged in.
bool showAndLogIn(TMainForm& form, const QString& id, const QString& password) {
  auto script = DialogScript::start({loginWith(id, password)});
  form.show();
  return QTest::qWaitFor([&] { return action(form, "helpAction")->isEnabled(); }, 30000);
}

QList<QAction*> gatedActions(TMainForm& form) {
  QList<QAction*> actions;
  for (const char* name : {"patientAction", "drugAction", "illAction", "bookingAction", "checkingAction",
                           "employeeAction", "reportAction"}) {
    actions.append(action(form, name));
  }
  return actions;
}

// True when `work` opened a modal dialog (closed again at once). A timer
// queued before the work runs inside the dialog's event loop if one
// opens, and only after the work otherwise.
bool opensDialog(const std::function<void()>& work) {
  bool checked = false, opened = false;
  QTimer::singleShot(0, qApp, [&] {
    checked = true;
    if (QWidget* dialog = QApplication::activeModalWidget()) {
      opened = true;
      dialog->close();
    }
  });
  work();
  if (!QTest::qWaitFor([&] { return checked; }, 5000)) return false;
  return opened;
}

// A staff message list that counts how often the poll refreshes it.
class CountingMessageList : public MessageListWindow {
 public:
  using MessageListWindow::MessageListWindow;
  void refreshList() override { refreshed++; }
  int refreshed = 0;
};

// Starts the client on a settings file that `make` puts in place of
// clientLogin.cfg and logs in as the administrator (the port given
// through the server setup dialog); the dialog must have offered the
// defaults, and the login must leave a regular settings file.
void startsWithASpecialSettingsFile(const std::function<bool(const std::string&)>& make) {
  ServerProgram server;
  QVERIFY(server.ready());
  ClientFolder folder(0);
  const std::string cfg = folder.dir.file("clientLogin.cfg");
  QVERIFY(make(cfg));
  TMainForm form(folder.options);
  auto offered = std::make_shared<QStringList>();
  auto script = DialogScript::start({[&, offered](QWidget* dialog) {
    auto* login = qobject_cast<TEmployeeLoginForm*>(dialog);
    QVERIFY(login != nullptr);
    *offered << login->ip() << QString::number(login->port());
    answerNextDialog([&](QWidget* setupDialog) {
      child<QLineEdit>(setupDialog, "port")->setText(QString::number(server.port()));
      child<QPushButton>(setupDialog, "YesButton")->click();
    });
    child<QPushButton>(login, "serverButton")->click();
    child<QLineEdit>(login, "id")->setText(QStringLiteral("ADMIN"));
    child<QLineEdit>(login, "password")->setText(QStringLiteral("TAKOR"));
    child<QPushButton>(login, "login")->click();
  }});
  form.show();
  QTRY_VERIFY_WITH_TIMEOUT(action(form, "helpAction")->isEnabled(), 30000);
  QCOMPARE(*offered, (QStringList{"127.0.0.1", "8001"}));
  QVERIFY(QFileInfo(QString::fromStdString(cfg)).isFile());
  QVERIFY(!QFileInfo(QString::fromStdString(cfg)).isSymLink());
  QFile settings(QString::fromStdString(cfg));
  QVERIFY(settings.open(QIODevice::ReadOnly));
  QCOMPARE(settings.readAll(), "127.0.0.1\n\n" + QByteArray::number(server.port()) + "\n");
  auto leave = DialogScript::start({withButton(yesCaption)});
  click(form, "closeButton");
  QVERIFY(!form.isVisible());
}

// The main window logged in as the administrator, on a server that also
// has a clerk to send messages. Messages count as new when stamped after
// the administrator's message date, which the server's first start set:
// the clerk is added once the clock's second has turned.
struct AdminWithClerk {
  ServerProgram server;
  int32_t clerk = 0, admin = 0;
  std::optional<ClientFolder> folder;
  std::optional<TMainForm> form;

  bool start() {
    if (!server.ready()) return false;
    time_t ready = time(nullptr);
    if (!QTest::qWaitFor([ready] { return time(nullptr) > ready; }, 5000)) return false;
    clerk = insertEmployee(server.port(), "CLERK", "PW", 1, 0, 0, 0);
    if (clerk <= 0) return false;
    folder.emplace(server.port());
    form.emplace(folder->options);
    if (!showAndLogIn(*form, "ADMIN", "TAKOR")) return false;
    admin = currentEmployee.oid;
    return true;
  }
};

}  // namespace

class MainFormTest : public QObject {
  Q_OBJECT

 private slots:

  // A message that arrives while an editor is open is not put over the
  // typing: the poll keeps it, and the notice comes once the editor has
  // closed (the module screen under it stays open).
  void newMessageNoticeWaitsForTheEditorToClose() {
    AdminWithClerk office;
    QVERIFY(office.start());
    TMainForm& form = *office.form;

    QStringList happened;
    QPointer<QWidget> screen, editor;
    auto script = DialogScript::start({
        [&](QWidget* list) {  // the patient list: its insert opens the editor
          screen = list;
          child<QAction>(list, "insertAction")->trigger();
        },
        [&](QWidget* patient) {  // the editor, while the other workstation writes
          editor = patient;
          halvenor_test::typeInto(child<QLineEdit>(patient, "engName"), QStringLiteral("CHAN"));
          QVERIFY(insertMessage(office.server.port(), "please call back", "CLERK", office.clerk, office.admin) > 0);
          form.pollNow();
          happened << QStringLiteral("polled");
          halvenor_test::pressKey(patient, Qt::Key_Escape);
        },
        [&](QWidget* notice) {
          happened << (editor != nullptr && editor->isVisible() ? QStringLiteral("notice over the editor")
                                                                 : QStringLiteral("notice"));
          happened << halvenor_test::dialogText(notice);
          pressButton(notice, okCaption);
          if (screen != nullptr) QTimer::singleShot(0, screen.data(), [&] { screen->close(); });
        }});
    action(form, "patientAction")->trigger();
    QVERIFY(script->done());
    QCOMPARE(happened, (QStringList{QStringLiteral("polled"), QStringLiteral("notice"), QStringLiteral("你有 1 個新信息.")}));
    QVERIFY(!form.notifiesNewMessages());
  }
  // The password change is a dialog of the main window itself, where the
  // employee is typing too: a message found meanwhile waits until it has
  // closed.
  void newMessageNoticeWaitsForThePasswordChangeToClose() {
    AdminWithClerk office;
    QVERIFY(office.start());
    TMainForm& form = *office.form;

    QStringList happened;
    QPointer<QWidget> passwordDialog;
    auto script = DialogScript::start({
        [&](QWidget* dialog) {  // the password change, while the other workstation writes
          passwordDialog = dialog;
          QVERIFY(qobject_cast<TPasswordForm*>(dialog) != nullptr);
          QVERIFY(insertMessage(office.server.port(), "please call back", "CLERK", office.clerk, office.admin) > 0);
          form.pollNow();
          happened << QStringLiteral("polled");
          halvenor_test::pressKey(dialog, Qt::Key_Escape);
        },
        [&](QWidget* notice) {
          happened << (passwordDialog != nullptr && passwordDialog->isVisible()
                           ? QStringLiteral("notice over the password change")
                           : QStringLiteral("notice"));
          happened << halvenor_test::dialogText(notice);
          pressButton(notice, okCaption);
        }});
    click(form, "XiButton2");
    QTRY_VERIFY_WITH_TIMEOUT(script->done(), 30000);
    QCOMPARE(happened, (QStringList{QStringLiteral("polled"), QStringLiteral("notice"), QStringLiteral("你有 1 個新信息.")}));
    QVERIFY(!form.notifiesNewMessages());
  }
  void firstRunLogsInAsAdministratorWithTheDefaults() {
    ServerProgram server;
    QVERIFY(server.ready());
    ClientFolder folder(0);
    TMainForm form(folder.options);
    // The dialog offers ADMIN / TAKOR on 127.0.0.1:8001; only the port is
    // changed, through the server setup dialog.
    auto offered = std::make_shared<QStringList>();
    auto script = DialogScript::start({[&, offered](QWidget* dialog) {
      auto* login = qobject_cast<TEmployeeLoginForm*>(dialog);
      QVERIFY(login != nullptr);
      *offered << child<QLineEdit>(login, "id")->text() << child<QLineEdit>(login, "password")->text()
               << login->ip() << QString::number(login->port());
      answerNextDialog([&](QWidget* setupDialog) {
        QVERIFY(qobject_cast<TClientSetupForm*>(setupDialog) != nullptr);
        child<QLineEdit>(setupDialog, "port")->setText(QString::number(server.port()));
        child<QPushButton>(setupDialog, "YesButton")->click();
      });
      child<QPushButton>(login, "serverButton")->click();
      child<QPushButton>(login, "login")->click();
    }});
    form.show();
    QTRY_VERIFY_WITH_TIMEOUT(action(form, "helpAction")->isEnabled(), 30000);
    QCOMPARE(*offered, (QStringList{"ADMIN", "TAKOR", "127.0.0.1", "8001"}));
    QFile settings(folder.file("clientLogin.cfg"));
    QVERIFY(settings.open(QIODevice::ReadOnly));
    QCOMPARE(settings.readAll(), "127.0.0.1\n\n" + QByteArray::number(server.port()) + "\n");
    QCOMPARE(serverAddress, QStringLiteral("127.0.0.1:") + QString::number(server.port()));
    // The local database was made in the working directory.
    QVERIFY(QFile::exists(folder.options.databaseName + QStringLiteral(".quor")));
  }

  // A settings file that is no file (a link to /dev/zero, a pipe nobody
  // writes) used to stop the start, the client reading it for ever: now
  // the client starts with the defaults, logs in, and the login leaves a
  // settings file of its own in its place (the link replaced, not written
  // through).
  void startsWithTheSettingsFileALinkToDevZero() {
    startsWithASpecialSettingsFile([](const std::string& cfg) { return symlink("/dev/zero", cfg.c_str()) == 0; });
    struct stat zero;
    QCOMPARE(stat("/dev/zero", &zero), 0);
    QVERIFY(S_ISCHR(zero.st_mode));
  }
  void startsWithTheSettingsFileANamedPipe() {
    startsWithASpecialSettingsFile([](const std::string& cfg) { return mkfifo(cfg.c_str(), 0600) == 0; });
  }

  void administratorGetsEveryAction() {
    ServerProgram server;
    QVERIFY(server.ready());
    LoginReply expected = loginOverWire(server.port(), "ADMIN", "TAKOR");
    QVERIFY(expected.status > 0);
    ClientFolder folder(server.port());
    TMainForm form(folder.options);
    QVERIFY(showAndLogIn(form, "ADMIN", "TAKOR"));
    for (QAction* action : gatedActions(form)) QVERIFY2(action->isEnabled(), qPrintable(action->text()));
    QVERIFY(!action(form, "exitAction")->isEnabled());
    QCOMPARE(currentEmployee.oid, expected.status);
    QCOMPARE(currentEmployee.permission, 0x1FFFF);
    QCOMPARE(employeeName, QString::fromStdString(expected.employeeName));
    QCOMPARE(clinicName, QString::fromStdString(expected.clinicName));
    QCOMPARE(child<QLabel>(&form, "regName")->text(), clinicName);
    QCOMPARE(form.loggedInId(), QStringLiteral("ADMIN"));
    QVERIFY(pollTimer(form)->isActive());
    QCOMPARE(pollTimer(form)->interval(), TMainForm::pollInterval);
    // The employee's texts outlive later replies on the connection.
    QVERIFY(!opensDialog([&] { form.pollNow(); }));
    QCOMPARE(QByteArray(currentEmployee.id), QByteArray("ADMIN"));
    QCOMPARE(QString::fromLatin1(currentEmployee.name), employeeName);

    // The modules open the program's screens.
    auto drugList = answerNextDialog(halvenor_test::byClosing());
    action(form, "drugAction")->trigger();
    QVERIFY(drugList->answered);
    QCOMPARE(drugList->title, QStringLiteral("藥物資料列表"));

    // Leaving asks first, then logs out.
    auto script = DialogScript::start({withButton(yesCaption)});
    click(form, "closeButton");
    QCOMPARE(script->texts, QStringList{QStringLiteral("離開系統?")});
    QVERIFY(!form.isVisible());
    QVERIFY(!form.session().hasSocket());
  }

  void employeeWithPatientAndReportBitsGetsOnlyThose() {
    ServerProgram server;
    QVERIFY(server.ready());
    QVERIFY(insertEmployee(server.port(), "NURSE", "PW", 0x41, 0x41, 0x40, 0x01) > 0);
    ClientFolder folder(server.port());
    std::vector<ScreenContext> opened;
    auto record = [&opened](const ScreenContext& context) { opened.push_back(context); };
    setScreenOpener(ClientModule::patient, record);
    setScreenOpener(ClientModule::report, record);
    TMainForm form(folder.options);
    QVERIFY(showAndLogIn(form, "NURSE", "PW"));
    QList<QAction*> allowed = {action(form, "patientAction"), action(form, "reportAction")};
    for (QAction* action : gatedActions(form)) {
      QVERIFY2(action->isEnabled() == allowed.contains(action), qPrintable(action->text()));
    }
    QCOMPARE(employeeName, QStringLiteral("NURSE name"));

    // The screens get the connection and the rights of their module: the
    // patient list may insert and delete but not update; the reports
    // screen has no such actions.
    action(form, "patientAction")->trigger();
    action(form, "reportAction")->trigger();
    action(form, "drugAction")->trigger();  // disabled: nothing opens
    QCOMPARE(opened.size(), size_t(2));
    QCOMPARE(opened[0].connection, &form.session());
    QCOMPARE(opened[0].owner, &form);
    QVERIFY(opened[0].mayInsert);
    QVERIFY(!opened[0].mayUpdate);
    QVERIFY(opened[0].mayDelete);
    QVERIFY(!opened[1].mayInsert && !opened[1].mayUpdate && !opened[1].mayDelete);
  }

  void versionRefusalShowsTheMessageAndEnds() {
    ServerProgram server;
    QVERIFY(server.ready());
    ClientFolder folder(server.port());
    folder.options.protocolVersion = 12;
    TMainForm form(folder.options);
    auto script = DialogScript::start({loginWith("ADMIN", "TAKOR"), withButton(okCaption)});
    form.show();
    QTRY_COMPARE_WITH_TIMEOUT(script->texts.size(), 2, 30000);
    QCOMPARE(script->texts[1], QStringLiteral("版本錯誤, 請更新版本."));
    QTRY_VERIFY(!form.isVisible());
    QVERIFY(!form.session().hasSocket());
  }

  void versionRefusalStartsTheUpdater() {
    ServerProgram server;
    QVERIFY(server.ready());
    ClientFolder folder(server.port());
    folder.options.protocolVersion = 12;
    {
      QFile updater(folder.file("QuorUpdate"));
      QVERIFY(updater.open(QIODevice::WriteOnly));
      updater.write("#!/bin/sh\necho updated > updater-ran\n");
    }
    QCOMPARE(chmod(folder.dir.file("QuorUpdate").c_str(), 0755), 0);
    TMainForm form(folder.options);
    auto script = DialogScript::start({loginWith("ADMIN", "TAKOR")});
    form.show();
    QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible() && script->texts.size() == 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folder.file("updater-ran")), 30000);
  }

  // The server serves one session at once (maxClient 1) and another
  // workstation is logged in: the login is told, within the server's short
  // grace and not after the read time-out, that the server is at its
  // limit and how to raise it; the dialog comes back.
  void loginAtTheServersLimitOfSessionsSaysSo() {
    ServerProgram server(std::vector<std::string>{"--max-client", "1"});
    QVERIFY(server.ready());
    const QString limitText = QStringLiteral(
        "伺服器已達同時連線客戶端數量的上限 (1 個), 請稍後再試. 要讓更多客戶端同時連線, 請在伺服器的 "
        "[伺服器設定] 提高 \"同時連線客戶端數量\" (或以 --max-client 啟動伺服器).");
    ClientFolder folder(server.port());
    // Far above the server's grace: a login left waiting would show.
    folder.options.readTimeout = 600;
    BlockingClient other(server.port());
    Bytes reply;
    QVERIFY(other.call(halvenor_test::loginCode, loginRequest("ADMIN", "TAKOR"), reply));
    QVERIFY(LoginReply(reply).status > 0);

    TMainForm form(folder.options);
    auto script = DialogScript::start({loginWith("ADMIN", "TAKOR"), withButton(okCaption), cancelLogin()});
    form.show();
    QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), 60000);
    QCOMPARE(script->texts.size(), 3);
    QCOMPARE(script->texts[1], limitText);
    QVERIFY(!form.session().hasSocket());
    for (QAction* action : gatedActions(form)) QVERIFY(!action->isEnabled());
  }

  void wrongPasswordAsksAgain() {
    ServerProgram server;
    QVERIFY(server.ready());
    ClientFolder folder(server.port());
    TMainForm form(folder.options);
    auto script = DialogScript::start(
        {loginWith("ADMIN", "WRONG"), withButton(okCaption), loginWith("ADMIN", "ALSO WRONG"),
         withButton(okCaption), cancelLogin()});
    form.show();
    QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), 30000);
    QCOMPARE(script->texts.size(), 5);
    QCOMPARE(script->texts[1], QStringLiteral("密碼錯誤"));
    QCOMPARE(script->texts[3], QStringLiteral("密碼錯誤"));
    for (QAction* action : gatedActions(form)) QVERIFY(!action->isEnabled());
    QVERIFY(!form.session().hasSocket());
  }

  void loginReplyThatNeverComesIsNoConnection() {
    // A port that takes connections but never answers them.
    int port = halvenor_test::freePort();
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    QCOMPARE(listen(listener, 5), 0);

    ClientFolder folder(port);
    folder.options.readTimeout = 1;
    TMainForm form(folder.options);
    auto script = DialogScript::start({loginWith("ADMIN", "TAKOR"), withButton(okCaption), cancelLogin()});
    form.show();
    QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), 30000);
    QCOMPARE(script->texts.size(), 3);
    QCOMPARE(script->texts[1], QStringLiteral("無法連線"));
    close(listener);
  }

  // A server that refuses: between the rounds the connecting window shows
  // "連線中…" with the round, and "取消" (pressed from the event loop) ends
  // the wait as if every round had been refused: "無法連線", then the login
  // dialog again. The rounds are an hour apart, so only the cancel ends the
  // wait.
  void connectingWindowShowsTheRoundAndCancelEndsTheWait() {
    const int port = halvenor_test::freePort();  // nothing listens there
    ClientFolder folder(port);
    folder.options.connectAttempts = 5;
    folder.options.connectPause = 3600;
    TMainForm form(folder.options);
    QString shownText, title;
    int maximum = -1, value = -1;
    halvenor_test::ProgressWatch watch([&](QProgressDialog* progress) {
      shownText = progress->labelText();
      title = progress->windowTitle();
      maximum = progress->maximum();
      value = progress->value();
      halvenor_test::cancelFromTheEventLoop(progress);
    });
    auto script = DialogScript::start({loginWith("ADMIN", "TAKOR"), withButton(okCaption), cancelLogin()});
    form.show();
    QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), 30000);
    QCOMPARE(script->texts.size(), 3);
    QCOMPARE(script->texts[1], QStringLiteral("無法連線"));
    QCOMPARE(watch.seen.size(), 1);
    QCOMPARE(shownText, QStringLiteral("連線中… 127.0.0.1:%1\n第 1 / 5 次未能連線, 3600 秒後再試.").arg(port));
    QCOMPARE(title, form.windowTitle());
    QCOMPARE(maximum, 5);
    QCOMPARE(value, 1);
    QVERIFY(!form.session().hasSocket());
  }

  // The reconnect button connects the same way: cancelled, it fails as a
  // refused connection does, and the poll stays off.
  void reconnectingWindowCancelEndsTheWait() {
    ServerProgram server;
    QVERIFY(server.ready());
    ClientFolder folder(server.port());
    folder.options.connectAttempts = 5;
    folder.options.connectPause = 3600;
    TMainForm form(folder.options);
    QVERIFY(showAndLogIn(form, "ADMIN", "TAKOR"));
    server.stop();
    int rounds = -1;
    halvenor_test::ProgressWatch watch([&](QProgressDialog* progress) {
      rounds = progress->maximum();
      halvenor_test::cancelFromTheEventLoop(progress);
    });
    auto script = DialogScript::start({withButton(okCaption)});
    click(form, "reconnectButton");
    QCOMPARE(script->texts, QStringList{QStringLiteral("無法連線")});
    QCOMPARE(watch.seen.size(), 1);
    QCOMPARE(rounds, 5);
    QVERIFY(!pollTimer(form)->isActive());
    QVERIFY(!form.session().hasSocket());
  }

  void reconnectsAfterTheServerRestarts() {
    ServerProgram server;
    QVERIFY(server.ready());
    ClientFolder folder(server.port());
    TMainForm form(folder.options);
    QVERIFY(showAndLogIn(form, "ADMIN", "TAKOR"));
    QVERIFY(server.restart());

    // The first poll over the dead connection may still go out (its reply
    // then fails quietly); the next one cannot be sent.
    auto script = DialogScript::start({withButton(yesCaption), withButton(okCaption)});
    for (int tick = 0; tick < 5 && script->texts.isEmpty(); tick++) form.pollNow();
    QCOMPARE(script->texts,
             (QStringList{QStringLiteral("斷線了, 是否重新連線?"), QStringLiteral("已成功連線")}));
    QVERIFY(pollTimer(form)->isActive());
    QVERIFY(form.session().hasSocket());
    // The new session answers the poll (no new messages: no notice).
    QVERIFY(!opensDialog([&] { form.pollNow(); }));
    QVERIFY(form.session().hasSocket());
  }

  void declinedReconnectLeavesThePollOff() {
    ServerProgram server;
    QVERIFY(server.ready());
    ClientFolder folder(server.port());
    TMainForm form(folder.options);
    QVERIFY(showAndLogIn(form, "ADMIN", "TAKOR"));
    server.stop();
    auto script = DialogScript::start({withButton(QStringLiteral("否 Esc (&N)"))});
    for (int tick = 0; tick < 5 && script->texts.isEmpty(); tick++) form.pollNow();
    QCOMPARE(script->texts, QStringList{QStringLiteral("斷線了, 是否重新連線?")});
    QVERIFY(!pollTimer(form)->isActive());
    QVERIFY(!form.session().hasSocket());
    // The actions stay; the reconnect button fails while the server is down.
    QVERIFY(action(form, "patientAction")->isEnabled());
    script = DialogScript::start({withButton(okCaption)});
    click(form, "reconnectButton");
    QCOMPARE(script->texts, QStringList{QStringLiteral("無法連線")});
    QVERIFY(!pollTimer(form)->isActive());
  }

  void passwordChangeThenReconnect() {
    ServerProgram server;
    QVERIFY(server.ready());
    ClientFolder folder(server.port());
    TMainForm form(folder.options);
    QVERIFY(showAndLogIn(form, "ADMIN", "TAKOR"));

    auto typeNewPassword = [](QWidget* dialog) {
      if (qobject_cast<TPasswordForm*>(dialog) == nullptr) return;
      // The current password is asked for.
      QVERIFY(child<QLineEdit>(dialog, "oldPassword")->isVisible());
      child<QLineEdit>(dialog, "oldPassword")->setText(QStringLiteral("TAKOR"));
      child<QLineEdit>(dialog, "newPassword")->setText(QStringLiteral("NEWPW"));
      child<QLineEdit>(dialog, "verifyPassword")->setText(QStringLiteral("NEWPW"));
      child<QPushButton>(dialog, "okButton")->click();
    };
    auto script = DialogScript::start({typeNewPassword, withButton(okCaption)});
    click(form, "XiButton2");
    QCOMPARE(script->texts.size(), 2);
    QCOMPARE(script->texts[1], QStringLiteral("密碼已成功更改."));
    QCOMPARE(loginOverWire(server.port(), "ADMIN", "TAKOR").status, -2);
    QVERIFY(loginOverWire(server.port(), "ADMIN", "NEWPW").status > 0);

    // Reconnecting logs in with the password the server now has.
    script = DialogScript::start({withButton(okCaption)});
    click(form, "reconnectButton");
    QCOMPARE(script->texts, QStringList{QStringLiteral("已成功連線")});
    QVERIFY(pollTimer(form)->isActive());

    // A blank new password is ignored without a word.
    auto blank = [](QWidget* dialog) {
      if (qobject_cast<TPasswordForm*>(dialog) == nullptr) return;
      child<QLineEdit>(dialog, "oldPassword")->setText(QStringLiteral("NEWPW"));
      child<QLineEdit>(dialog, "newPassword")->setText(QStringLiteral("  "));
      child<QLineEdit>(dialog, "verifyPassword")->setText(QStringLiteral("  "));
      child<QPushButton>(dialog, "okButton")->click();
    };
    script = DialogScript::start({blank});
    click(form, "XiButton2");
    QCOMPARE(script->texts.size(), 1);
    QVERIFY(loginOverWire(server.port(), "ADMIN", "NEWPW").status > 0);
  }

  // A new staff message whose reply is lost on the way back (the server
  // stored it): the dialog says the outcome is unknown and stays open; the
  // poll then finds the connection gone and offers to reconnect; after the
  // reconnect the next save finds the message on the server, and the
  // server holds it once.
  void lostReplyThenReconnectStoresTheMessageOnce() {
    ServerProgram server;
    QVERIFY(server.ready());
    halvenor_test::ReplyDroppingProxy proxy(server.port());
    QVERIFY(proxy.ready());
    ClientFolder folder(proxy.port());
    TMainForm form(folder.options);
    QVERIFY(showAndLogIn(form, "ADMIN", "TAKOR"));
    pollTimer(form)->stop();  // the test polls when the user would be asked
    const QString text = QStringLiteral("病人陳先生改到星期五覆診");
    auto script = DialogScript::start({
        [&](QWidget* list) { child<QAction>(list, "insertAction")->trigger(); },
        [&](QWidget* editor) {
          halvenor_test::typeInto(child<QPlainTextEdit>(editor, "message"), text);
          proxy.dropReplyTo(insertCode);
          halvenor_test::pressKey(editor, Qt::Key_F2);
        },
        withButton(okCaption),
        [&](QWidget* editor) {
          form.pollNow();  // asks, reconnects and says so, all over the editor
          halvenor_test::pressKey(editor, Qt::Key_F2);
        },
        withButton(yesCaption),   // "斷線了, 是否重新連線?"
        withButton(okCaption),    // "已成功連線"
        [&](QWidget* stored) {   // "斷線前資料已儲存."
          pressButton(stored, okCaption);
          QTimer::singleShot(0, qApp, [] {
            if (QWidget* list = QApplication::activeModalWidget()) list->close();
          });
        }});
    click(form, "empMsgButton");
    QVERIFY(script->done());
    QCOMPARE(proxy.dropped(), 1);
    QCOMPARE(script->texts.value(2), unsureSaveText());
    QCOMPARE(script->texts.value(4), QStringLiteral("斷線了, 是否重新連線?"));
    QCOMPARE(script->texts.value(5), QStringLiteral("已成功連線"));
    QCOMPARE(script->texts.value(6), storedBeforeTheBreakText());
    // Once on the server.
    BlockingClient look(server.port());
    Bytes reply;
    QVERIFY(look.call(halvenor_test::loginCode, loginRequest("ADMIN", "TAKOR"), reply));
    const int32_t admin = Reader(reply).int32();
    Bytes list;
    const int32_t now = int32_t(time(nullptr));
    Writer(list).s("EmpMsg").i32(-admin).i32(now - 3600).i32(now + 3600).s("").i32(0);
    QVERIFY(look.call(9, list, reply));
    QCOMPARE(Reader(reply).int32(), 1);
  }

  void pollNoticeWithThreeNewMessages() {
    AdminWithClerk office;
    QVERIFY(office.start());
    TMainForm& form = *office.form;
    QVERIFY(insertMessage(office.server.port(), "first", "CLERK", office.clerk, office.admin) > 0);
    QVERIFY(insertMessage(office.server.port(), "second", "CLERK", office.clerk, office.admin) > 0);
    QVERIFY(insertMessage(office.server.port(), "to everybody", "CLERK", office.clerk, 0) > 0);

    QColor usual = form.palette().color(QPalette::Window);
    auto script = DialogScript::start({withButton(okCaption)});
    form.pollNow();
    QCOMPARE(script->texts, QStringList{QStringLiteral("你有 3 個新信息.")});
    QCOMPARE(form.palette().color(QPalette::Window), TMainForm::skyBlue());
    QVERIFY(!form.notifiesNewMessages());

    // Alerted once: the next poll stays silent.
    QVERIFY(!opensDialog([&] { form.pollNow(); }));

    // While the staff message list is open the poll runs every 5 s and
    // refreshes the list instead; closing it restores the colour and
    // re-arms the notice.
    CountingMessageList* shown = nullptr;
    setMessageListOpener([&shown](QWidget* owner, ServerSession*) {
      auto list = std::make_unique<CountingMessageList>(owner);
      shown = list.get();
      return list;
    });
    int intervalWhileOpen = 0;
    int refreshedWhileOpen = 0;
    answerNextDialog([&](QWidget* list) {
      intervalWhileOpen = pollTimer(form)->interval();
      form.pollNow();
      refreshedWhileOpen = shown->refreshed;
      list->close();
    });
    click(form, "empMsgButton");
    QCOMPARE(intervalWhileOpen, TMainForm::pollIntervalWithMessageList);
    QCOMPARE(refreshedWhileOpen, 1);
    QCOMPARE(pollTimer(form)->interval(), TMainForm::pollInterval);
    QVERIFY(!form.messageListOpen());
    QCOMPARE(form.palette().color(QPalette::Window), usual);
    QVERIFY(form.notifiesNewMessages());
  }
};

HALVENOR_CLIENT_TEST_MAIN(MainFormTest)
#include "main_form_qtest.moc"
