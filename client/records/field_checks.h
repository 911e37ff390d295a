// The checks a field passes before its record is sent, in one place for the
// record editors and the workbook import, so that an import stores nothing
// an editor refuses. Each refusal is the reason as the user reads it after
// the field's name: "出生日期: " + reason in an editor's message,
// "第 2 行 E 欄 (出生日期): " + reason in an import's.
//
// Thread-safety: plain functions; "today" is the workstation's local date.
#pragma once

#include <QDate>
#include <QString>

struct DateRange {
  QDate first, last;  // both taken
};

// A patient's birth date: nobody alive was born before 1901, nor is
// anybody born after today.
DateRange birthDates();
// A date stored as a dbDateTime (a registration date, a booking's date):
// firstStampDate() to lastStampDate() (date_field.h).
DateRange stampDates();

// "" when `date` lies in `range`, else
// "1850/01/01 不在 1901/01/01 至 2026/12/13 之內.".
QString dateRangeRefusal(const QDate& date, const DateRange& range);

// An amount (an illness's fee, a drug's stock or quantity per dose) is
// never below zero: "" when `value` is taken, else "'-100' 不能是負數."
// with the text as typed (`typed`).
QString negativeAmountRefusal(double value, const QString& typed);
