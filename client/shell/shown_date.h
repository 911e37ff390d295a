// The one form in which the client shows a calendar date, on screen and on
// paper alike: "2026/12/13" (dbDateTime::shortDateFormat), whatever the
// workstation's locale says.
//
// Thread-safety: a pure function.
#pragma once

#include <QDate>
#include <QString>

QString shownDate(const QDate& date);
