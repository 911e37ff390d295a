// The field checks the record editors and the workbook import share.
#include "client/records/field_checks.h"

#include "client/records/date_field.h"
#include "client/shell/number_parsing.h"

// The upper end is today's local date each time this is called, so the range grows by a day every
// day.
DateRange birthDates() { return {QDate(1901, 1, 1), QDate::currentDate()}; }

DateRange stampDates() { return {firstStampDate(), lastStampDate()}; }

QString dateRangeRefusal(const QDate& date, const DateRange& range) {
  // Both ends are taken, so a date equal to first or last gives no refusal.
  if (date >= range.first && date <= range.last) return QString();
  const QString form = QStringLiteral("yyyy/MM/dd");
  return date.toString(form) + QStringLiteral(" 不在 ") + range.first.toString(form) + QStringLiteral(" 至 ") +
         range.last.toString(form) + QStringLiteral(" 之內.");
}

QString negativeAmountRefusal(double value, const QString& typed) {
  return value < 0 ? negativeAmountReason(typed) : QString();
}
