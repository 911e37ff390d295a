// How the client reads the numbers typed into its fields, and compares
// amounts.
//
//   textToInt    every "," removed, the text cut before its first ".", the
//                rest read strictly as a whole number; "" gives 0.
//                "1,234" -> 1234, "1,234.99" -> 1234, "-12.5" -> -12.
//   textToFloat  every "," removed, the rest read strictly as a decimal
//                number ("." is the decimal point); "" gives 0.
//   sameAmount   two amounts that differ by less than 0.01 (strictly).
//
// A text that is not a number (",", ".5" for textToInt, letters, blanks
// only) throws ConversionError, whose message is the one the user sees:
// handlers that read typed numbers run through runHandler, which ends the
// handler with that message instead of letting it escape into the event
// loop.
//
// Thread-safety: the conversions are pure; runHandler is for the GUI thread.
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>

class QWidget;

// A typed text that is not the number it should be. what() is the text
// shown to the user (UTF-8), e.g. "'12a' 不是有效的整數." (number_format.h).
class ConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The messages of a typed text that is not a number, for readers of their
// own (a page number, a quantity): ConversionError's words.
QString notANumberMessage(const QString& text);
QString notAnIntegerMessage(const QString& text);

int textToInt(const QString& text);
double textToFloat(const QString& text);
// textToFloat without the exception: none for a text that is not a number.
std::optional<double> tryTextToFloat(const QString& text);
// The number a grid cell shows, as the exports store it: textToFloat's
// reading of the trimmed text ("1,320" -> 1320); none for a blank cell and
// for a text that is not a number.
std::optional<double> cellNumber(const QString& text);
bool sameAmount(double a, double b);

// The strict conversion of a whole number (as the settings file's port line
// is read): leading blanks, an optional sign, then decimal digits (or a
// hexadecimal number after "$" or "0x"); nothing after. Throws
// ConversionError.
int strictTextToInt(const QString& text);

// What a field that holds an amount (a fee, a price, a quantity, a stock)
// says of a typed value below zero: "<field>: '<typed>' 不能是負數.";
// the reason alone, after the field's name: "'<typed>' 不能是負數.".
QString negativeAmountText(const QString& field, const QString& typed);
QString negativeAmountReason(const QString& typed);

// Runs one event handler; a ConversionError ends it with its message shown
// in a message box over `owner`.
void runHandler(QWidget* owner, const std::function<void()>& handler);
