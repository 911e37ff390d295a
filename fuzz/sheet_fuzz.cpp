// Fuzz target for the spreadsheet reader: each input is the bytes of an
// .xlsx file (a zip package of XML parts), read as the client reads a file
// the user chose to import. Whatever the bytes, the reader must answer a
// workbook or a refusal without a crash, a leak or undefined behaviour,
// within its memory bounds.
#include <stddef.h>
#include <stdint.h>

#include <QByteArray>
#include <QString>

#include "client/shell/xlsx_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  Workbook workbook;
  QString error;
  if (!readXlsxBytes(bytes, workbook, error) && error.isEmpty()) __builtin_trap();  // a refusal says why
  return 0;
}
