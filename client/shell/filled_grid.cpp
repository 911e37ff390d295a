// Grids whose last column fills the room left.
#include "client/shell/filled_grid.h"

#include <QHeaderView>

void fillWithLastColumn(QHeaderView& header) { header.setStretchLastSection(true); }

std::vector<int> ownSectionSizes(QHeaderView& header) {
  std::vector<int> widths(header.count());
  const bool stretched = header.stretchLastSection();
  // Without the stretch the header gives the last section back the width
  // it had before, or was given since: its own. The stretch comes back at
  // once, before anything is painted.
  if (stretched) header.setStretchLastSection(false);
  for (int col = 0; col < header.count(); ++col) widths[col] = header.sectionSize(col);
  if (stretched) header.setStretchLastSection(true);
  return widths;
}
