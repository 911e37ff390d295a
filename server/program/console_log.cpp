// Converts the server log's code page 950 lines to UTF-8 for standard
// output.
#include "server/program/console_log.h"

#include <stdio.h>

#include "common/text/cp950.h"
#include "service/server_log.h"

std::string cp950ToUtf8(const std::string& text) { return cp950ToUtf8(text, "?"); }

void writeConsoleLine(const std::string& line) {
  std::string utf8 = cp950ToUtf8(line);
  fwrite(utf8.data(), 1, utf8.size(), stdout);
  fputc('\n', stdout);
  fflush(stdout);
}

void installConsoleLog() { setServerLogSink(writeConsoleLine); }
