// The column width store: the widths each workstation's user gave the
// grids of the six list screens, kept in the table ColWidth of the
// client's local database (nothing of it goes to the server).
//
// A list screen loads the widths in its constructor (storing its design
// widths the first time) and saves them when it closes. Two save forms are
// in use: the patient, drug, booking and label text lists rewrite their
// rows in place; the illness and consultation lists replace them.
//
// Thread-safety: the local database is used only on the GUI thread; every
// call is a transaction of its own (local_settings.h).
#pragma once

#include <vector>

#include "engine286/engine.h"

class dbDatabase;
class QHeaderView;

// Which list screen a row belongs to.
enum ColWidthType : int1 {
  cwPatientList = 0,
  cwDrugList = 1,
  cwIllList = 2,
  cwBookingList = 3,
  cwCheckingList = 4,
  cwLabelList = 5,
};

// One grid column of one list screen. No index: a screen selects its few
// rows by type.
class ColWidth {
 public:
  int1 type = 0;   // a ColWidthType
  int1 col = 0;    // grid column, 0 = the hidden oid column
  int2 width = 0;  // pixels

  DB_FIELDS(ColWidth,
            DB_FIELD(type),
            DB_FIELD(col),
            DB_FIELD(width));
};

// Binds the table to `db` (the client's local database); once per
// process, before `db` is opened.
void registerColWidthTable(dbDatabase& db);

// Load: applies the stored widths of `type` to `widths` (indexed by grid
// column; rows of columns outside it are skipped). When `type` has no rows
// yet, stores one row per column with the width it has now (the design
// width). Commits.
void loadColWidths(ColWidthType type, std::vector<int>& widths);

// Save, then commit. Patient, drug, booking and label
// text lists: each stored row takes the current width of its column
// (nothing is written when there are no rows). Illness and
// consultation lists: the rows are replaced by one per column.
void saveColWidths(ColWidthType type, std::vector<int> const& widths);

// The same over the section sizes of a grid's horizontal header. A last
// section stretched over the room the others leave (filled_grid.h) is
// stored with its own width, not the stretched one.
void loadColWidths(ColWidthType type, QHeaderView& header);
void saveColWidths(ColWidthType type, QHeaderView& header);
