// Printed grids: the copy of a table view and its page layout.
#include "client/printing/print_grid.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QTableView>
#include <algorithm>

#include "client/printing/page_model.h"
#include "client/shell/filled_grid.h"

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
  const std::vector<int> widths = ownSectionSizes(*view.horizontalHeader());
  for (int c = 0; c < columns; ++c) {
    grid.columnWidths.push_back(view.isColumnHidden(c) || c >= int(widths.size()) ? 0 : widths[c]);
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
  int wrappingColumn = -1;     // the widened column whose texts wrap
  std::vector<double> heights;  // page pixels, per row

  GridLayout(PageModel& m, const PrintGrid& g, int lastLeft, double left)
      : model(m), grid(g), lastLeftColumn(lastLeft), font(m.fontIndex(g.font)), x(left),
        scale(96.0 / (g.screenDpi > 0 ? g.screenDpi : 96)) {
    for (int c = 0; c < g.columnCount(); ++c) {
      // A hidden column (width 0) takes no room.
      widths.push_back(g.columnWidths[c] * scale);
    }
    if (g.fillsPageWidth) fillPageWidth();
    for (int row = 0; row < g.rowCount(); ++row) heights.push_back(heightOf(row));
  }

  // Widens the last text column up to the page width less x.
  void fillPageWidth() {
    int column = std::min(lastLeftColumn, grid.columnCount() - 1);
    if (column < 0 || widths[column] <= 0) return;
    double used = 0;
    for (double width : widths) used += width;
    double room = model.pageWidth() - x - (x + used);
    if (room > 0) widths[column] += room;
    wrappingColumn = column;
  }

  double textWidthIn(int column) const { return std::max(0.0, widths[column] - 2 * inset); }

  // True when the cell's text wraps onto more than its first line.
  bool wraps(int row, int column) const {
    if (column < 0 || column != wrappingColumn) return false;
    const QString& text = grid.cell(row, column);
    return !text.isEmpty() && model.textWidth(text, font) > textWidthIn(column);
  }

  double heightOf(int row) const {
    double height = grid.rowHeights[row] * scale;
    if (wraps(row, wrappingColumn)) {
      int lines = int(model.wrapText(grid.cell(row, wrappingColumn), font, textWidthIn(wrappingColumn)).size());
      height = std::max(height, lines * model.textHeight(font) + 2 * inset);
    }
    return height;
  }

  double rowHeight(int row) const { return heights[row]; }

  void drawRow(int row, double top) {
    double height = rowHeight(row);
    double left = x;
    for (int c = 0; c < grid.columnCount(); ++c) {
      double width = widths[c];
      if (width > 0) {
        const QString& text = grid.cell(row, c);
        int flags = c <= lastLeftColumn ? Qt::AlignLeft | Qt::AlignTop : Qt::AlignRight | Qt::AlignVCenter;
        if (wraps(row, c)) {
          const double lineHeight = model.textHeight(font);
          double lineTop = top + inset;
          for (const QString& line : model.wrapText(text, font, textWidthIn(c))) {
            model.addTextInBox(QRectF(left + inset, lineTop, textWidthIn(c), lineHeight), flags, line, font);
            lineTop += lineHeight;
          }
        } else if (!text.isEmpty()) {
          QRectF box(left + inset, top + inset, textWidthIn(c), std::max(0.0, height - 2 * inset));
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
