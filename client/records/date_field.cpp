// The date picker that keeps a time of day.
#include "client/records/date_field.h"

#include "engine286/datetime.h"

DateField::DateField(QWidget* parent) : QDateEdit(parent) {
  setCalendarPopup(true);
  setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
  setMinimumDate(QDate(1, 1, 1));
  setMaximumDate(QDate(9999, 12, 31));
}

void DateField::setValue(TDateTime value) {
  int year = 0, month = 0, day = 0;
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour_, minute_, second_, msec_);
  QDate date(year, month, day);
  setDate(date.isValid() ? date : QDate(1899, 12, 30));
}

TDateTime DateField::value() const {
  QDate shown = date();
  TDateTime day = 0;
  TDateTime time = 0;
  TryEncodeDate(shown.year(), shown.month(), shown.day(), day);
  TryEncodeTime(hour_, minute_, second_, msec_, time);
  return ComposeDateTime(day, time);
}

TDateTime localNow() { return dbDateTime::current().toTDateTime(); }
