// DateField: the date picker of the record editors. Like the desktop's
// date picker it carries a whole date-time value (a TDateTime) but lets
// the user change only the date: the time of day it was given stays.
//
// Thread-safety: GUI thread only.
#pragma once

#include <QDateEdit>

#include "platform/tdatetime.h"

class DateField : public QDateEdit {
  Q_OBJECT

 public:
  explicit DateField(QWidget* parent = nullptr);

  // Shows the date of `value` and keeps its time of day.
  void setValue(TDateTime value);
  // The date shown with the kept time of day.
  TDateTime value() const;

 private:
  int hour_ = 0, minute_ = 0, second_ = 0, msec_ = 0;
};

// Now, as the workstation's local date and time.
TDateTime localNow();
