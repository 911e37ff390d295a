// Dates between the consultation screens' pickers and the stored stamps.
//
// A dbDateTime is seconds since 1970 UTC read through the workstation's
// local time; the pickers hold local dates and times. A birth date is a
// framework TDateTime (days since 1899-12-30), independent of the zone.
//
// Thread-safety: pure functions.
#pragma once

#include <QDate>
#include <QDateTime>

#include "engine286/engine.h"
#include "platform/tdatetime.h"

// The local date and time of `stamp`; an invalid QDateTime for no date.
QDateTime localDateTime(const dbDateTime& stamp);
// The stamp of the local date and time `value` (to the second).
dbDateTime stampOf(const QDateTime& value);
// The stamp of `date` with its time set by "HH:MM" (dbDateTime::setTime):
// "00:00" gives 00:00:00, "23:59" gives 23:59:59.
dbDateTime stampOfDay(const QDate& date, const char* time);
// The calendar date of a TDateTime; invalid for no date (-1).
QDate dateOf(TDateTime value);
// The text of `date` as every window and printout shows it (shown_date.h).
QString shortDateText(const QDate& date);
