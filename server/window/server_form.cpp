// The server window.
#include "server/window/server_form.h"

#include <time.h>

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include "common/dialogs/cp950_codec.h"
#include "common/dialogs/cp950_line_edit.h"
#include "common/dialogs/form_actions.h"
#include "common/dialogs/message_dialogs.h"
#include "common/dialogs/object_names.h"
#include "common/dialogs/progress_form.h"
#include "common/dialogs/row_grid.h"
#include "database/vexla_database.h"
#include "engine286/engine.h"
#include "server/program/clinic_setup.h"
#include "server/program/console_log.h"
#include "server/program/daily_tasks.h"
#include "server/program/setup_row.h"
#include "server/window/backup_form.h"
#include "server/window/server_help_pages.h"
#include "server/window/server_setup_form.h"
#include "service/command_server.h"
#include "service/schema.h"
#include "service/server_log.h"
#include "service/session_commands.h"
#include "service/session_registry.h"

namespace {

// The grid's columns: the employee's record id (the row's key, not
// something to read: hidden), login time, name, address.
std::vector<GridColumn> sessionColumns() {
  return {{QStringLiteral("ID"), 0},
          {QStringLiteral("登入時間"), 200},
          {QStringLiteral("員工"), 350},
          {QStringLiteral("IP"), 150}};
}

// The rows as high as this grid has always drawn them.
constexpr int sessionRowHeight = 30;

// Runs `work` on the GUI thread later, when `form` still exists then. Safe
// from any thread: it only posts to the application's event queue.
void postToWindow(const QPointer<TServerForm>& form, std::function<void(TServerForm&)> work) {
  QMetaObject::invokeMethod(
      qApp,
      [form, work = std::move(work)] {
        if (form) work(*form);
      },
      Qt::QueuedConnection);
}

// The window's icon: a plain badge, so that the tray shows something.
QIcon serverIcon() {
  QPixmap picture(64, 64);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(0x2e, 0x7d, 0x32));
  painter.setPen(Qt::NoPen);
  painter.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setPixelSize(40);
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(picture.rect(), Qt::AlignCenter, QStringLiteral("診"));
  return QIcon(picture);
}

}  // namespace

TServerForm::TServerForm(const ServerOptions& options, QWidget* parent)
    : QMainWindow(parent), server(options) {
  setObjectName(QStringLiteral("TServerForm"));
  setWindowTitle(QStringLiteral("診所管理系統 (網絡版) V.%1").arg(protocolVersion));
  setWindowIcon(serverIcon());
  endProgram = [](int code) { QCoreApplication::exit(code); };

  serverAction = addFormAction(this, QStringLiteral("伺服器設定 F2"), {Qt::Key_F2},
                               [this] { serverActionExecute(); });
  databaseAction = addFormAction(this, QStringLiteral("資料庫維護 F3"), {Qt::Key_F3},
                                 [this] { databaseActionExecute(); });
  helpAction = addFormAction(this, QStringLiteral("說明 F1"), {Qt::Key_F1},
                             [this] { helpActionExecute(); });
  closeAction = addFormAction(this, QStringLiteral("離開系統 F12"), {Qt::Key_F12},
                              [this] { closeActionExecute(); });

  auto* centre = new QWidget(this);
  actionPanel = new QWidget(centre);
  auto* panelRow = new QHBoxLayout(actionPanel);
  serverButton = actionButton(serverAction, actionPanel);
  databaseButton = actionButton(databaseAction, actionPanel);
  helpButton = actionButton(helpAction, actionPanel);
  closeButton = actionButton(closeAction, actionPanel);
  for (QPushButton* button : {serverButton, databaseButton, helpButton, closeButton}) {
    button->setMinimumSize(140, 40);
    panelRow->addWidget(button);
  }
  panelRow->addSpacing(24);
  totalLogin = new QLabel(QStringLiteral("總登入: 0"), actionPanel);
  panelRow->addWidget(totalLogin);
  panelRow->addStretch(1);

  log = new QPlainTextEdit(centre);
  log->setReadOnly(true);
  log->setMaximumBlockCount(10000);  // a server that runs for months keeps its recent log

  grid = new RowGrid(sessionColumns(), centre, sessionRowHeight);

  auto* layout = new QVBoxLayout(centre);
  layout->addWidget(actionPanel);
  layout->addWidget(log, 1);
  layout->addWidget(grid, 1);
  setCentralWidget(centre);

  backupTimer = new QTimer(this);
  backupTimer->setSingleShot(true);
  nameObjects({{actionPanel, "actionPanel"},
               {serverAction, "serverAction"},
               {databaseAction, "databaseAction"},
               {helpAction, "helpAction"},
               {closeAction, "closeAction"},
               {serverButton, "serverButton"},
               {databaseButton, "databaseButton"},
               {helpButton, "helpButton"},
               {closeButton, "closeButton"},
               {totalLogin, "totalLogin"},
               {log, "log"},
               {grid, "grid"},
               {backupTimer, "backupTimer"}});
  connect(backupTimer, &QTimer::timeout, this, &TServerForm::backupTimerTimer);

  // The log and the registry speak from any thread; the window hears them
  // on its own. The console keeps a copy of the log.
  QPointer<TServerForm> self(this);
  setServerLogSink([self](const std::string& line) {
    writeConsoleLine(line);
    QString text = fromCp950(line);
    postToWindow(self, [text](TServerForm& form) { form.appendLogLine(text); });
  });
  sessionRegistry.setListener(
      [self] { postToWindow(self, [](TServerForm& form) { form.refreshSessions(); }); });
  setUpTray();
}

TServerForm::~TServerForm() {
  // Both hooks are dropped under their own locks: no worker reaches this
  // window afterwards.
  sessionRegistry.setListener({});
  setServerLogSink({});
}

void TServerForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The start-up runs once, after the window could paint itself.
  if (!showStarted) {
    showStarted = true;
    QTimer::singleShot(0, this, &TServerForm::FormShow);
  }
}

void TServerForm::FormShow() {
  if (started) return;
  if (!server.startWithoutBackup()) {
    messageBox(fromCp950(server.failureText), this);
    closing = true;  // nothing to shut down: the database is not ours
    close();
    endProgram(1);
    return;
  }
  // The day's backup, when it is missing, with its panel over the window.
  BackupService& backups = server.backupService();
  TBackupForm::runAutomatic(this, backups, [&backups] { backups.runDailyBackup(); });
  started = true;
  // Opened unasked: a missing page is not worth a message.
  if (server.firstStart) openServerHelpPage(rootPath(), QLatin1String(firstStartHelpPage), nullptr);
  armBackupTimer();
  refreshSessions();
}

bool TServerForm::startWithoutShowing() {
  FormShow();
  return started;
}

void TServerForm::startServer() { server.startServer(); }

void TServerForm::serverActionExecute() {
  if (!started || TProgressForm::workUnderWay()) return;
  TServerSetupForm form(this);
  form.allowStart(!server.serverRunning);
  ServerSetup setup;
  std::string shownClinicName;
  if (loadServerSetup(setup, shownClinicName)) form.loadSettings(setup);
  form.setClinicName(shownClinicName);
  int shownPort = form.portValue();
  int shownMaxClient = form.maxClientValue();

  int result = form.exec();
  if (result == mrCancel) return;
  // The dialog let only sound values through.
  int newPort = form.portValue();
  form.saveSettings(setup);
  saveServerSetup(setup, form.clinicNameBytes());
  if (server.serverRunning && newPort != shownPort) {
    messageBox(QStringLiteral("更改 Port 值後, 需要重新執行系統, 才會生效."), this);
  }
  // The workers are made when the service starts: a running one keeps its
  // count until the next start.
  if (server.serverRunning && form.maxClientValue() != shownMaxClient) {
    messageBox(QStringLiteral("更改同時連線客戶端數量後, 需要重新執行系統, 才會生效."), this);
  }
  server.maxClient = form.maxClientValue();
  server.port = newPort;
  if (result == mrYes) startServer();
}

void TServerForm::databaseActionExecute() {
  if (!started || TProgressForm::workUnderWay()) return;
  TBackupForm form(server.backupService(), this);
  form.endProgram = endProgram;
  connect(&form, &TBackupForm::databaseClosing, this, &TServerForm::releaseDatabase);
  form.exec();
}

void TServerForm::releaseDatabase() {
  // Neither the midnight tick nor the shut-down touches it from now on.
  started = false;
  backupTimer->stop();
}

void TServerForm::helpActionExecute() {
  openServerHelpPage(rootPath(), QLatin1String(serverWindowHelpPage), this);
}

void TServerForm::closeActionExecute() { close(); }

void TServerForm::closeOnStopRequest(int stopFd) {
  auto* stop = new QSocketNotifier(stopFd, QSocketNotifier::Read, this);
  connect(stop, &QSocketNotifier::activated, this, [this, stop] {
    stop->setEnabled(false);
    close();
  });
}

void TServerForm::midnightTick() { backupTimerTimer(); }

void TServerForm::backupTimerTimer() {
  if (!started) return;
  // A backup that lets the event loop run holds the database: the tick
  // comes once it is done.
  if (TProgressForm::workUnderWay()) {
    TProgressForm::whenIdle(this, [this] { backupTimerTimer(); });
    return;
  }
  BackupService& backups = server.backupService();
  TBackupForm::runAutomatic(this, backups, [&backups] { runMidnightTick(backups, time(nullptr)); });
  armBackupTimer();
}

void TServerForm::armBackupTimer() {
  // Found again from the clock each day, so that a clock set meanwhile or a
  // change of daylight saving moves the tick with it.
  long long wait = millisecondsToNextTick(time(nullptr));
  constexpr long long longestWait = 3600LL * 1000;
  // QTimer takes an int; long waits go in hour steps, checked each time.
  backupTimer->disconnect();
  if (wait > longestWait) {
    connect(backupTimer, &QTimer::timeout, this, &TServerForm::armBackupTimer);
    backupTimer->start(int(longestWait));
  } else {
    connect(backupTimer, &QTimer::timeout, this, &TServerForm::backupTimerTimer);
    backupTimer->start(int(wait));
  }
}

void TServerForm::closeEvent(QCloseEvent* event) {
  // During a backup that lets the event loop run (a stop signal, say), the
  // shut-down and its on-exit backup wait until it is done.
  if (!closing && TProgressForm::workUnderWay()) {
    event->ignore();
    TProgressForm::whenIdle(this, [this] { close(); });
    return;
  }
  if (!closing) FormClose();
  event->accept();
}

void TServerForm::FormClose() {
  closing = true;
  hide();
  if (tray != nullptr) tray->hide();
  setActionsEnabled(false);
  backupTimer->stop();
  if (started) {
    TBackupForm::runAutomatic(nullptr, server.backupService(), [this] { server.shutDown(); });
  }
  endProgram(0);
}

void TServerForm::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange || tray == nullptr) return;
  if (isMinimized()) {
    // Into the notification area; the icon brings it back.
    tray->show();
    QTimer::singleShot(0, this, &QWidget::hide);
  }
}

void TServerForm::setUpTray() {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  tray = new QSystemTrayIcon(windowIcon(), this);
  tray->setToolTip(windowTitle());
  connect(tray, &QSystemTrayIcon::activated, this, [this] {
    showMaximized();
    raise();
    activateWindow();
    tray->hide();
  });
}

void TServerForm::refreshSessions() {
  std::vector<SessionEntry> sessions = sessionRegistry.entries();
  std::vector<GridRow> rows;
  rows.reserve(sessions.size());
  for (const SessionEntry& entry : sessions) {
    rows.push_back({entry.oid,
                    {QString::number(entry.oid), fromCp950(entry.loginTime), fromCp950(entry.name),
                     fromCp950(entry.peer)}});
  }
  grid->rows().setRows(std::move(rows));
  totalLogin->setText(QStringLiteral("總登入: %1").arg(sessions.size()));
}

void TServerForm::appendLogLine(const QString& line) { log->appendPlainText(line); }

void TServerForm::setActionsEnabled(bool enabled) {
  for (QAction* action : {serverAction, databaseAction, helpAction, closeAction}) {
    action->setEnabled(enabled);
  }
}

QString TServerForm::rootPath() const { return QFile::decodeName(database.rootPath); }
