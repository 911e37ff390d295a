// Dates between the consultation screens' pickers and the stored stamps.
#include "client/records/visit_dates.h"

#include "client/shell/shown_date.h"

#include <QLocale>

QDateTime localDateTime(const dbDateTime& stamp) {
  // A stamp marked as no date gives a default, invalid QDateTime instead of one built from its
  // fields.
  if (stamp.isNoDate()) return {};
  return QDateTime(QDate(stamp.year(), stamp.month(), stamp.day()),
                   QTime(stamp.hour(), stamp.minute(), stamp.second()));
}

dbDateTime stampOf(const QDateTime& value) {
  QDate d = value.date();
  QTime t = value.time();
  // Milliseconds of `value` are dropped, because the stamp holds whole seconds.
  return dbDateTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
}

dbDateTime stampOfDay(const QDate& date, const char* time) {
  // Noon is only a starting time: setTime replaces it with the time read from `time`.
  dbDateTime stamp(date.year(), date.month(), date.day(), 12, 0, 0);
  stamp.setTime(time);
  return stamp;
}

QDate dateOf(TDateTime value) {
  // -1.0 is the no-date marker, and it is matched exactly.
  if (value == -1.0) return {};
  int year = 0, month = 0, day = 0;
  DecodeDate(value, year, month, day);
  return QDate(year, month, day);
}

QString shortDateText(const QDate& date) { return shownDate(date); }
