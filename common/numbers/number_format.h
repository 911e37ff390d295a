// Number-to-text helpers: how both programs write every amount, quantity and
// average.
//
// Fees and prices go through formatNumber (rounded to hundredths, "," between
// thousands, no decimals when they round to zero); quantities and averages go
// through formatDecimals (two decimals). Both sides of the connection
// compare and print these texts, so the rounding and the thresholds below are
// exact: values are rounded half up at the hundredth from a truncated count of
// thousandths, to which a tenth of a thousandth is added first to absorb the
// binary representation error of amounts such as 1.105.
//
// The texts never depend on the process locale: "," is always the thousands
// separator and "." the decimal point. Whole parts are written in plain
// decimal digits, the exact value of the real, never with an exponent
// ("1152921504606846976" for 2^60). A negative value that rounds to zero is
// written without a sign.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// What the user is told of a text that should have been a number, in the
// programs' language: "'<text>' 不是有效的數值." for a decimal number,
// "'<text>' 不是有效的整數." for a whole one (UTF-8).
std::string notANumberText(std::string_view text);
std::string notAnIntegerText(std::string_view text);

// Thrown by normalizeNumberText (and so by groupNumberText) when its text is
// not a number; the message is notANumberText(text).
class NumberTextError : public std::invalid_argument {
 public:
  explicit NumberTextError(std::string_view text);
};

// The display form of an amount.
//   |value| < 0.0001            "0"
//   |value| > 1e14, NaN, ±inf   "NAN" (values the helpers cannot show)
//   hundredths set              formatHundredths(value) with its whole part
//                               grouped: 1234.5 -> "1,234.50", 1234 -> "1,234"
//   hundredths clear            groupNumberText(formatDecimals(value,
//                               decimals)); the regrouping rewrites the text
//                               with two decimals whatever `decimals` says.
// A negative value gives "-" before the text of its magnitude.
// Every caller passes hundredths = true and decimals = -1.
std::string formatNumber(double value, bool hundredths, int decimals);

// `value` rounded half up to hundredths, ungrouped: "1.10", "1.11", "0.01";
// without decimals when the hundredths round to zero ("3" for 2.999, "0" for
// 0.004 and for |value| < 0.0001). NaN and infinities give "NAN".
std::string formatHundredths(double value);

// `value` rounded half up to `decimals` places, ungrouped; -1 means the
// default, 2, the only precision this system uses ("12.00", "3.00" for
// 2.996). |value| < 0.000001 gives "0"; NaN and infinities give "Nan";
// `decimals` outside -1..6 gives "0". Precisions 0 to 6 round the same way
// as 2, a tenth of the last examined digit being added before truncation;
// precision 0 writes no decimal point.
std::string formatDecimals(double value, int decimals);

// `digits` with "," between groups of three from the right: "1234567" ->
// "1,234,567", "999" -> "999". The text is taken as it stands (a sign would
// be grouped with the digits); callers pass digits only.
std::string groupThousands(std::string_view digits);

// A number text normalised with normalizeNumberText, then its whole part
// grouped: "1234.5" -> "1,234.50", "-1,234" -> "-1,234.00". Throws
// NumberTextError when the text is not a number.
std::string groupNumberText(std::string_view text);

// A number text rewritten by formatDecimals with the default precision after
// every "," is removed: "1,234.5" -> "1234.50". The text, without its commas,
// must be a decimal number in full: an optional sign, digits with an optional
// "." (at least one digit), an optional exponent; no blanks, no "inf" or
// "nan". Otherwise, or when the number is beyond the range of a real, throws
// NumberTextError.
std::string normalizeNumberText(std::string_view text);

// The real that the whole of `text` writes, or nothing when the text is not
// in full a decimal number (an optional sign, digits with an optional "."
// and at least one digit, an optional exponent; no blanks, no "inf" or
// "nan") or its number is beyond the range of a real. Never reads the
// locale.
std::optional<double> readReal(std::string_view text);
