// Fuzz target for the .xls reader program's own reading of a workbook's
// records (the compound file, the shared texts, the sheets' cell records),
// which it does before libfreexl sees a file the user chose to import.
// Whatever the bytes, the reading must end without a crash, a leak or
// undefined behaviour; what it finds must name cells of sheets it found.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "client/xls_reader/xls_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const xls_records::Workbook book = xls_records::read(std::string(reinterpret_cast<const char*>(data), size));
  for (const xls_records::LongText& text : book.longTexts) {
    if (text.sheet >= book.sheets.size()) __builtin_trap();
  }
  return 0;
}
