// The grid of referred records in an editor.
#include "client/records/child_grid.h"

#include <QHeaderView>
#include <limits>

#include "client/shell/oid_rows.h"

ChildGrid::ChildGrid(std::vector<GridColumn> columns, QWidget* parent) : RowGrid(std::move(columns), parent) {
  horizontalHeader()->setStretchLastSection(true);
  // As the editors' grids have always looked: long names wrap within the
  // row, and the titles over a fully selected column are highlighted.
  setWordWrap(true);
  horizontalHeader()->setHighlightSections(true);
}

ReplyProblem ChildGrid::readRows(ServerReply& reply) {
  std::vector<QStringList> texts;
  // Each row: the record id, then the cells.
  ReplyProblem problem = readTextRows(reply, rows().columnCount() + 1, std::numeric_limits<size_t>::max(), texts);
  if (problem) return problem;
  rows().setRows(oidRows(texts));
  return {};
}

OidListExtras ChildGrid::oidExtras() const {
  OidListExtras extras;
  for (int row = 0; row < rowCount(); row++) {
    // 0 would end the list early; a row without a record id has no place in it.
    if (int32_t oid = rows().oid(row); oid != 0) extras.oids.push_back(oid);
  }
  return extras;
}
