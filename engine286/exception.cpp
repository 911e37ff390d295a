// dbException and the internal consistency check's throw.
#include "engine286/exception.h"

#include <cstring>

namespace {

char* copyOf(const char* text) {
  if (text == nullptr) return nullptr;
  size_t len = std::strlen(text) + 1;
  char* copy = new char[len];
  std::memcpy(copy, text, len);
  return copy;
}

}  // namespace

dbException::dbException(int errCode, const char* msg, int arg)
    : errCode(errCode), msg(copyOf(msg)), arg(arg) {}

dbException::dbException(const dbException& other)
    : std::exception(other), errCode(other.errCode), msg(copyOf(other.msg)), arg(other.arg) {}

dbException& dbException::operator=(const dbException& other) {
  if (this != &other) {
    char* copy = copyOf(other.msg);
    delete[] msg;
    msg = copy;
    errCode = other.errCode;
    arg = other.arg;
  }
  return *this;
}

dbException::~dbException() { delete[] msg; }

const char* dbException::what() const noexcept { return msg != nullptr ? msg : ""; }

void dbThrowInternalError() { throw dbException(dbInternalError); }
