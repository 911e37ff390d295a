// ORDER BY sorted on demand: a selection of more than one segment ordered
// by fields only is put into order where the cursor goes. Whatever the
// cursor does (read a page in the middle, walk backwards from the end,
// update or remove rows on the way), every position must hold the id that
// the whole-selection sort puts there, ties included: the sort is not
// stable, so equal keys are where a different sort would show.
//
// The reference is the introspective quicksort as the engine has always
// run it, written out recursively here over the keys the rows were given,
// and the engine's own sort of everything at once (an expression key of
// the same values, which is sorted whole at the select).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine286/cursor_test_tables.h"
#include "engine286/table_test_support.h"
#include "engine286/typed_cursor.h"
#include "engine286/vexla_cursor.h"

namespace {

// The values a row was given, by id.
struct Keys {
  int n;
  double x;
  std::string s;
};

// The recursive introspective quicksort: ascending and descending input
// short-cuts, ranges of 50 or fewer by insertion sort, pivot by the fixed
// first random number and median of three, Hoare partition, heap sort past
// the depth limit.
template <class Compare>
class ReferenceSort {
 public:
  explicit ReferenceSort(Compare compare) : compare(compare) {}

  void sort(std::vector<oid_t>& v) {
    size_t n = v.size();
    if (n < 2) return;
    bool up = true, down = true;
    for (size_t i = 1; i < n && (up || down); i++) {
      int c = compare(v[i - 1], v[i]);
      if (c > 0) up = false;
      if (c < 0) down = false;
    }
    if (up) return;
    if (down) {
      std::reverse(v.begin(), v.end());
      return;
    }
    int depth = 0;
    for (size_t m = n; m > 1; m >>= 1) depth++;
    quick(v.data(), 0, n, 2 * (depth + 1));
  }

 private:
  void quick(oid_t* a, size_t lo, size_t hi, int depth) {
    while (hi - lo > 50) {
      bool ordered = true;
      for (size_t i = lo + 1; i < hi && ordered; i++) ordered = compare(a[i - 1], a[i]) <= 0;
      if (ordered) return;
      if (depth == 0) {
        heap(a + lo, hi - lo);
        return;
      }
      depth--;
      size_t p = partition(a, lo, hi);
      quick(a, p + 1, hi, depth);
      hi = p;
    }
    if (hi - lo < 2) return;
    size_t min = lo;
    for (size_t i = lo + 1; i < hi; i++) {
      if (compare(a[i], a[min]) < 0) min = i;
    }
    std::swap(a[lo], a[min]);
    for (size_t i = lo + 2; i < hi; i++) {
      oid_t v = a[i];
      size_t j = i;
      for (; j > lo + 1 && compare(v, a[j - 1]) < 0; j--) a[j] = a[j - 1];
      a[j] = v;
    }
  }

  size_t partition(oid_t* a, size_t lo, size_t hi) {
    std::swap(a[lo], a[lo + 1527239318u % (hi - lo - 1)]);
    if (compare(a[lo + 1], a[lo]) > 0) std::swap(a[lo], a[lo + 1]);
    if (compare(a[lo], a[hi - 1]) > 0) std::swap(a[lo], a[hi - 1]);
    if (compare(a[lo + 1], a[lo]) > 0) std::swap(a[lo], a[lo + 1]);
    oid_t pivot = a[lo];
    size_t i = lo + 2, j = hi - 2;
    for (;;) {
      while (i < hi - 1 && compare(a[i], pivot) < 0) i++;
      while (j > lo + 1 && compare(a[j], pivot) > 0) j--;
      if (i >= j) break;
      std::swap(a[i++], a[j--]);
    }
    std::swap(a[lo], a[j]);
    return j;
  }

  void sift(oid_t* a, size_t root, size_t n) {
    while (2 * root + 1 < n) {
      size_t child = 2 * root + 1;
      if (child + 1 < n && compare(a[child], a[child + 1]) < 0) child++;
      if (compare(a[root], a[child]) >= 0) return;
      std::swap(a[root], a[child]);
      root = child;
    }
  }

  void heap(oid_t* a, size_t n) {
    for (size_t i = n / 2; i-- > 0;) sift(a, i, n);
    for (size_t end = n; end-- > 1;) {
      std::swap(a[0], a[end]);
      sift(a, 0, end);
    }
  }

  Compare compare;
};

int threeWay(double a, double b) { return a < b ? -1 : (b < a ? 1 : 0); }

// One ORDER BY of the cases: its text for fields only, a text that gives
// the same values through expressions (sorted whole at the select), and
// the comparison of two rows' keys.
struct Order {
  char const* fields;
  char const* expressions;
  int (*compare)(Keys const& a, Keys const& b);
};

Order const orders[] = {
    {"order by n", "order by n + 0", [](Keys const& a, Keys const& b) { return threeWay(a.n, b.n); }},
    {"order by n desc", "order by n + 0 desc",
     [](Keys const& a, Keys const& b) { return -threeWay(a.n, b.n); }},
    {"order by s", "order by s || ''",
     [](Keys const& a, Keys const& b) { return std::strcmp(a.s.c_str(), b.s.c_str()); }},
    {"order by s desc, n", "order by s || '' desc, n + 0",
     [](Keys const& a, Keys const& b) {
       int c = -std::strcmp(a.s.c_str(), b.s.c_str());
       return c != 0 ? c : threeWay(a.n, b.n);
     }},
    {"order by x, s", "order by x + 0, s || ''",
     [](Keys const& a, Keys const& b) {
       int c = threeWay(a.x, b.x);
       return c != 0 ? c : std::strcmp(a.s.c_str(), b.s.c_str());
     }},
};

// Row values with many ties, in a few shapes: random, ascending,
// descending, all equal.
Keys rowKeys(int shape, int i, int count, std::mt19937& rng) {
  // Texts that differ within and past their first 8 and 16 bytes, end
  // there, and hold bytes above 127.
  static char const* const names[] = {"CHAN SIU MING", "CHAN SIU", "WONG KA WAI", "", "\xA4\xEE",
                                      "CHAN SIU MINH", "CHAN SIU MING 10", "CHAN SIU MING 10\xA4",
                                      "CHAN SIU MING 1"};
  Keys k;
  switch (shape) {
    case 0: k.n = static_cast<int>(rng() % 40); break;
    case 1: k.n = i / 3; break;
    case 2: k.n = (count - i) / 3; break;
    default: k.n = 5; break;
  }
  k.x = shape == 0 ? static_cast<double>(rng() % 7) / 4 : 1.5;
  k.s = shape == 3 ? names[0] : std::string(names[rng() % 9]) + (rng() % 4 == 0 ? " 1" : "");
  if (shape == 1) k.s = std::string(names[0]) + std::to_string(10000 + i);  // ascending too
  return k;
}

class SortOnDemandTest : public halvenor_test::LockedTableTest {
 protected:
  SortOnDemandTest() : LockedTableTest(cursorTestDatabase) {}

  // Fills the table with `count` rows of `shape`.
  void fill(int shape, int count) {
    std::mt19937 rng(4242 + shape * 7 + count);
    for (int i = 0; i < count; i++) {
      Keys k = rowKeys(shape, i, count, rng);
      PageRow r{k.n, k.x, k.s.c_str()};
      oid_t oid = insert(r).getOid();
      keys[oid] = k;
      inserted.push_back(oid);
    }
  }

  // The reference order of the rows for `order`, of the rows `keep`
  // holds for (all by default).
  std::vector<oid_t> reference(Order const& order, bool (*keep)(Keys const&) = nullptr) {
    // Selections of a whole table come in row chain order, the insertion
    // order here.
    std::vector<oid_t> v;
    for (oid_t oid : inserted) {
      if (keep == nullptr || keep(keys.at(oid))) v.push_back(oid);
    }
    auto compare = [&](oid_t a, oid_t b) { return order.compare(keys.at(a), keys.at(b)); };
    ReferenceSort<decltype(compare)>(compare).sort(v);
    return v;
  }

  // The ids the cursor reaches from its current record to the end.
  static void walkForward(vexlaCursor<PageRow>& c, std::vector<oid_t>& out) {
    do {
      out.push_back(c.currentId().getOid());
    } while (c.next() != nullptr);
  }

  std::map<oid_t, Keys> keys;
  std::vector<oid_t> inserted;
};

TEST_F(SortOnDemandTest, EveryPathOfTheCursorMeetsTheWholeSortsOrderTiesIncluded) {
  for (int count : {1025, 3000}) {
    for (int shape = 0; shape < 4; shape++) {
      fill(shape, count);
      for (Order const& order : orders) {
        SCOPED_TRACE(std::string(order.fields) + ", " + std::to_string(count) + " rows, shape " +
                     std::to_string(shape));
        std::vector<oid_t> expected = reference(order);
        // The engine's sort of everything at once.
        {
          vexlaCursor<PageRow> c;
          ASSERT_EQ(c.selectByCondition(order.expressions), count);
          std::vector<oid_t> got;
          walkForward(c, got);
          ASSERT_EQ(got, expected) << "the sort at the select";
        }
        // From the first row to the last.
        {
          vexlaCursor<PageRow> c;
          ASSERT_EQ(c.selectByCondition(order.fields), count);
          std::vector<oid_t> got;
          walkForward(c, got);
          ASSERT_EQ(got, expected) << "forward";
        }
        // A page in the middle first, across a segment's end, then back to
        // the start and on to the end.
        {
          vexlaCursor<PageRow> c;
          ASSERT_EQ(c.selectByCondition(order.fields), count);
          int32_t start = 1020;  // 1,020 .. 1,024: the first segment ends at 1,023
          ASSERT_NE(c.seek(start), nullptr);
          for (int32_t i = start; i < start + 5; i++) {
            ASSERT_EQ(c.currentId().getOid(), expected[i]) << "page position " << i;
            if (i + 1 < start + 5) {
              ASSERT_NE(c.next(), nullptr);
            }
          }
          ASSERT_NE(c.seek(count - 1), nullptr);
          ASSERT_EQ(c.currentId().getOid(), expected.back());
          ASSERT_NE(c.seek(0), nullptr);
          std::vector<oid_t> got;
          walkForward(c, got);
          ASSERT_EQ(got, expected) << "after a page in the middle";
        }
        // Backwards from the last row.
        {
          dbCursor<PageRow> c;
          ASSERT_EQ(c.selectByCondition(order.fields), count);
          ASSERT_NE(c.last(), nullptr);
          std::vector<oid_t> got;
          do {
            got.push_back(c.currentId().getOid());
          } while (c.prev() != nullptr);
          std::reverse(got.begin(), got.end());
          ASSERT_EQ(got, expected) << "backward";
        }
      }
      dbCursor<PageRow> all(dbCursorForUpdate);
      all.select();
      all.removeAll();
      keys.clear();
      inserted.clear();
    }
  }
}

// A scan with a condition sorts just the rows it selects: the keys it
// copies as it selects them line up with the selection, whether it keeps
// most rows, about half of them or too few for a sort on demand.
TEST_F(SortOnDemandTest, AScanWithAConditionOrdersTheRowsItSelects) {
  fill(0, 3000);
  struct Case {
    char const* condition;
    bool (*keep)(Keys const&);
  };
  Case const cases[] = {
      {"n >= 2", [](Keys const& k) { return k.n >= 2; }},
      {"n < 20", [](Keys const& k) { return k.n < 20; }},
      {"n = 7", [](Keys const& k) { return k.n == 7; }},
  };
  for (Case const& c : cases) {
    for (Order const& order : orders) {
      SCOPED_TRACE(std::string(c.condition) + " " + order.fields);
      std::vector<oid_t> expected = reference(order, c.keep);
      vexlaCursor<PageRow> cursor;
      ASSERT_EQ(cursor.selectByCondition((std::string(c.condition) + " " + order.fields).c_str()),
                static_cast<int>(expected.size()));
      ASSERT_NE(cursor.seek(static_cast<int32_t>(expected.size() / 2)), nullptr);
      EXPECT_EQ(cursor.currentId().getOid(), expected[expected.size() / 2]);
      ASSERT_NE(cursor.seek(0), nullptr);
      std::vector<oid_t> got;
      walkForward(cursor, got);
      EXPECT_EQ(got, expected);
    }
  }
}

// Rows written after the select change nothing in its order (the whole
// sort read every key at the select): an update of keys through the
// cursor, and a removal, which takes just the removed id out.
TEST_F(SortOnDemandTest, WritesAfterTheSelectLeaveItsOrderAsTheSelectFoundIt) {
  fill(0, 2500);
  Order const& order = orders[3];  // string and integer keys
  std::vector<oid_t> expected = reference(order);

  vexlaCursor<PageRow> c(dbCursorForUpdate);
  ASSERT_EQ(c.selectByCondition(order.fields), 2500);
  ASSERT_NE(c.seek(1500), nullptr);
  ASSERT_EQ(c.currentId().getOid(), expected[1500]);
  // Every row of the page gets a key that would sort it first.
  for (int i = 0; i < 30; i++) {
    c->s = "\xFF\xFF";
    c->n = -1;
    c.update();
    ASSERT_NE(c.next(), nullptr);
  }
  // Rows of the first segment, not yet in order, get keys too.
  dbCursor<PageRow> other(dbCursorForUpdate);
  ASSERT_EQ(other.selectByCondition("n >= 0"), 2470);
  for (int i = 0; i < 40; i++, other.next()) {
    other->s = "";
    other.update();
  }
  // The removal of one row in the middle.
  ASSERT_NE(c.seek(1700), nullptr);
  oid_t removed = c.currentId().getOid();
  ASSERT_EQ(removed, expected[1700]);
  c.removeCurrent();
  expected.erase(expected.begin() + 1700);
  ASSERT_EQ(c.currentId().getOid(), expected[1700]);

  ASSERT_NE(c.seek(0), nullptr);
  std::vector<oid_t> got;
  walkForward(c, got);
  EXPECT_EQ(got, expected);
}

}  // namespace
