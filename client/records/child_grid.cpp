// The grid of referred records in an editor.
#include "client/records/child_grid.h"

#include <QHeaderView>
#include <limits>

#include "client/shell/server_session.h"

ChildGrid::ChildGrid(const std::vector<std::pair<QString, int>>& columns, QWidget* parent)
    : QTableWidget(parent) {
  setColumnCount(int(columns.size()) + 1);
  QStringList titles{QStringLiteral("ID")};
  for (const auto& column : columns) titles << column.first;
  setHorizontalHeaderLabels(titles);
  for (int c = 0; c < int(columns.size()); c++) setColumnWidth(c + 1, columns[size_t(c)].second);
  // The oid is for the program, not for the reader.
  setColumnHidden(0, true);
  verticalHeader()->hide();
  verticalHeader()->setDefaultSectionSize(24);
  horizontalHeader()->setStretchLastSection(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
}

bool ChildGrid::hasOid(const QString& oidText) const {
  for (int row = 0; row < rowCount(); row++) {
    if (item(row, 0) != nullptr && item(row, 0)->text() == oidText) return true;
  }
  return false;
}

void ChildGrid::appendRow(const QStringList& cells) {
  int row = rowCount();
  insertRow(row);
  for (int c = 0; c < columnCount(); c++) {
    setItem(row, c, new QTableWidgetItem(c < cells.size() ? cells[c] : QString()));
  }
}

QStringList ChildGrid::rowCells(int row) const {
  QStringList cells;
  for (int c = 0; c < columnCount(); c++) cells << (item(row, c) != nullptr ? item(row, c)->text() : QString());
  return cells;
}

int ChildGrid::selectedRow() const {
  QList<QTableWidgetItem*> chosen = selectedItems();
  return chosen.isEmpty() ? -1 : chosen.first()->row();
}

void ChildGrid::removeDataRow(int row) {
  if (row >= 0 && row < rowCount()) removeRow(row);
}

ReplyProblem ChildGrid::readRows(ServerReply& reply) {
  std::vector<QStringList> rows;
  ReplyProblem problem = readTextRows(reply, columnCount(), std::numeric_limits<size_t>::max(), rows);
  if (problem) return problem;
  for (const QStringList& cells : rows) appendRow(cells);
  return {};
}

void ChildGrid::appendOids(ServerSession& request) const {
  OidListExtras extras;
  for (int row = 0; row < rowCount(); row++) {
    bool isNumber = false;
    int32_t oid = item(row, 0)->text().toInt(&isNumber);
    // 0 would end the list early; a row without a record id has no place in it.
    if (isNumber && oid != 0) extras.oids.push_back(oid);
  }
  request.appendPart(extras);
}
