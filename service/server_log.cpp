// The server's log: hands lines to the sink the program installed.
#include "service/server_log.h"

#include <mutex>

namespace {

std::mutex logMutex;
ServerLogSink logSink;

}  // namespace

void setServerLogSink(ServerLogSink sink) {
  std::lock_guard<std::mutex> guard(logMutex);
  logSink = std::move(sink);
}

void serverLog(const std::string& line) {
  try {
    std::lock_guard<std::mutex> guard(logMutex);
    if (logSink) logSink(line);
  } catch (...) {
    // Logging runs inside command handlers and their failure paths: a line
    // that cannot be written is lost rather than ending the session.
  }
}
