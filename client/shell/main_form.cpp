// The client's main window and session.
#include "client/shell/main_form.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include "client/shell/connecting_form.h"
#include "client/shell/employee_login_form.h"
#include "client/shell/help_pages.h"
#include "client/shell/local_database.h"
#include "client/shell/password_form.h"
#include "client/shell/reply_failure.h"
#include "client/shell/server_requests.h"
#include "client/shell/session_globals.h"
#include "common/dialogs/cp950_codec.h"
#include "common/dialogs/form_actions.h"
#include "common/dialogs/message_dialogs.h"
#include "common/dialogs/object_names.h"
#include "service/permission_bits.h"
#include "service/protocol.h"

namespace {

// The gradient buttons of the window.
const char* const buttonStyle =
    "QPushButton { font-size: 17px; border: 1px solid #7b8fb0; border-radius: 7px;"
    "  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #c8d6ec); }"
    "QPushButton:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
    "  stop:0 #ffffff, stop:1 #dde8f8); }"
    "QPushButton:pressed { background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
    "  stop:0 #b4c6e4, stop:1 #eef3fb); }"
    "QPushButton:disabled { color: #9a9a9a; border-color: #c4c4c4;"
    "  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f6f6f6, stop:1 #dedede); }";

QPushButton* placeButton(QPushButton* button, int left, int top, int width, int height) {
  button->setGeometry(left, top, width, height);
  button->setFocusPolicy(Qt::TabFocus);
  return button;
}

}  // namespace

QColor TMainForm::skyBlue() { return QColor(0xA6, 0xCA, 0xF0); }

TMainForm::TMainForm(ClientOptions options, QWidget* owner)
    : QMainWindow(owner), options(std::move(options)) {
  captureStartDirectory();
  setObjectName(QStringLiteral("TMainForm"));
  setWindowTitle(QStringLiteral("Halvenor V.") + QString::number(protocolVersion));
  setFixedClientSize(this, 800, 600);
  connection.setReadTimeout(this->options.readTimeout);

  auto* client = new QWidget(this);
  client->setStyleSheet(QString::fromLatin1(buttonStyle));
  setCentralWidget(client);

  regName = new QLabel(client);
  regName->setGeometry(0, 24, 800, 64);
  regName->setAlignment(Qt::AlignCenter);
  QFont big = regName->font();
  big.setPointSize(26);
  big.setBold(true);
  regName->setFont(big);
  regName->setStyleSheet(QStringLiteral("color: #0000ff;"));

  StatusBar1 = new QStatusBar(this);
  StatusBar1->addWidget(new QLabel(QStringLiteral("登入員工:"), StatusBar1));
  setStatusBar(StatusBar1);

  Timer1 = new QTimer(this);
  Timer1->setInterval(pollInterval);
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });

  auto action = [this](const char* caption, Qt::Key key, void (TMainForm::*handler)()) {
    QAction* made = addFormAction(this, QString::fromUtf8(caption), {key}, [this, handler] { (this->*handler)(); });
    ActionList1.append(made);
    return made;
  };
  patientAction = action("病人管理 F2", Qt::Key_F2, &TMainForm::patientActionExecute);
  drugAction = action("藥物管理 F3", Qt::Key_F3, &TMainForm::drugActionExecute);
  illAction = action("病患管理 F4", Qt::Key_F4, &TMainForm::illActionExecute);
  bookingAction = action("預約 F5", Qt::Key_F5, &TMainForm::bookingActionExecute);
  checkingAction = action("病歷 F6", Qt::Key_F6, &TMainForm::checkingActionExecute);
  employeeAction = action("員工管理 F7", Qt::Key_F7, &TMainForm::employeeActionExecute);
  reportAction = action("報表 F8", Qt::Key_F8, &TMainForm::reportActionExecute);
  // Named for its caption only: F12 closes through closeButton's key
  // below, so it works whether or not the actions are enabled.
  exitAction = new QAction(QStringLiteral("離開 F12"), this);
  ActionList1.append(exitAction);
  helpAction = action("說明 F1", Qt::Key_F1, &TMainForm::helpActionExecute);

  const int moduleWidth = 240, moduleHeight = 58;
  QAction* leftColumn[] = {patientAction, drugAction, illAction, bookingAction};
  QAction* rightColumn[] = {checkingAction, employeeAction, reportAction};
  for (int row = 0; row < 4; row++) {
    placeButton(actionButton(leftColumn[row], client), 140, 112 + row * 74, moduleWidth, moduleHeight);
  }
  for (int row = 0; row < 3; row++) {
    placeButton(actionButton(rightColumn[row], client), 420, 112 + row * 74, moduleWidth, moduleHeight);
  }
  empMsgButton = placeButton(new QPushButton(QStringLiteral("員工信息"), client), 420, 112 + 3 * 74,
                             moduleWidth, moduleHeight);
  connect(empMsgButton, &QPushButton::clicked, this, [this] { empMsgButtonClick(); });

  const int bottom = 456, smallWidth = 140, smallHeight = 44;
  helpButton = placeButton(actionButton(helpAction, client), 90, bottom, smallWidth, smallHeight);
  XiButton2 = placeButton(new QPushButton(QStringLiteral("更改密碼"), client), 250, bottom, smallWidth,
                          smallHeight);
  connect(XiButton2, &QPushButton::clicked, this, [this] { passwordActionExecute(); });
  reconnectButton = placeButton(new QPushButton(QStringLiteral("重新連線"), client), 410, bottom,
                                smallWidth, smallHeight);
  connect(reconnectButton, &QPushButton::clicked, this, [this] { reconnectButtonClick(); });
  closeButton = placeButton(new QPushButton(QStringLiteral("離開 F12"), client), 570, bottom, smallWidth,
                            smallHeight);
  connect(closeButton, &QPushButton::clicked, this, [this] { closeActionExecute(); });
  addFormAction(this, QString(), {Qt::Key_F12}, [this] { closeActionExecute(); });
  nameObjects({{regName, "regName"},
               {StatusBar1, "StatusBar1"},
               {Timer1, "Timer1"},
               {patientAction, "patientAction"},
               {drugAction, "drugAction"},
               {illAction, "illAction"},
               {bookingAction, "bookingAction"},
               {checkingAction, "checkingAction"},
               {employeeAction, "employeeAction"},
               {reportAction, "reportAction"},
               {exitAction, "exitAction"},
               {helpAction, "helpAction"},
               {helpButton, "helpButton"},
               {empMsgButton, "empMsgButton"},
               {XiButton2, "XiButton2"},
               {reconnectButton, "reconnectButton"},
               {closeButton, "closeButton"}});

  setActionsEnabled(false);
}

TMainForm::~TMainForm() = default;

void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (started || !options.startSession) return;
  started = true;
  centreOnScreen(this);
  // After the window is on the screen, from the event loop: the start-up
  // opens modal dialogs over it.
  QTimer::singleShot(0, this, [this] { FormShow(); });
}

void TMainForm::FormShow() {
  switch (openLocalDatabase(options.databaseName.toLatin1().constData())) {
    case LocalDatabaseOpen::openFailed:
      messageBox(QStringLiteral("資料庫開啟錯誤."), this);
      close();
      return;
    case LocalDatabaseOpen::alreadyOpen:
      messageBox(QStringLiteral("資料庫不能同時開啟."), this);
      close();
      return;
    case LocalDatabaseOpen::opened:
      break;
  }
  localDatabaseOpen = true;
  setActionsEnabled(false);

  TEmployeeLoginForm login(this);
  login.setWindowTitle(windowTitle());
  connection.dropSocket();
  bool autoLogin = !options.autoLoginId.isEmpty();
  for (;;) {
    if (autoLogin) {
      // Once, as if typed; a failure brings the dialog back.
      autoLogin = false;
      if (!login.logInAs(options.autoLoginId, options.autoLoginPassword)) continue;
    } else if (login.exec() != mrOk) {
      close();
      return;
    }
    bool ended = false;
    if (loginAttempt(login, ended)) return;
    if (ended) return;
  }
}

TMainForm::LoginOutcome TMainForm::sendLogin(LoginReplyContent& content) {
  LoginRequest request{options.protocolVersion, diskSerial, requestText(loginId), requestText(loginPassword)};
  if (!::sendLogin(connection, request)) return LoginOutcome::notSent;
  ServerReply reply = connection.receive();
  // A reply that never came is a connection failure, not a refusal.
  if (!reply.wasReceived()) return LoginOutcome::noReply;
  if (ReplyProblem problem = readLoginReply(reply, content)) {
    // Not a login reply: nobody is logged in on that connection.
    logBadReply("the login", problem);
    return LoginOutcome::badReply;
  }
  switch (content.answer) {
    case LoginAnswer::versionRefused: return LoginOutcome::versionRefused;
    case LoginAnswer::refused: return LoginOutcome::refused;
    case LoginAnswer::accepted: break;
  }
  return LoginOutcome::accepted;
}

bool TMainForm::loginAttempt(TEmployeeLoginForm& login, bool& ended) {
  serverAddress = login.ip() + QLatin1Char(':') + QString::number(login.port());
  if (!connectToServer()) {
    messageBox(QStringLiteral("無法連線"), this);
    return false;
  }
  loginId = login.idText();
  loginPassword = login.passwordText();
  diskSerial = login.diskSerial();

  LoginReplyContent answer;
  switch (sendLogin(answer)) {
    case LoginOutcome::notSent:
    case LoginOutcome::noReply:
    case LoginOutcome::badReply:
      connection.dropSocket();
      messageBox(QStringLiteral("無法連線"), this);
      return false;
    case LoginOutcome::versionRefused:
      connection.dropSocket();
      refuseVersion();
      ended = true;
      return false;
    case LoginOutcome::refused:
      connection.dropSocket();
      // The server says why when it did not even check the password.
      messageBox(answer.refusalReason.isEmpty() ? QStringLiteral("密碼錯誤") : answer.refusalReason, this);
      return false;
    case LoginOutcome::accepted:
      break;
  }
  int32_t oid = answer.employeeOid;

  ServerReply fetched = fetchRecord(connection, QStringLiteral("Employee"), oid);
  int32_t status = fetched.readInt32();
  ReplyProblem problem;
  if (fetched.isMalformed()) problem.reason = "the reply holds no status";
  if (!problem && status != statusOk) {
    connection.dropSocket();
    messageBox(QStringLiteral("無法登入."), this);
    return false;
  }
  if (!problem) problem = setCurrentEmployee(std::move(fetched), oid);
  if (problem) {
    // Without the whole record there are no permission bits to go by.
    logBadReply("the fetch of the logged-in employee", problem);
    connection.dropSocket();
    messageBox(QStringLiteral("無法連線"), this);
    return false;
  }
  clinicName = answer.clinicName;
  enterSession();
  return true;
}

void TMainForm::enterSession() {
  // A connection that goes out of step is replaced before the next
  // request, without asking: the request that found it so goes on the new
  // one.
  connection.setReconnect([this] { return reconnectSession(false); });
  QAction* gated[] = {patientAction, drugAction, illAction, bookingAction,
                      checkingAction, employeeAction, reportAction};
  static_assert(pbPatient == 0 && pbReport == 6, "the gated actions follow the bits");
  for (int bit = pbPatient; bit <= pbReport; bit++) {
    gated[bit]->setEnabled(hasPermission(currentEmployee.permission, bit));
  }
  employeeName = fromCp950(currentEmployee.name);
  regName->setText(clinicName);
  notifyNewMessages = true;
  Timer1->setInterval(pollInterval);
  Timer1->start();
  helpAction->setEnabled(true);
}

void TMainForm::refuseVersion() {
  if (!startUpdater()) messageBox(QStringLiteral("版本錯誤, 請更新版本."), this);
  close();
}

void TMainForm::closeActionExecute() {
  if (yesNoBox(QStringLiteral("離開系統?"), this)) close();
}

void TMainForm::helpActionExecute() { openHelpPage(QStringLiteral("index.htm")); }

void TMainForm::Timer1Timer() {
  // A tick that falls while another request awaits its reply skips its
  // turn: the connection carries one request at a time.
  if (connection.awaitingReply()) return;
  if (!sendNewMessageCheck(connection, currentEmployee.oid)) {
    connection.dropSocket();
    Timer1->stop();
    if (yesNoBox(QStringLiteral("斷線了, 是否重新連線?"), this)) reconnectButtonClick();
    return;
  }
  // A reply that cannot be received reads as -2 and so ends the tick; so
  // does one too short to hold the count.
  ServerReply reply = connection.receive();
  int32_t count = reply.readStatus();
  if (reply.wasReceived() && (reply.isMalformed() || !reply.atEnd())) {
    logBadReply("the new-message poll",
                refusing(reply, {reply.isMalformed() ? "the reply holds no count" : "bytes follow the count"}));
    return;
  }
  if (count < 1) return;
  if (messageListForm != nullptr) {
    messageListForm->refreshList();
  } else if (notifyNewMessages) {
    setWindowColour(skyBlue());
    unannouncedMessages = count;
    announceNewMessages();
  }
}

QWidget* TMainForm::editorInTheWay() const {
  // A module screen is a list to look at; what opens over it (an editor, a
  // picker, a question), and a dialog of this window itself (the password
  // change, a question), is where someone is working.
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == nullptr) return nullptr;
  bool moduleScreen = modal->parentWidget() == this && (moduleScreensOpen > 0 || modal == messageListForm);
  return moduleScreen ? nullptr : modal;
}

void TMainForm::announceNewMessages() {
  if (unannouncedMessages < 1 || !notifyNewMessages) return;
  // Not over an editor someone is typing into: once it closes.
  if (QWidget* editor = editorInTheWay()) {
    if (editor != awaitedEditor) {
      if (awaitedEditor != nullptr) awaitedEditor->removeEventFilter(this);
      awaitedEditor = editor;
      editor->installEventFilter(this);
    }
    return;
  }
  notifyNewMessages = false;
  int32_t count = unannouncedMessages;
  unannouncedMessages = 0;
  messageBox(QStringLiteral("你有 ") + QString::number(count) + QStringLiteral(" 個新信息."), this);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == awaitedEditor && (event->type() == QEvent::Hide || event->type() == QEvent::Destroy)) {
    awaitedEditor->removeEventFilter(this);
    awaitedEditor = nullptr;
    // Once the closing has run its course: another dialog may follow it.
    QTimer::singleShot(0, this, [this] { announceNewMessages(); });
  }
  return QMainWindow::eventFilter(watched, event);
}

void TMainForm::empMsgButtonClick() {
  MessageListOpener opener = messageListOpener();
  if (!opener) {
    messageBox(screenNotAvailableText(), this);
    return;
  }
  std::unique_ptr<MessageListWindow> list = opener(this, &connection);
  messageListForm = list.get();
  Timer1->setInterval(pollIntervalWithMessageList);
  notifyNewMessages = true;
  unannouncedMessages = 0;  // the list shows them
  list->exec();
  list.reset();
  messageListForm = nullptr;
  Timer1->setInterval(pollInterval);
  setWindowColour(QColor());
}

bool TMainForm::connectToServer() {
  TConnectingForm connecting(serverAddress, this);
  return connection.connectTo(serverAddress, options.connectAttempts, options.connectPause, &connecting);
}

void TMainForm::reconnectButtonClick() { reconnectSession(true); }

bool TMainForm::reconnectSession(bool tellUser) {
  // The poll stays off while the new socket is connected (the event loop
  // runs meanwhile) and comes back with a successful login.
  Timer1->stop();
  connection.logout();
  auto fail = [&](const QString& text) {
    if (tellUser) messageBox(text, this);
    connection.dropSocket();
    return false;
  };
  if (!connectToServer()) return fail(QStringLiteral("無法連線"));
  LoginReplyContent login;
  switch (sendLogin(login)) {
    case LoginOutcome::notSent:
    case LoginOutcome::noReply:
    case LoginOutcome::badReply:
      return fail(QStringLiteral("無法連線"));
    case LoginOutcome::versionRefused:
      connection.dropSocket();
      refuseVersion();
      return false;
    case LoginOutcome::refused:
      return fail(login.refusalReason.isEmpty() ? QStringLiteral("密碼錯誤.") : login.refusalReason);
    case LoginOutcome::accepted:
      break;
  }
  // The employee, the clinic name and the actions stay as the start-up
  // set them.
  Timer1->start();
  if (tellUser) messageBox(QStringLiteral("已成功連線"), this);
  return true;
}

void TMainForm::passwordActionExecute() {
  // Kept whole: the record's strings point into it while the dialog is
  // open and polls come and go.
  ServerReply fetched = fetchRecord(connection, QStringLiteral("Employee"), currentEmployee.oid);
  int32_t status = statusFailed;
  Employee record;
  if (ReplyProblem problem = readRecordReply(fetched, status, record)) {
    logBadReply("the fetch of the own employee record", problem);
    status = statusFailed;
  }
  if (status == statusOk) {
    TPasswordForm form(this);
    form.typeInUpperCase();
    form.setPassword(fromCp950(record.password));
    if (form.exec() != mrOk || form.password().trimmed().isEmpty()) return;
    std::string newPassword;
    if (!toCp950(form.password(), newPassword)) {
      messageBox(QStringLiteral("密碼無法更改."), this);
      return;
    }
    // Sent back as fetched, with its version: a change made meanwhile by
    // another workstation is refused, not overwritten.
    record.password = newPassword.c_str();
    FilledEmployee changed{record, {}};
    status = storeChangedRecord(connection, QStringLiteral("Employee"), currentEmployee.oid, changed).readStatus();
    // A later reconnect must log in with the password the server now has.
    if (status == statusOk) loginPassword = form.password();
  }
  messageBox(status == statusOk ? QStringLiteral("密碼已成功更改.") : QStringLiteral("密碼無法更改."), this);
}

void TMainForm::openModule(ClientModule module, int bit) {
  ScreenOpener opener = screenOpener(module);
  if (!opener) {
    messageBox(screenNotAvailableText(), this);
    return;
  }
  ScreenContext context;
  context.owner = this;
  context.connection = &connection;
  if (bit >= 0) {
    context.mayInsert = hasPermission(currentEmployee.insertPermission, bit);
    context.mayUpdate = hasPermission(currentEmployee.updatePermission, bit);
    context.mayDelete = hasPermission(currentEmployee.deletePermission, bit);
  }
  moduleScreensOpen++;
  opener(context);
  moduleScreensOpen--;
}

void TMainForm::patientActionExecute() { openModule(ClientModule::patient, pbPatient); }
void TMainForm::drugActionExecute() { openModule(ClientModule::drug, pbDrug); }
void TMainForm::illActionExecute() { openModule(ClientModule::ill, pbIll); }
void TMainForm::bookingActionExecute() { openModule(ClientModule::booking, pbBooking); }
void TMainForm::checkingActionExecute() { openModule(ClientModule::checking, pbChecking); }
void TMainForm::employeeActionExecute() { openModule(ClientModule::employee, pbEmployee); }
// The reports screen has no insert, update or delete actions.
void TMainForm::reportActionExecute() { openModule(ClientModule::report, -1); }

void TMainForm::setActionsEnabled(bool enabled) {
  for (QAction* action : ActionList1) action->setEnabled(enabled);
}

void TMainForm::setWindowColour(const QColor& colour) {
  QPalette shades = palette();
  shades.setColor(QPalette::Window, colour.isValid() ? colour : QApplication::palette().color(QPalette::Window));
  setPalette(shades);
}

void TMainForm::closeEvent(QCloseEvent* event) {
  Timer1->stop();
  // Logs out when a session exists; the local database stays open until
  // the process ends.
  if (localDatabaseOpen) connection.logout();
  QMainWindow::closeEvent(event);
}
