// What an .xls workbook's own records say, read here without libfreexl, so
// that the reader program can tell when libfreexl's reading cannot be the
// whole of the file:
//
// - a shared text whose characters run over more than one continuation
//   record (longer than about 16,400 bytes: 16,4xx Latin letters, 8,2xx
//   Chinese characters). libfreexl assembles a shared text in a buffer of
//   two records: such a text makes it refuse the file without saying why,
//   read another text in its place, or read past its buffer and crash. The
//   cells that show such a text are named, and libfreexl never sees the
//   file;
// - the cells of each worksheet: every cell record that holds a value
//   (text, number, boolean or error, formula), which libfreexl must give
//   back (it drops formulas, and a damaged sheet loses cells without a
//   word); the rows the sheet declares (its dimensions, its row records);
//   and whether the sheet's records run whole to their end.
//
// Only what a BIFF8 workbook (Excel 97 and later) holds in an OLE compound
// file is read. Anything else (an older format, a file that is not a
// compound file, a container this reader cannot follow) gives `readable`
// false and no findings: libfreexl then decides alone.
//
// Thread-safety: pure functions over bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xls_records {

struct Cell {
  uint32_t row, column;  // from 0
  bool formula;
};

struct Sheet {
  std::string name;     // UTF-8
  bool worksheet = true;  // false: a chart or macro sheet
  std::vector<Cell> cells;  // every value cell record, in file order
  uint32_t declaredRows = 0;  // the dimensions' row limit (last row + 1)
  uint32_t lastDeclaredRow = 0;  // the highest row of a row record with cells, + 1 (0: none)
  uint32_t lastCellRow = 0;      // the highest row of a cell record, blank ones too, + 1 (0: none)
  // The records stop before their end (a damaged part of the file):
  // `damagedAfterRow` is the last row (+ 1) of a cell read before.
  bool damaged = false;
  uint32_t damagedAfterRow = 0;
};

struct LongText {
  uint32_t sheet;        // from 0, among all sheets of the workbook
  uint32_t row, column;  // from 0
  uint32_t characters;
};

struct Workbook {
  bool readable = false;
  std::vector<Sheet> sheets;  // in workbook order
  std::vector<LongText> longTexts;  // cells showing a text too long for libfreexl
};

// Reads the compound file `file` (the whole .xls file's bytes).
Workbook read(const std::string& file);

}  // namespace xls_records
