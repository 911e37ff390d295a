// Comparison of stored key values by field type, and reading a key from a
// record; see key_compare.h.
#include "engine286/key_compare.h"

#include <math.h>
#include <string.h>

#include "engine286/database.h"
#include "engine286/exception.h"

namespace {

// Reads a value of type T from a possibly unaligned address (array elements
// and raw keys need not be aligned for T).
template <typename T>
T load(void const* p) {
  T value;
  memcpy(&value, p, sizeof value);
  return value;
}

// -1, 0 or 1 for ordered values, without subtracting them.
template <typename T>
int threeWay(T a, T b) {
  return (a > b) - (a < b);
}

// Reals: numeric order, with every NaN before every number and NaNs equal
// among themselves. Treating NaN as "less than anything" on both sides would
// break antisymmetry and leave a tree unsearchable.
template <typename T>
int compareReals(T a, T b) {
  bool aNaN = isnan(a), bNaN = isnan(b);
  if (aNaN || bNaN) return bNaN - aNaN;
  return threeWay(a, b);
}

}  // namespace

int dbCompareRawBytes(void const* a, void const* b, size_t size) {
  return memcmp(a, b, size);
}

int dbCompareValues(void const* a, void const* b, int type, size_t size,
                    dbRawComparator comparator) {
  switch (type) {
    case tpBool:
      return int(load<uint8_t>(a)) - int(load<uint8_t>(b));
    case tpInt1:
      return threeWay(load<int8_t>(a), load<int8_t>(b));
    case tpInt2:
      return threeWay(load<int16_t>(a), load<int16_t>(b));
    case tpInt4:
      return threeWay(load<int32_t>(a), load<int32_t>(b));
    case tpInt8:
      return threeWay(load<int64_t>(a), load<int64_t>(b));
    case tpReal4:
      return compareReals(load<float>(a), load<float>(b));
    case tpReal8:
      return compareReals(load<double>(a), load<double>(b));
    case tpString:
      return strcmp(static_cast<char const*>(a), static_cast<char const*>(b));
    case tpReference:
      return threeWay(load<oid_t>(a), load<oid_t>(b));
    case tpRawBinary:
      return (comparator != nullptr ? comparator : dbCompareRawBytes)(a, b, size);
    default:
      dbCheck(false);
      return 0;
  }
}

void const* dbKeyField::valueOf(dbDatabaseInternals* db, oid_t oid) const {
  return valueIn(db->getRow(oid));
}
