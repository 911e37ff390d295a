// Code page 950 <-> UTF-8 through iconv.
#include "common/text/cp950.h"

#include <errno.h>
#include <iconv.h>

namespace {

// One iconv descriptor for the life of a call.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd != (iconv_t)-1; }
  iconv_t get() const { return cd; }

 private:
  iconv_t cd;
};

// Converts `text` from the coding `from` to `to`; every byte where no
// character of `to` starts becomes `replacement`, and the conversion goes
// on after it. Without a converter, the bytes as they are.
std::string convertReplacing(const char* to, const char* from, std::string_view text,
                             std::string_view replacement) {
  Converter converter(to, from);
  if (!converter.ok()) return std::string(text);
  std::string result;
  result.reserve(text.size() * 3 / 2);
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char buffer[1024];
  while (inLeft > 0) {
    char* out = buffer;
    size_t outLeft = sizeof buffer;
    size_t rc = iconv(converter.get(), &in, &inLeft, &out, &outLeft);
    result.append(buffer, size_t(out - buffer));
    if (rc == (size_t)-1 && errno != E2BIG) {
      // An invalid or cut-off sequence: mark it and go on after its byte.
      result += replacement;
      in++;
      inLeft--;
      iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);
    }
  }
  return result;
}

// Converts `text` from the coding `from` to `to`; false (and `out`
// incomplete) at the first sequence that has no form in `to`.
bool convertStrictly(const char* to, const char* from, std::string_view text, std::string& out) {
  out.clear();
  Converter converter(to, from);
  if (!converter.ok()) return false;
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char buffer[1024];
  while (inLeft > 0) {
    char* next = buffer;
    size_t nextLeft = sizeof buffer;
    size_t rc = iconv(converter.get(), &in, &inLeft, &next, &nextLeft);
    out.append(buffer, size_t(next - buffer));
    if (rc == (size_t)-1 && errno != E2BIG) return false;
  }
  return true;
}

}  // namespace

std::string cp950ToUtf8(std::string_view text, std::string_view replacement) {
  return convertReplacing("UTF-8", "CP950", text, replacement);
}

bool utf8ToCp950(std::string_view text, std::string& out) {
  return convertStrictly("CP950", "UTF-8", text, out);
}

bool fileSystemPath(std::string_view cp950, std::string& out) {
  return convertStrictly("UTF-8", "CP950", cp950, out);
}

std::string cp950FromFileSystemPath(std::string_view path) {
  return convertReplacing("CP950", "UTF-8", path, "?");
}
