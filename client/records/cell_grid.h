// CellGrid: the grids of the consultation screen: a ChildGrid whose cells
// the screen also reads and changes one by one.
//
// A column of width 0 is one the program keeps for itself (a drug row's
// label text). The second column (the name) stretches with the grid
// instead of the last, so amounts on its right stay in view. Tab leaves
// the grid. Rows and columns count from 0 over the data.
//
// Thread-safety: GUI thread only.
#pragma once

#include "client/records/child_grid.h"

class CellGrid : public ChildGrid {
  Q_OBJECT

 public:
  CellGrid(std::vector<GridColumn> columns, QWidget* parent);

  // "" outside the grid.
  QString cell(int row, int column) const { return rows().cell(row, column); }
  // Nothing outside the grid.
  void setCell(int row, int column, const QString& text) { rows().setCell(row, column, text); }
  void clearRows() { rows().clearRows(); }
};
