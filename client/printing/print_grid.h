// A grid as it is printed: a copy of a string grid's cells, column widths,
// row heights, fixed (header) rows and font, taken from the screen, and
// its layout onto the pages of a PageModel.
//
// Row 0 of a grid taken from a table view is its header (the horizontal
// header's titles), a fixed row when the header is shown: the same shape
// as the list screens' grids, whose title row is row 0.
//
// Thread-safety: GUI thread only.
#pragma once

#include <QFont>
#include <QString>
#include <vector>

class PageModel;
class QTableView;

struct PrintGrid {
  std::vector<std::vector<QString>> cells;  // [row][column]
  std::vector<int> columnWidths;            // screen pixels (0 = hidden)
  std::vector<int> rowHeights;              // screen pixels
  int fixedRows = 0;                        // repeated at the top of every page
  QFont font;
  double screenDpi = 96;                    // screen pixels per inch
  // The last text column widens so that the grid reaches as far from the
  // page's right edge as it starts from the left one, and its texts wrap
  // within it where they are longer still (layoutGrid). The lists print
  // so; other grids print their columns as wide as on screen.
  bool fillsPageWidth = false;

  int rowCount() const { return int(cells.size()); }
  int columnCount() const { return int(columnWidths.size()); }
  const QString& cell(int row, int column) const;
  // The sum of the column widths, hidden first column included.
  int totalWidth() const;

  // A copy of what `view` shows: the header as row 0, then the model's
  // rows; a hidden column has width 0, a last column stretched over the
  // view's room has its own width (client/shell/filled_grid.h).
  static PrintGrid fromTableView(const QTableView& view);
};

// Lays `grid` out from (x, y) of the model's current page on: columns as
// wide and rows as high as on screen (a first column narrower than 5
// pixels, a list's hidden record id, is left out), no cell borders, text
// inset by 1 mm, columns up to `lastLeftColumn` left-aligned at the top,
// later columns right-aligned and centred vertically. A row that would come
// within 5 mm of the page bottom moves to the next page, where the grid
// goes on 15 mm below the top after the fixed rows again. Drawing ends on
// the grid's last page.
//
// With `fillsPageWidth` the last text column (`lastLeftColumn`) takes the
// room left up to the page width less x, when there is any; a text still
// wider than it wraps onto further lines of its cell, at word boundaries
// where it can, and its row grows to hold them.
void layoutGrid(PageModel& model, double x, double y, const PrintGrid& grid, int lastLeftColumn);
