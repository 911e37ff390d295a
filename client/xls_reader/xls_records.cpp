// The records of an .xls workbook: the compound file's Workbook stream,
// its shared texts, sheets and cell records.
#include "client/xls_reader/xls_records.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <optional>

namespace xls_records {
namespace {

uint16_t u16(const std::string& bytes, size_t at) {
  return uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8);
}
uint32_t u32(const std::string& bytes, size_t at) { return uint32_t(u16(bytes, at)) | uint32_t(u16(bytes, at + 2)) << 16; }

// ---------------------------------------------------------------------------
// The OLE compound file: sectors chained through the allocation table.

constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kLastSector = 0xFFFFFFFA;  // higher ids are markers

class CompoundFile {
 public:
  explicit CompoundFile(const std::string& file) : file(file) {}

  // The stream named `name` (any case); none when the file is no compound
  // file or the stream cannot be followed.
  std::optional<std::string> stream(const char* name) {
    if (!readHeader() || !readTable()) return std::nullopt;
    std::optional<std::string> directory = chain(u32(file, 0x30), table, sectorSize, sectorAt());
    if (!directory) return std::nullopt;
    std::optional<std::string> mini;
    for (size_t entry = 0; entry + 128 <= directory->size(); entry += 128) {
      const uint16_t nameBytes = u16(*directory, entry + 64);
      const uint8_t type = uint8_t((*directory)[entry + 66]);
      const uint32_t start = u32(*directory, entry + 116);
      const uint32_t size = u32(*directory, entry + 120);
      if (type == 5 && entry == 0) {
        // The root: its stream holds the small streams' sectors.
        miniStart = start;
        miniSize = size;
        continue;
      }
      if (type != 2 || nameBytes < 2 || nameBytes > 64 || !sameName(*directory, entry, nameBytes - 2, name)) continue;
      std::optional<std::string> data;
      if (size < u32(file, 0x38)) {
        if (!readMiniTable()) return std::nullopt;
        std::optional<std::string> ministream = chain(miniStart, table, sectorSize, sectorAt());
        if (!ministream || ministream->size() < miniSize) return std::nullopt;
        ministream->resize(miniSize);
        data = chain(start, miniTable, 64, [&](uint32_t id) -> std::optional<size_t> {
          if ((uint64_t(id) + 1) * 64 > ministream->size()) return std::nullopt;
          return size_t(id) * 64;
        }, &*ministream);
      } else {
        data = chain(start, table, sectorSize, sectorAt());
      }
      if (!data || data->size() < size) return std::nullopt;
      data->resize(size);
      return data;
    }
    return std::nullopt;
  }

 private:
  bool readHeader() {
    static const char signature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    if (file.size() < 512 || std::memcmp(file.data(), signature, 8) != 0) return false;
    const uint16_t shift = u16(file, 0x1E);
    if (shift != 9 && shift != 12) return false;
    sectorSize = size_t(1) << shift;
    return true;
  }

  std::function<std::optional<size_t>(uint32_t)> sectorAt() const {
    return [this](uint32_t id) -> std::optional<size_t> {
      const uint64_t offset = (uint64_t(id) + 1) * sectorSize;
      if (id > kLastSector || offset + sectorSize > file.size()) return std::nullopt;
      return size_t(offset);
    };
  }

  // The allocation table from the sectors the header and the DIFAT chain
  // list.
  bool readTable() {
    std::vector<uint32_t> sectors;
    for (size_t i = 0; i < 109; ++i) sectors.push_back(u32(file, 0x4C + 4 * i));
    uint32_t difat = u32(file, 0x44);
    for (size_t guard = 0; difat <= kLastSector; ++guard) {
      std::optional<size_t> at = sectorAt()(difat);
      if (!at || guard > file.size() / sectorSize) return false;
      for (size_t i = 0; i + 4 < sectorSize; i += 4) sectors.push_back(u32(file, *at + i));
      difat = u32(file, *at + sectorSize - 4);
    }
    for (uint32_t id : sectors) {
      if (id > kLastSector) continue;
      std::optional<size_t> at = sectorAt()(id);
      if (!at) return false;
      for (size_t i = 0; i < sectorSize; i += 4) table.push_back(u32(file, *at + i));
    }
    return !table.empty();
  }

  bool readMiniTable() {
    if (!miniTable.empty()) return true;
    std::optional<std::string> bytes = chain(u32(file, 0x3C), table, sectorSize, sectorAt());
    if (!bytes) return false;
    for (size_t i = 0; i + 4 <= bytes->size(); i += 4) miniTable.push_back(u32(*bytes, i));
    return true;
  }

  // The bytes of the chain from `start` through `links`, sectors of
  // `size` found by `at` in `from` (the file by default).
  std::optional<std::string> chain(uint32_t start, const std::vector<uint32_t>& links, size_t size,
                                   const std::function<std::optional<size_t>(uint32_t)>& at,
                                   const std::string* from = nullptr) const {
    const std::string& source = from != nullptr ? *from : file;
    std::string out;
    uint32_t id = start;
    for (size_t steps = 0; id != kEndOfChain; ++steps) {
      std::optional<size_t> offset = at(id);
      if (!offset || id >= links.size() || steps > links.size()) return std::nullopt;  // a loop or a wild link
      out.append(source, *offset, size);
      id = links[id];
    }
    return out;
  }

  static bool sameName(const std::string& directory, size_t entry, size_t bytes, const char* name) {
    if (bytes / 2 != std::strlen(name)) return false;
    for (size_t i = 0; i < bytes / 2; ++i) {
      const uint16_t unit = u16(directory, entry + 2 * i);
      if (unit > 0x7F || std::tolower(int(unit)) != std::tolower(int(uint8_t(name[i])))) return false;
    }
    return true;
  }

  const std::string& file;
  size_t sectorSize = 512;
  std::vector<uint32_t> table, miniTable;
  uint32_t miniStart = kEndOfChain;
  uint32_t miniSize = 0;
};

// ---------------------------------------------------------------------------
// BIFF8 records

enum : uint16_t {
  kBof = 0x0809,
  kEof = 0x000A,
  kBoundSheet = 0x0085,
  kSst = 0x00FC,
  kContinue = 0x003C,
  kDimensions = 0x0200,
  kRow = 0x0208,
  kLabelSst = 0x00FD,
  kLabel = 0x0204,
  kRString = 0x00D6,
  kNumber = 0x0203,
  kRk = 0x027E,
  kMulRk = 0x00BD,
  kBoolErr = 0x0205,
  kFormula = 0x0006,
  kBlank = 0x0201,
  kMulBlank = 0x00BE,
};

struct Record {
  uint16_t type;
  size_t data, size;  // in the stream
};

// The record at `at`; none when its header or data run past the stream.
std::optional<Record> recordAt(const std::string& stream, size_t at) {
  if (at + 4 > stream.size()) return std::nullopt;
  Record record{u16(stream, at), at + 4, u16(stream, at + 2)};
  if (record.data + record.size > stream.size()) return std::nullopt;
  return record;
}

// The shared texts: how many characters each has and whether its
// characters run over more than one continuation record.
struct SharedText {
  uint32_t characters;
  bool tooLong;
};

// Walks the shared string table, whose data lies in `segments` (the SST
// record's and its continuations'). A continuation that starts inside a
// text's characters begins with that text's width flag again. False when
// the table cannot be walked to its end.
bool readSharedTexts(const std::string& stream, const std::vector<Record>& segments, std::vector<SharedText>& texts) {
  size_t segment = 0, at = segments[0].data + 8;
  auto left = [&] { return segments[segment].data + segments[segment].size - at; };
  auto next = [&] {
    if (++segment >= segments.size()) return false;
    at = segments[segment].data;
    return true;
  };
  // Skips `count` bytes that may run over continuations without a flag.
  auto skip = [&](uint64_t count) {
    while (count > 0) {
      if (left() == 0 && !next()) return false;
      const size_t step = size_t(std::min<uint64_t>(count, left()));
      at += step;
      count -= step;
    }
    return true;
  };
  auto take = [&](size_t bytes, uint64_t& value) {
    value = 0;
    for (size_t i = 0; i < bytes; ++i) {
      if (left() == 0 && !next()) return false;
      value |= uint64_t(uint8_t(stream[at++])) << (8 * i);
    }
    return true;
  };
  const uint32_t unique = segments[0].size >= 8 ? u32(stream, segments[0].data + 4) : 0;
  for (uint32_t n = 0; n < unique; ++n) {
    uint64_t characters = 0, flags = 0, runs = 0, extra = 0;
    if (!take(2, characters) || !take(1, flags)) return false;
    if ((flags & 0x08) != 0 && !take(2, runs)) return false;
    if ((flags & 0x04) != 0 && !take(4, extra)) return false;
    const size_t first = segment;
    uint64_t remaining = characters;
    bool wide = (flags & 0x01) != 0;
    while (remaining > 0) {
      if (left() == 0) {
        if (!next() || left() == 0) return false;
        wide = (uint8_t(stream[at++]) & 0x01) != 0;  // the continuation's own width
      }
      const uint64_t fit = std::min<uint64_t>(remaining, left() / (wide ? 2 : 1));
      if (fit == 0) return false;
      at += size_t(fit * (wide ? 2 : 1));
      remaining -= fit;
    }
    texts.push_back({uint32_t(characters), segment > first + 1});
    if (!skip(runs * 4 + extra)) return false;
  }
  return true;
}

// A sheet's name (a short Unicode string) as UTF-8.
std::string sheetName(const std::string& stream, const Record& record) {
  if (record.size < 8) return {};
  const size_t count = uint8_t(stream[record.data + 6]);
  const bool wide = (uint8_t(stream[record.data + 7]) & 0x01) != 0;
  std::string name;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = record.data + 8 + i * (wide ? 2 : 1);
    if (at + (wide ? 2 : 1) > record.data + record.size) break;
    const uint32_t c = wide ? u16(stream, at) : uint8_t(stream[at]);
    if (c < 0x80) {
      name += char(c);
    } else if (c < 0x800) {
      name += char(0xC0 | c >> 6);
      name += char(0x80 | (c & 0x3F));
    } else {
      name += char(0xE0 | c >> 12);
      name += char(0x80 | ((c >> 6) & 0x3F));
      name += char(0x80 | (c & 0x3F));
    }
  }
  return name;
}

// The records of one sheet from its BOF at `at`.
void readSheet(const std::string& stream, size_t at, uint32_t index, const std::vector<SharedText>& texts,
               Sheet& sheet, std::vector<LongText>& longTexts) {
  auto cell = [&](uint32_t row, uint32_t column, bool formula) {
    sheet.cells.push_back({row, column, formula});
    sheet.damagedAfterRow = std::max(sheet.damagedAfterRow, row + 1);
    sheet.lastCellRow = std::max(sheet.lastCellRow, row + 1);
  };
  int depth = 0;  // embedded charts have BOF-EOF substreams of their own
  for (;;) {
    std::optional<Record> record = recordAt(stream, at);
    // A record of type 0 is none of BIFF8's: what zeroed bytes read as.
    if (!record || record->type == 0 || (depth == 0 && record->type != kBof)) {
      sheet.damaged = true;
      return;
    }
    at = record->data + record->size;
    const size_t data = record->data;
    const size_t size = record->size;
    if (record->type == kBof) {
      ++depth;
      continue;
    }
    if (record->type == kEof) {
      if (--depth == 0) return;
      continue;
    }
    if (depth > 1) continue;  // an embedded chart's records
    switch (record->type) {
      case kDimensions:
        if (size >= 14) sheet.declaredRows = u32(stream, data + 4);
        break;
      case kRow:
        if (size >= 6 && u16(stream, data + 4) > u16(stream, data + 2)) {
          sheet.lastDeclaredRow = std::max<uint32_t>(sheet.lastDeclaredRow, u16(stream, data) + 1u);
        }
        break;
      case kLabelSst:
        if (size >= 10) {
          const uint32_t row = u16(stream, data), column = u16(stream, data + 2), text = u32(stream, data + 6);
          cell(row, column, false);
          if (text < texts.size() && texts[text].tooLong) longTexts.push_back({index, row, column, texts[text].characters});
        }
        break;
      case kLabel:
      case kRString:
      case kNumber:
      case kRk:
      case kBoolErr:
      case kFormula:
        if (size >= 6) cell(u16(stream, data), u16(stream, data + 2), record->type == kFormula);
        break;
      case kBlank:
      case kMulBlank:
        if (size >= 6) sheet.lastCellRow = std::max<uint32_t>(sheet.lastCellRow, u16(stream, data) + 1u);
        break;
      case kMulRk:
        if (size >= 6) {
          const uint32_t row = u16(stream, data), first = u16(stream, data + 2);
          for (size_t k = 0; k < (size - 6) / 6; ++k) cell(row, first + uint32_t(k), false);
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace

Workbook read(const std::string& file) {
  Workbook book;
  std::optional<std::string> found = CompoundFile(file).stream("Workbook");
  if (!found) return book;
  const std::string& stream = *found;
  // The globals: a BIFF8 BOF first.
  std::optional<Record> bof = recordAt(stream, 0);
  if (!bof || bof->type != kBof || bof->size < 4 || u16(stream, bof->data) != 0x0600) return book;
  std::vector<std::pair<Sheet, size_t>> sheets;  // with each sheet's BOF offset
  std::vector<SharedText> texts;
  size_t at = bof->data + bof->size;
  for (;;) {
    std::optional<Record> record = recordAt(stream, at);
    if (!record || record->type == 0) return book;
    at = record->data + record->size;
    if (record->type == kEof) break;
    if (record->type == kBoundSheet && record->size >= 8) {
      Sheet sheet;
      sheet.name = sheetName(stream, *record);
      sheet.worksheet = uint8_t(stream[record->data + 5]) == 0;
      sheets.emplace_back(std::move(sheet), u32(stream, record->data));
    } else if (record->type == kSst && record->size >= 8) {
      std::vector<Record> segments{*record};
      for (std::optional<Record> more = recordAt(stream, at); more && more->type == kContinue;
           more = recordAt(stream, at)) {
        segments.push_back(*more);
        at = more->data + more->size;
      }
      if (!readSharedTexts(stream, segments, texts)) return book;
    }
  }
  book.readable = true;
  for (size_t i = 0; i < sheets.size(); ++i) {
    Sheet& sheet = sheets[i].first;
    if (sheet.worksheet) readSheet(stream, sheets[i].second, uint32_t(i), texts, sheet, book.longTexts);
    book.sheets.push_back(std::move(sheet));
  }
  return book;
}

}  // namespace xls_records
