// ORDER BY: comparing two stored records by an ORDER BY list, and sorting a
// selection in place by it.
//
// The sort is an introspective quicksort over a flat copy of the ids. A
// large selection ordered by fields only is sorted on demand instead
// (pending_sort.h): the same sort, run only where the cursor goes. Every
// comparison is three-way and total (reals: NaN after every number), and
// every scan is bounded by its range, so an inconsistent comparison can
// make the order wrong but never make the sort leave the array.
//
// Every comparison is a step of the thread's bound on query work
// (query_limit.h), so a sort whose keys are costly, or a large one, ends
// at the bound's deadline or stop like the evaluation does. The sort on
// demand then keeps every id and every range it has still to sort: the
// next settle goes on from there.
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
#include "engine286/query_limit.h"
#include "engine286/sort_keys.h"

namespace {

// Compares two values of an ORDER BY expression of type `type`.
int compareValues(int type, dbExprValue const& a, dbExprValue const& b) {
  switch (type) {
    case dbTypeInteger:
      return dbThreeWay(a.ivalue, b.ivalue);
    case dbTypeBool:
      return dbThreeWay(a.bvalue != 0, b.bvalue != 0);
    case dbTypeReal:
      return dbCompareReals(a.fvalue, b.fvalue);
    case dbTypeString:
      return std::strcmp(a.str.base, b.str.base);
    case dbTypeReference:
      return dbThreeWay(a.oid, b.oid);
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
//
// The bound's poll may throw between two comparisons. The elements then
// still hold every id, and the range whose step was cut stays pending with
// its elements as the cut left them, so a later settle still sorts; only
// the order of equal keys may then differ from the uncut sort's.
template <class T, class Compare>
class dbIdSorter {
 public:
  dbIdSorter(Compare compare, T* elements, size_t n) : compare(compare), ids(elements), n(n) {
    if (n < 2) return;
    bool ascending = true, descending = true;
    for (size_t i = 1; i < n && (ascending || descending); i++) {
      int c = compareCounted(ids[i - 1], ids[i]);
      if (c > 0) ascending = false;
      if (c < 0) descending = false;
    }
    if (ascending) return;
    if (descending) {
      for (size_t i = 0, j = n - 1; i < j; i++, j--) std::swap(ids[i], ids[j]);
      touchedLo = 0;  // the first settle reports the reversal
      touchedHi = n;
      return;
    }
    int depth = 0;
    for (size_t m = n; m > 1; m >>= 1) depth += 1;  // floor(log2 n)
    pending.emplace(0, Range{0, n, 2 * (depth + 1)});
  }

  // Runs the steps of every pending range that overlaps [from, to), and of
  // the ranges they leave that overlap it, until none does.
  void settle(size_t from, size_t to) {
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
  }

  // The span of positions whose elements moved since the last call ([lo,
  // hi), empty when lo >= hi), settles cut by a throw included.
  std::pair<size_t, size_t> takeTouched() {
    std::pair<size_t, size_t> span{touchedLo, touchedHi};
    touchedLo = n;
    touchedHi = 0;
    return span;
  }

  bool done() const { return pending.empty(); }

 private:
  static constexpr size_t smallRange = 50;

  struct Range {
    size_t lo, hi;  // [lo, hi)
    int depth;      // partitions left before the heap sort takes over
  };

  // One step on `r`, which is no longer pending; pending again when a
  // comparison throws.
  void step(Range r) {
    size_t p;
    try {
      if (r.hi - r.lo <= smallRange) {
        insertionSort(r.lo, r.hi);
        return;
      }
      if (inOrder(r.lo, r.hi)) return;
      if (r.depth == 0) {
        heapSort(ids + r.lo, r.hi - r.lo);
        return;
      }
      p = partition(r.lo, r.hi);
    } catch (...) {
      pending.emplace(r.lo, r);
      throw;
    }
    addRange(r.lo, p, r.depth - 1);
    addRange(p + 1, r.hi, r.depth - 1);
  }

  // A comparison counted as a step of the thread's bound; it may throw
  // wherever every element is in the array.
  int compareCounted(T const& a, T const& b) {
    dbQueryLimit::poll();
    return compare(a, b);
  }

  void addRange(size_t lo, size_t hi, int depth) {
    if (hi - lo >= 2) pending.emplace(lo, Range{lo, hi, depth});
  }

  bool inOrder(size_t lo, size_t hi) {
    for (size_t i = lo + 1; i < hi; i++) {
      if (compareCounted(ids[i - 1], ids[i]) > 0) return false;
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
    if (compareCounted(*b, *a) > 0) std::swap(*a, *b);  // now *b <= *a
    if (compareCounted(*a, *c) > 0) std::swap(*a, *c);  // now *a <= *c
    if (compareCounted(*b, *a) > 0) std::swap(*a, *b);  // now *b <= *a <= *c
    T pivot = ids[lo];  // a copy: ids[lo] keeps it until the last swap
    size_t i = lo + 2, j = hi - 2;
    while (true) {
      while (i < hi - 1 && compareCounted(ids[i], pivot) < 0) i++;
      while (j > lo + 1 && compareCounted(ids[j], pivot) > 0) j--;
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
      if (compareCounted(ids[i], ids[min]) < 0) min = i;
    }
    std::swap(ids[lo], ids[min]);  // the sentinel
    for (size_t i = lo + 2; i < hi; i++) {
      // `v` is out of the array while it moves down: its comparisons are
      // counted once it is back. (Only a key's evaluation can throw in
      // them, and the sort of evaluated keys sorts a copy of the ids.)
      T v = ids[i];
      size_t j = i;
      while (j > lo + 1 && compare(v, ids[j - 1]) < 0) {
        ids[j] = ids[j - 1];
        j--;
      }
      ids[j] = v;
      dbQueryLimit::poll(i - j + 1);
    }
  }

  void siftDown(T* elements, size_t root, size_t count) {
    while (2 * root + 1 < count) {
      size_t child = 2 * root + 1;
      if (child + 1 < count && compareCounted(elements[child], elements[child + 1]) < 0) child++;
      if (compareCounted(elements[root], elements[child]) >= 0) return;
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
  size_t touchedLo = n, touchedHi = 0;  // see takeTouched()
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

// The sort of a selection by copied field keys, settled on demand.
class dbFieldKeySort final : public dbPendingSort {
 public:
  // `copies` holds the keys of the selection's rows, in its order.
  dbFieldKeySort(dbSelection const& selection, dbSortKeyCopies&& copied) : copies(std::move(copied)) {
    for (dbSelection::segment* seg = selection.first; seg != nullptr; seg = seg->next) segments.push_back(seg);
    Compare compare{copies.keys.data(), copies.keys.size(), copies.storage.buffer.data(), copies.storage.keyStart.data()};
    sorter = std::make_unique<Sorter>(compare, copies.storage.entries.data(), copies.storage.entries.size());
  }

  void settle(size_t from, size_t to) override {
    sorter->settle(from, to);
    auto [lo, hi] = sorter->takeTouched();
    // Write the touched span back (with what a settle cut by a throw moved);
    // positions in it that were settled before hold their final ids
    // already, so rewriting them is harmless.
    size_t segmentStart = 0;
    for (dbSelection::segment* seg : segments) {
      size_t segmentEnd = segmentStart + static_cast<size_t>(seg->nRows);
      for (size_t p = std::max(lo, segmentStart); p < std::min(hi, segmentEnd); p++) {
        seg->rows[p - segmentStart] = copies.storage.entries[p].oid;
      }
      segmentStart = segmentEnd;
    }
  }

  size_t size() const override { return copies.storage.entries.size(); }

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

  dbSortKeyCopies copies;
  std::vector<dbSelection::segment*> segments;  // as they were at the select
  std::unique_ptr<Sorter> sorter;
};

// Spare storage larger than this is given back to malloc. Every thread that
// sorts keeps its spare (a server's workers all do), so the bound is kept
// small: 8 MiB holds the keys of an ordering of about 130,000 rows.
const size_t dbSpareSortKeyBytes = size_t(8) << 20;

// Set when the thread's exit destroys its spare: a selection destroyed
// after that (a cursor of static duration) frees its own storage.
thread_local bool spareSortKeyStorageGone = false;

struct dbSpareSortKeyStorage {
  dbSortKeyStorage storage;
  ~dbSpareSortKeyStorage() { spareSortKeyStorageGone = true; }
};
thread_local dbSpareSortKeyStorage spareSortKeyStorage;

}  // namespace

dbSortKeyStorage dbTakeSpareSortKeyStorage() {
  dbSortKeyStorage taken;
  if (!spareSortKeyStorageGone) std::swap(taken, spareSortKeyStorage.storage);
  taken.entries.clear();
  taken.buffer.clear();
  taken.keyStart.clear();
  return taken;
}

void dbKeepSpareSortKeyStorage(dbSortKeyStorage&& storage) {
  if (spareSortKeyStorageGone) return;
  size_t bytes = storage.capacityBytes();
  if (bytes > dbSpareSortKeyBytes ||
      bytes <= spareSortKeyStorage.storage.capacityBytes()) {
    return;
  }
  spareSortKeyStorage.storage = std::move(storage);
}

int dbQueryExecutor::compareRecords(dbRecord const* a, dbRecord const* b, dbOrderByNode const* order,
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
      aattr.db = battr.db = &db;
      aattr.paramBase = battr.paramBase = paramBase;
      aattr.record = ra;
      battr.record = rb;
      dbExprValue av, bv;
      db.evaluateNode(order->expr, aattr, av);
      db.evaluateNode(order->expr, battr, bv);
      diff = compareValues(order->expr->type, av, bv);
    }
    if (diff != 0) return order->ascent ? diff : -diff;
  }
  return 0;
}

void dbQueryExecutor::sortSelection(dbSelection& selection, dbOrderByNode const* order, size_t paramBase,
                                    dbSortKeyCopies* copies) {
  if (selection.nRows < 2) return;
  if (dbSortKeyCopies::applies(order) && selection.nRows > dbSortOnDemandRows) {
    if (copies != nullptr && copies->size() == static_cast<size_t>(selection.nRows)) {
      selection.setPendingSort(std::make_unique<dbFieldKeySort>(selection, std::move(*copies)));
      return;
    }
    dbSortKeyCopies copied(order, static_cast<size_t>(selection.nRows));
    for (dbSelection::segment* seg = selection.first; seg != nullptr; seg = seg->next) {
      for (int32_t i = 0; i < seg->nRows; i++) {
        dbQueryLimit::poll();
        if (i + 48 < seg->nRows) db.prefetchObject(seg->rows[i + 48]);
        copied.add(seg->rows[i], reinterpret_cast<byte const*>(db.getRow(seg->rows[i])));
      }
    }
    selection.setPendingSort(std::make_unique<dbFieldKeySort>(selection, std::move(copied)));
    return;
  }
  std::vector<oid_t> ids = flatIds(selection);
  auto compare = [this, order, paramBase](oid_t x, oid_t y) {
    return compareRecords(db.getRow(x), db.getRow(y), order, paramBase);
  };
  dbIdSorter<oid_t, decltype(compare)> sorter(compare, ids.data(), ids.size());
  sorter.settle(0, ids.size());
  size_t i = 0;
  for (dbSelection::segment* seg = selection.first; seg != nullptr; seg = seg->next) {
    std::memcpy(seg->rows, &ids[i], seg->nRows * sizeof(oid_t));
    i += seg->nRows;
  }
}
