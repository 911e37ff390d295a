// ChildGrid: the grid of an editor that lists the records a record refers
// to (a patient's illnesses, an illness's usual drugs). Column 0 holds the
// referred record's oid as text and is hidden; the header row is the title
// row; every other row is one referred record.
//
// Rows come from a get reply (the child rows that follow the record: the
// oid text, then one string per further column, ended by an empty string)
// or from a picker; they go back into a request as the int32 oids in grid
// order followed by an int32 0.
//
// Thread-safety: GUI thread only.
#pragma once

#include <stdint.h>

#include <QStringList>
#include <QTableWidget>
#include <utility>
#include <vector>

#include "client/shell/reply_readers.h"

class ServerReply;
class ServerSession;

class ChildGrid : public QTableWidget {
  Q_OBJECT

 public:
  // `columns`: title and width of each column after the hidden oid column.
  ChildGrid(const std::vector<std::pair<QString, int>>& columns, QWidget* parent);

  // True when a row's column 0 reads `oidText`.
  bool hasOid(const QString& oidText) const;
  // Appends a row: `cells` from column 0 (missing cells stay empty).
  void appendRow(const QStringList& cells);
  // The cells of `row`, column 0 first.
  QStringList rowCells(int row) const;
  // The selected data row, -1 when none.
  int selectedRow() const;
  // Removes `row`; the rows below move up.
  void removeDataRow(int row);

  // Reads child rows from `reply` until an empty string and appends them;
  // a reply that ends inside them appends none and is refused (the reply
  // is then also marked malformed).
  ReplyProblem readRows(ServerReply& reply);
  // Appends the oid of every row in grid order, then int32 0.
  void appendOids(ServerSession& request) const;
};
