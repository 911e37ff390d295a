// The server program's windowed run: the application object, the main
// window, the stop signals, the event loop.
#include "server/window/server_window_main.h"

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <QApplication>

#include "engine286/vexla_database.h"
#include "server/program/stop_signal.h"
#include "server/window/server_form.h"
#include "service/schema.h"

void runServerWindow(int argc, char** argv, const ServerOptions& options) {
  // A client that vanishes mid-reply must not end the server.
  signal(SIGPIPE, SIG_IGN);
  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("HalvenorServer"));
  // The window ends the program itself (TServerForm::endProgram), also
  // while it hides in the notification area.
  app.setQuitOnLastWindowClosed(false);
  registerServerSchema(database);

  TServerForm form(options);
  // SIGTERM and SIGINT close the window as F12 does: the on-exit backup
  // runs and the program ends.
  if (installStopSignals()) form.closeOnStopRequest(stopSignalFd());
  form.showMaximized();
  int code = app.exec();
  fflush(stdout);
  _exit(code);
}
