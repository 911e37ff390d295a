// The .xls reader over libfreexl.
#include <freexl.h>

#include "client/shell/xlsx_reader.h"

namespace {

// Closes the freexl handle on every way out.
struct XlsHandle {
  const void* handle = nullptr;
  ~XlsHandle() {
    if (handle != nullptr) freexl_close(handle);
  }
};

SheetCell cellOf(const FreeXL_CellValue& value) {
  switch (value.type) {
    case FREEXL_CELL_INT:
      return SheetCell::numeric(value.value.int_value);
    case FREEXL_CELL_DOUBLE:
      return SheetCell::numeric(value.value.double_value);
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
    case FREEXL_CELL_DATE:
    case FREEXL_CELL_DATETIME:
    case FREEXL_CELL_TIME:
      return SheetCell::text(QString::fromUtf8(value.value.text_value));
    default:
      return SheetCell{};
  }
}

}  // namespace

bool readXlsWorkbook(const QString& path, Workbook& out, QString& error) {
  XlsHandle xls;
  QByteArray name = path.toLocal8Bit();
  int status = freexl_open(name.constData(), &xls.handle);
  if (status != FREEXL_OK) {
    error = QStringLiteral("cannot read %1 as an Excel 97-2003 workbook (freexl error %2)")
                .arg(path).arg(status);
    return false;
  }
  unsigned int sheetCount = 0;
  if (freexl_get_info(xls.handle, FREEXL_BIFF_SHEET_COUNT, &sheetCount) != FREEXL_OK) {
    error = QStringLiteral("%1: the sheet count cannot be read").arg(path);
    return false;
  }
  Workbook workbook;
  for (unsigned short index = 0; index < sheetCount; ++index) {
    Sheet sheet;
    const char* sheetName = nullptr;
    if (freexl_get_worksheet_name(xls.handle, index, &sheetName) == FREEXL_OK && sheetName) {
      sheet.name = QString::fromUtf8(sheetName);
    }
    unsigned int rows = 0;
    unsigned short columns = 0;
    if (freexl_select_active_worksheet(xls.handle, index) != FREEXL_OK ||
        freexl_worksheet_dimensions(xls.handle, &rows, &columns) != FREEXL_OK) {
      error = QStringLiteral("%1: sheet %2 cannot be read").arg(path).arg(index + 1);
      return false;
    }
    for (unsigned int row = 0; row < rows; ++row) {
      for (unsigned short column = 0; column < columns; ++column) {
        FreeXL_CellValue value;
        if (freexl_get_cell_value(xls.handle, row, column, &value) != FREEXL_OK) continue;
        if (value.type == FREEXL_CELL_NULL) continue;
        sheet.set(int(row) + 1, int(column) + 1, cellOf(value));
      }
    }
    workbook.sheets.push_back(std::move(sheet));
  }
  out = std::move(workbook);
  return true;
}
