// dbPendingSort: an ORDER BY sort of a selection that puts the selected ids
// into their places only where the cursor goes.
//
// A paged list selects thousands of rows in order and reads 25 of them; a
// full sort would order every row for nothing. When every ORDER BY key is a
// field, dbDatabaseInternals::sortSelection (sort_selection.cpp) copies each
// selected row's key values once and leaves this object with the
// selection: the cursor settles a segment of the selection when it first
// enters it (dbSelection::settle), which runs just the steps of the
// selection's sort whose ranges overlap that segment. The sort is the same
// introspective quicksort, step for step, that sorting everything at once
// runs: its steps on disjoint ranges do not affect each other, so every
// position ends up holding exactly the id the full sort puts there, ties
// included. Since the keys are copies, writes to the rows after the select
// change nothing in the order either (as with the full sort, which read
// them at the select).
//
// Not thread-safe: it belongs to its selection, which belongs to one
// cursor and thread.
#pragma once

#include <cstddef>
#include <memory>

class dbSelection;

class dbPendingSort {
 public:
  virtual ~dbPendingSort() = default;
  // Brings positions [from, to) of the selection (counted from 0 over its
  // segments as they were at the select) into their final order, writing
  // the ids moved back into the selection's segments.
  virtual void settle(size_t from, size_t to) = 0;
  // Positions in the selection.
  virtual size_t size() const = 0;
};
