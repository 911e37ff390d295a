// ChildGrid: the grid of an editor that lists the records a record refers
// to (a patient's illnesses, an illness's usual drugs): a RowGrid whose
// rows each hold the referred record's id (GridRow::oid) and its cells.
// The last column takes the room the grid has left.
//
// Rows come from a get reply (the child rows that follow the record: the
// id as text, then one text per column, ended by an empty string) or from
// a picker; they go back into a request as the extras of their record
// (OidListExtras: the int32 ids in grid order followed by an int32 0).
//
// Thread-safety: GUI thread only.
#pragma once

#include <stdint.h>

#include <utility>
#include <vector>

#include "client/shell/reply_readers.h"
#include "common/dialogs/row_grid.h"
#include "service/protocol.h"

class ServerReply;

class ChildGrid : public RowGrid {
  Q_OBJECT

 public:
  ChildGrid(std::vector<GridColumn> columns, QWidget* parent);

  // True when a row shows record `oid`.
  bool hasOid(int32_t oid) const { return rows().findOid(oid) >= 0; }
  void appendRow(GridRow row) { rows().appendRow(std::move(row)); }
  // Removes `row`; the rows below move up.
  void removeDataRow(int row) { rows().removeRow(row); }

  // Reads child rows from `reply` until an empty string and shows them in
  // place of the rows shown (a record loaded again does not add its rows
  // twice); a reply that ends inside them changes nothing and is refused
  // (the reply is then also marked malformed).
  ReplyProblem readRows(ServerReply& reply);
  // The record id of every row, in grid order.
  OidListExtras oidExtras() const;
};
