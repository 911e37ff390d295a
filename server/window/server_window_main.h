// The server program with its window: what main() runs without --headless.
#pragma once

#include "server/program/server_startup.h"

// Runs the server window until it is closed, then ends the process with
// the window's exit code, as the headless run does: without running
// destructors under the service's threads, which are never stopped.
[[noreturn]] void runServerWindow(int argc, char** argv, const ServerOptions& options);
