// The server program's windowed run: the application object, the main
// window, the stop signals, the event loop.
#include "server/window/server_window_main.h"

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include "common/dialogs/traditional_chinese.h"
#include "database/vexla_database.h"
#include "server/program/stop_signal.h"
#include "server/window/server_form.h"
#include "service/schema.h"

ServerApplication::ServerApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("HalvenorServer"));
  // The window ends the program itself (TServerForm::endProgram), also
  // while it hides in the notification area.
  setQuitOnLastWindowClosed(false);
  // Qt's own dialogs and buttons speak the program's language, and Chinese
  // characters take their Traditional Chinese forms.
  useTraditionalChinese();
  static bool registered = false;
  if (!registered) registerServerSchema(database);
  registered = true;
}

void runServerWindow(int argc, char** argv, const ServerOptions& options) {
  // A client that vanishes mid-reply must not end the server.
  signal(SIGPIPE, SIG_IGN);
  ServerApplication app(argc, argv);

  TServerForm form(options);
  // SIGTERM and SIGINT close the window as F12 does: the on-exit backup
  // runs and the program ends.
  if (installStopSignals()) form.closeOnStopRequest(stopSignalFd());
  form.showMaximized();
  int code = app.exec();
  fflush(stdout);
  _exit(code);
}
