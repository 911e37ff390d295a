// The desktop framework's strict text-to-integer conversion (see the
// header for the accepted forms).
#include "platform/str_to_int.h"

#include <stdint.h>

namespace {

int decimalDigit(char c) { return c >= '0' && c <= '9' ? c - '0' : -1; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool TryStrToInt(std::string_view text, int& value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

  bool hex = false;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    i += 1;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i == text.size()) return false;  // no digit at all

  // The magnitude, bounded so that it never overflows: 2^32 - 1 for
  // hexadecimal, 2^31 for decimal (the magnitude of INT32_MIN).
  const uint64_t limit = hex ? 0xFFFFFFFFu : 0x80000000u;
  const uint64_t base = hex ? 16 : 10;
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const int digit = hex ? hexDigit(text[i]) : decimalDigit(text[i]);
    if (digit < 0) return false;
    magnitude = magnitude * base + static_cast<uint64_t>(digit);
    if (magnitude > limit) return false;
  }
  if (!hex && !negative && magnitude > INT32_MAX) return false;

  // Two's complement in unsigned arithmetic, so that neither "$FFFFFFFF"
  // nor "-2147483648" overflows.
  uint32_t bits = static_cast<uint32_t>(magnitude);
  if (negative) bits = 0u - bits;
  value = static_cast<int32_t>(bits);
  return true;
}
