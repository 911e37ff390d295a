// Converts the server log's code page 950 lines to UTF-8 for standard
// output.
#include "server/program/console_log.h"

#include <errno.h>
#include <iconv.h>
#include <stdio.h>

#include "service/server_log.h"

std::string cp950ToUtf8(const std::string& text) {
  iconv_t converter = iconv_open("UTF-8", "CP950");
  if (converter == (iconv_t)-1) return text;  // no converter: the bytes as they are
  std::string result;
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char buffer[1024];
  while (inLeft > 0) {
    char* out = buffer;
    size_t outLeft = sizeof buffer;
    size_t rc = iconv(converter, &in, &inLeft, &out, &outLeft);
    result.append(buffer, size_t(out - buffer));
    if (rc == (size_t)-1 && errno != E2BIG) {
      // An invalid or cut-off sequence: mark it and go on after its byte.
      result += '?';
      in++;
      inLeft--;
      iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(converter);
  return result;
}

void installConsoleLog() {
  setServerLogSink([](const std::string& line) {
    std::string utf8 = cp950ToUtf8(line);
    fwrite(utf8.data(), 1, utf8.size(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
  });
}
