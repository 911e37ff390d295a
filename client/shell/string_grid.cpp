// String grid helpers.
#include "client/shell/string_grid.h"

#include <QHeaderView>
#include <QTableWidget>

// The row height is fixed, so rows never grow with their texts, and word wrap is off, so long
// texts stay on one line. setRowCount(0) drops existing rows but leaves the columns.
void setupStringGrid(QTableWidget* grid, int rowHeight) {
  grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->verticalHeader()->hide();
  grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  grid->verticalHeader()->setDefaultSectionSize(rowHeight);
  grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  grid->horizontalHeader()->setHighlightSections(false);
  grid->horizontalHeader()->setMinimumSectionSize(1);
  grid->setWordWrap(false);
  grid->setRowCount(0);
}

void setGridColumns(QTableWidget* grid, const std::vector<GridColumn>& columns) {
  grid->setColumnCount(int(columns.size()));
  QStringList titles;
  for (const GridColumn& column : columns) titles.append(column.title);
  grid->setHorizontalHeaderLabels(titles);
  for (int c = 0; c < int(columns.size()); c++) {
    // A width of 1 or less hides the column while its cells stay readable by cellText and
    // rowTexts; a hidden column keeps its previous width.
    bool hidden = columns[c].width <= 1;
    grid->setColumnHidden(c, hidden);
    if (!hidden) grid->setColumnWidth(c, columns[c].width);
  }
}

// The item is created on the first write to the cell, and the grid takes ownership of the new
// item.
void setCellText(QTableWidget* grid, int row, int column, const QString& text) {
  if (QTableWidgetItem* item = grid->item(row, column)) {
    item->setText(text);
  } else {
    grid->setItem(row, column, new QTableWidgetItem(text));
  }
}

QString cellText(const QTableWidget* grid, int row, int column) {
  const QTableWidgetItem* item = grid->item(row, column);
  return item != nullptr ? item->text() : QString();
}

QStringList rowTexts(const QTableWidget* grid, int row) {
  QStringList cells;
  for (int c = 0; c < grid->columnCount(); c++) cells.append(cellText(grid, row, c));
  return cells;
}

// Linear search with an exact comparison on column 0, which counts even when that column is
// hidden.
int findRowByKey(const QTableWidget* grid, const QString& key) {
  for (int r = 0; r < grid->rowCount(); r++) {
    if (cellText(grid, r, 0) == key) return r;
  }
  return -1;
}

// Several selection ranges are possible, so the smallest top row among them is taken.
int topSelectedRow(const QTableWidget* grid) {
  int top = -1;
  for (const QTableWidgetSelectionRange& range : grid->selectedRanges()) {
    if (top < 0 || range.topRow() < top) top = range.topRow();
  }
  return top;
}
