// ListPageModel: the rows of the one page a list screen shows, as the
// server sent them (column 0 the record's oid as text, then the row's
// cells in the server's order), under the screen's column titles.
//
// The model owns its texts (copied out of the reply), so the grid never
// points into a buffer that the next request reuses.
//
// Thread-safety: GUI thread only.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <vector>

#include "client/records/list_description.h"

class ListPageModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  ListPageModel(std::vector<ListColumn> columns, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // Replaces the page; each row holds exactly columnCount() cells.
  void setRows(std::vector<QStringList> rows);
  const QStringList& row(int index) const { return rows_[size_t(index)]; }
  QString cell(int row, int column) const;

 private:
  std::vector<ListColumn> columns_;
  std::vector<QStringList> rows_;
};
