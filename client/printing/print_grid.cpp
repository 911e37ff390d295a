// Printed grids: the copy of a table view and its page layout.
#include "client/printing/print_grid.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QTableView>
#include <algorithm>

#include "client/printing/page_model.h"

const QString& PrintGrid::cell(int row, int column) const {
  static const QString empty;
  const auto& cellsOfRow = cells[row];
  return column < int(cellsOfRow.size()) ? cellsOfRow[column] : empty;
}

int PrintGrid::totalWidth() const {
  int total = 0;
  for (int width : columnWidths) total += width;
  return total;
}

PrintGrid PrintGrid::fromTableView(const QTableView& view) {
  PrintGrid grid;
  const QAbstractItemModel* model = view.model();
  int columns = model ? model->columnCount() : 0;
  int rows = model ? model->rowCount() : 0;
  grid.font = view.font();
  grid.screenDpi = view.logicalDpiX() > 0 ? view.logicalDpiX() : 96;
  for (int c = 0; c < columns; ++c) {
    grid.columnWidths.push_back(view.isColumnHidden(c) ? 0 : view.columnWidth(c));
  }
  if (!view.horizontalHeader()->isHidden()) {
    std::vector<QString> titles;
    for (int c = 0; c < columns; ++c) titles.push_back(model->headerData(c, Qt::Horizontal).toString());
    grid.cells.push_back(std::move(titles));
    int height = view.horizontalHeader()->height();
    grid.rowHeights.push_back(height > 0 ? height : view.verticalHeader()->defaultSectionSize());
    grid.fixedRows = 1;
  }
  for (int r = 0; r < rows; ++r) {
    std::vector<QString> row;
    row.reserve(columns);
    for (int c = 0; c < columns; ++c) row.push_back(model->index(r, c).data().toString());
    grid.cells.push_back(std::move(row));
    grid.rowHeights.push_back(view.rowHeight(r));
  }
  return grid;
}

namespace {

// What one layout needs at hand: the page geometry and the columns in page
// pixels.
struct GridLayout {
  PageModel& model;
  const PrintGrid& grid;
  int lastLeftColumn;
  int font;
  double x;
  double inset = mmToPagePixels(1);
  std::vector<double> widths;  // page pixels
  double scale;                // page pixels per screen pixel

  GridLayout(PageModel& m, const PrintGrid& g, int lastLeft, double left)
      : model(m), grid(g), lastLeftColumn(lastLeft), font(m.fontIndex(g.font)), x(left),
        scale(96.0 / (g.screenDpi > 0 ? g.screenDpi : 96)) {
    for (int c = 0; c < g.columnCount(); ++c) {
      int width = g.columnWidths[c];
      // The list screens' record id column (1 pixel wide) does not print.
      if (c == 0 && width < 5) width = 0;
      widths.push_back(width * scale);
    }
  }

  double rowHeight(int row) const { return grid.rowHeights[row] * scale; }

  void drawRow(int row, double top) {
    double height = rowHeight(row);
    double left = x;
    for (int c = 0; c < grid.columnCount(); ++c) {
      double width = widths[c];
      if (width > 0) {
        const QString& text = grid.cell(row, c);
        if (!text.isEmpty()) {
          QRectF box(left + inset, top + inset, std::max(0.0, width - 2 * inset),
                     std::max(0.0, height - 2 * inset));
          int flags = c <= lastLeftColumn ? Qt::AlignLeft | Qt::AlignTop
                                          : Qt::AlignRight | Qt::AlignVCenter;
          model.addTextInBox(box, flags, text, font);
        }
      }
      left += width;
    }
  }
};

}  // namespace

void layoutGrid(PageModel& model, double x, double y, const PrintGrid& grid, int lastLeftColumn) {
  GridLayout layout(model, grid, lastLeftColumn, x);
  const double bottom = model.pageHeight() - mmToPagePixels(5);
  const double continueAt = mmToPagePixels(15);
  double top = y;
  // Right after a page break a row prints even when it is taller than the
  // page: it would not fit on any page.
  bool freshPage = false;
  for (int row = 0; row < grid.rowCount(); ++row) {
    double height = layout.rowHeight(row);
    if (top + height > bottom && !freshPage) {
      model.newPage();
      top = continueAt;
      freshPage = true;
      if (row >= grid.fixedRows) {
        for (int fixed = 0; fixed < grid.fixedRows; ++fixed) {
          layout.drawRow(fixed, top);
          top += layout.rowHeight(fixed);
        }
      }
    }
    layout.drawRow(row, top);
    top += height;
    freshPage = false;
  }
}
