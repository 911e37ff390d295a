// The server's log: hands lines to the sink the program installed.
#include "service/server_log.h"

#include <stdio.h>
#include <time.h>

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

std::string localDateTimeText() {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char text[64];
  snprintf(text, sizeof text, "%d/%d/%d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
           local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}
