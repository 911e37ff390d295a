// The client program's command line.
#include "client/program/client_arguments.h"

#include <string.h>

const char* const clientUsage =
    "usage: HalvenorClient [--login ID PASSWORD] [--database NAME]\n"
    "  Runs in the current directory: clientLogin.cfg and the local database are kept there.\n";

bool parseClientArguments(int argc, char** argv, ClientOptions& options, QString& error) {
  for (int i = 1; i < argc; i++) {
    // --login consumes the next two arguments, and a repeated option overwrites the earlier value;
    // with fewer than two following, it falls through to the unknown-option error.
    if (strcmp(argv[i], "--login") == 0 && i + 2 < argc) {
      options.autoLoginId = QString::fromLocal8Bit(argv[++i]);
      options.autoLoginPassword = QString::fromLocal8Bit(argv[++i]);
    } else if (strcmp(argv[i], "--database") == 0 && i + 1 < argc && argv[i + 1][0] != '\0') {
      options.databaseName = QString::fromLocal8Bit(argv[++i]);
    } else if (strcmp(argv[i], "--help") == 0) {
      // An empty error with false tells the caller that --help was asked for.
      error.clear();
      return false;
    } else {
      error = QStringLiteral("unknown option ") + QString::fromLocal8Bit(argv[i]);
      return false;
    }
  }
  return true;
}
