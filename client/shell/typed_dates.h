// How the client reads a date or a time of day that a person typed (or
// that a workbook cell holds as text). A text is read as it was written
// or refused; nothing is guessed and nothing is made up.
//
// Dates, surrounding blanks ignored:
//   yyyy/m/d, yyyy-m-d, yyyy.m.d   year first with four digits; month and
//                                  day with one or two digits
//   yyyymmdd                       eight digits
//   the workstation's short date form (QLocale's short format, for example
//                                  d/M/yyyy or M/d/yyyy), read in the order
//                                  of its day, month and year fields, with
//                                  "/", "-" or "." between them and a year
//                                  of four digits
// A day that does not exist (2023/2/30), a two-digit year, letters, or
// more or fewer than three fields are refused.
//
// Times of day: "h:mm" or "hh:mm" (blanks and the input mask's "_" left
// out), or "hhmm"; hour 0-23, minute 0-59.
//
// Thread-safety: pure functions; the workstation's form is read from the
// default QLocale at each call.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <optional>

// The date `text` names, or none.
std::optional<QDate> readTypedDate(const QString& text);

// A date as above, optionally followed by blanks and a time "h:mm" or
// "h:mm:ss" (as a sheet's date-and-time cell reads); no time is 00:00.
std::optional<QDateTime> readTypedDateTime(const QString& text);

// The time of day `text` names, or none.
std::optional<QTime> readTypedTime(const QString& text);

// The forms a date may be typed in, for messages: "yyyy/mm/dd,
// yyyy-mm-dd, yyyymmdd" and the workstation's form when it differs.
QString typedDateForms();
