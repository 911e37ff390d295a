// DateField: the date field of the record editors and of the date-range
// lists. A line of text in which a person types a date in any form that
// readTypedDate takes (client/shell/typed_dates.h: yyyy/mm/dd, yyyy-mm-dd,
// yyyymmdd or the workstation's short date form), with a calendar that
// Alt+Down or the arrow at its right end opens. When the field is left, a date it can read
// is shown again as yyyy/mm/dd, so the person sees how it was read; a text
// it cannot read stays as typed, and the editor's check refuses it with a
// message (checkDate) instead of storing another date. Getting the focus,
// by Tab or by a click, selects the whole text, so what is typed replaces
// the date shown.
//
// Like the desktop's date picker it carries a whole date-time value (a
// TDateTime) but lets the user change only the date: the time of day it
// was given stays. A field that allows it may be left empty, which is the
// record's "no date" (-1.0); an empty field shows a stored "no date".
//
// Thread-safety: GUI thread only.
#pragma once

#include <QDate>
#include <QLineEdit>
#include <QPointer>

#include "platform/tdatetime.h"

class DateField : public QLineEdit {
  Q_OBJECT

 public:
  explicit DateField(QWidget* parent = nullptr);

  // The dates the field takes, both included (by default 0001/01/01 to
  // 9999/12/31). Fields stored as a dbDateTime take firstStampDate() to
  // lastStampDate().
  void setDateRange(const QDate& first, const QDate& last);
  // Whether an empty field is taken, as "no date" (not by default).
  void setEmptyAllowed(bool allowed) { emptyAllowed_ = allowed; }

  // Shows the date of `value` (-1.0, no date: an empty field) and keeps
  // its time of day.
  void setValue(TDateTime value);
  // The date typed with the kept time of day; -1.0 when the field is empty
  // or cannot be read (checkDate tells those apart).
  TDateTime value() const;
  // The date typed; an invalid QDate for an empty field or a text that is
  // not a date.
  QDate date() const;
  // Shows `date` (an invalid one: an empty field), keeping the time of day.
  void setDate(const QDate& date);

  // Whether the text is a date the field takes (or empty where allowed);
  // a date taken is shown again as yyyy/mm/dd. When not, a message box over the field's window says why, naming the
  // field as `fieldName` ("出生日期"), the text is selected and the field
  // gets the focus.
  bool checkDate(const QString& fieldName);
  // The message checkDate would show; empty when the text is taken.
  QString refusal(const QString& fieldName) const;

  // Opens the calendar under the field, on the date typed (today when
  // none); a click on a day puts it into the field.
  void showCalendar();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:

  QDate first_{1, 1, 1};
  QDate last_{9999, 12, 31};
  bool emptyAllowed_ = false;
  int hour_ = 0, minute_ = 0, second_ = 0, msec_ = 0;
  QPointer<QWidget> popup_;  // the open calendar's frame
};

// The dates a dbDateTime (seconds since 1970 in an int32) holds whole days
// of in any time zone: 1902/01/01 to 2037/12/31.
QDate firstStampDate();
QDate lastStampDate();

// Now, as the workstation's local date and time.
TDateTime localNow();
