// The server program with its window: what main() runs without --headless.
//
// ServerApplication is the windowed program's QApplication, and what the
// window tests start from: its constructor names the application, keeps it
// running while the window hides in the notification area, installs Qt's
// Traditional Chinese translations and font faces (useTraditionalChinese,
// common/dialogs/traditional_chinese.h) and binds the server's tables to
// the global `database` (once per process).
//
// Thread-safety: GUI thread only, at program start.
#pragma once

#include <QApplication>

#include "server/program/server_startup.h"

class ServerApplication : public QApplication {
 public:
  ServerApplication(int& argc, char** argv);
};

// Runs the server window until it is closed, then ends the process with
// the window's exit code, as the headless run does: without running
// destructors under the service's threads, which are never stopped.
[[noreturn]] void runServerWindow(int argc, char** argv, const ServerOptions& options);
