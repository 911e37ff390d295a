// The one grid of both programs' windows. RowModel holds the rows a window
// shows, each a record's id (0 for a row that stands for no record) and
// its cell texts, under the columns' titles; RowGrid is the table view
// that shows one RowModel. The client's list screens, the editors' grids
// of referred records, the staff lists and the reports, and the server
// window's logged-in staff all show their rows this way, so a record id is
// never kept as cell text and parsed back.
//
// Rows and columns count from 0 over the data (the titles are the
// header). A column whose width is 0 is kept (its cells can be read and
// set) but not shown.
//
// Thread-safety: GUI thread only.
#pragma once

#include <stdint.h>

#include <QAbstractTableModel>
#include <QStringList>
#include <QTableView>
#include <vector>

struct GridColumn {
  QString title;
  int width = 0;              // pixels; 0: kept but hidden
  bool rightAligned = false;  // amounts drawn flush right
};

struct GridRow {
  int32_t oid = 0;    // the record the row shows; 0 for none
  QStringList cells;  // one text per column (missing cells read "")
};

class RowModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit RowModel(std::vector<GridColumn> columns = {}, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  const std::vector<GridColumn>& columns() const { return columns_; }
  // New columns; the rows are kept (their cells keep their positions).
  void setColumns(std::vector<GridColumn> columns);

  // Replaces every row.
  void setRows(std::vector<GridRow> rows);
  // The same, giving back the rows replaced (whose strings a screen may
  // fill again with its next page).
  std::vector<GridRow> replaceRows(std::vector<GridRow> rows);
  void appendRow(GridRow row);
  // Puts `row` at `at` (clamped into 0..rowCount()); the rows from there
  // move down.
  void insertRow(int at, GridRow row);
  // Removes `row`; the rows below move up. Nothing outside the rows.
  void removeRow(int row);
  void clearRows() { setRows({}); }

  // The row's record id, 0 outside the rows.
  int32_t oid(int row) const;
  // "" outside the grid.
  QString cell(int row, int column) const;
  // The row's cells, one per column.
  QStringList cells(int row) const;
  // Nothing outside the grid.
  void setCell(int row, int column, const QString& text);
  // The first row showing record `oid`; -1 when none.
  int findOid(int32_t oid) const;
  // The first row whose cell in `column` reads `text`; -1 when none.
  int findCell(int column, const QString& text) const;

 private:
  bool inside(int row, int column) const;

  std::vector<GridColumn> columns_;
  std::vector<GridRow> rows_;
};

class RowGrid : public QTableView {
  Q_OBJECT

 public:
  // Whole-row single selection, no editing, no row numbers, rows
  // `rowHeight` high, columns resizable; no rows.
  explicit RowGrid(std::vector<GridColumn> columns = {}, QWidget* parent = nullptr, int rowHeight = 24);

  RowModel& rows() { return rows_; }
  const RowModel& rows() const { return rows_; }
  // New columns with their widths (hiding those of width 0).
  void setColumns(std::vector<GridColumn> columns);

  int rowCount() const { return rows_.rowCount(); }
  // The top selected row; -1 when nothing is selected.
  int selectedRow() const;
  // The selected row's record id; 0 when nothing is selected.
  int32_t selectedOid() const { return rows_.oid(selectedRow()); }

 private:
  void applyColumnWidths();

  RowModel rows_;
};
