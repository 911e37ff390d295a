// The string grids of the consultation screens.
#include "client/records/cell_grid.h"

#include <QHeaderView>
#include <QStyledItemDelegate>

namespace {

// Draws a column's cells right-aligned and vertically centred, however
// the row came in.
class RightAligned : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    option->displayAlignment = Qt::AlignRight | Qt::AlignVCenter;
  }
};

}  // namespace

CellGrid::CellGrid(const std::vector<std::pair<QString, int>>& columns, QWidget* parent)
    : ChildGrid(columns, parent) {
  for (int c = 0; c < int(columns.size()); ++c) {
    if (columns[size_t(c)].second == 0) setColumnHidden(c + 1, true);
  }
  horizontalHeader()->setStretchLastSection(false);
  // The name column (the first after the record's number) takes the room
  // the window gives, so amounts on its right stay in view.
  if (columns.size() >= 2) horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
  setTabKeyNavigation(false);
  setWordWrap(false);
}

QString CellGrid::cell(int row, int column) const {
  const QTableWidgetItem* it = item(row, column);
  return it == nullptr ? QString() : it->text();
}

void CellGrid::setCell(int row, int column, const QString& text) {
  if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return;
  setItem(row, column, new QTableWidgetItem(text));
}

void CellGrid::alignRight(int column) { setItemDelegateForColumn(column, new RightAligned(this)); }
