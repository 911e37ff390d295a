// TMainForm: the client program's main window and the owner of its
// session.
//
// When first shown it opens the local database (refusing to run while
// another process has it open), then loops over the login dialog until a
// login succeeds or the user gives up: connect (rounds while refused),
// send the login, fetch the employee, enable the module actions that the
// employee's permission bits allow, show the clinic name, start the poll
// for new staff messages. While the session lasts it polls every 30 s
// (every 5 s while the staff message list is open; a notice of new
// messages found while an editor, another dialog over a module screen or
// a dialog of the window itself such as the password change is open waits
// until it has closed), offers to reconnect
// when a poll cannot be sent, lets the employee change the own password,
// and opens the module screens (module_screens.h). Closing it logs out.
//
// session() is the client's one connection to the server; every screen
// gets its address from the opener.
//
// Controls (object names): regName (the clinic name), the module actions
// patientAction, drugAction, illAction, bookingAction, checkingAction,
// employeeAction and reportAction with their buttons, helpAction,
// exitAction, the buttons empMsgButton ("員工信息"), XiButton2 ("更改密碼"),
// reconnectButton ("重新連線"), closeButton ("離開 F12") and helpButton,
// StatusBar1, and the poll's timer Timer1. The window sets the session globals
// (session_globals.h).
//
// Thread-safety: GUI thread only. Requests are strictly one after another:
// each handler sends, receives and copies its reply before it goes on; a
// poll tick that falls while a reply is awaited (the events go on meanwhile,
// server_session.h) skips its turn.
#pragma once

#include <stdint.h>

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include "client/shell/client_options.h"
#include "client/shell/module_screens.h"
#include "client/shell/reply_readers.h"
#include "client/shell/server_session.h"

class QAction;
class QLabel;
class QPushButton;
class QStatusBar;
class QTimer;
class TEmployeeLoginForm;

class TMainForm : public QMainWindow {
  Q_OBJECT

 public:
  // The poll's intervals (ms).
  static constexpr int pollInterval = 30000;
  static constexpr int pollIntervalWithMessageList = 5000;

  explicit TMainForm(ClientOptions options = ClientOptions(), QWidget* owner = nullptr);
  ~TMainForm() override;

  // Shows the session of a logged-in employee: the clinic name, the
  // actions their permission bits allow, the poll. Used by the start-up
  // (and by the screenshot tool, with sample globals).
  void enterSession();
  // Runs one poll for new staff messages at once, as each tick of the
  // poll timer ("Timer1") does.
  void pollNow() { Timer1Timer(); }

  // The client's one connection to the server.
  ServerSession& session() { return connection; }
  // The id of the employee logged in; "" before the first login.
  const QString& loggedInId() const { return loginId; }
  // Whether the next poll that finds new messages tells about them.
  bool notifiesNewMessages() const { return notifyNewMessages; }
  // Whether the staff message list is open.
  bool messageListOpen() const { return messageListForm != nullptr; }

  // The window colour while unread staff messages wait (VCL clSkyBlue).
  static QColor skyBlue();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // Follows the editor a notice of new messages waits for.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The session start-up; runs once, queued after the window is first
  // shown.
  void FormShow();
  void closeActionExecute();
  void helpActionExecute();
  void Timer1Timer();
  void empMsgButtonClick();
  void reconnectButtonClick();
  // Connects anew and logs in again with the saved id and password; with
  // `tellUser` the outcome is shown in a message box. True when logged in.
  bool reconnectSession(bool tellUser);
  void passwordActionExecute();
  void patientActionExecute();
  void drugActionExecute();
  void illActionExecute();
  void bookingActionExecute();
  void checkingActionExecute();
  void employeeActionExecute();
  void reportActionExecute();

  // What became of a login request.
  enum class LoginOutcome { accepted, notSent, noReply, badReply, refused, versionRefused };
  // Sends the login with loginId, loginPassword and diskSerial over the
  // connected socket; what the reply says goes to `content`. A reply that
  // is not a whole login reply is badReply (and logged).
  LoginOutcome sendLogin(LoginReplyContent& content);
  // One attempt of the start-up with the dialog's values; true when logged
  // in. `ended` is set when the start-up must end (version refused).
  bool loginAttempt(TEmployeeLoginForm& login, bool& ended);
  // The version refusal: the updater when there is one, else the message;
  // then the window closes.
  void refuseVersion();
  // Connects the session to serverAddress, the connecting window showing
  // while rounds are refused (connecting_form.h); false when it could not
  // be connected or the user stopped it.
  bool connectToServer();
  // Runs the module's screen, gated by bit `bit` of the insert, update and
  // delete words (bit -1: a screen without such actions).
  void openModule(ClientModule module, int bit);
  void setActionsEnabled(bool enabled);
  // Tells about the new staff messages the poll found, unless a dialog
  // someone works in is open (editorInTheWay): then once it has closed.
  void announceNewMessages();
  // The modal dialog open other than a module screen (an editor or a
  // question over one, or a dialog of this window), if any.
  QWidget* editorInTheWay() const;
  void setWindowColour(const QColor& colour);

  ServerSession connection;
  QString loginId;
  QString loginPassword;
  int32_t diskSerial = 0;
  bool notifyNewMessages = false;
  MessageListWindow* messageListForm = nullptr;
  int32_t unannouncedMessages = 0;    // found by the poll, not yet told
  QPointer<QWidget> awaitedEditor;    // the notice waits for it to close
  int moduleScreensOpen = 0;          // a module's screen is shown (openModule)

  QLabel* regName;
  QStatusBar* StatusBar1;
  QTimer* Timer1;
  QAction* patientAction;
  QAction* drugAction;
  QAction* illAction;
  QAction* bookingAction;
  QAction* checkingAction;
  QAction* employeeAction;
  QAction* reportAction;
  QAction* exitAction;
  QAction* helpAction;
  QPushButton* helpButton;
  QPushButton* empMsgButton;
  QPushButton* XiButton2;
  QPushButton* reconnectButton;
  QPushButton* closeButton;

  ClientOptions options;
  bool started = false;
  bool localDatabaseOpen = false;
  QList<QAction*> ActionList1;
};
