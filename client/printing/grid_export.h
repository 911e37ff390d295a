// Export of the printed grid: the sheet laid out from a printed grid and
// its header lines, and the writers of the four file types.
//
// Sheet layout (rows and columns from 0): one row per non-empty header
// line (the line in column 0); two blank rows when any header row was
// written; then the grid's rows, each with the cells of the columns at
// least 6 screen pixels wide placed from column 0 on, the sheet keeping
// the grid's column count (the narrow columns' places stay empty at the
// right end). Columns up to the export's last text column are text; later
// ones are numbers (bold "#,##0.00" in a workbook); -1 makes all text.
//
// Thread-safety: GUI thread only (the .odt writer uses Qt's text document).
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <vector>

struct PrintGrid;

struct ExportSheet {
  std::vector<std::vector<QString>> rows;  // [row][column], every row full width
  std::vector<int> columnWidths;           // screen pixels per sheet column
  int lastTextColumn = -1;                 // -1: every column is text

  bool isTextColumn(int column) const { return lastTextColumn == -1 || column <= lastTextColumn; }
};

// The sheet of `grid` printed with `lastLeftColumn` under `headerLines`.
ExportSheet buildExportSheet(const PrintGrid& grid, const std::array<QString, 3>& headerLines,
                             int lastLeftColumn);

enum class ExportFormat { Unknown, Xlsx, Csv, Html, Odt };

// The format by the file name's extension, case-insensitively: .xlsx (also
// .xls, written as a workbook of today's format), .csv, .htm/.html, .odt.
ExportFormat exportFormatOf(const QString& fileName);

// Writes `sheet` to `fileName` in the format its name says. The file is
// complete or not there: a failed write (or an unknown extension) returns
// false with `error` and leaves an existing file as it was.
bool writeExportSheet(const ExportSheet& sheet, const QString& fileName, QString& error);
