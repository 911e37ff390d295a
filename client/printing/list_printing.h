// How a list screen prints its grid (F11): landscape when its columns are
// wider than 701 pixels together, the clinic name and the screen's caption
// as the header, the grid at (50, 130) with its columns up to the list's
// last text column as text (-1: all) and the later ones, amounts and
// quantities, right-aligned (the preview's export writes them as numbers),
// its last text column widened to the page's right edge less 50 pixels
// with its texts wrapping within it (PrintGrid::fillsPageWidth), then the
// preview shown modally.
//
// Thread-safety: GUI thread only.
#pragma once

#include <QString>

class QTableView;
class QWidget;
struct PrintGrid;

// True when a list of these columns prints on landscape pages.
bool listWantsLandscape(const PrintGrid& grid);

void previewListGrid(QWidget* owner, const QTableView& grid, const QString& clinicName,
                     const QString& caption, int lastTextColumn = -1);
