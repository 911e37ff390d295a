// halvenor_server_screens: the screenshot tool of the server's windows
// (scripts/screenshot.sh runs it). Each window opens on a scratch database
// of its own with sample data: a started service on a free port, two
// logged-in staff, a clinic name and a backup folder.
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QDir>
#include <QTemporaryDir>

#include "common/dialogs/screenshot_hook.h"
#include "database/vexla_database.h"
#include "server/window/backup_form.h"
#include "server/window/server_form.h"
#include "server/window/server_setup_form.h"
#include "server/window/server_window_main.h"
#include "service/schema.h"
#include "service/session_registry.h"
#include "tests/support/free_port.h"

namespace {

// The scratch folder of this run, removed at the end.
QTemporaryDir& scratch() {
  static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/halvenor_screens_XXXXXX"));
  return folder;
}

// The control of `window` named `name` (one the window names in its
// header); the tool stops when it is missing.
template <typename T>
T* named(QWidget& window, const char* name) {
  T* found = window.findChild<T*>(QString::fromLatin1(name));
  if (found == nullptr) qFatal("%s has no control named %s", qPrintable(window.objectName()), name);
  return found;
}

// The server window, started on the scratch database, with sample staff.
std::unique_ptr<TServerForm> startedServer() {
  if (chdir(QFile::encodeName(scratch().path()).constData()) != 0) return nullptr;
  ServerOptions options;
  options.databaseName = "HalvenorScreens" + std::to_string(getpid());
  options.port = halvenor_test::freePort();
  options.setClinicName = true;
  options.clinicName = "\xa6w\xa5\xc1\xb6" "E\xa9\xd2";  // 安民診所 in code page 950
  auto form = std::make_unique<TServerForm>(options);
  if (!form->startWithoutShowing()) return nullptr;
  sessionRegistry.add({1001, "2024/3/5 09:02:11", "ADMIN", "192.168.1.21"});
  sessionRegistry.add({8195, "2024/3/5 09:15:48", "\xb3\xaf\xa4j\xa4\xe5", "192.168.1.35"});
  return form;
}

}  // namespace

int main(int argc, char** argv) {
  ServerApplication app(argc, argv);
  registerScreen(QStringLiteral("server-window"), []() -> std::unique_ptr<QWidget> {
    std::unique_ptr<TServerForm> form = startedServer();
    if (form != nullptr) form->resize(1200, 720);
    return form;
  });
  // The dialogs need the started server (database, settings) beside them;
  // it stays hidden.
  static std::unique_ptr<TServerForm> owner;
  registerScreen(QStringLiteral("server-setup"), []() -> std::unique_ptr<QWidget> {
    owner = startedServer();
    if (owner == nullptr) return nullptr;
    auto form = std::make_unique<TServerSetupForm>(nullptr);
    form->allowStart(false);  // the service runs
    named<QLineEdit>(*form, "port")->setText(QStringLiteral("8001"));
    named<QCheckBox>(*form, "autoStart")->setChecked(true);
    named<QLineEdit>(*form, "maxCount")->setText(QStringLiteral("25"));
    named<QLineEdit>(*form, "clinicName")->setText(QStringLiteral("安民診所"));
    return form;
  });
  registerScreen(QStringLiteral("backup"), []() -> std::unique_ptr<QWidget> {
    owner = startedServer();
    if (owner == nullptr) return nullptr;
    auto form = std::make_unique<TBackupForm>(owner->backupService(), nullptr);
    named<QCheckBox>(*form, "backupPath")->setChecked(true);
    named<QLineEdit>(*form, "path")->setText(scratch().path());
    // Shown as a picture only: closing must not check or save.
    form->endProgram = [](int) {};
    return form;
  });
  int code = runScreenshotTool(argc, argv);
  fflush(stdout);
  // As the server program does: the service's threads are not joined.
  _exit(code);
}
