// halvenor_client_screens: the screenshot tool of the client's windows
// (scripts/screenshot.sh runs it). Each window opens with sample data and
// no server.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include "client/shell/client_setup_form.h"
#include "client/shell/employee_login_form.h"
#include "client/shell/input_form.h"
#include "client/shell/main_form.h"
#include "client/shell/password_form.h"
#include "client/shell/session_globals.h"
#include "common/dialogs/screenshot_hook.h"
#include "common/dialogs/traditional_chinese.h"

namespace {

// The window's control of type T named `name`.
template <class T>
T* control(const QWidget& window, const char* name) {
  return window.findChild<T*>(QString::fromLatin1(name));
}

// The main window of a session of the administrator.
std::unique_ptr<QWidget> mainWindow() {
  ClientOptions options;
  options.startSession = false;
  auto form = std::make_unique<TMainForm>(options);
  currentEmployee.permission = 0x1FFFF;
  currentEmployee.name = "Adminstrator";
  clinicName = QStringLiteral("康和醫務所");
  form->enterSession();
  control<QTimer>(*form, "Timer1")->stop();
  return form;
}

std::unique_ptr<QWidget> loginDialog() {
  auto form = std::make_unique<TEmployeeLoginForm>(nullptr);
  form->setWindowTitle(QStringLiteral("Halvenor V.13"));
  control<QLineEdit>(*form, "id")->setText(QStringLiteral("ADMIN"));
  control<QLineEdit>(*form, "password")->setText(QStringLiteral("TAKOR"));
  return form;
}

std::unique_ptr<QWidget> setupDialog() {
  auto form = std::make_unique<TClientSetupForm>(nullptr);
  control<QLineEdit>(*form, "domain")->setText(QStringLiteral("server.clinic.local"));
  control<QLineEdit>(*form, "ip")->setText(QStringLiteral("192.168.1.20"));
  return form;
}

std::unique_ptr<QWidget> passwordDialog() {
  auto form = std::make_unique<TPasswordForm>(nullptr);
  form->setPassword(QStringLiteral("TAKOR"));
  control<QLineEdit>(*form, "oldPassword")->setText(QStringLiteral("TAKOR"));
  control<QLineEdit>(*form, "newPassword")->setText(QStringLiteral("NEW"));
  return form;
}

std::unique_ptr<QWidget> inputDialog() {
  return std::make_unique<TInputForm>(nullptr, QStringLiteral("請輸入病人編號:"), QStringLiteral("1024"));
}

// The file dialog of a list's export, in Qt's own dialog as the client
// shows it where the desktop has none of its own.
std::unique_ptr<QWidget> fileDialog() {
  auto dialog = std::make_unique<QFileDialog>(nullptr, QStringLiteral("病人資料"), QDir::homePath(),
                                              QStringLiteral("Excel File (*.xlsx *.xls)"));
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->selectFile(QStringLiteral("病人資料.xlsx"));
  dialog->resize(720, 460);
  return dialog;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The standard dialogs and the Chinese faces, as the program has them.
  useTraditionalChinese();
  captureStartDirectory();
  registerScreen(QStringLiteral("client-main"), mainWindow);
  registerScreen(QStringLiteral("client-login"), loginDialog);
  registerScreen(QStringLiteral("client-setup"), setupDialog);
  registerScreen(QStringLiteral("client-password"), passwordDialog);
  registerScreen(QStringLiteral("client-input"), inputDialog);
  registerScreen(QStringLiteral("file-dialog"), fileDialog);
  return runScreenshotTool(argc, argv);
}
