// The programs' one grid: rows of a record id and cell texts.
#include "common/dialogs/row_grid.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <algorithm>

RowModel::RowModel(std::vector<GridColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), columns_(std::move(columns)) {}

// A valid parent means a cell, and cells have no children, so the model stays a flat table.
int RowModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

int RowModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(columns_.size()); }

bool RowModel::inside(int row, int column) const {
  return row >= 0 && row < int(rows_.size()) && column >= 0 && column < int(columns_.size());
}

QVariant RowModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || !inside(index.row(), index.column())) return {};
  // QStringList::value gives "" past a short row's end: row {12, {"B2"}} reads "" in column 2.
  if (role == Qt::DisplayRole) return rows_[size_t(index.row())].cells.value(index.column());
  if (role == Qt::TextAlignmentRole) {
    Qt::Alignment horizontal = columns_[size_t(index.column())].rightAligned ? Qt::AlignRight : Qt::AlignLeft;
    return QVariant::fromValue(horizontal | Qt::AlignVCenter);
  }
  return {};
}

QVariant RowModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= int(columns_.size())) return {};
  if (role == Qt::DisplayRole) return columns_[size_t(section)].title;
  return {};
}

void RowModel::setColumns(std::vector<GridColumn> columns) {
  // A reset is needed because the column count changes. Texts past the new last column stay in
  // each row but are no longer reached through inside().
  beginResetModel();
  columns_ = std::move(columns);
  endResetModel();
}

void RowModel::setRows(std::vector<GridRow> rows) { replaceRows(std::move(rows)); }

std::vector<GridRow> RowModel::replaceRows(std::vector<GridRow> rows) {
  beginResetModel();
  // The swap leaves the old rows in `rows` to be handed back; setRows simply drops them.
  rows_.swap(rows);
  endResetModel();
  return rows;
}

void RowModel::appendRow(GridRow row) {
  int at = int(rows_.size());
  beginInsertRows(QModelIndex(), at, at);
  rows_.push_back(std::move(row));
  endInsertRows();
}

void RowModel::insertRow(int at, GridRow row) {
  // Out-of-range positions are clamped: with 5 rows, 99 appends at 5 and -5 goes first at 0.
  at = std::clamp(at, 0, int(rows_.size()));
  beginInsertRows(QModelIndex(), at, at);
  rows_.insert(rows_.begin() + at, std::move(row));
  endInsertRows();
}

void RowModel::removeRow(int row) {
  // Out-of-range rows return before beginRemoveRows, so the view gets no signal.
  if (row < 0 || row >= int(rows_.size())) return;
  beginRemoveRows(QModelIndex(), row, row);
  rows_.erase(rows_.begin() + row);
  endRemoveRows();
}

int32_t RowModel::oid(int row) const {
  // Outside the rows it returns 0, like a row that stands for no record, so selectedOid() with no
  // selection (-1) gives 0.
  return row >= 0 && row < int(rows_.size()) ? rows_[size_t(row)].oid : 0;
}

QString RowModel::cell(int row, int column) const {
  return inside(row, column) ? rows_[size_t(row)].cells.value(column) : QString();
}

QStringList RowModel::cells(int row) const {
  QStringList texts;
  // One text per current column: a short row is padded with "".
  for (int c = 0; c < int(columns_.size()); c++) texts.append(cell(row, c));
  return texts;
}

void RowModel::setCell(int row, int column, const QString& text) {
  if (!inside(row, column)) return;
  QStringList& cells = rows_[size_t(row)].cells;
  while (cells.size() <= column) cells.append(QString());
  cells[column] = text;
  QModelIndex at = index(row, column);
  emit dataChanged(at, at, {Qt::DisplayRole});
}

int RowModel::findOid(int32_t oid) const {
  // A linear scan where the first match wins, so with two rows of one record the upper one is
  // found.
  for (size_t r = 0; r < rows_.size(); r++) {
    if (rows_[r].oid == oid) return int(r);
  }
  return -1;
}

int RowModel::findCell(int column, const QString& text) const {
  for (int r = 0; r < int(rows_.size()); r++) {
    // Missing cells read "", so searching for "" matches a short row.
    if (cell(r, column) == text) return r;
  }
  return -1;
}

RowGrid::RowGrid(std::vector<GridColumn> columns, QWidget* parent, int rowHeight)
    : QTableView(parent), rows_(std::move(columns), this) {
  setModel(&rows_);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  verticalHeader()->hide();
  // A fixed resize mode with this default size makes every row `rowHeight` pixels high.
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(rowHeight);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  horizontalHeader()->setHighlightSections(false);
  // A minimum of 1 lets small widths from the columns apply as given.
  horizontalHeader()->setMinimumSectionSize(1);
  setWordWrap(false);
  applyColumnWidths();
}

void RowGrid::setColumns(std::vector<GridColumn> columns) {
  rows_.setColumns(std::move(columns));
  applyColumnWidths();
}

void RowGrid::applyColumnWidths() {
  const std::vector<GridColumn>& columns = rows_.columns();
  for (int c = 0; c < int(columns.size()); c++) {
    // A width of 0 or less hides the column and leaves its width untouched. This is re-run after
    // setColumns because the reset brings new columns.
    bool hidden = columns[size_t(c)].width <= 0;
    setColumnHidden(c, hidden);
    if (!hidden) setColumnWidth(c, columns[size_t(c)].width);
  }
}

int RowGrid::selectedRow() const {
  if (selectionModel() == nullptr) return -1;
  int top = -1;
  for (const QModelIndex& index : selectionModel()->selectedRows()) {
    // With single selection there is at most one row, but the loop keeps the smallest row index
    // and stays -1 when nothing is selected.
    if (top < 0 || index.row() < top) top = index.row();
  }
  return top;
}
