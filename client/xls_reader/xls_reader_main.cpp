// HalvenorXlsReader: reads one old Excel 97-2003 workbook (.xls) with
// libfreexl and writes its cells to standard output (xls_cell_stream.h).
//
//   HalvenorXlsReader FILE.xls
//
// The client runs it as a child process, beside its own executable, for
// every .xls file it opens: libfreexl reads damaged files out of bounds,
// and in a process of its own such a file can crash or hang only this
// program, which the client then answers with "無法讀取檔案". A cell that
// libfreexl cannot read makes the whole file unreadable (a damaged file
// must not import with cells missing). The workbook's own records are read
// first (xls_records.h): a text longer than libfreexl reads is refused by
// its cell before libfreexl opens the file, and a sheet whose value cells
// libfreexl did not all give back (damaged records, rows lost, formulas)
// is refused by the first cell or row it lost. Exit status 0 when the stream ended
// in 'Z' or 'E', 1 when the output could not be written, 2 on a wrong
// command line.
//
// For the client's tests: with HALVENOR_TEST_HOLD_XLS_READER=1 in its
// environment the program waits, before it reads, until it is killed, so
// that a test can cancel a read under way without depending on speed.
#include <freexl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "client/xls_reader/xls_cell_stream.h"
#include "client/xls_reader/xls_records.h"

#if defined(__SANITIZE_ADDRESS__)
#define HALVENOR_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HALVENOR_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

// What libfreexl may allocate for one file: it sizes its cell table by the
// dimensions the file claims, so a damaged file could ask for more than
// the machine has. (AddressSanitizer reserves far more address space for
// itself, so sanitizer builds rely on the client's time limit instead.)
constexpr rlim_t kAddressSpace = rlim_t(2048) * 1024 * 1024;

// The largest sheet of the .xls format (BIFF8): a damaged file that claims
// more would only make the loop over its cells run for hours.
constexpr unsigned kXlsRows = 65536;
constexpr unsigned kXlsColumns = 256;

// What a libfreexl status means, in the user's words.
std::string freexlWords(int status) {
  switch (status) {
    case FREEXL_FILE_NOT_FOUND: return "檔案不存在";
    case FREEXL_INSUFFICIENT_MEMORY: return "記憶體不足";
    case FREEXL_INVALID_CFBF_HEADER:
    case FREEXL_CFBF_INVALID_SIGNATURE: return "不是 Excel 97-2003 活頁簿";
    case FREEXL_CFBF_READ_ERROR:
    case FREEXL_CFBF_SEEK_ERROR: return "檔案不完整或無法讀取";
    case FREEXL_CFBF_INVALID_SECTOR_SIZE:
    case FREEXL_CFBF_EMPTY_FAT_CHAIN:
    case FREEXL_CFBF_ILLEGAL_FAT_ENTRY:
    case FREEXL_INVALID_MINI_STREAM:
    case FREEXL_CFBF_ILLEGAL_MINI_FAT_ENTRY: return "檔案結構損壞";
    case FREEXL_BIFF_INVALID_BOF:
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND: return "找不到活頁簿的內容";
    case FREEXL_BIFF_INVALID_SST:
    case FREEXL_BIFF_ILLEGAL_SST_INDEX: return "共用字串表損壞";
    case FREEXL_BIFF_ILLEGAL_SHEET_INDEX:
    case FREEXL_BIFF_UNSELECTED_SHEET: return "工作表損壞";
    case FREEXL_INVALID_CHARACTER:
    case FREEXL_UNSUPPORTED_CHARSET: return "文字的編碼損壞";
    case FREEXL_ILLEGAL_CELL_ROW_COL: return "儲存格位置損壞";
    case FREEXL_ILLEGAL_RK_VALUE: return "數字損壞";
    case FREEXL_CRAFTED_FILE: return "檔案嚴重損壞";
    default: return "檔案損壞 (代碼 " + std::to_string(status) + ")";
  }
}

void limitMemory() {
#ifndef HALVENOR_ADDRESS_SANITIZER
  rlimit limit{kAddressSpace, kAddressSpace};
  setrlimit(RLIMIT_AS, &limit);
#endif
}

// The record writer over stdout.
class CellStream {
 public:
  void sheet(const char* name) {
    kind(xls_stream::kSheet);
    text(name);
  }
  void number(unsigned row, unsigned column, double value) {
    kind(xls_stream::kNumber);
    uint32(row);
    uint32(column);
    unsigned char bytes[8];
    std::memcpy(bytes, &value, 8);  // x86-64 and ARM64 are little-endian
    put(bytes, 8);
  }
  void textCell(unsigned row, unsigned column, const char* value) {
    kind(xls_stream::kText);
    uint32(row);
    uint32(column);
    text(value);
  }
  // Ends the stream with the failure `message`.
  int fail(const std::string& message) {
    kind(xls_stream::kError);
    text(message.c_str());
    return end();
  }
  int finish() {
    kind(xls_stream::kEnd);
    return end();
  }

 private:
  void put(const void* bytes, size_t size) { std::fwrite(bytes, 1, size, stdout); }
  void kind(char k) { put(&k, 1); }
  void uint32(uint32_t value) {
    unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                              static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    put(bytes, 4);
  }
  void text(const char* value) {
    size_t size = value == nullptr ? 0 : std::strlen(value);
    uint32(static_cast<uint32_t>(size));
    put(value, size);
  }
  int end() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      std::perror("HalvenorXlsReader: writing the cells");
      return 1;
    }
    return 0;
  }
};

// Closes the freexl handle on every way out.
struct XlsHandle {
  const void* handle = nullptr;
  ~XlsHandle() {
    if (handle != nullptr) freexl_close(handle);
  }
};

// The sheet's name of column `column` (from 0): "A", ..., "Z", "AA", ...
std::string columnName(uint32_t column) {
  std::string letters;
  for (uint32_t n = column + 1; n > 0; n = (n - 1) / 26) letters.insert(letters.begin(), char('A' + (n - 1) % 26));
  return letters;
}

std::string cellName(const std::string& sheet, uint32_t row, uint32_t column) {
  return "工作表 " + sheet + " 第 " + std::to_string(row + 1) + " 列 " + columnName(column) + " 欄";
}

// The whole file, for the records' own reading; empty when it cannot be
// read (libfreexl then says why).
std::string fileBytes(const char* path) {
  std::string bytes;
  if (FILE* file = std::fopen(path, "rb")) {
    char chunk[1 << 16];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.append(chunk, got);
    std::fclose(file);
  }
  return bytes;
}

// Why libfreexl's reading of sheet `name` is not the whole of what its
// records hold (`cells`: the cells libfreexl gave, row << 32 | column);
// empty when it is.
std::string lostFromSheet(const xls_records::Sheet& records, const std::string& name,
                          const std::unordered_set<uint64_t>& cells) {
  if (records.damaged) {
    const std::string where =
        records.damagedAfterRow == 0 ? "" : "在第 " + std::to_string(records.damagedAfterRow) + " 列之後";
    return "工作表 " + name + " 的資料" + where + "損壞 (工作表宣告有 " +
           std::to_string(std::max(records.declaredRows, records.lastDeclaredRow)) + " 列), 檔案不完整";
  }
  for (const xls_records::Cell& cell : records.cells) {
    if (cells.count(uint64_t(cell.row) << 32 | cell.column) != 0) continue;
    if (cell.formula) {
      return cellName(name, cell.row, cell.column) +
             "是公式, 讀取 .xls 的程式讀不到公式的結果. 請用 Excel 把檔案另存為 .xlsx 後再匯入";
    }
    return cellName(name, cell.row, cell.column) + "的內容讀取不到, 檔案可能已損壞";
  }
  if (records.lastDeclaredRow > records.lastCellRow) {
    return "工作表 " + name + " 宣告有 " + std::to_string(records.lastDeclaredRow) + " 列, 但只讀到 " +
           std::to_string(records.lastCellRow) + " 列, 檔案可能已損壞";
  }
  return {};
}

int readWorkbook(const char* path, CellStream& out) {
  // What the records say first: a text too long for libfreexl must never
  // reach it (it reads past its buffer there).
  const xls_records::Workbook records = xls_records::read(fileBytes(path));
  if (!records.longTexts.empty()) {
    const xls_records::LongText& first = records.longTexts.front();
    return out.fail(cellName(records.sheets[first.sheet].name, first.row, first.column) + "的文字有 " +
                    std::to_string(first.characters) +
                    " 個字元, 太長, 讀取 .xls 的程式無法讀取. 請用 Excel 把檔案另存為 .xlsx 後再匯入");
  }
  XlsHandle xls;
  int status = freexl_open(path, &xls.handle);
  if (status != FREEXL_OK) {
    return out.fail("不是可讀的 Excel 97-2003 活頁簿: " + freexlWords(status));
  }
  unsigned int sheetCount = 0;
  if (freexl_get_info(xls.handle, FREEXL_BIFF_SHEET_COUNT, &sheetCount) != FREEXL_OK) {
    return out.fail("無法讀取工作表的數目");
  }
  for (unsigned short index = 0; index < sheetCount; ++index) {
    const char* name = nullptr;
    if (freexl_get_worksheet_name(xls.handle, index, &name) != FREEXL_OK) name = nullptr;
    unsigned int rows = 0;
    unsigned short columns = 0;
    if (freexl_select_active_worksheet(xls.handle, index) != FREEXL_OK ||
        freexl_worksheet_dimensions(xls.handle, &rows, &columns) != FREEXL_OK) {
      return out.fail("無法讀取第 " + std::to_string(index + 1) + " 個工作表");
    }
    if (rows > kXlsRows || columns > kXlsColumns) {
      return out.fail("第 " + std::to_string(index + 1) + " 個工作表的大小無效");
    }
    out.sheet(name);
    std::unordered_set<uint64_t> given;
    for (unsigned int row = 0; row < rows; ++row) {
      for (unsigned short column = 0; column < columns; ++column) {
        FreeXL_CellValue value;
        if (int cellStatus = freexl_get_cell_value(xls.handle, row, column, &value); cellStatus != FREEXL_OK) {
          return out.fail("第 " + std::to_string(index + 1) + " 個工作表第 " + std::to_string(row + 1) + " 列第 " +
                          std::to_string(column + 1) + " 欄無法讀取: " + freexlWords(cellStatus));
        }
        if (value.type != FREEXL_CELL_NULL) given.insert(uint64_t(row) << 32 | column);
        switch (value.type) {
          case FREEXL_CELL_INT:
            out.number(row + 1, column + 1, value.value.int_value);
            break;
          case FREEXL_CELL_DOUBLE:
            out.number(row + 1, column + 1, value.value.double_value);
            break;
          case FREEXL_CELL_TEXT:
          case FREEXL_CELL_SST_TEXT:
          case FREEXL_CELL_DATE:
          case FREEXL_CELL_DATETIME:
          case FREEXL_CELL_TIME:
            out.textCell(row + 1, column + 1, value.value.text_value);
            break;
          default:  // empty, or a type without a value
            break;
        }
      }
    }
    // Every cell the sheet's records hold must have come back.
    const std::string sheetName = name != nullptr ? name : "";
    for (const xls_records::Sheet& sheet : records.sheets) {
      if (!sheet.worksheet || sheet.name != sheetName) continue;
      if (std::string lost = lostFromSheet(sheet, sheetName, given); !lost.empty()) return out.fail(lost);
      break;
    }
  }
  return out.finish();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: HalvenorXlsReader FILE.xls\n");
    return 2;
  }
  limitMemory();
  if (const char* hold = std::getenv("HALVENOR_TEST_HOLD_XLS_READER"); hold != nullptr && std::strcmp(hold, "1") == 0) {
    for (;;) pause();
  }
  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  CellStream out;
  return readWorkbook(argv[1], out);
}
