// The server's log: one line per event (start-up, the service's addresses,
// failed logins of existing ids), in code page 950 like every text of the
// system.
//
// The program decides where the lines go by installing a sink (the window's
// log memo, or standard output in headless mode); without one the lines are
// dropped. Safe to call from any thread: the sink runs under a mutex, one
// line at a time, and a sink that throws loses its line, never the caller.
#pragma once

#include <functional>
#include <string>

using ServerLogSink = std::function<void(const std::string& line)>;

// Installs the sink (an empty function drops every line from now on).
void setServerLogSink(ServerLogSink sink);

// Hands one line (without its line break) to the sink.
void serverLog(const std::string& line);

// The local date and time as log lines and the session list show it,
// e.g. "2024/3/5 14:03:07".
std::string localDateTimeText();
