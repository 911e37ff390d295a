// The string grids of the consultation screen.
#include "client/records/cell_grid.h"

#include <QHeaderView>

// Turns off last-column stretching and stretches column 1 instead. This happens only with at least
// two columns; a one-column grid stretches nothing.
CellGrid::CellGrid(std::vector<GridColumn> columns, QWidget* parent) : ChildGrid(std::move(columns), parent) {
  horizontalHeader()->setStretchLastSection(false);
  if (rows().columnCount() >= 2) horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
  setTabKeyNavigation(false);
  setWordWrap(false);
}
