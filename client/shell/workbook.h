// A spreadsheet workbook held in memory: what the .xlsx and .xls readers
// fill, what the .xlsx writer stores, and what TQuorExcel and the print
// preview's export work on.
//
// Cells are addressed by row and column, both counted from 1 (sheet row 1
// is the first line of the sheet). A cell holds either text or a number,
// never a formula; `shown` is what a spreadsheet program displays for it.
//
// Thread-safety: a plain value; no shared state.
#pragma once

#include <QString>
#include <map>
#include <utility>
#include <vector>

struct SheetCell {
  QString shown;          // the displayed text (a number's in its shortest form)
  bool isNumber = false;  // stored as a number rather than as text
  double number = 0;      // the value when isNumber
  bool boldAmount = false;  // written bold with the number format "#,##0.00"

  static SheetCell text(const QString& value);
  // A number cell shown in its shortest decimal form ("12", "3.5").
  static SheetCell numeric(double value);
};

struct Sheet {
  QString name;
  std::map<std::pair<int, int>, SheetCell> cells;  // (row, column) -> cell
  std::map<int, double> columnWidths;               // column -> width in screen pixels

  // The cell at (row, column), null when it is empty.
  SheetCell const* find(int row, int column) const;
  void set(int row, int column, SheetCell cell) { cells[{row, column}] = std::move(cell); }
};

struct Workbook {
  std::vector<Sheet> sheets;
};

// The sheet's name of column `column` (from 1): "A", ..., "Z", "AA", ...
QString sheetColumnName(int column);

// The shortest decimal text of `value` as a spreadsheet shows a number in
// its general format: "12", "0.5", "1234567.25".
QString numberText(double value);
