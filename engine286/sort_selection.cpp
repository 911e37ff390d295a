// ORDER BY: comparing two stored records by an ORDER BY list, and sorting a
// selection in place by it.
//
// The sort is an introspective quicksort over a flat copy of the ids. Every
// comparison is three-way and total (reals: NaN after every number), and
// every scan is bounded by its range, so an inconsistent comparison can
// make the order wrong but never make the sort leave the array.
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "engine286/cursor.h"
#include "engine286/evaluate.h"
#include "engine286/field_descriptor.h"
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

// Compares the values of field `fd` in two stored records.
int compareFields(dbFieldDescriptor const* fd, byte const* a, byte const* b) {
  byte const* pa = a + fd->storedOffset;
  byte const* pb = b + fd->storedOffset;
  switch (fd->type) {
    case tpBool:
      return threeWay(*pa, *pb);
    case tpInt1:
      return threeWay(readStored<int8_t>(pa), readStored<int8_t>(pb));
    case tpInt2:
      return threeWay(readStored<int16_t>(pa), readStored<int16_t>(pb));
    case tpInt4:
    case tpArray:  // an array's first stored word is its element count
      return threeWay(readStored<int32_t>(pa), readStored<int32_t>(pb));
    case tpInt8:
      return threeWay(readStored<int64_t>(pa), readStored<int64_t>(pb));
    case tpReal4:
      return compareReals(readStored<float>(pa), readStored<float>(pb));
    case tpReal8:
      return compareReals(readStored<double>(pa), readStored<double>(pb));
    case tpString: {
      dbVarying sa = readStored<dbVarying>(pa), sb = readStored<dbVarying>(pb);
      return std::strcmp(reinterpret_cast<char const*>(a + sa.offs),
                         reinterpret_cast<char const*>(b + sb.offs));
    }
    case tpReference:
      return threeWay(readStored<oid_t>(pa), readStored<oid_t>(pb));
    case tpRawBinary:
      return (fd->comparator != nullptr ? fd->comparator : dbCompareRawBytes)(pa, pb, fd->storedSize);
    default:
      dbCheck(false);
      return 0;
  }
}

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

// The sort of an array of ids by a three-way comparison of two ids.
template <class Compare>
class dbIdSorter {
 public:
  explicit dbIdSorter(Compare& compare) : compare(compare) {}

  void sort(oid_t* ids, size_t n) {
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
      return;
    }
    int depth = 0;
    for (size_t m = n; m > 1; m >>= 1) depth += 1;  // floor(log2 n)
    quickSort(ids, 0, n, 2 * (depth + 1));
  }

 private:
  static constexpr size_t smallRange = 50;

  bool inOrder(oid_t* ids, size_t lo, size_t hi) {
    for (size_t i = lo + 1; i < hi; i++) {
      if (compare(ids[i - 1], ids[i]) > 0) return false;
    }
    return true;
  }

  void quickSort(oid_t* ids, size_t lo, size_t hi, int depth) {
    while (hi - lo > smallRange) {
      if (inOrder(ids, lo, hi)) return;
      if (depth == 0) {
        heapSort(ids + lo, hi - lo);
        return;
      }
      depth -= 1;
      size_t p = partition(ids, lo, hi);
      quickSort(ids, p + 1, hi, depth);
      hi = p;
    }
    insertionSort(ids, lo, hi);
  }

  // Chooses the pivot, partitions [lo, hi) around it and returns its place.
  size_t partition(oid_t* ids, size_t lo, size_t hi) {
    size_t n = hi - lo;
    // The first output of s * 69,069 + 362,437 from the seed 123,456,789.
    const uint32_t firstRandom = 1527239318u;
    std::swap(ids[lo], ids[lo + firstRandom % (n - 1)]);
    // Median of the first, second and last first; smallest second; largest last.
    oid_t* a = &ids[lo];
    oid_t* b = &ids[lo + 1];
    oid_t* c = &ids[hi - 1];
    if (compare(*b, *a) > 0) std::swap(*a, *b);  // now *b <= *a
    if (compare(*a, *c) > 0) std::swap(*a, *c);  // now *a <= *c
    if (compare(*b, *a) > 0) std::swap(*a, *b);  // now *b <= *a <= *c
    oid_t pivot = ids[lo];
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

  void insertionSort(oid_t* ids, size_t lo, size_t hi) {
    if (hi - lo < 2) return;
    size_t min = lo;
    for (size_t i = lo + 1; i < hi; i++) {
      if (compare(ids[i], ids[min]) < 0) min = i;
    }
    std::swap(ids[lo], ids[min]);  // the sentinel
    for (size_t i = lo + 2; i < hi; i++) {
      oid_t v = ids[i];
      size_t j = i;
      while (j > lo + 1 && compare(v, ids[j - 1]) < 0) {
        ids[j] = ids[j - 1];
        j--;
      }
      ids[j] = v;
    }
  }

  void siftDown(oid_t* ids, size_t root, size_t n) {
    while (2 * root + 1 < n) {
      size_t child = 2 * root + 1;
      if (child + 1 < n && compare(ids[child], ids[child + 1]) < 0) child++;
      if (compare(ids[root], ids[child]) >= 0) return;
      std::swap(ids[root], ids[child]);
      root = child;
    }
  }

  void heapSort(oid_t* ids, size_t n) {
    for (size_t i = n / 2; i-- > 0;) siftDown(ids, i, n);
    for (size_t end = n; end-- > 1;) {
      std::swap(ids[0], ids[end]);
      siftDown(ids, 0, end);
    }
  }

  Compare& compare;
};

}  // namespace

int dbDatabase::compareRecords(dbRecord const* a, dbRecord const* b, dbOrderByNode const* order,
                               size_t paramBase) {
  byte const* ra = reinterpret_cast<byte const*>(a);
  byte const* rb = reinterpret_cast<byte const*>(b);
  for (; order != nullptr; order = order->next) {
    int diff;
    if (order->field != nullptr) {
      diff = compareFields(order->field, ra, rb);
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
  std::vector<oid_t> ids;
  ids.reserve(selection.nRows);
  for (dbSelection::segment* seg = selection.first; seg != nullptr; seg = seg->next) {
    ids.insert(ids.end(), seg->rows, seg->rows + seg->nRows);
  }
  auto compare = [this, order, paramBase](oid_t x, oid_t y) {
    return compareRecords(getRow(x), getRow(y), order, paramBase);
  };
  dbIdSorter<decltype(compare)> sorter(compare);
  sorter.sort(ids.data(), ids.size());
  size_t i = 0;
  for (dbSelection::segment* seg = selection.first; seg != nullptr; seg = seg->next) {
    std::memcpy(seg->rows, &ids[i], seg->nRows * sizeof(oid_t));
    i += seg->nRows;
  }
}
