// The keys of an ORDER BY by fields as a sort reads them: comparing the
// stored values of one field (dbFieldKind), and the copies of selected
// rows' keys that the sort on demand (pending_sort.h, sort_selection.cpp)
// orders (dbSortKeyCopies).
//
// A select that scans a table copies each row's keys as it selects the
// row (select.cpp), while the row is at hand; other selects leave the
// copying to the sort, which then reads every selected row again.
//
// Not thread-safe: the copies belong to one select and then to its
// selection's sort.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine286/field_descriptor.h"
#include "engine286/query.h"
#include "engine286/stored_record.h"

template <class T>
inline int dbThreeWay(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Reals in a total order: numerically, every NaN after every number, NaNs
// equal among themselves.
inline int dbCompareReals(double a, double b) {
  bool aNaN = std::isnan(a), bNaN = std::isnan(b);
  if (aNaN || bNaN) return aNaN - bNaN;
  return dbThreeWay(a, b);
}

template <class T>
inline T dbReadStored(byte const* p) {
  T value;
  std::memcpy(&value, p, sizeof(T));
  return value;
}

// What comparing values of one ORDER BY field takes: its stored type,
// offset, size and comparator. A value is addressed where it starts: a
// string's characters, any other field's stored bytes.
struct dbFieldKind {
  explicit dbFieldKind(dbFieldDescriptor const* fd)
      : type(fd->type), offset(fd->storedOffset), storedSize(fd->storedSize), comparator(fd->comparator) {}

  // The field's value in the stored record `record`, checked against the
  // record (stored_record.h).
  byte const* valueIn(byte const* record) const {
    dbStoredRecord stored(record);
    if (type != tpString) return dbReadField(stored, size_t(offset), typeSize());
    return reinterpret_cast<byte const*>(dbReadString(stored, record, record + offset).chars);
  }

  // The bytes of value `p` that compare() reads.
  size_t valueSize(byte const* p) const {
    return type == tpString ? std::strlen(reinterpret_cast<char const*>(p)) + 1 : typeSize();
  }

  // The size of a value of any type but a string (no value needed, so
  // none is made up: a null one passed to valueSize would reach strlen on
  // a path the compiler cannot rule out).
  size_t typeSize() const {
    switch (type) {
      case tpBool:
      case tpInt1: return 1;
      case tpInt2: return 2;
      case tpInt4:
      case tpArray:  // an array's first stored word is its element count
      case tpReal4:
      case tpReference: return 4;
      case tpInt8:
      case tpReal8: return 8;
      default: return storedSize;  // raw binary
    }
  }

  int compare(byte const* pa, byte const* pb) const {
    switch (type) {
      case tpBool:
        return dbThreeWay(*pa, *pb);
      case tpInt1:
        return dbThreeWay(dbReadStored<int8_t>(pa), dbReadStored<int8_t>(pb));
      case tpInt2:
        return dbThreeWay(dbReadStored<int16_t>(pa), dbReadStored<int16_t>(pb));
      case tpInt4:
      case tpArray:
        return dbThreeWay(dbReadStored<int32_t>(pa), dbReadStored<int32_t>(pb));
      case tpInt8:
        return dbThreeWay(dbReadStored<int64_t>(pa), dbReadStored<int64_t>(pb));
      case tpReal4:
        return dbCompareReals(dbReadStored<float>(pa), dbReadStored<float>(pb));
      case tpReal8:
        return dbCompareReals(dbReadStored<double>(pa), dbReadStored<double>(pb));
      case tpString:
        return std::strcmp(reinterpret_cast<char const*>(pa), reinterpret_cast<char const*>(pb));
      case tpReference:
        return dbThreeWay(dbReadStored<oid_t>(pa), dbReadStored<oid_t>(pb));
      case tpRawBinary:
        return (comparator != nullptr ? comparator : dbCompareRawBytes)(pa, pb, storedSize);
      default:
        dbCheck(false);
        return 0;
    }
  }

  int type;
  int offset;
  size_t storedSize;
  dbRawComparator comparator;
};

// One ORDER BY key as the pending sort keeps it: what comparing it needs
// of the field (a copy: the compiled query may be gone before the cursor
// moves) and the direction.
struct dbSortKey {
  dbFieldKind kind;
  bool ascent;
};

// A selected row in the pending sort. When the first key is a string,
// `high` and `low` hold its first 16 bytes (NUL-padded) as a big-endian
// number, inverted for a descending key: two rows whose numbers differ
// compare as their numbers do, as strcmp compares bytes unsigned and NUL
// lowest. Otherwise both are 0 and the copied keys decide. `row` is the
// row's place in the selection at the select, which finds its copied keys.
struct dbSortEntry {
  uint64_t high;
  uint64_t low;
  uint32_t row;
  oid_t oid;
};

// The 8 bytes at `p` as a big-endian number.
inline uint64_t dbBigEndian8(byte const* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

// The first 16 bytes of `text` (`length` characters before its NUL),
// NUL-padded, as a big-endian number split in two halves. Built in
// registers: bytes just stored and read back in wider loads stall.
inline void dbStringPrefix(byte const* text, size_t length, uint64_t& high, uint64_t& low) {
  if (length >= 16) {
    high = dbBigEndian8(text);
    low = dbBigEndian8(text + 8);
    return;
  }
  high = low = 0;
  for (size_t i = 0; i < length; i++) {
    uint64_t b = uint64_t(text[i]) << (56 - 8 * (i % 8));
    if (i < 8) {
      high |= b;
    } else {
      low |= b;
    }
  }
}

// Selections up to this size are sorted at once: settling their one
// segment would sort them whole at the first move anyway.
const int32_t dbSortOnDemandRows = 1024;

// The vectors that hold copied keys.
struct dbSortKeyStorage {
  std::vector<dbSortEntry> entries;  // by row, until the sort moves them
  std::vector<byte> buffer;          // the keys one after another
  std::vector<size_t> keyStart;      // by row: where its keys start in `buffer`

  size_t capacityBytes() const {
    return entries.capacity() * sizeof(dbSortEntry) + buffer.capacity() + keyStart.capacity() * sizeof(size_t);
  }
};

// The calling thread's spare storage (sort_selection.cpp): copies take
// it, emptied, and give theirs back when they are done with it. A large
// selection's copies take megabytes, which malloc would otherwise map
// afresh (or take from a heap it trimmed) for every select, the kernel
// then zeroing them page by page as the keys are copied.
dbSortKeyStorage dbTakeSpareSortKeyStorage();
void dbKeepSpareSortKeyStorage(dbSortKeyStorage&& storage);

// The copied keys of selected rows, in the order the rows were selected.
class dbSortKeyCopies {
 public:
  // Whether `order` is made of fields only, which keys can be copied of.
  static bool applies(dbOrderByNode const* order) {
    for (; order != nullptr; order = order->next) {
      if (order->field == nullptr) return false;
    }
    return true;
  }

  // Copies of the keys of `order`, which applies(); room for `rows` rows
  // is taken at once.
  dbSortKeyCopies(dbOrderByNode const* order, size_t rows) : storage(dbTakeSpareSortKeyStorage()) {
    for (; order != nullptr; order = order->next) keys.push_back({dbFieldKind(order->field), order->ascent});
    firstKeyIsString = keys[0].kind.type == tpString;
    invert = keys[0].ascent ? 0 : ~uint64_t(0);
    storage.entries.reserve(rows);
    storage.keyStart.reserve(rows);
    storage.buffer.reserve(rows * 32);  // a guess; it grows when short
  }

  // Adds the selected row `oid`, whose stored record is `record`.
  void add(oid_t oid, byte const* record) {
    uint64_t high = 0, low = 0;
    storage.keyStart.push_back(storage.buffer.size());
    for (size_t i = 0; i < keys.size(); i++) {
      byte const* value = keys[i].kind.valueIn(record);
      size_t size = keys[i].kind.valueSize(value);
      if (i == 0 && firstKeyIsString) dbStringPrefix(value, size - 1, high, low);
      storage.buffer.insert(storage.buffer.end(), value, value + size);
    }
    storage.entries.push_back(dbSortEntry{high ^ invert, low ^ invert, static_cast<uint32_t>(storage.entries.size()), oid});
  }

  dbSortKeyCopies(dbSortKeyCopies&&) = default;
  dbSortKeyCopies& operator=(dbSortKeyCopies&&) = delete;
  ~dbSortKeyCopies() { dbKeepSpareSortKeyStorage(std::move(storage)); }

  // Rows added.
  size_t size() const { return storage.entries.size(); }

  std::vector<dbSortKey> keys;
  dbSortKeyStorage storage;

 private:
  bool firstKeyIsString;
  uint64_t invert;  // all ones when the first key is descending
};
