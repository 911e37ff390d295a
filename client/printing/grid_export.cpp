// Building the export sheet and writing it as .xlsx, .csv, .htm or .odt.
#include "client/printing/grid_export.h"

#include <QBuffer>
#include <QSaveFile>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentWriter>
#include <QTextTable>
#include <QTextTableFormat>

#include "client/printing/print_grid.h"
#include "client/shell/number_parsing.h"
#include "client/shell/workbook.h"
#include "client/shell/xlsx_writer.h"

ExportSheet buildExportSheet(const PrintGrid& grid, const std::array<QString, 3>& headerLines,
                             int lastLeftColumn) {
  ExportSheet sheet;
  const int columns = grid.columnCount();
  // Columns narrower than 6 screen pixels are dropped. kept lists the grid indices of the columns
  // that stay, so their cells and widths slide left into sheet columns 0, 1, and so on.
  std::vector<int> kept;  // grid columns that export, in order
  for (int c = 0; c < columns; ++c) {
    if (grid.columnWidths[c] >= 6) kept.push_back(c);
  }
  // The sheet keeps the grid's full column count. The places freed by dropped columns sit at the
  // right end with width 0, and the workbook writer skips those.
  sheet.columnWidths.assign(columns, 0);
  for (size_t i = 0; i < kept.size(); ++i) sheet.columnWidths[i] = grid.columnWidths[kept[i]];

  bool anyHeader = false;
  for (const QString& line : headerLines) {
    if (line.isEmpty()) continue;
    std::vector<QString> row(columns);
    // A grid with no columns still gets a one-cell row, so the header line is not lost.
    if (columns > 0) row[0] = line;
    else row.push_back(line);
    sheet.rows.push_back(std::move(row));
    anyHeader = true;
  }
  // The two blank rows separate header and grid only when some header line was written; empty
  // header lines add nothing.
  if (anyHeader) {
    sheet.rows.emplace_back(std::max(columns, 1));
    sheet.rows.emplace_back(std::max(columns, 1));
  }
  for (int r = 0; r < grid.rowCount(); ++r) {
    std::vector<QString> row(columns);
    // Each data row is full width, and the trailing places of dropped columns stay empty strings.
    for (size_t i = 0; i < kept.size(); ++i) row[i] = grid.cell(r, kept[i]);
    sheet.rows.push_back(std::move(row));
  }

  // Narrow columns at or before the last left column shift the text
  // columns left with the cells.
  int narrow = 0;
  // Counts the narrow columns at or before lastLeftColumn. With -1 the loop never runs and the
  // sheet stays all text. Example: lastLeftColumn 2 with a narrow column 0 gives narrow 1 and
  // lastTextColumn 1.
  for (int c = 0; c <= lastLeftColumn && c < columns; ++c) {
    if (grid.columnWidths[c] < 6) ++narrow;
  }
  sheet.lastTextColumn = narrow < lastLeftColumn ? lastLeftColumn - narrow : lastLeftColumn;
  return sheet;
}

ExportFormat exportFormatOf(const QString& fileName) {
  QString suffix = fileName.section('.', -1).toLower();
  // section returns the whole name when it has no dot, so a bare "xlsx" would match without this
  // check.
  if (!fileName.contains('.')) return ExportFormat::Unknown;
  if (suffix == u"xlsx" || suffix == u"xls") return ExportFormat::Xlsx;
  if (suffix == u"csv") return ExportFormat::Csv;
  if (suffix == u"htm" || suffix == u"html") return ExportFormat::Html;
  if (suffix == u"odt") return ExportFormat::Odt;
  return ExportFormat::Unknown;
}

namespace {

bool writeXlsx(const ExportSheet& sheet, const QString& fileName, QString& error) {
  Workbook workbook;
  Sheet& out = workbook.sheets.emplace_back();
  out.name = QStringLiteral("Sheet1");
  for (size_t c = 0; c < sheet.columnWidths.size(); ++c) {
    // Workbook rows and columns count from 1, sheet ones from 0. A width of 0 marks a dropped
    // column and is not written.
    if (sheet.columnWidths[c] > 0) out.columnWidths[int(c) + 1] = sheet.columnWidths[c];
  }
  for (size_t r = 0; r < sheet.rows.size(); ++r) {
    const auto& row = sheet.rows[r];
    for (size_t c = 0; c < row.size(); ++c) {
      const QString& text = row[c];
      if (text.isEmpty()) continue;
      SheetCell cell = SheetCell::text(text);
      // Outside the text columns, a cell that parses as a number becomes numeric ("1,234.5" gives
      // 1234.5 in the tests). One that does not parse stays text but is still bold.
      if (!sheet.isTextColumn(int(c))) {
        if (std::optional<double> value = cellNumber(text)) cell = SheetCell::numeric(*value);
        cell.boldAmount = true;
      }
      out.set(int(r) + 1, int(c) + 1, std::move(cell));
    }
  }
  return writeXlsxWorkbook(fileName, workbook, error);
}

QString csvField(const QString& text) {
  // Fields with a comma, quote or line break are quoted and their quotes doubled, so 逗號, "引號"
  // becomes "逗號, ""引號""". Other fields go out unchanged.
  if (!text.contains(',') && !text.contains('"') && !text.contains('\n') && !text.contains('\r')) {
    return text;
  }
  QString quoted = text;
  quoted.replace('"', QStringLiteral("\"\""));
  return '"' + quoted + '"';
}

// Writes `bytes` through a QSaveFile: in place only when complete.
bool saveBytes(const QString& fileName, const QByteArray& bytes, QString& error) {
  QSaveFile file(fileName);
  // The checks short-circuit in order. If any fails, commit is never reached and QSaveFile
  // discards its temporary file, so an existing file stays as it was.
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    error = QStringLiteral("cannot write %1: %2").arg(fileName, file.errorString());
    return false;
  }
  return true;
}

bool writeCsv(const ExportSheet& sheet, const QString& fileName, QString& error) {
  // UTF-8 with its byte-order mark, so spreadsheet programs read the
  // Chinese text right.
  QByteArray bytes("\xEF\xBB\xBF");
  for (const auto& row : sheet.rows) {
    QStringList fields;
    for (const QString& text : row) fields.append(csvField(text));
    // Every row, the last one included, ends in CRLF. Empty cells still add their commas, so each
    // line carries the sheet's column count of fields.
    bytes += fields.join(',').toUtf8() + "\r\n";
  }
  return saveBytes(fileName, bytes, error);
}

bool writeHtml(const ExportSheet& sheet, const QString& fileName, QString& error) {
  QString html = QStringLiteral(
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body>\n"
      "<table border=\"1\" cellspacing=\"0\" cellpadding=\"2\">\n");
  for (const auto& row : sheet.rows) {
    html += QStringLiteral("<tr>");
    for (size_t c = 0; c < row.size(); ++c) {
      // Number columns are right-aligned. toHtmlEscaped turns quotes, ampersands and angle
      // brackets into entities.
      html += sheet.isTextColumn(int(c)) ? QStringLiteral("<td>") : QStringLiteral("<td align=\"right\">");
      html += row[c].toHtmlEscaped() + QStringLiteral("</td>");
    }
    html += QStringLiteral("</tr>\n");
  }
  html += QStringLiteral("</table>\n</body></html>\n");
  return saveBytes(fileName, html.toUtf8(), error);
}

bool writeOdt(const ExportSheet& sheet, const QString& fileName, QString& error) {
  QTextDocument document;
  QTextCursor cursor(&document);
  int rows = int(sheet.rows.size());
  // The table takes its width from the first row, and every row is read up to that width.
  int columns = rows > 0 ? int(sheet.rows[0].size()) : 0;
  if (rows > 0 && columns > 0) {
    QTextTableFormat format;
    format.setCellPadding(2);
    format.setBorder(0.5);
    QTextTable* table = cursor.insertTable(rows, columns, format);
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) {
        QTextCursor cellCursor = table->cellAt(r, c).firstCursorPosition();
        // Each cell's first block gets right alignment before its text goes in, so number columns
        // line up right as in the HTML.
        if (!sheet.isTextColumn(c)) {
          QTextBlockFormat right;
          right.setAlignment(Qt::AlignRight);
          cellCursor.setBlockFormat(right);
        }
        cellCursor.insertText(sheet.rows[r][c]);
      }
    }
  }
  // The document's writer closes its device when done, so it writes to
  // memory; the file then goes in place whole.
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  QTextDocumentWriter writer(&buffer, "odf");
  // A failed layout sets error and writes nothing to disk.
  if (!writer.write(&document)) {
    error = QStringLiteral("cannot lay out %1 as a text document").arg(fileName);
    return false;
  }
  return saveBytes(fileName, buffer.data(), error);
}

}  // namespace

// Dispatches on the extension alone. Unknown falls through to the error below without touching the
// file.
bool writeExportSheet(const ExportSheet& sheet, const QString& fileName, QString& error) {
  switch (exportFormatOf(fileName)) {
    case ExportFormat::Xlsx:
      return writeXlsx(sheet, fileName, error);
    case ExportFormat::Csv:
      return writeCsv(sheet, fileName, error);
    case ExportFormat::Html:
      return writeHtml(sheet, fileName, error);
    case ExportFormat::Odt:
      return writeOdt(sheet, fileName, error);
    case ExportFormat::Unknown:
      break;
  }
  error = QStringLiteral("%1: no writer for this file type").arg(fileName);
  return false;
}
