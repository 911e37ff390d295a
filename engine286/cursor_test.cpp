// Cursors in a real data file: the segmented selection, ORDER BY sorting,
// moves at both ends, removing through a cursor, the selection limit,
// duplicate elimination, setCurrent's checks, and cursors following
// updates made through other cursors.
#include "engine286/cursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine286/cursor_test_tables.h"
#include "engine286/table_test_support.h"
#include "engine286/typed_cursor.h"

dbDatabase cursorTestDatabase;
DB_REGISTER_IN(IndexedTwin, cursorTestDatabase);
DB_REGISTER_IN(PlainTwin, cursorTestDatabase);
DB_REGISTER_IN(PageRow, cursorTestDatabase);
DB_REGISTER_IN(EvalDrug, cursorTestDatabase);
DB_REGISTER_IN(IndexedEvalRow, cursorTestDatabase);
DB_REGISTER_IN(PlainEvalRow, cursorTestDatabase);

namespace {

TEST(SelectionTest, SegmentsHoldAThousandAndTwentyFourIdsAndReverseExactly) {
  struct Case {
    int n;
    int segments;
  } cases[] = {{0, 0}, {1, 1}, {1024, 1}, {1025, 2}, {2048, 2}, {2500, 3}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.n);
    dbSelection sel;
    for (int i = 0; i < c.n; i++) sel.add(100 + i);
    int segments = 0;
    for (dbSelection::segment* s = sel.first; s != nullptr; s = s->next) segments++;
    EXPECT_EQ(segments, c.segments);
    EXPECT_EQ(sel.nRows, c.n);

    sel.reverse();
    std::vector<oid_t> ids;
    for (dbSelection::segment* s = sel.first; s != nullptr; s = s->next) {
      if (s->next != nullptr) {
        EXPECT_EQ(s->next->prev, s);
      }
      ids.insert(ids.end(), s->rows, s->rows + s->nRows);
    }
    ASSERT_EQ(static_cast<int>(ids.size()), c.n);
    for (int i = 0; i < c.n; i++) ASSERT_EQ(ids[i], static_cast<oid_t>(100 + c.n - 1 - i));
    if (c.n != 0) {
      EXPECT_EQ(sel.first->prev, nullptr);
    }
  }
}

// The first segment a selection takes lives inside it, the others on the
// heap. Whatever the operations do to the list, the inline segment must be
// taken again only once it is out of the list, wherever it stood: each step
// of the table is checked against a plain vector of the same ids. (Under
// AddressSanitizer, giving the inline segment to the heap fails at once.)
TEST(SelectionTest, TheInlineFirstSegmentIsReusedWhereverItStood) {
  enum Op { Add, RemoveFirst, RemoveLast, Reverse, Clear };
  struct Step {
    Op op;
    int n;  // ids to add
    int segments;
  } steps[] = {
      {Add, 1500, 2},      // inline full, a heap segment with 476
      {RemoveFirst, 0, 1},  // the inline segment leaves the list
      {Add, 1100, 2},      // the heap segment fills; the inline one comes last
      {Reverse, 0, 2},     // ... and now stands first
      {RemoveLast, 0, 1},  // the heap segment goes; the inline one stays
      {Add, 2000, 3},      // two heap segments behind it
      {Reverse, 0, 3},     // the inline segment last again
      {RemoveLast, 0, 2},
      {Add, 10, 3},        // the inline segment taken again for the tail
      {Clear, 0, 0},
      {Add, 3, 1},
      {RemoveFirst, 0, 0},
      {Add, 1025, 2},
  };
  dbSelection sel;
  std::vector<oid_t> model;
  oid_t nextId = 100;
  for (Step const& step : steps) {
    SCOPED_TRACE("step " + std::to_string(&step - steps));
    switch (step.op) {
      case Add:
        for (int i = 0; i < step.n; i++) {
          sel.add(nextId);
          model.push_back(nextId++);
        }
        break;
      case RemoveFirst:
        model.erase(model.begin(), model.begin() + sel.first->nRows);
        sel.removeSegment(sel.first);
        break;
      case RemoveLast:
        model.erase(model.end() - sel.last->nRows, model.end());
        sel.removeSegment(sel.last);
        break;
      case Reverse:
        sel.reverse();
        std::reverse(model.begin(), model.end());
        break;
      case Clear:
        sel.clear();
        model.clear();
        break;
    }
    std::vector<oid_t> ids;
    int segments = 0;
    dbSelection::segment* prev = nullptr;
    for (dbSelection::segment* s = sel.first; s != nullptr; s = s->next) {
      EXPECT_EQ(s->prev, prev);
      EXPECT_GT(s->nRows, 0);
      ids.insert(ids.end(), s->rows, s->rows + s->nRows);
      prev = s;
      segments++;
    }
    EXPECT_EQ(sel.last, prev);
    EXPECT_EQ(segments, step.segments);
    EXPECT_EQ(sel.nRows, static_cast<int32_t>(model.size()));
    ASSERT_EQ(ids, model);
  }
}

// A locked database with the test tables; PageRow rows are made per test.
class CursorTest : public halvenor_test::LockedTableTest {
 protected:
  CursorTest() : LockedTableTest(cursorTestDatabase) {}

  static dbReference<PageRow> addPage(int n, double x = 0, char const* s = "") {
    PageRow r{n, x, s};
    return insert(r);
  }

  static void removeAllPages() {
    dbCursor<PageRow> all(dbCursorForUpdate);
    all.select();
    all.removeAll();
  }

  // The n of every record the condition selects, in selection order.
  static std::vector<int> numbers(char const* condition) {
    dbCursor<PageRow> c;
    std::vector<int> out;
    if (c.selectByCondition(condition) == 0) return out;
    do {
      out.push_back(c->n);
    } while (c.next() != nullptr);
    return out;
  }
};

// The shapes the sort must handle: its shortcuts (sorted, reversed), its
// small-range and quicksort paths, and inputs that defeat naive pivots.
std::vector<int> pattern(int kind, int n) {
  std::vector<int> v(n);
  std::mt19937 rng(12345 + n);
  for (int i = 0; i < n; i++) {
    switch (kind) {
      case 0: v[i] = i; break;                                    // ascending
      case 1: v[i] = n - i; break;                                // descending
      case 2: v[i] = static_cast<int>(rng() % 1000000); break;    // random
      case 3: v[i] = 7; break;                                    // all equal
      case 4: v[i] = i < n / 2 ? i : n - i; break;                // organ pipe
      case 5: v[i] = static_cast<int>(rng() % 3); break;          // few distinct
      default: v[i] = i % 2 == 0 ? i : -i; break;                 // zigzag
    }
  }
  return v;
}

TEST_F(CursorTest, OrderBySortsEveryShapeAndSizeLikeTheReferenceSort) {
  for (int n : {0, 1, 2, 3, 50, 51, 52, 300, 1500}) {
    for (int kind = 0; kind < 7; kind++) {
      SCOPED_TRACE("n " + std::to_string(n) + " kind " + std::to_string(kind));
      std::vector<int> values = pattern(kind, n);
      for (int v : values) addPage(v);
      std::vector<int> sorted = values;
      std::sort(sorted.begin(), sorted.end());
      ASSERT_EQ(numbers("order by n"), sorted);
      std::reverse(sorted.begin(), sorted.end());
      ASSERT_EQ(numbers("order by n desc"), sorted);
      removeAllPages();
    }
  }
}

TEST_F(CursorTest, SortingUsesEveryKeyInTurnAndStrings) {
  char const* names[] = {"b", "a", "\xA4\xEE", "", "ab", "a"};
  for (int i = 0; i < 120; i++) addPage(i % 4, 0, names[i % 6]);
  dbCursor<PageRow> c;
  ASSERT_EQ(c.selectByCondition("order by s desc, n"), 120);
  std::string lastS = c->s;
  int lastN = c->n;
  while (c.next() != nullptr) {
    std::string s = c->s;
    // unsigned bytes: the code page 950 text sorts after ASCII
    ASSERT_TRUE(s < lastS || (s == lastS && c->n >= lastN)) << s << " after " << lastS;
    lastS = s;
    lastN = c->n;
  }
  // A computed key (the length in bytes) first, then a field.
  std::vector<std::pair<size_t, int>> expected;
  for (int i = 0; i < 120; i++) expected.emplace_back(std::strlen(names[i % 6]), i % 4);
  std::sort(expected.begin(), expected.end());
  dbCursor<PageRow> byLength;
  ASSERT_EQ(byLength.selectByCondition("order by length(s), n"), 120);
  std::vector<std::pair<size_t, int>> got;
  do {
    got.emplace_back(std::strlen(byLength->s), byLength->n);
  } while (byLength.next() != nullptr);
  EXPECT_EQ(got, expected);
}

TEST_F(CursorTest, NaNSortsAfterEveryNumberAscendingAndBeforeDescending) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  double inf = std::numeric_limits<double>::infinity();
  double xs[] = {3, nan, -inf, 1, nan, inf, -2, 0};
  for (int i = 0; i < 8; i++) addPage(i, xs[i]);
  for (int i = 0; i < 60; i++) addPage(100 + i, (i * 7919) % 61 - 30.5);  // past the small-range sort
  for (bool desc : {false, true}) {
    dbCursor<PageRow> c;
    ASSERT_EQ(c.selectByCondition(desc ? "order by x desc" : "order by x"), 68);
    std::vector<double> got;
    do {
      got.push_back(c->x);
    } while (c.next() != nullptr);
    std::vector<double> numbersOnly;
    for (double x : got) {
      if (!std::isnan(x)) numbersOnly.push_back(x);
    }
    EXPECT_TRUE(desc ? std::is_sorted(numbersOnly.rbegin(), numbersOnly.rend())
                     : std::is_sorted(numbersOnly.begin(), numbersOnly.end()));
    if (desc) {
      EXPECT_TRUE(std::isnan(got[0]) && std::isnan(got[1]));
    } else {
      EXPECT_TRUE(std::isnan(got[66]) && std::isnan(got[67]));
    }
  }
}

TEST_F(CursorTest, MovesStopAtBothEndsKeepingTheCurrentRecord) {
  for (int i = 0; i < 1500; i++) addPage(i);
  struct Case {
    char const* condition;  // null: all-records mode
    int first, last, count;
  } cases[] = {{nullptr, 0, 1499, 1500}, {"n >= 10", 10, 1499, 1490}, {"n < 3", 0, 2, 3}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.condition != nullptr ? c.condition : "all");
    dbCursor<PageRow> cur;
    int count = c.condition != nullptr ? cur.selectByCondition(c.condition) : cur.select();
    ASSERT_EQ(count, c.count);
    EXPECT_EQ(cur.isAllRecords(), c.condition == nullptr);
    EXPECT_EQ(cur->n, c.first);
    EXPECT_EQ(cur.prev(), nullptr);
    EXPECT_EQ(cur->n, c.first);
    int seen = 1;
    while (cur.next() != nullptr) seen++;
    EXPECT_EQ(seen, c.count);
    EXPECT_EQ(cur->n, c.last);
    EXPECT_EQ(cur.next(), nullptr);
    EXPECT_EQ(cur->n, c.last);
    while (cur.prev() != nullptr) seen--;
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(cur.last()->n, c.last);
    EXPECT_EQ(cur.first()->n, c.first);
  }
}

TEST_F(CursorTest, RemovingThroughASelectionKeepsTheCursorOnANeighbour) {
  for (int i = 0; i < 1030; i++) addPage(i);
  dbCursor<PageRow> cur(dbCursorForUpdate);
  ASSERT_EQ(cur.selectByCondition("n >= 0"), 1030);
  // Walk to the last id of the first segment (the 1,024th): removing it
  // makes the previous id current.
  for (int i = 0; i < 1023; i++) ASSERT_NE(cur.next(), nullptr);
  ASSERT_EQ(cur->n, 1023);
  cur.removeCurrent();
  EXPECT_TRUE(cur.isRemoved());
  EXPECT_EQ(cur->n, 1022);
  // In the middle: the next id.
  ASSERT_NE(cur.prev(), nullptr);
  EXPECT_FALSE(cur.isRemoved());
  cur.removeCurrent();
  EXPECT_EQ(cur->n, 1022);
  EXPECT_EQ(cur.getNumberOfRecords(), 1028);
  // The second segment's ids one by one: emptied, it goes, and the cursor
  // ends on the last id of the first.
  ASSERT_NE(cur.next(), nullptr);
  EXPECT_EQ(cur->n, 1024);
  for (int i = 0; i < 6; i++) cur.removeCurrent();
  EXPECT_EQ(cur->n, 1022);
  EXPECT_EQ(cur.getNumberOfRecords(), 1022);
  EXPECT_EQ(cur.next(), nullptr);
  EXPECT_EQ(numbers("n >= 1020"), (std::vector<int>{1020, 1022}));
}

TEST_F(CursorTest, OneCursorSelectsAgainAcrossTheEndOfItsFirstSegment) {
  for (int i = 0; i < 3000; i++) addPage(i);
  dbCursor<PageRow> cur(dbCursorForUpdate);
  // Sizes on both sides of the first segment's end, in an order that makes
  // each select reuse what the one before left.
  for (int n : {0, 1, 1024, 1025, 3000, 5, 2048, 0, 1023}) {
    SCOPED_TRACE(n);
    std::string condition = "n < " + std::to_string(n);
    ASSERT_EQ(cur.selectByCondition(condition.c_str()), n);
    if (n == 0) {
      EXPECT_TRUE(cur.isEmpty());
      continue;
    }
    int expected = 0;
    do {
      ASSERT_EQ(cur->n, expected++);
    } while (cur.next() != nullptr);
    ASSERT_EQ(expected, n);
    while (cur.prev() != nullptr) expected--;
    EXPECT_EQ(expected, 1);
    EXPECT_EQ(cur->n, 0);
  }

  // Removing the whole first segment through the cursor: the heap segment
  // behind it becomes the first, and a select afterwards starts afresh.
  ASSERT_EQ(cur.selectByCondition("n < 2048"), 2048);
  for (int i = 0; i < 1024; i++) {
    ASSERT_EQ(cur->n, i);
    cur.removeCurrent();
  }
  EXPECT_EQ(cur->n, 1024);
  EXPECT_EQ(cur.getNumberOfRecords(), 1024);
  EXPECT_EQ(cur.prev(), nullptr);
  EXPECT_EQ(cur.last()->n, 2047);
  ASSERT_EQ(cur.selectByCondition("n < 2100"), 1076);
  EXPECT_EQ(cur->n, 1024);
  EXPECT_EQ(cur.last()->n, 2099);
  ASSERT_EQ(cur.selectByCondition("n >= 0"), 1976);
  cur.removeSelected();
  EXPECT_TRUE(numbers("n >= 0").empty());
}

TEST_F(CursorTest, RemovingInAllRecordsModeFollowsTheRowChain) {
  for (int i = 0; i < 3; i++) addPage(i);
  dbCursor<PageRow> cur(dbCursorForUpdate);
  ASSERT_EQ(cur.select(), 3);
  cur.removeCurrent();  // the first row: the next becomes current and first
  EXPECT_EQ(cur->n, 1);
  ASSERT_NE(cur.last(), nullptr);
  cur.removeCurrent();  // the last row: the previous becomes current and last
  EXPECT_EQ(cur->n, 1);
  EXPECT_EQ(cur.last()->n, 1);
  cur.removeCurrent();  // the only row: nothing is current
  EXPECT_TRUE(cur.isEmpty());
  EXPECT_EQ(cur.get(), nullptr);
  EXPECT_EQ(cur.first(), nullptr);
  EXPECT_TRUE(numbers("n >= 0").empty());
}

TEST_F(CursorTest, RemovingTheOnlySelectedRecordLeavesNoCurrentRecord) {
  addPage(1);
  addPage(2);
  dbCursor<PageRow> cur(dbCursorForUpdate);
  ASSERT_EQ(cur.selectByCondition("n = 2"), 1);
  cur.removeCurrent();
  EXPECT_TRUE(cur.isEmpty());
  EXPECT_EQ(cur.getNumberOfRecords(), 0);
  EXPECT_EQ(cur.next(), nullptr);
  EXPECT_EQ(numbers("n > 0"), std::vector<int>{1});
}

TEST_F(CursorTest, TheLimitStopsSelectingAndAdding) {
  for (int i = 0; i < 10; i++) addPage(i);
  dbCursor<PageRow> cur;
  cur.setSelectionLimit(3);
  EXPECT_EQ(cur.selectByCondition("n >= 0"), 3);
  EXPECT_TRUE(cur.isLimitReached());
  EXPECT_FALSE(cur.add(cur.getCurrentOid()));
  EXPECT_EQ(cur.getNumberOfRecords(), 3);
  cur.setSelectionLimit(5);
  EXPECT_EQ(cur.selectByCondition("n > 100 or n >= 0"), 5);
}

TEST_F(CursorTest, DuplicateEliminationTakesEachIdOnce) {
  dbReference<PageRow> a = addPage(1), b = addPage(2);
  dbCursor<PageRow> cur;
  cur.selectByCondition("n > 100");  // empty, linked
  EXPECT_FALSE(cur.isMarked(a.getOid()));
  EXPECT_TRUE(cur.add(a.getOid()));
  EXPECT_TRUE(cur.add(a.getOid()));
  EXPECT_EQ(cur.getNumberOfRecords(), 2) << "without elimination both are kept";
  cur.checkForDuplicates();
  EXPECT_TRUE(cur.add(b.getOid()));
  EXPECT_TRUE(cur.add(b.getOid()));
  EXPECT_TRUE(cur.isMarked(b.getOid()));
  EXPECT_EQ(cur.getNumberOfRecords(), 3);
  cur.mark(1u << 30);  // far past the object index: the bitmap grows
  EXPECT_TRUE(cur.isMarked(1u << 30));
}

TEST_F(CursorTest, SetCurrentChecksTheIdAndItsTable) {
  dbReference<PageRow> a = addPage(1);
  addPage(2);
  PlainTwin other{};
  other.name = "x";
  dbReference<PlainTwin> foreign = insert(other);
  dbReference<PageRow> gone = addPage(3);
  {
    dbCursor<PageRow> remover(dbCursorForUpdate);
    remover.at(gone);
    remover.removeCurrent();
  }
  dbCursor<PageRow> cur;
  try {
    cur.setCurrent(dbAnyReference(0));
    ADD_FAILURE() << "a null reference was accepted";
  } catch (dbException const& e) {
    EXPECT_EQ(e.getErrCode(), dbInternalError);
  }
  // What names no live row of the table reads as null: no record, no error.
  struct Case {
    char const* what;
    oid_t oid;
  } bad[] = {{"freed", gone.getOid()},
             {"another table's record", foreign.getOid()},
             {"a table row", PageRow::dbDescriptor.getTableId()},
             {"a bitmap page", 2},
             {"past the index", 0x7FFFFFF0}};
  for (Case const& c : bad) {
    SCOPED_TRACE(c.what);
    cur.at(a);
    EXPECT_FALSE(cur.setCurrent(dbAnyReference(c.oid)));
    EXPECT_TRUE(cur.isEmpty());
    EXPECT_EQ(cur.getNumberOfRecords(), 0);
    EXPECT_EQ(cur.at(dbReference<PageRow>(c.oid)), nullptr);
  }
  EXPECT_EQ(cur.at(a)->n, 1);
  EXPECT_EQ(cur.getNumberOfRecords(), 1);
  EXPECT_EQ(cur.currentId(), a);
  EXPECT_EQ(cur.next(), nullptr);
}

// prepare() compiles what selectByQuery() would run, without selecting:
// the select afterwards runs that very compiled form.
TEST_F(CursorTest, PrepareCompilesWhatTheSelectThenRuns) {
  for (int n = 1; n <= 3; n++) addPage(n);
  dbCursor<PageRow> cur;
  dbQuery query("n >= 2 order by n desc");
  ASSERT_TRUE(cur.prepare(query));
  ASSERT_TRUE(query.compiled());
  EXPECT_EQ(query.table, &PageRow::dbDescriptor);
  EXPECT_EQ(cur.getNumberOfRecords(), 0) << "nothing selected yet";
  dbExprNode const* tree = query.tree;
  ASSERT_EQ(cur.selectByQuery(query), 2);
  EXPECT_EQ(query.tree, tree) << "the select compiled nothing again";
  EXPECT_EQ(cur->n, 3);
  EXPECT_TRUE(cur.prepare(query)) << "a compiled query is ready at once";

  dbQuery broken("n >= ");
  EXPECT_FALSE(cur.prepare(broken));
  EXPECT_FALSE(broken.compiled());
  EXPECT_EQ(cur.selectByQuery(broken), 0);
}

TEST_F(CursorTest, AnUpdateReachesTheOtherCursorsOnTheRecordButNotTheWriter) {
  dbReference<PageRow> a = addPage(1);
  dbCursor<PageRow> reader;
  dbCursor<PageRow> writer(dbCursorForUpdate);
  reader.at(a);
  writer.at(a);
  writer->n = 42;
  writer.update();
  EXPECT_EQ(reader->n, 42) << "fetched again";
  EXPECT_EQ(writer->n, 42);
  writer.removeCurrent();
  EXPECT_TRUE(reader.isEmpty()) << "its record went";
}

TEST_F(CursorTest, UpdatesAndRemovalsNeedAForUpdateCursorWithARecord) {
  addPage(1);
  dbCursor<PageRow> view;
  view.select();
  dbCursor<PageRow> none(dbCursorForUpdate);
  auto internal = [](auto&& f) {
    try {
      f();
    } catch (dbException const& e) {
      return e.getErrCode() == dbInternalError;
    }
    return false;
  };
  EXPECT_TRUE(internal([&] { view.update(); }));
  EXPECT_TRUE(internal([&] { view.removeCurrent(); }));
  EXPECT_TRUE(internal([&] { view.removeSelected(); }));
  EXPECT_TRUE(internal([&] { none.update(); }));
  EXPECT_TRUE(internal([&] { none.removeCurrent(); }));
  EXPECT_TRUE(internal([&] { none.operator->(); }));
  EXPECT_EQ(none.get(), nullptr);
  EXPECT_EQ(none.currentId(), dbReference<PageRow>());
}

TEST_F(CursorTest, RemoveSelectedRemovesExactlyTheSelection) {
  for (int i = 0; i < 2000; i++) addPage(i);
  dbCursor<PageRow> cur(dbCursorForUpdate);
  ASSERT_EQ(cur.selectByCondition("n >= 500 and n < 1700"), 1200);
  cur.removeSelected();
  EXPECT_TRUE(cur.isEmpty());
  EXPECT_EQ(numbers("n >= 0").size(), 800u);
  EXPECT_TRUE(numbers("n >= 500 and n < 1700").empty());
  ASSERT_EQ(cur.select(), 800);
  cur.removeSelected();  // all-records mode: the whole table
  EXPECT_TRUE(numbers("n >= 0").empty());
  commitAndCheck(cursorTestDatabase);
  ASSERT_TRUE(cursorTestDatabase.lock());
}

TEST_F(CursorTest, TheEndOfTheTransactionResetsTheCursor) {
  addPage(1);
  dbCursor<PageRow> cur;
  ASSERT_EQ(cur.select(), 1);
  cursorTestDatabase.commit();
  EXPECT_TRUE(cur.isEmpty());
  EXPECT_EQ(cur.next(), nullptr);
  ASSERT_TRUE(cursorTestDatabase.lock());
  EXPECT_EQ(cur.select(), 1);
}

}  // namespace
