// Number-to-text helpers: rounding, digit writing, grouping and the strict
// reading of number texts. See number_format.h for the rules.
#include "common/numbers/number_format.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>

std::string notANumberText(std::string_view text) { return "'" + std::string(text) + "' 不是有效的數值."; }

std::string notAnIntegerText(std::string_view text) { return "'" + std::string(text) + "' 不是有效的整數."; }

NumberTextError::NumberTextError(std::string_view text) : std::invalid_argument(notANumberText(text)) {}

namespace {

constexpr int kDefaultDecimals = 2;
constexpr int kMaxDecimals = 6;

// Values nearer to zero than these are written "0" without rounding.
constexpr double kAmountTolerance = 0.0001;    // formatNumber, formatHundredths
constexpr double kDecimalsTolerance = 0.000001;  // formatDecimals

// formatNumber writes only amounts up to this size.
constexpr double kLargestAmount = 1e14;

// Per precision n: the fraction is counted in tenths of the last decimal
// shown (10^(n+1) per whole), after a tenth of such a count (10^-(n+2)) is
// added. For two decimals this is trunc((fraction + 0.0001) * 1000).
constexpr double kCountsPerWhole[kMaxDecimals + 1] = {1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7};
constexpr double kCountNudge[kMaxDecimals + 1] = {1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8};
constexpr long kPowersOfTen[kMaxDecimals + 1] = {1, 10, 100, 1000, 10000, 100000, 1000000};

// A non-negative value rounded half up to `decimals` places: its whole part
// and its decimals as an integer below 10^decimals.
struct RoundedValue {
  double whole;
  long decimals;
};

RoundedValue roundHalfUp(double value, int decimals) {
  assert(std::isfinite(value) && value >= 0);
  assert(decimals >= 0 && decimals <= kMaxDecimals);
  double whole = std::floor(value);
  // The fraction lies in [0, 1), so the count fits a long easily.
  long count = static_cast<long>((value - whole + kCountNudge[decimals]) * kCountsPerWhole[decimals]);
  long rounded = (count + 5) / 10;
  if (rounded >= kPowersOfTen[decimals]) {
    // The decimals carried into the whole part (2.996 -> 3.00).
    return {whole + 1, 0};
  }
  return {whole, rounded};
}

// A whole real in plain decimal digits, never with an exponent. Whole reals
// are integers, so the digits are exact and read back as the same real.
std::string wholeText(double whole) {
  assert(std::isfinite(whole) && whole == std::floor(whole));
  char buffer[400];  // the largest real has 309 digits
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, whole, std::chars_format::fixed);
  assert(error == std::errc());
  return std::string(buffer, end);
}

// `decimals` digits of `value`, zeros in front: (5, 2) -> "05".
std::string decimalsText(long value, int decimals) {
  assert(value >= 0 && value < kPowersOfTen[decimals]);
  char buffer[kMaxDecimals];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  assert(error == std::errc());
  std::string digits(buffer, end);
  return std::string(decimals - digits.size(), '0') + digits;
}

// The text of a negative value from the text of its magnitude. A magnitude
// that rounded to zero ("0", "0.00") keeps no sign: -0.004 is written "0".
std::string negated(std::string magnitude) {
  if (magnitude.find_first_not_of("0.") == std::string::npos) {
    return magnitude;
  }
  return "-" + magnitude;
}

// The digits of `text` from `pos` on; moves `pos` past them.
size_t skipDigits(std::string_view text, size_t& pos) {
  size_t start = pos;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    ++pos;
  }
  return pos - start;
}

}  // namespace

std::optional<double> readReal(std::string_view text) {
  size_t pos = 0;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    ++pos;
  }
  size_t mantissaDigits = skipDigits(text, pos);
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    mantissaDigits += skipDigits(text, pos);
  }
  if (mantissaDigits == 0) {
    return std::nullopt;
  }
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      ++pos;
    }
    if (skipDigits(text, pos) == 0) {
      return std::nullopt;
    }
  }
  if (pos != text.size()) {
    return std::nullopt;
  }
  // The shape is checked; from_chars reads it without the locale, but takes
  // no "+".
  if (text.front() == '+') {
    text.remove_prefix(1);
  }
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::string formatNumber(double value, bool hundredths, int decimals) {
  if (-kAmountTolerance < value && value < kAmountTolerance) {
    return "0";
  }
  // Written so that NaN fails the test as well.
  if (!(value >= -kLargestAmount && value <= kLargestAmount)) {
    return "NAN";
  }
  if (value < 0) {
    return negated(formatNumber(-value, hundredths, decimals));
  }
  if (!hundredths) {
    return groupNumberText(formatDecimals(value, decimals));
  }
  std::string text = formatHundredths(value);
  if (text.find('.') != std::string::npos) {
    return groupNumberText(text);
  }
  return groupThousands(text);
}

std::string formatHundredths(double value) {
  if (-kAmountTolerance < value && value < kAmountTolerance) {
    return "0";
  }
  if (!std::isfinite(value)) {
    return "NAN";
  }
  if (value < 0) {
    return negated(formatHundredths(-value));
  }
  RoundedValue rounded = roundHalfUp(value, 2);
  std::string text = wholeText(rounded.whole);
  if (rounded.decimals != 0) {
    text += "." + decimalsText(rounded.decimals, 2);
  }
  return text;
}

std::string formatDecimals(double value, int decimals) {
  if (-kDecimalsTolerance < value && value < kDecimalsTolerance) {
    return "0";
  }
  if (!std::isfinite(value)) {
    return "Nan";
  }
  if (value < 0) {
    return negated(formatDecimals(-value, decimals));
  }
  if (decimals == -1) {
    decimals = kDefaultDecimals;
  }
  if (decimals < 0 || decimals > kMaxDecimals) {
    return "0";
  }
  RoundedValue rounded = roundHalfUp(value, decimals);
  std::string text = wholeText(rounded.whole);
  if (decimals > 0) {
    text += "." + decimalsText(rounded.decimals, decimals);
  }
  return text;
}

std::string groupThousands(std::string_view digits) {
  if (digits.size() < 4) {
    return std::string(digits);
  }
  // The leftmost group holds 1 to 3 characters, every later group 3.
  size_t first = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
  std::string grouped(digits.substr(0, first));
  for (size_t pos = first; pos < digits.size(); pos += 3) {
    grouped += ',';
    grouped += digits.substr(pos, 3);
  }
  return grouped;
}

std::string groupNumberText(std::string_view text) {
  std::string normal = normalizeNumberText(text);
  std::string_view magnitude = normal;
  bool negative = magnitude.front() == '-';
  if (negative) {
    magnitude.remove_prefix(1);
  }
  size_t point = magnitude.find('.');
  std::string grouped = groupThousands(magnitude.substr(0, point));
  if (point != std::string_view::npos) {
    grouped += magnitude.substr(point);
  }
  return negative ? "-" + grouped : grouped;
}

std::string normalizeNumberText(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  for (char c : text) {
    if (c != ',') {
      plain += c;
    }
  }
  std::optional<double> value = readReal(plain);
  if (!value) {
    throw NumberTextError(plain);
  }
  return formatDecimals(*value, -1);
}
