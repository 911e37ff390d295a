// ORDER BY: comparing two stored records by an ORDER BY list, and sorting a
// selection in place by it.
//
// The sort is an introspective quicksort over a flat copy of the ids. A
// large selection ordered by fields only is sorted on demand instead
// (pending_sort.h): the same sort, run only where the cursor goes. Every
// comparison is three-way and total (reals: NaN after every number), and
// every scan is bounded by its range, so an inconsistent comparison can
// make the order wrong but never make the sort leave the array.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "engine286/cursor.h"
#include "engine286/evaluate.h"
#include "engine286/field_descriptor.h"
#include "engine286/pending_sort.h"
#include "engine286/query.h"

namespace {

template <class T>
int threeWay(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Reals in a total order: numerically, every NaN after every number, NaNs
// equal among themselves.
int compareReals(double a, double b) {
  bool aNaN = std::isnan(a), bNaN = std::isnan(b);
  if (aNaN || bNaN) return aNaN - bNaN;
  return threeWay(a, b);
}

template <class T>
T readStored(byte const* p) {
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

  // The field's value in the stored record `record`.
  byte const* valueIn(byte const* record) const {
    byte const* p = record + offset;
    if (type != tpString) return p;
    return record + readStored<dbVarying>(p).offs;
  }

  // The bytes of value `p` that compare() reads.
  size_t valueSize(byte const* p) const {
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
      case tpString: return std::strlen(reinterpret_cast<char const*>(p)) + 1;
      default: return storedSize;  // raw binary
    }
  }

  int compare(byte const* pa, byte const* pb) const {
    switch (type) {
      case tpBool:
        return threeWay(*pa, *pb);
      case tpInt1:
        return threeWay(readStored<int8_t>(pa), readStored<int8_t>(pb));
      case tpInt2:
        return threeWay(readStored<int16_t>(pa), readStored<int16_t>(pb));
      case tpInt4:
      case tpArray:
        return threeWay(readStored<int32_t>(pa), readStored<int32_t>(pb));
      case tpInt8:
        return threeWay(readStored<int64_t>(pa), readStored<int64_t>(pb));
      case tpReal4:
        return compareReals(readStored<float>(pa), readStored<float>(pb));
      case tpReal8:
        return compareReals(readStored<double>(pa), readStored<double>(pb));
      case tpString:
        return std::strcmp(reinterpret_cast<char const*>(pa), reinterpret_cast<char const*>(pb));
      case tpReference:
        return threeWay(readStored<oid_t>(pa), readStored<oid_t>(pb));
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

// Compares two values of an ORDER BY expression of type `type`.
int compareValues(int type, dbExprValue const& a, dbExprValue const& b) {
  switch (type) {
    case dbTypeInteger:
      return threeWay(a.ivalue, b.ivalue);
    case dbTypeBool:
      return threeWay(a.bvalue != 0, b.bvalue != 0);
    case dbTypeReal:
      return compareReals(a.fvalue, b.fvalue);
    case dbTypeString:
      return std::strcmp(a.str.base, b.str.base);
    case dbTypeReference:
      return threeWay(a.oid, b.oid);
    default:
      dbCheck(false);
      return 0;
  }
}

// The sort of an array of elements (ids, or ids with their keys) by a
// three-way comparison of two elements. It runs as single steps on ranges
// still to sort, kept in `pending`: a step on a range either finishes it
// (insertion sort, already in order, heap sort) or partitions it, which
// puts the pivot in its place and leaves two smaller ranges. Steps on
// disjoint ranges touch disjoint elements, so the order in which ranges are
// taken changes nothing in the result: settling every range gives the
// recursive introspective quicksort's exact result, and settling only the
// ranges that overlap a window puts exactly that result into the window.
template <class T, class Compare>
class dbIdSorter {
 public:
  dbIdSorter(Compare compare, T* elements, size_t n) : compare(compare), ids(elements), n(n) {
    if (n < 2) return;
    bool ascending = true, descending = true;
    for (size_t i = 1; i < n && (ascending || descending); i++) {
      int c = compare(ids[i - 1], ids[i]);
      if (c > 0) ascending = false;
      if (c < 0) descending = false;
    }
    if (ascending) return;
    if (descending) {
      for (size_t i = 0, j = n - 1; i < j; i++, j--) std::swap(ids[i], ids[j]);
      reversed = true;
      return;
    }
    int depth = 0;
    for (size_t m = n; m > 1; m >>= 1) depth += 1;  // floor(log2 n)
    pending.emplace(0, Range{0, n, 2 * (depth + 1)});
  }

  // Runs the steps of every pending range that overlaps [from, to), and of
  // the ranges they leave that overlap it, until none does. Returns the
  // span of positions the steps touched ([lo, hi), empty when lo >= hi).
  std::pair<size_t, size_t> settle(size_t from, size_t to) {
    size_t touchedLo = n, touchedHi = 0;
    if (reversed) {  // the first settle reports the reversal
      touchedLo = 0;
      touchedHi = n;
      reversed = false;
    }
    for (;;) {
      auto it = pending.upper_bound(from);  // the first range starting past `from`
      if (it != pending.begin() && std::prev(it)->second.hi > from) --it;
      if (it == pending.end() || it->first >= to) break;
      Range r = it->second;
      pending.erase(it);
      touchedLo = std::min(touchedLo, r.lo);
      touchedHi = std::max(touchedHi, r.hi);
      step(r);
    }
    return {touchedLo, touchedHi};
  }

  bool done() const { return pending.empty(); }

 private:
  static constexpr size_t smallRange = 50;

  struct Range {
    size_t lo, hi;  // [lo, hi)
    int depth;      // partitions left before the heap sort takes over
  };

  void step(Range r) {
    if (r.hi - r.lo <= smallRange) {
      insertionSort(r.lo, r.hi);
      return;
    }
    if (inOrder(r.lo, r.hi)) return;
    if (r.depth == 0) {
      heapSort(ids + r.lo, r.hi - r.lo);
      return;
    }
    size_t p = partition(r.lo, r.hi);
    addRange(r.lo, p, r.depth - 1);
    addRange(p + 1, r.hi, r.depth - 1);
  }

  void addRange(size_t lo, size_t hi, int depth) {
    if (hi - lo >= 2) pending.emplace(lo, Range{lo, hi, depth});
  }

  bool inOrder(size_t lo, size_t hi) {
    for (size_t i = lo + 1; i < hi; i++) {
      if (compare(ids[i - 1], ids[i]) > 0) return false;
    }
    return true;
  }

  // Chooses the pivot, partitions [lo, hi) around it and returns its place.
  size_t partition(size_t lo, size_t hi) {
    size_t count = hi - lo;
    // The first output of s * 69,069 + 362,437 from the seed 123,456,789.
    const uint32_t firstRandom = 1527239318u;
    std::swap(ids[lo], ids[lo + firstRandom % (count - 1)]);
    // Median of the first, second and last first; smallest second; largest last.
    T* a = &ids[lo];
    T* b = &ids[lo + 1];
    T* c = &ids[hi - 1];
    if (compare(*b, *a) > 0) std::swap(*a, *b);  // now *b <= *a
    if (compare(*a, *c) > 0) std::swap(*a, *c);  // now *a <= *c
    if (compare(*b, *a) > 0) std::swap(*a, *b);  // now *b <= *a <= *c
    T pivot = ids[lo];
    size_t i = lo + 2, j = hi - 2;
    while (true) {
      while (i < hi - 1 && compare(ids[i], pivot) < 0) i++;
      while (j > lo + 1 && compare(ids[j], pivot) > 0) j--;
      if (i >= j) break;
      std::swap(ids[i], ids[j]);
      i++;
      j--;
    }
    std::swap(ids[lo], ids[j]);
    return j;
  }

  void insertionSort(size_t lo, size_t hi) {
    if (hi - lo < 2) return;
    size_t min = lo;
    for (size_t i = lo + 1; i < hi; i++) {
      if (compare(ids[i], ids[min]) < 0) min = i;
    }
    std::swap(ids[lo], ids[min]);  // the sentinel
    for (size_t i = lo + 2; i < hi; i++) {
      T v = ids[i];
      size_t j = i;
      while (j > lo + 1 && compare(v, ids[j - 1]) < 0) {
        ids[j] = ids[j - 1];
        j--;
      }
      ids[j] = v;
    }
  }

  void siftDown(T* elements, size_t root, size_t count) {
    while (2 * root + 1 < count) {
      size_t child = 2 * root + 1;
      if (child + 1 < count && compare(elements[child], elements[child + 1]) < 0) child++;
      if (compare(elements[root], elements[child]) >= 0) return;
      std::swap(elements[root], elements[child]);
      root = child;
    }
  }

  void heapSort(T* elements, size_t count) {
    for (size_t i = count / 2; i-- > 0;) siftDown(elements, i, count);
    for (size_t end = count; end-- > 1;) {
      std::swap(elements[0], elements[end]);
      siftDown(elements, 0, end);
    }
  }

  Compare compare;
  T* ids;
  size_t n;
  bool reversed = false;  // reversed whole, not yet reported by settle()
  std::map<size_t, Range> pending;  // by first position; disjoint
};

// The ids of `selection` in order, flat.
std::vector<oid_t> flatIds(dbSelection const& selection) {
  std::vector<oid_t> ids;
  ids.reserve(selection.nRows);
  for (dbSelection::segment* seg = selection.first; seg != nullptr; seg = seg->next) {
    ids.insert(ids.end(), seg->rows, seg->rows + seg->nRows);
  }
  return ids;
}

// One ORDER BY key as the pending sort keeps it: what compareValuesOf needs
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

// The first 16 bytes of NUL-terminated `text`, NUL-padded, as a big-endian
// number split in two halves.
void stringPrefix(byte const* text, uint64_t& high, uint64_t& low) {
  uint64_t half[2] = {0, 0};
  int i = 0;
  for (; i < 16 && text[i] != 0; i++) half[i / 8] |= uint64_t(text[i]) << (56 - 8 * (i % 8));
  high = half[0];
  low = half[1];
}

// The sort of a selection by copied field keys, settled on demand.
class dbFieldKeySort final : public dbPendingSort {
 public:
  dbFieldKeySort(dbDatabase* db, dbSelection const& selection, dbOrderByNode const* order) {
    for (; order != nullptr; order = order->next) keys.push_back({dbFieldKind(order->field), order->ascent});
    bool firstKeyIsString = keys[0].kind.type == tpString;
    uint64_t invert = keys[0].ascent ? 0 : ~uint64_t(0);
    entries.reserve(selection.nRows);
    keyStart.reserve(selection.nRows);
    buffer.reserve(static_cast<size_t>(selection.nRows) * 32);  // a guess; it grows when short
    uint32_t row = 0;
    for (dbSelection::segment* seg = selection.first; seg != nullptr; seg = seg->next) {
      segments.push_back(seg);
      for (int32_t i = 0; i < seg->nRows; i++, row++) {
        if (i + 48 < seg->nRows) db->prefetchObject(seg->rows[i + 48]);
        dbSortEntry entry{0, 0, row, seg->rows[i]};
        byte const* record = reinterpret_cast<byte const*>(db->getRow(seg->rows[i]));
        keyStart.push_back(buffer.size());
        for (dbSortKey const& k : keys) {
          byte const* value = k.kind.valueIn(record);
          buffer.insert(buffer.end(), value, value + k.kind.valueSize(value));
        }
        if (firstKeyIsString) {
          // From the record: the copy's bytes, just stored, would be read
          // back in wider loads than they were written with.
          stringPrefix(keys[0].kind.valueIn(record), entry.high, entry.low);
          entry.high ^= invert;
          entry.low ^= invert;
        }
        entries.push_back(entry);
      }
    }
    Compare compare{keys.data(), keys.size(), buffer.data(), keyStart.data()};
    sorter = std::make_unique<Sorter>(compare, entries.data(), entries.size());
  }

  void settle(size_t from, size_t to) override {
    auto [lo, hi] = sorter->settle(from, to);
    // Write the touched span back; positions in it that were settled
    // before hold their final ids already, so rewriting them is harmless.
    size_t segmentStart = 0;
    for (dbSelection::segment* seg : segments) {
      size_t segmentEnd = segmentStart + static_cast<size_t>(seg->nRows);
      for (size_t p = std::max(lo, segmentStart); p < std::min(hi, segmentEnd); p++) {
        seg->rows[p - segmentStart] = entries[p].oid;
      }
      segmentStart = segmentEnd;
    }
  }

  size_t size() const override { return entries.size(); }

 private:
  // Holds copies of what it reads (the vectors do not grow after the
  // select), so the sort's loops keep them in registers.
  struct Compare {
    dbSortKey const* keys;
    size_t nKeys;
    byte const* buffer;
    size_t const* keyStart;

    int operator()(dbSortEntry const& a, dbSortEntry const& b) const {
      if (a.high != b.high) return a.high < b.high ? -1 : 1;
      if (a.low != b.low) return a.low < b.low ? -1 : 1;
      return compareKeys(a.row, b.row);
    }

    int compareKeys(uint32_t ra, uint32_t rb) const {
      byte const* pa = buffer + keyStart[ra];
      byte const* pb = buffer + keyStart[rb];
      for (size_t i = 0; i < nKeys; i++) {
        dbFieldKind const& kind = keys[i].kind;
        int diff = kind.compare(pa, pb);
        if (diff != 0) return keys[i].ascent ? diff : -diff;
        pa += kind.valueSize(pa);
        pb += kind.valueSize(pb);
      }
      return 0;
    }
  };
  using Sorter = dbIdSorter<dbSortEntry, Compare>;

  std::vector<dbSortKey> keys;
  std::vector<dbSortEntry> entries;
  std::vector<byte> buffer;
  std::vector<size_t> keyStart;  // by row: where its copied keys start in `buffer`
  std::vector<dbSelection::segment*> segments;  // as they were at the select
  std::unique_ptr<Sorter> sorter;
};

// Selections up to this size are sorted at once: settling their one
// segment would sort them whole at the first move anyway.
const int32_t dbSortOnDemandRows = dbSelection::segmentSize;

}  // namespace

int dbDatabase::compareRecords(dbRecord const* a, dbRecord const* b, dbOrderByNode const* order,
                               size_t paramBase) {
  byte const* ra = reinterpret_cast<byte const*>(a);
  byte const* rb = reinterpret_cast<byte const*>(b);
  for (; order != nullptr; order = order->next) {
    int diff;
    if (order->field != nullptr) {
      dbFieldKind kind(order->field);
      diff = kind.compare(kind.valueIn(ra), kind.valueIn(rb));
    } else {
      dbInheritedAttribute aattr, battr;
      aattr.db = battr.db = this;
      aattr.paramBase = battr.paramBase = paramBase;
      aattr.record = ra;
      battr.record = rb;
      dbExprValue av, bv;
      evaluateNode(order->expr, aattr, av);
      evaluateNode(order->expr, battr, bv);
      diff = compareValues(order->expr->type, av, bv);
    }
    if (diff != 0) return order->ascent ? diff : -diff;
  }
  return 0;
}

void dbDatabase::sortSelection(dbSelection& selection, dbOrderByNode const* order, size_t paramBase) {
  if (selection.nRows < 2) return;
  bool fieldKeysOnly = true;
  for (dbOrderByNode const* o = order; o != nullptr; o = o->next) fieldKeysOnly &= o->field != nullptr;
  if (fieldKeysOnly && selection.nRows > dbSortOnDemandRows) {
    selection.setPendingSort(std::make_unique<dbFieldKeySort>(this, selection, order));
    return;
  }
  std::vector<oid_t> ids = flatIds(selection);
  auto compare = [this, order, paramBase](oid_t x, oid_t y) {
    return compareRecords(getRow(x), getRow(y), order, paramBase);
  };
  dbIdSorter<oid_t, decltype(compare)> sorter(compare, ids.data(), ids.size());
  sorter.settle(0, ids.size());
  size_t i = 0;
  for (dbSelection::segment* seg = selection.first; seg != nullptr; seg = seg->next) {
    std::memcpy(seg->rows, &ids[i], seg->nRows * sizeof(oid_t));
    i += seg->nRows;
  }
}
