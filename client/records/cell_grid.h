// CellGrid: the string grids of the consultation screens — a ChildGrid
// (hidden oid column 0, title row as header, rows from replies or
// pickers) whose cells the screen also reads and changes one by one.
//
// Columns are given after the oid column, as for ChildGrid; a width of 0
// hides a column the program keeps for itself (a drug row's label text).
// The second given column (the name) stretches with the grid.
// Rows are counted from 0 over the data rows.
//
// Thread-safety: GUI thread only.
#pragma once

#include "client/records/child_grid.h"

class CellGrid : public ChildGrid {
  Q_OBJECT

 public:
  CellGrid(const std::vector<std::pair<QString, int>>& columns, QWidget* parent);

  int dataRows() const { return rowCount(); }
  // "" outside the grid.
  QString cell(int row, int column) const;
  void setCell(int row, int column, const QString& text);
  void clearRows() { setRowCount(0); }
  // Shows the cells of `column` right-aligned (fees, quantities).
  void alignRight(int column);
};
