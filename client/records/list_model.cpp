// The page model of the list screens' grids.
#include "client/records/list_model.h"

ListPageModel::ListPageModel(std::vector<ListColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), columns_(std::move(columns)) {}

int ListPageModel::rowCount(const QModelIndex& parent) const {
  // Flat table: a valid parent, which asks for children, has no rows and no columns.
  return parent.isValid() ? 0 : int(rows_.size());
}

int ListPageModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(columns_.size());
}

QVariant ListPageModel::data(const QModelIndex& index, int role) const {
  // Indexes past the page or past the columns give an empty QVariant instead of reading outside
  // the vectors.
  if (!index.isValid() || index.row() >= int(rows_.size()) || index.column() >= int(columns_.size()))
    return {};
  // QStringList::value gives an empty string for a column past the end of a short row.
  if (role == Qt::DisplayRole) return rows_[size_t(index.row())].value(index.column());
  if (role == Qt::TextAlignmentRole) {
    // Horizontal alignment follows the column's rightAligned flag, and cells are always centred
    // vertically.
    Qt::Alignment horizontal = columns_[size_t(index.column())].rightAligned ? Qt::AlignRight : Qt::AlignLeft;
    return QVariant::fromValue(horizontal | Qt::AlignVCenter);
  }
  return {};
}

QVariant ListPageModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= int(columns_.size())) return {};
  if (role == Qt::DisplayRole) return columns_[size_t(section)].title;
  return {};
}

void ListPageModel::setRows(std::vector<QStringList> rows) {
  // The reset brackets the swap, so attached views drop their old indexes and read every row
  // again.
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

QString ListPageModel::cell(int row, int column) const {
  if (row < 0 || row >= int(rows_.size())) return {};
  return rows_[size_t(row)].value(column);
}
