// The bound on the rows of one reply. Every reply that carries a number of
// rows that grows with the data (list pages, the illness names, the staff
// lists, a patient's illnesses, an illness's usual drugs, the reports)
// holds no more than largestReplyRowsBytes of them, and at least one row
// when there are any: a reply of a few rows that a workstation reads at
// once, whatever the data file holds. Where the reply's layout can say
// what was left out (a page's count) the client asks for the rest; where
// it cannot, the rows stop at the bound.
#pragma once

#include <stddef.h>

#include "service/www_connection.h"

// The most bytes the rows of one reply take (unless its one row takes
// more): with every text within largestStoredText (protocol.h), a row of
// any reply takes at most about 460 KB.
inline constexpr size_t largestReplyRowsBytes = size_t(1) << 20;

// The longest name, in bytes, that a row of a get reply shows of another
// record (an illness of a patient or of a consultation, a drug of an
// illness or of a consultation), cut between two code page 950 characters.
// A grid cell shows no more, and with it the rows of more entries than a
// save may send back (maxRequestEntries) fit within largestReplyRowsBytes:
// a list cut at the bound is never saved back short.
inline constexpr size_t largestRowNameBytes = 512;

// Rows appended to a reply within largestReplyRowsBytes, counted from
// where the first row starts.
class BoundedRows {
 public:
  explicit BoundedRows(WWWconnection& con) : con(con), firstRow(con.outgoingSize()) {}

  // Appends one row with `write`. True when it fits (or is the first);
  // false when it would pass the bound: it is taken back, the rows are cut
  // and no more go in.
  template <class Write>
  bool append(Write write) {
    if (wasCut) return false;
    size_t rowStart = con.outgoingSize();
    write();
    if (rowStart != firstRow && con.outgoingSize() - firstRow > largestReplyRowsBytes) {
      con.truncateOutgoing(rowStart);
      wasCut = true;
    }
    return !wasCut;
  }

  // True once a row was left out.
  bool cut() const { return wasCut; }

 private:
  WWWconnection& con;
  size_t firstRow;
  bool wasCut = false;
};
