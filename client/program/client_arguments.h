// The command line of HalvenorClient:
//   --login ID PASSWORD   log in once with these, without the dialog
//   --database NAME       the local database's name (HalvenorClient)
//   --help
#pragma once

#include <QString>

#include "client/shell/client_options.h"

// Fills `options` from the arguments; false, with `error` set (empty for
// --help), when the program should not start.
bool parseClientArguments(int argc, char** argv, ClientOptions& options, QString& error);

extern const char* const clientUsage;
