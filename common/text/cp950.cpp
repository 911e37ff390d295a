// Code page 950 <-> UTF-8 through iconv.
#include "common/text/cp950.h"

#include <errno.h>
#include <iconv.h>
#include <string.h>

#include <atomic>
#include <mutex>

namespace {

// The iconv descriptors of one thread, one per direction, opened on first
// use and kept for the thread's life: opening one costs far more than
// converting a cell's text, and the grids convert every cell they show.
class Converters {
 public:
  Converters() = default;
  ~Converters() {
    for (Entry& entry : entries) {
      if (entry.cd != (iconv_t)-1) iconv_close(entry.cd);
    }
  }
  Converters(const Converters&) = delete;
  Converters& operator=(const Converters&) = delete;

  // The descriptor from `from` to `to` in its initial state; (iconv_t)-1
  // when iconv has no such conversion.
  iconv_t get(const char* to, const char* from) {
    for (Entry& entry : entries) {
      if (entry.to != nullptr && strcmp(entry.to, to) == 0 && strcmp(entry.from, from) == 0) return reset(entry.cd);
    }
    for (Entry& entry : entries) {
      if (entry.to == nullptr) {
        entry = Entry{to, from, iconv_open(to, from)};
        return entry.cd;
      }
    }
    return (iconv_t)-1;  // more directions than this file converts: never here
  }

 private:
  static iconv_t reset(iconv_t cd) {
    if (cd != (iconv_t)-1) iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return cd;
  }
  struct Entry {
    const char* to = nullptr;
    const char* from = nullptr;
    iconv_t cd = (iconv_t)-1;
  };
  Entry entries[2];  // code page 950 to UTF-8 and back
};

iconv_t converterFor(const char* to, const char* from) {
  thread_local Converters converters;
  return converters.get(to, from);
}

// Code page 950 and UTF-8 share the ASCII bytes (0x00-0x7F): a text made of
// them only is the same in both, and needs no conversion.
bool isAscii(std::string_view text) {
  for (char c : text) {
    if ((unsigned char)c >= 0x80) return false;
  }
  return true;
}

// Converts `text` from the coding `from` to `to`; every byte where no
// character of `to` starts becomes `replacement`, and the conversion goes
// on after it. Without a converter, the bytes as they are.
std::string convertReplacing(const char* to, const char* from, std::string_view text,
                             std::string_view replacement) {
  if (isAscii(text)) return std::string(text);
  iconv_t cd = converterFor(to, from);
  if (cd == (iconv_t)-1) return std::string(text);
  std::string result;
  result.reserve(text.size() * 3 / 2);
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char buffer[1024];
  while (inLeft > 0) {
    char* out = buffer;
    size_t outLeft = sizeof buffer;
    size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
    result.append(buffer, size_t(out - buffer));
    if (rc == (size_t)-1 && errno != E2BIG) {
      // An invalid or cut-off sequence: mark it and go on after its byte.
      result += replacement;
      in++;
      inLeft--;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return result;
}

// Converts `text` from the coding `from` to `to`; false (and `out`
// incomplete) at the first sequence that has no form in `to`.
bool convertStrictly(const char* to, const char* from, std::string_view text, std::string& out) {
  if (isAscii(text)) {
    out.assign(text);
    return true;
  }
  out.clear();
  iconv_t cd = converterFor(to, from);
  if (cd == (iconv_t)-1) return false;
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char buffer[1024];
  while (inLeft > 0) {
    char* next = buffer;
    size_t nextLeft = sizeof buffer;
    size_t rc = iconv(cd, &in, &inLeft, &next, &nextLeft);
    out.append(buffer, size_t(next - buffer));
    if (rc == (size_t)-1 && errno != E2BIG) return false;
  }
  return true;
}

// Fills `units` with what each pair `lead`, t (t 0 to 255) reads as, where
// it is one character of the basic plane made of both bytes; 0 elsewhere.
// Without the converter every entry stays 0: every text goes the long way.
void learnPairs(unsigned char lead, char16_t units[256]) {
  iconv_t cd = iconv_open("UTF-16LE", "CP950");
  if (cd == (iconv_t)-1) return;
  for (int t = 0; t < 256; t++) {
    char in[2] = {char(lead), char(t)};
    unsigned char out[8];
    char* from = in;
    size_t fromLeft = sizeof in;
    char* to = reinterpret_cast<char*>(out);
    size_t toLeft = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    size_t rc = iconv(cd, &from, &fromLeft, &to, &toLeft);
    if (rc == (size_t)-1 || fromLeft != 0 || sizeof out - toLeft != 2) continue;
    char16_t unit = char16_t(out[0] | (out[1] << 8));
    if (unit < 0xD800 || unit > 0xDFFF) units[t] = unit;
  }
  iconv_close(cd);
}

}  // namespace

char16_t cp950PairToUtf16(unsigned char lead, unsigned char trail) {
  if (lead < 0x80) return 0;
  struct Pairs {
    std::atomic<bool> learnt{false};
    char16_t units[256] = {};
  };
  static Pairs byLead[128];
  static std::mutex learning;
  Pairs& pairs = byLead[lead - 0x80];
  if (!pairs.learnt.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> hold(learning);
    if (!pairs.learnt.load(std::memory_order_relaxed)) {
      learnPairs(lead, pairs.units);
      pairs.learnt.store(true, std::memory_order_release);
    }
  }
  return pairs.units[trail];
}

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
