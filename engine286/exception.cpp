// dbException and the internal consistency check's throw.
#include "engine286/exception.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Returns null for null; otherwise a new[] copy including the NUL, owned by the caller and freed
// with delete[].
char* copyOf(const char* text) {
  if (text == nullptr) return nullptr;
  size_t len = std::strlen(text) + 1;
  char* copy = new char[len];
  std::memcpy(copy, text, len);
  return copy;
}

// The last folder and the file name of a compiler's source path: where in
// the project, without where the checkout lies.
const char* projectPath(const char* path) {
  const char* last = std::strrchr(path, '/');
  if (last == nullptr) return path;
  const char* folder = last;
  while (folder > path && folder[-1] != '/') folder--;
  return folder;
}

}  // namespace

dbException::dbException(int errCode, const char* msg, int arg)
    : errCode(errCode), msg(copyOf(msg)), arg(arg) {}

dbException::dbException(const char* sourceFile, int sourceLine)
    : errCode(dbInternalError), msg(nullptr), arg(0), file(projectPath(sourceFile)), line(sourceLine) {
  std::string text = "Internal check failed at " + std::string(file) + ":" + std::to_string(line);
  location = copyOf(text.c_str());
}

dbException::dbException(const dbException& other)
    : std::exception(other),
      errCode(other.errCode),
      msg(copyOf(other.msg)),
      arg(other.arg),
      file(other.file),
      line(other.line),
      location(copyOf(other.location)) {}

dbException& dbException::operator=(const dbException& other) {
  if (this != &other) {
    // Both copies are made before the old strings are freed, so a failed allocation leaves this
    // object's strings in place.
    char* copy = copyOf(other.msg);
    char* locationCopy = copyOf(other.location);
    delete[] msg;
    delete[] location;
    msg = copy;
    location = locationCopy;
    errCode = other.errCode;
    arg = other.arg;
    file = other.file;
    line = other.line;
  }
  return *this;
}

dbException::~dbException() {
  delete[] msg;
  delete[] location;
}

const char* dbException::what() const noexcept {
  // Never null, so callers can print the result directly.
  if (msg != nullptr) return msg;
  return location != nullptr ? location : "";
}

void dbThrowInternalErrorAt(const char* file, int line) { throw dbException(file, line); }
