// HalvenorClient: the clinic's desktop program. Its main window logs in to
// the server and opens the screens the employee may use.
#include <signal.h>
#include <stdio.h>

#include <QApplication>

#include "client/program/client_arguments.h"
#include "client/program/screens.h"
#include "client/shell/main_form.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ClientOptions options;
  QString error;
  if (!parseClientArguments(argc, argv, options, error)) {
    if (!error.isEmpty()) fprintf(stderr, "%s\n", qPrintable(error));
    fputs(clientUsage, error.isEmpty() ? stdout : stderr);
    return error.isEmpty() ? 0 : 2;
  }
  // A server that vanishes mid-request must not end the client.
  signal(SIGPIPE, SIG_IGN);
  registerClientScreens();
  TMainForm mainForm(options);
  mainForm.show();
  return app.exec();
}
