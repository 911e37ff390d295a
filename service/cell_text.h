// Cells that the list and report commands both write: plain decimal
// numbers, a record's date and time, and a consultation's total fee; and
// the copy of a reference array they walk while fetching other records.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "engine286/engine.h"
#include "service/schema.h"

class WWWconnection;

// Appends `value` as plain decimal text ("1234", "-5").
void appendNumber(int64_t value, WWWconnection& con);

// The start of `text` of at most `limit` bytes, cut between two code page
// 950 characters.
std::string_view cutText(std::string_view text, size_t limit);
// A stored text as a cell shows it: its start of at most largestStoredText
// bytes. A text stored before that bound was kept may be longer, and one
// such record must not make every page that lists it huge.
std::string_view cutCell(std::string_view text);
// Appends cutCell(text) and a NUL.
void appendTextCell(std::string_view text, WWWconnection& con);

// The references of `array`, copied: the array points into the data file,
// and a caller that fetches other records while it walks them must not
// depend on that.
template <class T>
std::vector<dbReference<T>> refsOf(dbArray<dbReference<T>> const& array) {
  return std::vector<dbReference<T>>(array.get(), array.get() + array.length());
}

// "yyyy/M/d HH:MM" of the stamp in the server's local time.
std::string dateTimeText(dbDateTime date);

// The sum of the prices of the consultation's IllTake records (those that
// can no longer be found count nothing). Wide, so that no number of fees
// can overflow it. Must run inside a transaction.
int64_t consultationFee(Checking const& consultation);
