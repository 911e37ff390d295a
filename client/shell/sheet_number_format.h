// Showing a workbook number as a spreadsheet program shows it under its
// cell's number format, so that a sheet reads as it looks: a telephone
// number kept as the number 912345678 under the format "0000000000" reads
// "0912345678", 1234.5 under "#,##0.00" reads "1,234.50".
//
// Taken from a format code: up to four sections separated by ";" (the
// second for negative numbers, shown without their sign; the third for
// zero); the digit places "0" (a digit, 0 when there is none), "#" (a
// digit when there is one) and "?" (a digit or a blank); "." for the
// decimal point; "," between digit places for thousands separators, and
// after the last integer place for a division by 1,000; "%" (times 100);
// scientific "E+" / "E-"; quoted "text", "\x", "_x" (a blank) and other
// characters copied as they stand; "[...]" colours and conditions are
// left out ("[$...-...]" gives its currency text). "General" is the
// shortest form. Fractions ("# ?/?") and codes with dates or times are not
// taken: those give none, and the caller shows the number its own way.
//
// A code longer than Excel's own limit (maxCodeLength, 255 characters) or
// with more decimal places than Excel allows (maxDecimals, 30) is not
// taken either: the number then shows in its shortest form. A reader reads
// a workbook's code once (SheetNumberFormat), not once per cell.
//
// Thread-safety: pure functions; a SheetNumberFormat is a value that may be
// shared between threads once made.
#pragma once

#include <QString>
#include <memory>
#include <optional>

class SheetNumberFormat {
 public:
  // Excel's own limits on a format code.
  static constexpr int maxCodeLength = 255;
  static constexpr int maxDecimals = 30;

  // Reads `code` once.
  explicit SheetNumberFormat(const QString& code);

  // `value` shown under the code, or none (see above).
  std::optional<QString> format(double value) const;

 private:
  struct Read;
  std::shared_ptr<const Read> read;
};

// `value` shown under the format code `code`, or none (see above).
std::optional<QString> formatSheetNumber(double value, const QString& code);

// The code of a built-in number format id (1 "0", 2 "0.00", 3 "#,##0",
// 4 "#,##0.00", 9 "0%", 10 "0.00%", 11 "0.00E+00", 37-40, 48, 49 "@");
// empty for General and for the ids whose look depends on the
// workstation (currencies, dates, times, fractions).
QString builtInNumberFormat(int id);
