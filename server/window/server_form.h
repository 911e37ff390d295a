// TServerForm: the server program's window and the owner of its life
// cycle. Caption "診所管理系統 (網絡版) V.13", maximised; the top panel holds
// the four actions ("伺服器設定 F2", "資料庫維護 F3", "說明 F1", "離開系統
// F12") and "總登入: n"; below, the read-only log and the grid of logged-in
// staff ("ID" hidden, "登入時間", "員工", "IP").
//
// The start-up (HeadlessServer::start: database, first-start rows or
// settings, the service, upgrades, the daily backup with its panel
// "資料庫備份中，請稍後....") runs once, from the event loop, after the
// window was first shown; a failure shows its text
// and ends the program. A timer runs the midnight tick one second after
// each local midnight. Closing the window hides it, disables the actions,
// runs the on-exit backup and commits, then ends the program. A restore
// from the backup dialog closes the database for good: the timer stops,
// and from then on closing (or a stop signal) only ends the program, with
// exit code 0, as the restore itself does once its result was shown.
//
// Every backup shows its progress in a progress window and lets the event
// loop run between the archive's blocks (backup_form.h); meanwhile the
// window's own database work (the midnight tick, the shut-down, its
// actions) waits until the backup is done.
//
// Threads: the window and everything it calls run on the GUI thread. The
// command service's workers reach it only through the server log and the
// session registry, whose hooks post a note to the GUI thread's event
// queue and return at once: no worker touches a widget or waits for the
// GUI thread. The GUI thread takes the database's exclusive lock only for
// the start-up, the setup dialog's reads and writes, and the backups.
//
// Object names: actionPanel with the buttons serverButton, databaseButton,
// helpButton and closeButton (the actions serverAction, databaseAction,
// helpAction and closeAction), the label totalLogin, the log "log", the
// grid "grid" (a RowGrid: each row holds its employee's record id) and the
// timer of the midnight tick "backupTimer".
//
// Minimising hides the window into the desktop's notification area when
// there is one (a plain minimise otherwise).
#pragma once

#include <QMainWindow>
#include <functional>

#include "server/program/server_startup.h"

class QAction;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSystemTrayIcon;
class RowGrid;
class QTimer;

class TServerForm : public QMainWindow {
  Q_OBJECT

 public:
  // The server's tables must be registered with `database` already.
  explicit TServerForm(const ServerOptions& options, QWidget* parent = nullptr);
  ~TServerForm() override;

  // Runs the start-up now, as the first show does, for a caller that needs
  // the started server without showing the window (the screenshot tool);
  // true when the database is open.
  bool startWithoutShowing();
  // The start-up ran and the database is open.
  bool isStarted() const { return started; }
  // The backups of the open database.
  BackupService& backupService() { return server.backupService(); }
  // The midnight tick, as the timer runs it one second after each local
  // midnight: the day's backup when due, then the timer for the next.
  void midnightTick();
  // Closes the window, as F12 does, once `stopFd` becomes readable: the
  // program hands its stop signals (SIGTERM, SIGINT) over this way
  // (program/stop_signal.h).
  void closeOnStopRequest(int stopFd);

  // Ends the program with an exit code; the default leaves the event loop
  // (the program's main then ends the process). Tests replace it.
  std::function<void(int)> endProgram;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void FormShow();
  void startServer();
  void serverActionExecute();
  void databaseActionExecute();
  void helpActionExecute();
  void closeActionExecute();
  void backupTimerTimer();
  // The shut-down of a closing window (once).
  void FormClose();
  // A restore is about to close the database for good: from now on the
  // window leaves it alone (no tick, no on-exit backup).
  void releaseDatabase();
  // The grid and the count from the session registry.
  void refreshSessions();
  void appendLogLine(const QString& line);
  void armBackupTimer();
  void setActionsEnabled(bool enabled);
  // The folder of the data file: where help pages and default backups are.
  QString rootPath() const;
  void setUpTray();

  // The program's life cycle without the window.
  HeadlessServer server;
  bool started = false;

  QWidget* actionPanel;
  QAction* serverAction;
  QAction* databaseAction;
  QAction* helpAction;
  QAction* closeAction;
  QPushButton* serverButton;
  QPushButton* databaseButton;
  QPushButton* helpButton;
  QPushButton* closeButton;
  QLabel* totalLogin;
  QPlainTextEdit* log;
  RowGrid* grid;
  QTimer* backupTimer;
  QSystemTrayIcon* tray = nullptr;
  bool showStarted = false;
  bool closing = false;
};
