// vexlaTDateTime: a date of the extension layer, stored as the desktop
// framework's TDateTime.
//
// Dates of birth are kept as one real8 `stamp`: days since 1899-12-30
// 00:00, the fraction being the time of day; -1.0 means "no date". The
// value does not depend on any time zone: the record commands copy its 8
// bytes as they are. Its components are the framework's calendar decoding
// of the stamp, for the query language (birthDate.month). All operations
// are safe to call from any thread.
#pragma once

#include <type_traits>

#include "platform/tdatetime.h"

class dbFieldDescriptor;

class vexlaTDateTime {
 public:
  // No date.
  vexlaTDateTime() : stamp(-1.0) {}
  explicit vexlaTDateTime(TDateTime value) : stamp(value) {}

  bool isNoDate() const { return stamp == -1.0; }

  // Components of the stamp. "No date" reads as 1899-12-29 00:00, the
  // date the framework gives -1.0; a stamp that cannot be decoded (NaN,
  // beyond 9999-12-31) reads as zeros.
  int second() const;     // 0-59
  int minute() const;     // 0-59
  int hour() const;       // 0-23
  int day() const;        // 1-31
  int month() const;      // 1 = January
  int year() const;       // in full, e.g. 1975
  int dayOfWeek() const;  // 1 = Sunday .. 7 = Saturday

  // The day of the year, 1 = 1 January, where a time of day from 12:00 on
  // counts as the next day (1 January 18:00 gives 2, and 31 December
  // afternoon gives 366 or 367). That is the stamp minus 1 January's date,
  // plus one, rounded half up; for stamps before 1899-12-30 it is worked out
  // from the decoded day and time so that the same rule holds.
  int dayOfYear() const;

  // The components a record field of this type is stored as: `stamp`
  // (real8, hashed and indexed as far as the field's own flags allow) and
  // the query methods year, month, day, dayOfYear, dayOfWeek, hour, minute
  // and second. Defined with the field descriptions (record_class.cpp).
  static dbFieldDescriptor* describeComponents();

  TDateTime stamp;
};

// The stored form is the structure {real8 stamp}.
static_assert(sizeof(vexlaTDateTime) == 8 && std::is_standard_layout_v<vexlaTDateTime>);
