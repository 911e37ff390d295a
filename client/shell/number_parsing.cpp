// Number parsing of typed texts.
#include "client/shell/number_parsing.h"

#include <string>

#include "common/dialogs/message_dialogs.h"
#include "common/numbers/number_format.h"
#include "platform/str_to_int.h"

namespace {

QString withoutCommas(const QString& text) {
  QString plain = text;
  plain.remove(QLatin1Char(','));
  return plain;
}

}  // namespace

QString notANumberMessage(const QString& text) {
  return QString::fromStdString(notANumberText(text.toStdString()));
}

QString notAnIntegerMessage(const QString& text) {
  return QString::fromStdString(notAnIntegerText(text.toStdString()));
}

QString negativeAmountText(const QString& field, const QString& typed) {
  return field + QStringLiteral(": ") + negativeAmountReason(typed);
}

QString negativeAmountReason(const QString& typed) {
  return QStringLiteral("'") + typed.trimmed() + QStringLiteral("' 不能是負數.");
}

int strictTextToInt(const QString& text) {
  int value = 0;
  // Non-ASCII text cannot be a number; toLatin1 would make it '?'.
  std::string bytes = text.toStdString();
  // The message is built from the text as it was passed in, so it shows the user's own characters.
  if (!TryStrToInt(bytes, value)) {
    throw ConversionError(notAnIntegerText(bytes));
  }
  return value;
}

// "" gives 0, but "," becomes "" only after the commas go, and that reaches strictTextToInt and
// throws. The same happens to ".5", which is cut to "". Worked example: "1,234.99" becomes
// "1234.99", is cut at index 4 to "1234", and gives 1234.
int textToInt(const QString& text) {
  if (text.isEmpty()) return 0;
  QString plain = withoutCommas(text);
  qsizetype point = plain.indexOf(QLatin1Char('.'));
  if (point >= 0) plain.truncate(point);
  return strictTextToInt(plain);
}

double textToFloat(const QString& text) {
  if (text.isEmpty()) return 0;
  std::string plain = withoutCommas(text).toStdString();
  std::optional<double> value = readReal(plain);
  // The error quotes the comma-free text, not the text as typed.
  if (!value) throw ConversionError(notANumberText(plain));
  return *value;
}

std::optional<double> tryTextToFloat(const QString& text) {
  try {
    return textToFloat(text);
  } catch (const ConversionError&) {
    return std::nullopt;
  }
}

std::optional<double> cellNumber(const QString& text) {
  const QString trimmed = text.trimmed();
  // Trimming first means a cell of blanks gives none here instead of failing in textToFloat.
  if (trimmed.isEmpty()) return std::nullopt;
  return tryTextToFloat(trimmed);
}

// Both comparisons are strict, so |a - b| must be below 0.01. For example, 1.00 and 1.009 are the
// same amount, but 1.00 and 1.02 are not.
bool sameAmount(double a, double b) { return b - 0.01 < a && a - 0.01 < b; }

void runHandler(QWidget* owner, const std::function<void()>& handler) {
  // Only ConversionError is caught; any other exception still leaves the handler.
  try {
    handler();
  } catch (const ConversionError& error) {
    messageBox(QString::fromStdString(error.what()), owner);
  }
}
