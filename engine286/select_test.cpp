// Query execution: every query runs on a table with indices and on its
// unindexed twin holding the same rows, and both must give the same
// records (in the same order when the query orders them). The path the
// indexed select took (hash, T-tree search, T-tree walk, scan) is checked
// for the shapes that decide it. Every query case of the evaluation tests
// runs the same way. Also: START FROM ... FOLLOW BY,
// "current = ref", parameters (also read through a parameter base), and
// queries that do not compile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "engine286/cursor_test_tables.h"
#include "engine286/evaluate_test_cases.h"
#include "engine286/query.h"
#include "engine286/table_test_support.h"
#include "engine286/typed_cursor.h"
#include "engine286/vexla_cursor.h"

namespace {

typedef dbAnyCursor::dbSelectPath Path;
const Path hashed = dbAnyCursor::dbPathHashIndex;
const Path tree = dbAnyCursor::dbPathTTreeIndex;
const Path walk = dbAnyCursor::dbPathTTreeWalk;
const Path scan = dbAnyCursor::dbPathScan;
const Path all = dbAnyCursor::dbPathAllRecords;

const int rowCount = 400;

struct Case {
  char const* text;
  Path path;     // on the indexed twin
  bool ordered;  // the answer's order is fixed (ORDER BY with unique keys)
  bool empty;    // the answer is empty
};

// The same rows in both twins, inserted in an order unrelated to any key.
class SelectTest : public halvenor_test::LockedTableTest {
 protected:
  SelectTest() : LockedTableTest(cursorTestDatabase) {}

  void SetUp() override {
    LockedTableTest::SetUp();
    if (HasFatalFailure()) return;
    char const* prefixes[] = {"Ab", "Abc", "B", "\xA4\xEE", "Z\xFF\xFF"};
    for (int k = 0; k < rowCount; k++) {
      int i = (k * 157) % rowCount;  // 157 is prime to 400: a permutation
      names.push_back(i == 3 ? std::string() : prefixes[i % 5] + std::to_string(i));
    }
    for (int k = 0; k < rowCount; k++) {
      int i = (k * 157) % rowCount;
      fill<IndexedTwin>(i, names[k].c_str(), indexedRefs);
      fill<PlainTwin>(i, names[k].c_str(), plainRefs);
    }
  }

  template <class T>
  static void fill(int i, char const* name, std::vector<dbReference<T>>& refs) {
    T r{};
    r.id = 1000 + i;
    r.code = i % 7;
    r.small = static_cast<int1>((i * 37) % 256 - 128);
    r.mid = static_cast<int2>(i * 13 % 500 - 250);
    r.big = static_cast<int8>(i - 200) * 1000000000000LL;
    r.ratio = static_cast<float>(i % 10) / 10;  // 0.1f is not 0.1
    r.price = i == 77 ? std::numeric_limits<double>::quiet_NaN() : i * 1.25 - 100;
    r.name = name;
    r.flag = i % 3 == 0;
    if (i % 11 != 0) r.when = dbDateTime(int64_t(1700000000) + int64_t(i) * 86400);  // else no date
    if (!refs.empty()) r.parent = refs.back();
    refs.push_back(insert(r));
  }

  // The ids a condition selects on twin T, and the path the select took.
  template <class T>
  std::vector<int> ids(char const* condition, Path* path = nullptr, int* probes = nullptr) {
    dbCursor<T> c;
    std::vector<int> out;
    int n = c.selectByCondition(condition);
    if (path != nullptr) *path = c.lastSelectPath();
    if (probes != nullptr) *probes = c.lastIndexProbes();
    for (int i = 0; i < n; i++) {
      out.push_back(c->id);
      if (i + 1 < n) {
        EXPECT_NE(c.next(), nullptr);
      }
    }
    EXPECT_EQ(c.next(), nullptr);
    return out;
  }

  void expectTwinsAgree(Case const& c) {
    SCOPED_TRACE(c.text);
    Path indexedPath, plainPath;
    std::vector<int> indexed = ids<IndexedTwin>(c.text, &indexedPath);
    std::vector<int> plain = ids<PlainTwin>(c.text, &plainPath);
    EXPECT_EQ(indexedPath, c.path);
    EXPECT_TRUE(plainPath == scan || plainPath == all) << plainPath;
    EXPECT_EQ(indexed.empty(), c.empty) << indexed.size() << " rows";
    if (!c.ordered) {
      std::sort(indexed.begin(), indexed.end());
      std::sort(plain.begin(), plain.end());
    }
    EXPECT_EQ(indexed, plain);
    std::vector<int> unique = indexed;
    std::sort(unique.begin(), unique.end());
    EXPECT_EQ(std::adjacent_find(unique.begin(), unique.end()), unique.end()) << "a record twice";
  }

  std::vector<std::string> names;
  std::vector<dbReference<IndexedTwin>> indexedRefs;
  std::vector<dbReference<PlainTwin>> plainRefs;
};

TEST_F(SelectTest, IntegerKeysGiveTheSameRowsWithAndWithoutIndices) {
  Case cases[] = {
      {"id = 1001", tree, false, false},
      {"1001 = id", scan, false, false},
      {"id = 5", tree, false, true},
      {"id > 1300", tree, false, false},
      {"id >= 1300", tree, false, false},
      {"id < 1020", tree, false, false},
      {"id <= 1020", tree, false, false},
      {"id between 1050 and 1060", tree, false, false},
      {"id between 1060 and 1050", tree, false, true},
      {"id <> 1001", scan, false, false},
      {"not (id > 1005)", scan, false, false},
      // keys outside int1: "=" selects nothing, ranges clamp
      {"small = 300", tree, false, true},
      {"small = -300", tree, false, true},
      {"small = -128", tree, false, false},
      {"small = 127", tree, false, false},
      {"small > 200", tree, false, true},
      {"small < 200", tree, false, false},
      {"small >= -1000", tree, false, false},
      {"small <= -129", tree, false, true},
      {"small < -128", tree, false, true},
      {"small between -1000 and 1000", tree, false, false},
      {"small between 100 and 1000", tree, false, false},
      {"small between -1000 and -200", tree, false, true},
      {"small > 9223372036854775806", tree, false, true},
      {"big < 0", tree, false, false},
      {"big = 1000000000000", tree, false, false},
      {"big >= 9223372036854775807", tree, false, true},
      {"code = 3", hashed, false, false},
      {"code = 3000000000", hashed, false, true},
      {"code > 3", scan, false, false},  // no T-tree on code
      {"mid = 12", scan, false, false},
      {"when.stamp > 1710000000", tree, false, false},
      {"when.stamp = -1", tree, false, false},
      {"when.stamp between 1700000000 and 1701000000", tree, false, false},
      {"when.year = 2024", scan, false, false},
      {"flag = true", scan, false, false},
  };
  for (Case const& c : cases) expectTwinsAgree(c);
}

TEST_F(SelectTest, RealKeysMatchWhatTheEvaluatorCompares) {
  Case cases[] = {
      {"ratio = 0.1", tree, false, true},  // no real4 equals the double 0.1
      {"ratio = 0.5", tree, false, false},
      {"ratio = 0", tree, false, false},
      {"ratio > 0.1", tree, false, false},
      {"ratio >= 0.1", tree, false, false},
      {"ratio < 0.3", tree, false, false},
      {"ratio <= 0.30000001192092896", tree, false, false},
      {"ratio < 0.30000001192092896", tree, false, false},
      {"ratio > 1e300", tree, false, true},
      {"ratio < 1e300", tree, false, false},
      {"ratio >= -1e300", tree, false, false},
      {"ratio between 0.1 and 0.5", tree, false, false},
      {"ratio between 0.5 and 0.5", tree, false, false},
      {"price > 100", tree, false, false},
      {"price < 50", tree, false, false},  // the NaN row is never selected
      {"price <= 1e308", tree, false, false},
      {"price = 12.5", tree, false, false},
      {"price = 12", tree, false, true},
      {"price between -10 and 20", tree, false, false},
  };
  for (Case const& c : cases) expectTwinsAgree(c);
}

TEST_F(SelectTest, StringKeysAndLikePrefixes) {
  Case cases[] = {
      {"name = 'Abc16'", hashed, false, false},
      {"name = ''", hashed, false, false},
      {"name > 'Z'", tree, false, false},
      {"name < 'Ab1'", tree, false, false},
      {"name between 'A' and 'B'", tree, false, false},
      {"name between 'Abc16' and 'Abc16'", hashed, false, false},  // equal bounds: hash
      {"name like 'Ab%'", tree, false, false},
      {"name like 'Ab%6'", tree, false, false},
      {"name like 'Ab_'", tree, false, false},
      {"name like 'Ab_6'", tree, false, false},
      {"name like 'Abc16'", hashed, false, false},
      {"name like '%'", tree, false, false},
      {"name like '%7'", scan, false, false},
      {"name like '_'", scan, false, true},
      {"name like ''", hashed, false, false},
      {"name like 'Z\xFF%'", tree, false, false},
      {"name like 'Z\xFF\xFF%'", tree, false, false},
      {"name like 'Z\xFF\xFF" "4%'", tree, false, false},
      {"name like '\xA4\xEE%'", tree, false, false},
      {"name like 'Ab!%' escape '!'", tree, false, true},
      {"name like 'Ab!_%' escape '!'", tree, false, true},
      {"upper(name) = 'ABC16'", scan, false, false},
  };
  for (Case const& c : cases) expectTwinsAgree(c);
}

TEST_F(SelectTest, AndUsesTheLeftConjunctOrLikeRecheckAndOrUsesEveryIndex) {
  Case cases[] = {
      {"id > 1100 and code = 3", tree, false, false},  // code checked on each candidate
      {"code = 3 and id > 1100", hashed, false, false},
      {"mid = 12 and id > 1100", scan, false, false},
      {"name like 'Ab%6' and flag", tree, false, false},
      {"name like 'Ab%' and not flag", tree, false, false},
      {"code = 3 or code = 4", hashed, false, false},
      {"code = 3 or id < 1010", tree, false, false},
      {"id < 1010 or code = 3 or name = 'B12'", hashed, false, false},
      {"id < 1010 or mid = 12", scan, false, false},  // partly from the index
      {"mid = 12 or id < 1010", scan, false, false},
      {"id < 1010 or id < 1020", tree, false, false},  // overlapping: each once
      {"id = 1 or id = 2", tree, false, true},
  };
  for (Case const& c : cases) expectTwinsAgree(c);
}

TEST_F(SelectTest, OrderByWalksOrSortsAndAlwaysComesBackOrdered) {
  Case cases[] = {
      {"order by id", walk, true, false},
      {"order by id desc", walk, true, false},
      {"order by name", walk, true, false},
      {"order by name desc", walk, true, false},
      {"order by mid, id", scan, true, false},
      {"order by price", walk, true, false},  // the NaN row last
      {"order by price desc", walk, true, false},
      {"flag order by price", walk, true, false},
      {"id > 1300 order by id", tree, true, false},
      {"id > 1300 order by id desc", tree, true, false},
      {"id > 1300 and flag order by id desc", tree, true, false},
      {"name like 'Ab%' order by name desc", tree, true, false},
      {"id > 1300 order by name", tree, true, false},
      {"code = 3 order by id", hashed, true, false},
      {"code = 3 or id < 1010 order by id desc", tree, true, false},
      {"id < 1010 or mid = 12 order by id", scan, true, false},
      {"mid = 12 or id < 1010 order by id", walk, true, false},  // no disjunct answered
      {"ratio < 0.5 order by ratio desc, id", tree, true, false},
      {"order by small desc, id", scan, true, false},
      {"order by length(name), name", scan, true, false},
      {"order by id + 0 desc", scan, true, false},
      {"mid = 12 order by id", walk, true, false},
      {"order by when.stamp desc, id", scan, true, false},
      {"when.stamp > 1710000000 order by when.stamp", tree, false, false},
  };
  for (Case const& c : cases) expectTwinsAgree(c);

  // And the order is the key order.
  std::vector<int> byId = ids<IndexedTwin>("order by id desc");
  ASSERT_EQ(static_cast<int>(byId.size()), rowCount);
  EXPECT_TRUE(std::is_sorted(byId.rbegin(), byId.rend()));
  std::vector<int> byPrice = ids<IndexedTwin>("order by price");
  EXPECT_EQ(byPrice.back(), 1077) << "NaN after every number";
  EXPECT_EQ(ids<IndexedTwin>("order by price desc").front(), 1077);
}

// Many generated conditions: comparisons of every indexed field with keys
// inside, at the edges of and outside its range, joined by AND and OR,
// with and without ORDER BY.
TEST_F(SelectTest, GeneratedConditionsGiveTheSameRowsWithAndWithoutIndices) {
  struct Field {
    char const* name;
    std::vector<std::string> keys;
  } fields[] = {
      {"id", {"999", "1000", "1200", "1399", "1400", "-5", "4294967296"}},
      {"small", {"-129", "-128", "0", "5", "127", "128", "100000"}},
      {"big", {"0", "-200000000000000", "1000000000000", "9223372036854775807"}},
      {"ratio", {"0", "0.1", "0.2", "0.5", "0.9", "1", "-1e40", "1e40"}},
      {"price", {"-100", "0", "12.5", "399.99", "1e308", "-1e308"}},
      {"name", {"''", "'Ab'", "'Abc16'", "'B'", "'Z\xFF'", "'\xA4'", "'zz'"}},
      {"code", {"0", "3", "6", "7", "-1"}},
  };
  char const* ops[] = {"=", "<", "<=", ">", ">=", "<>"};
  char const* orders[] = {"", " order by id", " order by id desc", " order by name",
                          " order by price desc", " order by small, id"};
  std::mt19937 rng(20261212);
  auto comparison = [&]() {
    Field const& f = fields[rng() % std::size(fields)];
    std::string const& key = f.keys[rng() % f.keys.size()];
    if (rng() % 5 == 0) {
      std::string const& high = f.keys[rng() % f.keys.size()];
      return std::string(f.name) + " between " + key + " and " + high;
    }
    return std::string(f.name) + " " + ops[rng() % std::size(ops)] + " " + key;
  };
  for (int i = 0; i < 300; i++) {
    std::string text = comparison();
    switch (rng() % 4) {
      case 1: text += " and " + comparison(); break;
      case 2: text += " or " + comparison(); break;
      case 3: text += " or " + comparison() + " or " + comparison(); break;
      default: break;
    }
    int order = static_cast<int>(rng() % std::size(orders));
    text += orders[order];
    SCOPED_TRACE(text);
    std::vector<int> indexed = ids<IndexedTwin>(text.c_str());
    std::vector<int> plain = ids<PlainTwin>(text.c_str());
    if (order == 0) {
      std::sort(indexed.begin(), indexed.end());
      std::sort(plain.begin(), plain.end());
    }
    ASSERT_EQ(indexed, plain);
  }
}

// What a page of a select answers: the whole selection's count and the
// ids of the page's records.
struct PageAnswer {
  int count = 0;
  std::vector<int> ids;
  bool operator==(PageAnswer const&) const = default;
  friend std::ostream& operator<<(std::ostream& out, PageAnswer const& a) {
    out << a.count << " selected, page:";
    for (int id : a.ids) out << ' ' << id;
    return out;
  }
};

// A page of a select and the whole selection seen from the page's start
// (selectByQuery, then a seek, as the list command used to page) give the
// same count and the same records in the same order: for conditions
// answered by an index or not at all, ORDER BY on a T-tree field
// ascending and descending (also one with duplicate keys, whose order
// among equals must hold), sorted and unordered selects, starts inside, at
// and past either end, a selection limit; on the whole table, after
// records were removed, and on an empty table. The ordered walks without
// an index answer (walk) are the pages that select nothing else.
TEST_F(SelectTest, APageHoldsWhatTheWholeSelectionHoldsFromItsStart) {
  auto page = [](std::string const& text, int32_t start, int32_t size, int32_t limit, Path* path) {
    dbCursor<IndexedTwin> c;
    c.setSelectionLimit(limit);
    dbQuery query(text.c_str());
    PageAnswer a;
    a.count = c.selectPage(query, start, size);
    *path = c.lastSelectPath();
    for (IndexedTwin* r = c.get(); r != nullptr; r = c.next()) a.ids.push_back(r->id);
    EXPECT_EQ(c.getNumberOfRecords(), int(a.ids.size()));
    return a;
  };
  auto wholeFromStart = [](std::string const& text, int32_t start, int32_t size, int32_t limit) {
    vexlaCursor<IndexedTwin> c;
    c.setSelectionLimit(limit);
    dbQuery query(text.c_str());
    PageAnswer a;
    a.count = c.selectByQuery(query);
    if (start >= 0 && start < a.count) {
      for (IndexedTwin* r = c.seek(start); r != nullptr && int32_t(a.ids.size()) < size; r = c.next()) {
        a.ids.push_back(r->id);
      }
    }
    return a;
  };
  char const* conditions[] = {
      "",
      "mid < 0",                 // no index
      "flag",
      "id > 1300",               // a T-tree range
      "name like 'Ab%'",
      "code = 3",                // the hash index
      "mid < 0 or id < 1010",    // no disjunct answered: walked with the whole OR
      "id < 1010 or mid = 12",   // partly answered: scanned and sorted
      "mid = 12345",             // nothing
  };
  char const* orders[] = {"",
                          " order by id",
                          " order by id desc",
                          " order by small",  // duplicate keys
                          " order by small desc",
                          " order by name desc",
                          " order by big",
                          " order by price",  // a real key: the whole walk
                          " order by mid, id"};
  int32_t const starts[] = {INT32_MIN, -1, 0, 1, 24, 25, 124, 125, 126, 250, 374, 399, 400, 401, INT32_MAX};
  struct Shape {
    int32_t size;
    int32_t limit;
  } const shapes[] = {{25, dbDefaultSelectionLimit}, {1, dbDefaultSelectionLimit}, {25, 130}};
  auto compareAll = [&](char const* state) {
    int pagedWalks = 0;
    for (char const* condition : conditions) {
      for (char const* order : orders) {
        std::string text = std::string(condition) + order;
        for (int32_t start : starts) {
          for (Shape const& shape : shapes) {
            SCOPED_TRACE(::testing::Message() << state << ": \"" << text << "\" from " << start << ", "
                                              << shape.size << " rows, limit " << shape.limit);
            Path path;
            PageAnswer paged = page(text, start, shape.size, shape.limit, &path);
            ASSERT_EQ(paged, wholeFromStart(text, start, shape.size, shape.limit));
            pagedWalks += path == walk ? 1 : 0;
          }
        }
      }
    }
    EXPECT_GT(pagedWalks, 0) << state;
  };
  ASSERT_NO_FATAL_FAILURE(compareAll("all rows"));

  // Removing rows, the highest and lowest ids among them, changes the
  // table's row count and the trees alike.
  dbCursor<IndexedTwin> doomed(dbCursorForUpdate);
  ASSERT_GT(doomed.selectByCondition("code = 2 or id = 1399 or id = 1001"), 0);
  doomed.removeSelected();
  ASSERT_NO_FATAL_FAILURE(compareAll("rows removed"));

  dbCursor<IndexedTwin>(dbCursorForUpdate).removeAll();
  ASSERT_NO_FATAL_FAILURE(compareAll("empty table"));
}

// A condition that fails on some row fails the page as it fails the whole
// select, whether or not the page would reach that row.
TEST_F(SelectTest, APageThrowsWhereTheWholeSelectThrows) {
  dbCursor<IndexedTwin> c;
  testing::internal::CaptureStderr();
  for (char const* text : {"id / (id - 1390) > 0 order by id", "id / (id - 1390) > 0 order by id desc",
                           "id / (id - 1390) > 0 order by name"}) {
    SCOPED_TRACE(text);
    dbQuery query(text);
    EXPECT_THROW(c.selectPage(query, 0, 5), dbException);
    EXPECT_THROW(c.selectByQuery(query), dbException);
  }
  testing::internal::GetCapturedStderr();
}

// The first and last record of a T-tree's key order, as a cursor's only
// record: what "order by" the field selects first, ascending and
// descending, also among duplicate keys and after the ends were removed.
TEST_F(SelectTest, TheFirstAndLastRecordOfAnIndexAreWhatItsOrderSelectsFirst) {
  auto firstOf = [](char const* text) {
    dbCursor<IndexedTwin> c;
    return c.selectByCondition(text) > 0 ? c.currentId().getOid() : oid_t(0);
  };
  auto end = [](char const* field, bool last) {
    dbCursor<IndexedTwin> c;
    bool found = last ? c.selectIndexLast(field) : c.selectIndexFirst(field);
    EXPECT_EQ(found, !c.isEmpty());
    EXPECT_EQ(c.getNumberOfRecords(), found ? 1 : 0);
    if (found) {
      dbCursor<IndexedTwin> same;
      EXPECT_EQ(c->id, same.at(c.currentId())->id) << "fetched";
      EXPECT_EQ(c.next(), nullptr) << "the only record";
    }
    return found ? c.currentId().getOid() : oid_t(0);
  };
  auto expectEnds = [&](char const* state) {
    SCOPED_TRACE(state);
    for (std::string field : {"id", "small", "name", "big"}) {
      SCOPED_TRACE(field);
      EXPECT_EQ(end(field.c_str(), false), firstOf(("order by " + field).c_str()));
      EXPECT_EQ(end(field.c_str(), true), firstOf(("order by " + field + " desc").c_str()));
    }
  };
  expectEnds("all rows");
  {
    dbCursor<IndexedTwin> c;
    ASSERT_TRUE(c.selectIndexLast("id"));
    EXPECT_EQ(c->id, 1399);
    ASSERT_TRUE(c.selectIndexFirst("id"));
    EXPECT_EQ(c->id, 1000);
  }
  dbCursor<IndexedTwin> doomed(dbCursorForUpdate);
  ASSERT_EQ(doomed.selectByCondition("id >= 1398 or id = 1000"), 3);
  doomed.removeSelected();
  expectEnds("ends removed");
  {
    dbCursor<IndexedTwin> c;
    ASSERT_TRUE(c.selectIndexLast("id"));
    EXPECT_EQ(c->id, 1397);
  }
  dbCursor<IndexedTwin>(dbCursorForUpdate).removeAll();
  expectEnds("empty table");

  // A field without a T-tree is the caller's mistake.
  for (char const* field : {"code", "mid", "nosuchfield"}) {
    SCOPED_TRACE(field);
    dbCursor<IndexedTwin> c;
    try {
      c.selectIndexLast(field);
      ADD_FAILURE() << "the internal check did not fail";
    } catch (dbException const& e) {
      EXPECT_EQ(e.getErrCode(), dbInternalError);
    }
  }
}

TEST_F(SelectTest, IndexSearchesLookAtFewNodes) {
  Path path;
  int probes = 0;
  EXPECT_EQ(ids<IndexedTwin>("id = 1200", &path, &probes), std::vector<int>{1200});
  EXPECT_EQ(path, tree);
  EXPECT_GT(probes, 0);
  EXPECT_LT(probes, 10) << "a T-tree of " << rowCount << " rows is a few nodes deep";
  EXPECT_EQ(ids<IndexedTwin>("name = 'B12'", &path, &probes), std::vector<int>{1012});
  EXPECT_EQ(path, hashed);
  EXPECT_GT(probes, 0);
  EXPECT_LT(probes, 5);
  ids<IndexedTwin>("order by id", &path, &probes);
  EXPECT_EQ(path, walk);
  ids<IndexedTwin>("", &path, &probes);
  EXPECT_EQ(path, all);
}

TEST_F(SelectTest, ParametersAreReadWhenTheQueryRuns) {
  int32_t low = 1390;
  dbQuery q;
  q.addString("id > ").addIntParameter(&low).addString(" order by id");
  dbCursor<IndexedTwin> c;
  EXPECT_EQ(c.selectByQuery(q), 9);
  EXPECT_EQ(c->id, 1391);
  EXPECT_EQ(c.lastSelectPath(), tree);
  low = 1397;
  EXPECT_EQ(c.selectByQuery(q), 2);

  char const* name = "Abc16";
  dbQuery byName("name = ");
  byName.addString(name);
  EXPECT_EQ(c.selectByQuery(byName), 1);
  EXPECT_EQ(c.lastSelectPath(), hashed);
  EXPECT_STREQ(c->name, "Abc16");
}

// Two blocks of parameter values. A query is bound to the first block's
// variables; run with a parameter base of one block it reads the second.
struct ParameterBlock {
  int32_t id;
  int32_t code;
  int32_t mid;
  char name[16];        // a string parameter: the characters themselves
  char const* pattern;  // a string-pointer parameter
};

// Builds `q` from `text`, binding each "{id}", "{code}", "{mid}", "{name}"
// and "{pattern}" to that variable of `bound`; returns the same condition
// with `shown`'s values written in as literals.
std::string bindParameters(dbQuery& q, std::string const& text, ParameterBlock const& bound,
                           ParameterBlock const& shown) {
  std::string literal;
  size_t at = 0;
  while (at < text.size()) {
    size_t open = text.find('{', at);
    size_t close = text.find('}', open);
    std::string piece = text.substr(at, open == std::string::npos ? std::string::npos : open - at);
    q.addElement(dbQueryElement::qExpression, piece.c_str());  // copied
    literal += piece;
    if (open == std::string::npos) break;
    std::string name = text.substr(open + 1, close - open - 1);
    if (name == "name") {
      q.addElement(dbQueryElement::qVarString, bound.name);
      literal += std::string("'") + shown.name + "'";
    } else if (name == "pattern") {
      q.addElement(dbQueryElement::qVarStringPtr, &bound.pattern);
      literal += std::string("'") + shown.pattern + "'";
    } else {
      int32_t const ParameterBlock::*member = name == "id"     ? &ParameterBlock::id
                                              : name == "code" ? &ParameterBlock::code
                                                               : &ParameterBlock::mid;
      q.addIntParameter(&(bound.*member));
      literal += std::to_string(shown.*member);
    }
    at = close + 1;
  }
  return literal;
}

TEST_F(SelectTest, AParameterBaseMovesEveryParameterOnEveryPath) {
  // Row 10: id 1010, code 3, mid -120, name "Ab10"; row 21: id 1021,
  // code 0, mid 23, name "Abc21". Each block mixes the two rows, so a path
  // that read one parameter from the wrong block selects other rows.
  ParameterBlock blocks[2] = {{1010, 3, 23, "Ab10", "Ab1%"}, {1021, 0, -120, "Abc21", "Abc2%"}};
  struct ParameterCase {
    char const* text;
    Path path;  // on the indexed twin
  } cases[] = {
      {"id = {id}", tree},
      {"code = {code}", hashed},
      {"mid = {mid}", scan},
      {"name = {name}", hashed},
      {"name like {pattern}", tree},
      {"name like {pattern} and code = {code}", tree},
      {"id = {id} and code = {code}", tree},  // the residual check reads the block too
      {"id = {id} and mid = {mid}", tree},
      {"code = {code} and id = {id}", hashed},
      {"mid = {mid} and id = {id}", scan},
      {"id >= {id} and mid < {mid} order by id", tree},
      {"mid = {mid} or id = {id}", scan},
      {"id = {id} or mid = {mid}", scan},  // index for the first disjunct, scan for the rest
      {"code = {code} order by id * {mid}", hashed},  // the sort reads the block too
  };
  size_t base = sizeof(ParameterBlock);
  for (ParameterCase const& c : cases) {
    SCOPED_TRACE(c.text);
    dbQuery indexedQuery, plainQuery;
    std::string literal = bindParameters(indexedQuery, c.text, blocks[0], blocks[1]);
    bindParameters(plainQuery, c.text, blocks[0], blocks[1]);
    std::vector<int> expected = ids<PlainTwin>(literal.c_str());

    dbCursor<IndexedTwin> indexed;
    int n = indexed.selectByQuery(indexedQuery, dbCursorViewOnly, base);
    EXPECT_EQ(indexed.lastSelectPath(), c.path);
    std::vector<int> got;
    for (int i = 0; i < n; i++, indexed.next()) got.push_back(indexed->id);
    std::vector<int> expectedHere = expected;
    if (literal.find("order by") == std::string::npos) {  // an index finds rows in key order
      std::sort(got.begin(), got.end());
      std::sort(expectedHere.begin(), expectedHere.end());
    }
    EXPECT_EQ(got, expectedHere) << "indexed twin, " << literal;

    dbCursor<PlainTwin> plain;
    n = plain.selectByQuery(plainQuery, dbCursorViewOnly, base);
    got.clear();
    for (int i = 0; i < n; i++, plain.next()) got.push_back(plain->id);
    EXPECT_EQ(got, expected) << "scanned twin, " << literal;
  }
}

TEST_F(SelectTest, CurrentEqualsAReferenceSelectsOnlyARecordOfTheTable) {
  dbReference<IndexedTwin> ref = indexedRefs[10];
  dbQuery q("current = ");
  q.addReference(&ref, &IndexedTwin::dbDescriptor);
  dbCursor<IndexedTwin> c;
  ASSERT_EQ(c.selectByQuery(q), 1);
  EXPECT_EQ(c.lastSelectPath(), dbAnyCursor::dbPathCurrent);
  EXPECT_EQ(c.currentId(), ref);
  EXPECT_EQ(c->id, 1000 + (10 * 157) % rowCount);

  struct Bad {
    char const* what;
    oid_t oid;
  } bad[] = {{"null", 0},
             {"a record of the twin", plainRefs[10].getOid()},
             {"the table's own row", IndexedTwin::dbDescriptor.getTableId()},
             {"past the index", 0x7FFFFFF0}};
  for (Bad const& b : bad) {
    SCOPED_TRACE(b.what);
    ref = dbReference<IndexedTwin>(b.oid);
    EXPECT_EQ(c.selectByQuery(q), 0);
    EXPECT_TRUE(c.isEmpty());
  }
}

TEST_F(SelectTest, StartFromFollowsReferencesDepthFirstEachRecordOnce) {
  // parent links each row to the one inserted before it: from the last
  // row the walk visits every row, newest first.
  std::vector<int> chain = ids<IndexedTwin>("start from last follow by parent");
  ASSERT_EQ(static_cast<int>(chain.size()), rowCount);
  std::vector<int> expected;
  for (int k = rowCount; k-- > 0;) expected.push_back(1000 + (k * 157) % rowCount);
  EXPECT_EQ(chain, expected);
  EXPECT_EQ(ids<IndexedTwin>("start from first follow by parent").size(), 1u);
  std::vector<int> flagged = ids<IndexedTwin>("flag start from last follow by parent order by id");
  EXPECT_TRUE(std::is_sorted(flagged.begin(), flagged.end()));
  EXPECT_EQ(flagged, ids<IndexedTwin>("flag order by id"));

  // A cycle through children and parent still ends, each record once.
  dbCursor<IndexedTwin> c(dbCursorForUpdate);
  c.at(indexedRefs[0]);
  c->parent = indexedRefs[2];
  c.update();
  dbReference<IndexedTwin> kids[] = {indexedRefs[1], indexedRefs[0], dbReference<IndexedTwin>()};
  dbArray<dbReference<IndexedTwin>>::attachStorage(&c->children, kids, 3);
  c.update();
  dbReference<IndexedTwin> root = indexedRefs[2];
  dbQuery q("start from ");
  q.addElement(dbQueryElement::qVarReference, &root, &IndexedTwin::dbDescriptor);
  q.addString(" follow by children, parent");
  dbCursor<IndexedTwin> walker;
  EXPECT_EQ(walker.selectByQuery(q), 3);
  EXPECT_EQ(walker.lastSelectPath(), dbAnyCursor::dbPathFollow);
}

TEST_F(SelectTest, AQueryThatDoesNotCompileSelectsNothingEveryTime) {
  dbQuery q("id = = 3");
  dbCursor<IndexedTwin> c;
  for (int i = 0; i < 2; i++) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.selectByQuery(q), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(c.isEmpty());
  }
}

// A compiled query is reused without its mutex only for the table and text
// it was compiled for: run alternately on both twins, and after new text,
// it answers each time as a fresh query would.
TEST_F(SelectTest, AQueryRunAgainOnAnotherTableOrWithNewTextIsCompiledAgain) {
  dbQuery q("id between 1010 and 1012 order by id");
  dbCursor<IndexedTwin> indexed;
  dbCursor<PlainTwin> plain;
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    ASSERT_EQ(indexed.selectByQuery(q), 3);
    EXPECT_EQ(indexed.lastSelectPath(), tree);
    EXPECT_EQ(indexed->id, 1010);
    ASSERT_EQ(plain.selectByQuery(q), 3);
    EXPECT_EQ(plain.lastSelectPath(), scan);
    EXPECT_EQ(plain->id, 1010);
  }
  q.assignText("id = 1020");
  ASSERT_EQ(indexed.selectByQuery(q), 1);
  EXPECT_EQ(indexed->id, 1020);
  ASSERT_EQ(plain.selectByQuery(q), 1);
  EXPECT_EQ(plain->id, 1020);
}

TEST_F(SelectTest, ErrorsWhileSelectingThrowOutOfTheSelect) {
  dbCursor<IndexedTwin> c;
  testing::internal::CaptureStderr();
  EXPECT_THROW(c.selectByCondition("id / (id - 1100) > 0"), dbException);
  EXPECT_THROW(c.selectByCondition("order by id / (id - 1100)"), dbException);
  testing::internal::GetCapturedStderr();
}

// The evaluation tests' three rows in both evaluation twins.
class EvaluationCasesTest : public halvenor_test::LockedTableTest {
 protected:
  EvaluationCasesTest() : LockedTableTest(cursorTestDatabase) {}

  void SetUp() override {
    LockedTableTest::SetUp();
    if (HasFatalFailure()) return;
    auto drugs = halvenor_test::insertEvaluationDrugs<EvalDrug>([](EvalDrug const& d) { return insert(d); });
    halvenor_test::insertEvaluationRows<IndexedEvalRow>(drugs, [](IndexedEvalRow const& r) { return insert(r); });
    halvenor_test::insertEvaluationRows<PlainEvalRow>(drugs, [](PlainEvalRow const& r) { return insert(r); });
  }

  template <class T>
  static std::vector<int> ids(char const* condition) {
    dbCursor<T> c;
    std::vector<int> out;
    if (c.selectByCondition(condition) != 0) {
      do {
        out.push_back(c->id);
      } while (c.next() != nullptr);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  static void expectBoth(char const* condition, std::vector<int> const& expected) {
    SCOPED_TRACE(condition);
    EXPECT_EQ(ids<IndexedEvalRow>(condition), expected) << "with indices";
    EXPECT_EQ(ids<PlainEvalRow>(condition), expected) << "without";
  }
};

TEST_F(EvaluationCasesTest, EveryEvaluationCaseSelectsTheSameRowsThroughCursors) {
  for (char const* t : halvenor_test::evaluationTruths) expectBoth(t, {1, 2, 3});
  for (auto const& c : halvenor_test::evaluationFieldCases) expectBoth(c.text, c.ids);
  for (auto const& c : halvenor_test::evaluationExistsCases) expectBoth(c.text, c.ids);
}

// A parameter of each kind, as the key of an index search and in a scan:
// both twins select what the literal selects. (Index searches read their
// keys apart from the row-by-row evaluation.)
TEST_F(EvaluationCasesTest, ParametersOfEveryKindSelectAsTheirLiterals) {
  dbCursor<EvalDrug> drugs;
  ASSERT_EQ(drugs.selectByCondition("id = 1001"), 1);
  dbReference<EvalDrug> aspirin = drugs.currentId();
  int1 small = -5;
  int2 mid = 300;
  int4 id = 2, from = 2, to = 3;
  int8 big = int64_t(1) << 40;
  real4 ratio = 0.5f;
  real8 price = 12.5;
  bool flag = true;
  char name[] = "abc";
  char const* pattern = "10%";
  struct ParameterCase {
    char const* literal;  // the same condition with the value written out
    char const* text;     // the text before the parameter
    uint8_t type;
    void const* var;
    std::vector<int> ids;
    Path path;  // on the indexed twin
  } cases[] = {
      {"small = -5", "small = ", dbQueryElement::qVarInt1, &small, {1}, tree},
      {"mid = 300", "mid = ", dbQueryElement::qVarInt2, &mid, {1}, hashed},
      {"id = 2", "id = ", dbQueryElement::qVarInt4, &id, {2}, hashed},
      {"big >= 1099511627776", "big >= ", dbQueryElement::qVarInt8, &big, {1}, tree},
      {"ratio = 0.5", "ratio = ", dbQueryElement::qVarReal4, &ratio, {1}, tree},
      {"price < 12.5", "price < ", dbQueryElement::qVarReal8, &price, {2, 3}, tree},
      {"name = 'abc'", "name = ", dbQueryElement::qVarString, name, {1}, hashed},
      {"name like '10%'", "name like ", dbQueryElement::qVarStringPtr, &pattern, {2}, tree},
      {"drug = aspirin", "drug = ", dbQueryElement::qVarReference, &aspirin, {1}, tree},
      {"flag = true", "flag = ", dbQueryElement::qVarBool, &flag, {1}, scan},
  };
  auto run = [](auto& cursor, ParameterCase const& c) {
    dbQuery q;
    bool reference = c.type == dbQueryElement::qVarReference;
    q.addString(c.text).addElement(c.type, c.var, reference ? &EvalDrug::dbDescriptor : nullptr);
    std::vector<int> out;
    if (cursor.selectByQuery(q) != 0) {
      do {
        out.push_back(cursor->id);
      } while (cursor.next() != nullptr);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  for (ParameterCase const& c : cases) {
    SCOPED_TRACE(c.literal);
    dbCursor<IndexedEvalRow> indexed;
    dbCursor<PlainEvalRow> plain;
    EXPECT_EQ(run(indexed, c), c.ids) << "with indices";
    EXPECT_EQ(indexed.lastSelectPath(), c.path);
    EXPECT_EQ(run(plain, c), c.ids) << "without";
    if (c.type != dbQueryElement::qVarReference) expectBoth(c.literal, c.ids);
  }
  // Both bounds of a range.
  dbQuery between;
  between.addString("id between ").addIntParameter(&from).addString(" and ").addIntParameter(&to);
  dbCursor<IndexedEvalRow> indexed;
  ASSERT_EQ(indexed.selectByQuery(between), 2);
  EXPECT_EQ(indexed.lastSelectPath(), tree);
  dbCursor<PlainEvalRow> plain;
  EXPECT_EQ(plain.selectByQuery(between), 2);
}

}  // namespace
