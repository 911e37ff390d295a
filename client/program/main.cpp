// HalvenorClient: the clinic's desktop program. Its main window logs in to
// the server and opens the screens the employee may use.
#include <stdio.h>

#include "client/program/client_arguments.h"
#include "client/program/client_program.h"
#include "client/shell/main_form.h"

int main(int argc, char** argv) {
  ClientApplication app(argc, argv);
  ClientOptions options;
  QString error;
  if (!parseClientArguments(argc, argv, options, error)) {
    if (!error.isEmpty()) fprintf(stderr, "%s\n", qPrintable(error));
    fputs(clientUsage, error.isEmpty() ? stdout : stderr);
    return error.isEmpty() ? 0 : 2;
  }
  TMainForm mainForm(options);
  mainForm.show();
  return app.exec();
}
