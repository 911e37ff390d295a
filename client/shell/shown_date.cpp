// The client's date form.
#include "client/shell/shown_date.h"

#include "engine286/engine.h"

QString shownDate(const QDate& date) { return date.toString(QString::fromLatin1(dbDateTime::shortDateFormat)); }
