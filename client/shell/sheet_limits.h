// How much one spreadsheet file may make the client read, unpack and hold.
//
// A clinic's sheets are a few megabytes at most; these bounds are far above
// that, and they keep a damaged or hostile file from taking the machine's
// memory or the user's afternoon. A file beyond any of them is refused
// whole ("無法讀取檔案 ..." with the bound it broke), never read in part.
//
// Plain constants without Qt: the .xls reader program uses them too.
#pragma once

#include <cstdint>

namespace sheet_limits {

constexpr int64_t kMiB = 1024 * 1024;

// The workbook file itself (.xlsx or .xls).
constexpr int64_t kFileBytes = 32 * kMiB;
// One part of an .xlsx package once unpacked (a worksheet, the shared
// strings). Parts are unpacked as they are parsed, never held whole.
constexpr int64_t kPartBytes = 32 * kMiB;
// All parts unpacked for one workbook together; a part read twice (two
// sheets naming one part) counts twice. For an .xls file: the cells the
// reader program hands back.
constexpr int64_t kUnpackedBytes = 64 * kMiB;
// Cells read in one workbook, all sheets together (a 13-column patient
// sheet of 76,000 rows); shared strings count against it too.
constexpr int64_t kCells = 1'000'000;
// Worksheets in one workbook.
constexpr int kSheets = 1'000;
// The largest row and column numbers a sheet has (Excel's own: row
// 1,048,576, column XFD).
constexpr int kRows = 1'048'576;
constexpr int kColumns = 16'384;
// How long the .xls reader program may take for one file.
constexpr int kXlsReadSeconds = 30;

}  // namespace sheet_limits
