// String grids: the client's grids of text cells (the staff lists, the
// reports) are QTableWidgets whose header row carries the column titles,
// so a grid's "row 0" of titles is the header and its data rows are the
// table's rows from 0. These helpers set up the columns and read and write
// cells without caring whether an item exists yet.
//
// Thread-safety: GUI thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "client/shell/row_grid.h"

class QTableWidget;


// Whole-row selection, no editing, no row numbers, rows `rowHeight` high,
// columns resizable; no rows.
void setupStringGrid(QTableWidget* grid, int rowHeight);
// Sets the columns (titles and widths); the rows are kept.
void setGridColumns(QTableWidget* grid, const std::vector<GridColumn>& columns);

void setCellText(QTableWidget* grid, int row, int column, const QString& text);
// "" for a cell without an item.
QString cellText(const QTableWidget* grid, int row, int column);
// All cells of a row, column 0 first.
QStringList rowTexts(const QTableWidget* grid, int row);
// The first row whose column 0 reads `key`; -1 when none.
int findRowByKey(const QTableWidget* grid, const QString& key);
// The top row of the selection; -1 when nothing is selected.
int topSelectedRow(const QTableWidget* grid);
