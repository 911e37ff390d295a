// The headless server's log: every log line goes to standard output as
// UTF-8. Texts are code page 950 inside the system; this is the one place
// where they are converted.
#pragma once

#include <string>

// The UTF-8 form of a code page 950 text; a byte sequence that is not code
// page 950 becomes "?" so that a line is never lost.
std::string cp950ToUtf8(const std::string& text);

// Writes one code page 950 line to standard output as UTF-8, flushed.
void writeConsoleLine(const std::string& line);

// Sends the server log (server_log.h) to standard output, one line at a
// time, flushed at once.
void installConsoleLog();
