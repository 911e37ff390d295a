// HalvenorServer: the clinic's server program.
//
// With its window (the default; server/window/) or without it
// (--headless): it opens the database "Halvenor" in the working directory
// and starts the command service. Headless, it writes its log to standard
// output until SIGTERM or SIGINT asks it to stop; it then runs the on-exit
// backup (when set) and ends. The window ends when it is closed.
// HALVENOR_TEST_HOLD_LONG_COMMANDS=1 in the environment makes each report
// wait at its first step until the stop, for tests that stop the server
// while a report holds the database.
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>

#include "common/text/cp950.h"
#include "database/vexla_database.h"
#include "server/program/console_log.h"
#include "server/program/server_startup.h"
#include "server/program/stop_signal.h"
#include "service/schema.h"
#include "server/window/server_window_main.h"

namespace {

void printUsage(FILE* out) {
  fputs(
      "Usage: HalvenorServer [--headless] [options]\n"
      "       HalvenorServer --restore ARCHIVE [--database NAME]\n"
      "Runs the clinic server on the database Halvenor.quor in the working\n"
      "directory, with its window, or with --headless writing its log to\n"
      "standard output.\n"
      "  --port N              listen on port N this run (default: the stored setting)\n"
      "  --max-client N        store N (1 to 64) as the sessions served at once\n"
      "  --command-timeout S   end a session after S seconds without a command (60)\n"
      "  --read-timeout S      longest wait in seconds for a part of a request (180)\n"
      "  --login-timeout S     cut off a client not logged in S seconds after it\n"
      "                        connected (10)\n"
      "  --stall-timeout S     end a session whose request pauses, or that does not\n"
      "                        take a piece of its reply, for S seconds (10)\n"
      "  --query-timeout S     give up a command whose queries evaluate longer than\n"
      "                        S seconds, decimals allowed (5); it is answered as\n"
      "                        failed and logged with its employee and condition\n"
      "  --database NAME       use the database NAME (NAME.quor) instead of Halvenor;\n"
      "                        databases of one name share their locks, whatever\n"
      "                        their directory, so parallel tests use their own\n"
      "  --clinic-name NAME    store NAME as the clinic's name (sent to every\n"
      "                        client at login) and keep it from now on\n"
      "  --restore ARCHIVE     replace the data file by the one in the backup\n"
      "                        ARCHIVE (the server must not be running) and end\n"
      "  --help                this text\n",
      out);
}

// The number after an option; ends the program when it is missing or bad.
long numberArgument(int argc, char** argv, int& i, long low, long high) {
  if (i + 1 >= argc) {
    fprintf(stderr, "%s needs a number\n", argv[i]);
    exit(2);
  }
  char* end = nullptr;
  long value = strtol(argv[++i], &end, 10);
  if (*end != '\0' || end == argv[i] || value < low || value > high) {
    fprintf(stderr, "%s: bad number %s\n", argv[i - 1], argv[i]);
    exit(2);
  }
  return value;
}

// The seconds after an option, decimals allowed (0.2 = 200 ms); ends the
// program when they are missing, bad or outside [low, high].
std::chrono::milliseconds secondsArgument(int argc, char** argv, int& i, double low, double high) {
  if (i + 1 >= argc) {
    fprintf(stderr, "%s needs a number of seconds\n", argv[i]);
    exit(2);
  }
  char* end = nullptr;
  double value = strtod(argv[++i], &end);
  if (*end != '\0' || end == argv[i] || !(value >= low && value <= high)) {
    fprintf(stderr, "%s: bad number of seconds %s\n", argv[i - 1], argv[i]);
    exit(2);
  }
  return std::chrono::milliseconds(llround(value * 1000));
}

}  // namespace

int main(int argc, char** argv) {
  bool headless = false;
  ServerOptions options;
  const char* restoreArchive = nullptr;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--headless") == 0) {
      headless = true;
    } else if (strcmp(argv[i], "--port") == 0) {
      options.port = int(numberArgument(argc, argv, i, 1, 65535));
    } else if (strcmp(argv[i], "--max-client") == 0) {
      options.maxClient = int(numberArgument(argc, argv, i, 1, largestMaxClient));
    } else if (strcmp(argv[i], "--command-timeout") == 0) {
      options.commandTimeout = numberArgument(argc, argv, i, 1, 86400);
    } else if (strcmp(argv[i], "--read-timeout") == 0) {
      options.readTimeout = numberArgument(argc, argv, i, 1, 86400);
    } else if (strcmp(argv[i], "--login-timeout") == 0) {
      options.loginTimeout = numberArgument(argc, argv, i, 1, 86400);
    } else if (strcmp(argv[i], "--stall-timeout") == 0) {
      options.stallTimeout = numberArgument(argc, argv, i, 1, 86400);
    } else if (strcmp(argv[i], "--query-timeout") == 0) {
      options.queryTimeout = secondsArgument(argc, argv, i, 0.001, 86400);
    } else if (strcmp(argv[i], "--database") == 0 && i + 1 < argc && argv[i + 1][0] != '\0') {
      options.databaseName = argv[++i];
    } else if (strcmp(argv[i], "--clinic-name") == 0 && i + 1 < argc) {
      // Typed as UTF-8; kept and sent in code page 950.
      options.setClinicName = true;
      if (!utf8ToCp950(argv[++i], options.clinicName)) {
        fprintf(stderr, "--clinic-name: %s has characters outside code page 950\n", argv[i]);
        return 2;
      }
    } else if (strcmp(argv[i], "--restore") == 0 && i + 1 < argc && argv[i + 1][0] != '\0') {
      restoreArchive = argv[++i];
    } else if (strcmp(argv[i], "--help") == 0) {
      printUsage(stdout);
      return 0;
    } else {
      fprintf(stderr, "unknown option %s\n", argv[i]);
      printUsage(stderr);
      return 2;
    }
  }
  // For tests only, so not among the options.
  const char* hold = getenv("HALVENOR_TEST_HOLD_LONG_COMMANDS");
  options.holdLongCommandsUntilStop = hold != nullptr && strcmp(hold, "1") == 0;
  if (restoreArchive != nullptr) {
    installConsoleLog();
    registerServerSchema(database);
    return restoreDatabase(options, restoreArchive);
  }
  if (!headless) runServerWindow(argc, argv, options);
  // A client that vanishes mid-reply must not end the server.
  signal(SIGPIPE, SIG_IGN);

  installConsoleLog();
  // Before the start-up, so that a stop asked for meanwhile is not lost.
  if (!installStopSignals()) {
    perror("stop signals");
    return 1;
  }
  registerServerSchema(database);
  static HeadlessServer server(options);
  if (!server.start()) return 1;
  server.run(stopSignalFd());
  // The close waits for a command that is being worked on to commit, turns
  // later ones away (their sessions end) and leaves the file clean.
  database.close();
  // The service's threads are neither stopped nor joined: the process ends
  // here, without running destructors under threads that may still serve.
  fflush(stdout);
  _exit(0);
}
