// The spreadsheet bridge over the in-memory workbook and its file readers
// and writer.
#include "client/shell/quor_excel.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>
#include <utility>

#include "client/shell/number_parsing.h"
#include "client/shell/xlsx_reader.h"
#include "client/shell/xlsx_writer.h"
#include "common/dialogs/row_grid.h"

TQuorExcel::TQuorExcel(const QString& name, const std::atomic<bool>* cancel) : fileName(name), cancel(cancel) {
  // createApplication must run first, because openWorkbook does nothing until applicationOpen is
  // set. activateSheet(1) then selects the first sheet, index 0.
  createApplication();
  openWorkbook();
  activateSheet(1);
}

// quit returns at once when applicationOpen is already false, so an explicit quit before
// destruction is harmless.
TQuorExcel::~TQuorExcel() { quit(); }

void TQuorExcel::createApplication() { applicationOpen = true; }

void TQuorExcel::openWorkbook() {
  if (!applicationOpen) return;
  closeWorkbook();
  Workbook read;
  // A file is read only when a name is given and the file exists. Reading into a local keeps a
  // partly read workbook out of `workbook`, and the cancel flag goes to the reader.
  if (!fileName.isEmpty() && QFileInfo::exists(fileName) && readWorkbook(fileName, read, error, cancel)) {
    workbook = std::move(read);
    activeIndex = 0;
    workbookOpen = true;
    return;
  }
  // A file that cannot be read gives way to a new, empty workbook.
  newWorkbook();
}

void TQuorExcel::newWorkbook() {
  // Clearing fileName means setVisible does nothing afterwards, and save always needs the name it
  // is given.
  workbook = Workbook{};
  Sheet first;
  first.name = QStringLiteral("Sheet1");
  workbook.sheets.push_back(std::move(first));
  activeIndex = 0;
  workbookOpen = true;
  fileName.clear();
}

void TQuorExcel::closeWorkbook() {
  workbook = Workbook{};
  workbookOpen = false;
}

void TQuorExcel::quit() {
  if (!applicationOpen) return;
  closeWorkbook();
  applicationOpen = false;
}

void TQuorExcel::setVisible(bool visible) {
  // This opens the file on disk with the desktop's handler, not the in-memory edits; hiding does
  // nothing.
  if (!visible || fileName.isEmpty() || !QFileInfo::exists(fileName)) return;
  QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(fileName).absoluteFilePath()));
}

bool TQuorExcel::save(const QString& name) {
  if (!workbookOpen) {
    error = QStringLiteral("沒有可儲存為 %1 的活頁簿").arg(name);
    return false;
  }
  // fileName is not updated to `name`, so setVisible still looks at the file that was opened.
  return writeXlsxWorkbook(name, workbook, error);
}

void TQuorExcel::activateSheet(int n) {
  // n counts from 1; a number out of range keeps the current sheet.
  if (!workbookOpen || n < 1 || n > int(workbook.sheets.size())) return;
  activeIndex = n - 1;
}

Sheet* TQuorExcel::activeSheet() {
  return const_cast<Sheet*>(std::as_const(*this).activeSheet());
}

const Sheet* TQuorExcel::activeSheet() const {
  // The readers refuse a workbook without sheets; the check keeps any
  // other empty workbook from being read through a sheet it lacks.
  if (!workbookOpen || activeIndex < 0 || activeIndex >= int(workbook.sheets.size())) return nullptr;
  return &workbook.sheets[activeIndex];
}

QString TQuorExcel::getCellText(int column, int row) const {
  const Sheet* sheet = activeSheet();
  if (sheet == nullptr) return QString();
  // The arguments are (column, row), while Sheet::find takes (row, column).
  const SheetCell* cell = sheet->find(row, column);
  return cell == nullptr ? QString() : cell->shown.trimmed();
}

int TQuorExcel::lastUsedRow() const {
  const Sheet* sheet = activeSheet();
  int last = 0;
  if (sheet == nullptr) return last;
  for (const auto& [at, cell] : sheet->cells) {
    // Cells holding only blanks do not count, so a sheet with no text gives 0.
    if (!cell.shown.trimmed().isEmpty()) last = std::max(last, at.first);
  }
  return last;
}

void TQuorExcel::setCellValue(int column, int row, const QVariant& value) {
  Sheet* sheet = activeSheet();
  if (sheet == nullptr || column < 1 || row < 1) return;
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
      sheet->set(row, column, SheetCell::numeric(value.toDouble()));
      break;
    default:
      sheet->set(row, column, SheetCell::text(value.toString()));
  }
}

void writeGridRows(TQuorExcel& excel, const RowModel& rows, int lastTextColumn) {
  const int columns = rows.columnCount();
  // Headers fill row 1, and grid row r goes to sheet row r + 2. Grid column c goes to sheet column
  // c + 1.
  for (int c = 0; c < columns; c++) excel.setCellValue(c + 1, 1, rows.headerData(c, Qt::Horizontal).toString());
  for (int r = 0; r < rows.rowCount(); r++) {
    for (int c = 0; c < columns; c++) {
      const QString text = rows.cell(r, c);
      // Columns after lastTextColumn are written as numbers when cellNumber reads them, and -1
      // keeps every column as text. With lastTextColumn 1, "1,320" in column 2 becomes 1320, while
      // a blank or non-numeric cell stays text.
      std::optional<double> number = lastTextColumn != -1 && c > lastTextColumn ? cellNumber(text) : std::nullopt;
      excel.setCellValue(c + 1, r + 2, number ? QVariant(*number) : QVariant(text));
    }
  }
}
