// Tests of the stored T-tree on a real database file: how nodes fill and
// split, range searches with inclusive and exclusive bounds over duplicate
// keys, cursor limits and conditions, traversals, a long randomised run
// against std::multimap, removal failures, purge and drop, and survival
// through commit, rollback and reopen.
#include "engine286/ttree.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine286/index_test_support.h"

namespace halvenor_test {
namespace {

class TTreeTest : public IndexTest {
 protected:
  dbTTreeNode node(oid_t nodeId) { return *reinterpret_cast<dbTTreeNode const*>(dbInternals(db.get())->get(nodeId)); }

  oid_t rootOf(oid_t treeId) { return reinterpret_cast<dbTTreeIndex const*>(dbInternals(db.get())->get(treeId))->root; }

  std::vector<oid_t> itemsOf(oid_t nodeId) {
    dbTTreeNode n = node(nodeId);
    return std::vector<oid_t>(n.item, n.item + n.nItems);
  }

  oid_t insertInt(oid_t treeId, int32_t key) {
    oid_t oid = addRecord(key);
    dbTTreeIndex::insert(dbInternals(db.get()), treeId, oid, intField);
    return oid;
  }

  // Checks every stored invariant of the tree: node kinds, item counts
  // 1..125, keys in order along the in-order walk (which covers the order
  // between a node and its subtrees), balance = right height - left height
  // within -1..1. Returns "" or the first violation; fills the in-order
  // records and the node ids.
  std::string checkTree(oid_t treeId, dbKeyField const& field, std::vector<oid_t>* records = nullptr,
                        std::vector<oid_t>* nodes = nullptr) {
    std::vector<oid_t> inOrder, nodeIds;
    std::string error;
    walk(rootOf(treeId), inOrder, nodeIds, error);
    if (!error.empty()) return error;
    for (size_t i = 1; i < inOrder.size(); i++) {
      if (field.compare(field.valueOf(dbInternals(db.get()), inOrder[i - 1]),
                        field.valueOf(dbInternals(db.get()), inOrder[i])) > 0) {
        return "keys out of order at position " + std::to_string(i);
      }
    }
    if (records != nullptr) *records = inOrder;
    if (nodes != nullptr) *nodes = nodeIds;
    return "";
  }

  std::vector<oid_t> inOrder(oid_t treeId, dbKeyField const& field) {
    std::vector<oid_t> records;
    std::string error = checkTree(treeId, field, &records);
    EXPECT_EQ(error, "");
    return records;
  }

  // Every node's bytes, in pre-order: what "unchanged" means for a tree.
  std::vector<std::array<byte, 512>> snapshot(oid_t treeId) {
    std::vector<std::array<byte, 512>> result;
    std::vector<oid_t> nodes;
    EXPECT_EQ(checkTree(treeId, intField, nullptr, &nodes), "");
    for (oid_t id : nodes) {
      std::array<byte, 512> bytes;
      memcpy(bytes.data(), dbInternals(db.get())->get(id), 512);
      result.push_back(bytes);
    }
    return result;
  }

  struct Range {
    void const* low = nullptr;
    bool lowInclusive = true;
    void const* high = nullptr;
    bool highInclusive = true;
  };

  std::vector<oid_t> find(oid_t treeId, dbKeyField const& field, Range range,
                          dbRecordCondition* condition = nullptr, size_t limit = SIZE_MAX,
                          bool* ranToEnd = nullptr) {
    CollectingSink sink(limit);
    dbSearchContext sc;
    sc.db = dbInternals(db.get());
    sc.field = field;
    sc.lowKey = range.low;
    sc.lowInclusive = range.lowInclusive;
    sc.highKey = range.high;
    sc.highInclusive = range.highInclusive;
    sc.condition = condition;
    sc.cursor = &sink;
    bool result = dbTTreeIndex::find(dbInternals(db.get()), treeId, sc);
    if (ranToEnd != nullptr) *ranToEnd = result;
    return sink.ids;
  }

  std::vector<int32_t> keysOf(std::vector<oid_t> const& records) {
    std::vector<int32_t> keys;
    for (oid_t oid : records) keys.push_back(keyOf<int32_t>(oid));
    return keys;
  }

  dbKeyField const intField = keyFieldOf<int32_t>();

 private:
  int walk(oid_t nodeId, std::vector<oid_t>& records, std::vector<oid_t>& nodes, std::string& error) {
    if (nodeId == 0 || !error.empty()) return 0;
    nodes.push_back(nodeId);
    if ((dbInternals(db.get())->getPos(nodeId) & dbFlagsMask) != dbTtreeNodeMarker) {
      error = "node " + std::to_string(nodeId) + " is not of the node kind";
      return 0;
    }
    dbTTreeNode n = node(nodeId);
    if (n.nItems < 1 || n.nItems > 125) {
      error = "node " + std::to_string(nodeId) + " holds " + std::to_string(n.nItems) + " items";
      return 0;
    }
    int leftHeight = walk(n.left, records, nodes, error);
    records.insert(records.end(), n.item, n.item + n.nItems);
    int rightHeight = walk(n.right, records, nodes, error);
    if (error.empty() && (n.balance != rightHeight - leftHeight || std::abs(n.balance) > 1)) {
      error = "node " + std::to_string(nodeId) + " has balance " + std::to_string(n.balance) +
              " for heights " + std::to_string(leftHeight) + "/" + std::to_string(rightHeight);
    }
    return 1 + std::max(leftHeight, rightHeight);
  }
};

TEST_F(TTreeTest, AscendingInsertsFillOneNodeAndThe126thGoesRight) {
  oid_t treeId = dbTTreeIndex::create(dbInternals(db.get()));
  EXPECT_EQ(dbInternals(db.get())->getPos(treeId) & dbFlagsMask, offs_t(dbTtreeMarker));
  EXPECT_EQ(rootOf(treeId), 0u);
  std::vector<oid_t> ids;
  for (int32_t key = 0; key < 125; key++) ids.push_back(insertInt(treeId, key));

  oid_t root = rootOf(treeId);
  dbTTreeNode full = node(root);
  EXPECT_EQ(full.nItems, 125);
  EXPECT_EQ(full.left, 0u);
  EXPECT_EQ(full.right, 0u);
  EXPECT_EQ(full.balance, 0);
  EXPECT_EQ(itemsOf(root), ids);

  oid_t last = insertInt(treeId, 125);
  EXPECT_EQ(rootOf(treeId), root);
  dbTTreeNode split = node(root);
  EXPECT_EQ(itemsOf(root), ids);
  EXPECT_EQ(split.left, 0u);
  ASSERT_NE(split.right, 0u);
  EXPECT_EQ(split.balance, +1);
  EXPECT_EQ(itemsOf(split.right), (std::vector<oid_t>{last}));
  EXPECT_EQ(node(split.right).balance, 0);
  EXPECT_EQ(checkTree(treeId, intField), "");
}

TEST_F(TTreeTest, DescendingInsertsFillOneNodeAndThe126thGoesLeft) {
  oid_t treeId = dbTTreeIndex::create(dbInternals(db.get()));
  std::vector<oid_t> ids;
  for (int32_t key = 125; key > 0; key--) ids.push_back(insertInt(treeId, key));
  std::reverse(ids.begin(), ids.end());  // ascending keys

  oid_t root = rootOf(treeId);
  EXPECT_EQ(itemsOf(root), ids);
  EXPECT_EQ(node(root).left, 0u);

  oid_t last = insertInt(treeId, 0);
  dbTTreeNode split = node(root);
  EXPECT_EQ(itemsOf(root), ids);
  EXPECT_EQ(split.right, 0u);
  ASSERT_NE(split.left, 0u);
  EXPECT_EQ(split.balance, -1);
  EXPECT_EQ(itemsOf(split.left), (std::vector<oid_t>{last}));
}

TEST_F(TTreeTest, AKeyEqualToTheFirstKeyGoesToTheFront) {
  oid_t treeId = dbTTreeIndex::create(dbInternals(db.get()));
  oid_t ten = insertInt(treeId, 10);
  oid_t twenty = insertInt(treeId, 20);
  oid_t fifteen = insertInt(treeId, 15);
  oid_t tenAgain = insertInt(treeId, 10);
  EXPECT_EQ(itemsOf(rootOf(treeId)), (std::vector<oid_t>{tenAgain, ten, fifteen, twenty}));
}

TEST_F(TTreeTest, AFullNodePushesAnEndItemTowardsTheLowerSide) {
  oid_t treeId = dbTTreeIndex::create(dbInternals(db.get()));
  std::vector<oid_t> ids;
  for (int32_t i = 0; i < 125; i++) ids.push_back(insertInt(treeId, 2 * i));
  oid_t root = rootOf(treeId);

  // Balance 0: the first item (key 0) is pushed out and descends left.
  oid_t k101 = insertInt(treeId, 101);
  dbTTreeNode n = node(root);
  EXPECT_EQ(n.nItems, 125);
  EXPECT_EQ(n.item[0], ids[1]);
  EXPECT_EQ(n.item[50], k101);  // keys 2..100 before it
  EXPECT_EQ(n.balance, -1);
  ASSERT_NE(n.left, 0u);
  EXPECT_EQ(itemsOf(n.left), (std::vector<oid_t>{ids[0]}));

  // Balance -1: now the last item (key 248) is pushed out and descends right.
  oid_t k103 = insertInt(treeId, 103);
  n = node(root);
  EXPECT_EQ(n.item[52], k103);  // after 2..100, 101 and 102
  EXPECT_EQ(n.item[124], ids[123]);
  EXPECT_EQ(n.balance, 0);
  ASSERT_NE(n.right, 0u);
  EXPECT_EQ(itemsOf(n.right), (std::vector<oid_t>{ids[124]}));
  EXPECT_EQ(checkTree(treeId, intField), "");
}

// Removing a lone leaf under a root whose other side is higher: the root
// rotates, in each of the three ways, and in the mirror image (negated keys)
// too. Before the removal: a full root (keys 1000..1124), a left leaf (0), a
// full right child C (2000..2124) with a right leaf (3000), a left leaf
// (1500), or both.
TEST_F(TTreeTest, RemovalRebalancesWithEveryRotation) {
  struct Case {
    char const* what;
    bool rightOfC, leftOfC;
    int32_t newRootKey;   // a key of the node that takes the root's place
    int newRootBalance;   // in the unmirrored tree
  } const cases[] = {
      {"C leans outwards: single rotation, height drops", true, false, 2000, 0},
      {"C balanced: single rotation, height kept", true, true, 2000, -1},
      {"C leans inwards: double rotation", false, true, 1500, 0},
  };
  for (Case const& c : cases) {
    for (int mirror : {+1, -1}) {
      SCOPED_TRACE(::testing::Message() << c.what << (mirror < 0 ? ", mirrored" : ""));
      oid_t treeId = dbTTreeIndex::create(dbInternals(db.get()));
      for (int32_t key = 1000; key < 1125; key++) insertInt(treeId, mirror * key);
      oid_t lone = insertInt(treeId, 0);
      for (int32_t key = 2000; key < 2125; key++) insertInt(treeId, mirror * key);
      if (c.rightOfC) insertInt(treeId, mirror * 3000);
      if (c.leftOfC) insertInt(treeId, mirror * 1500);
      ASSERT_EQ(checkTree(treeId, intField), "");
      ASSERT_EQ(node(rootOf(treeId)).balance, mirror);

      dbTTreeIndex::remove(dbInternals(db.get()), treeId, lone, intField);
      EXPECT_EQ(checkTree(treeId, intField), "");
      dbTTreeNode root = node(rootOf(treeId));
      std::vector<int32_t> rootKeys = keysOf(itemsOf(rootOf(treeId)));
      EXPECT_NE(std::find(rootKeys.begin(), rootKeys.end(), mirror * c.newRootKey), rootKeys.end());
      EXPECT_EQ(root.balance, mirror * c.newRootBalance);
      dbTTreeIndex::drop(dbInternals(db.get()), treeId);
    }
  }
}

// A tree over keys 0, 2, ..., 198, each held by five records, inserted in a
// shuffled order so that equal keys spread over several nodes.
class TTreeRangeTest : public TTreeTest {
 protected:
  void SetUp() override {
    TTreeTest::SetUp();
    treeId = dbTTreeIndex::create(dbInternals(db.get()));
    std::vector<int32_t> keys;
    for (int32_t k = 0; k < 100; k++) keys.insert(keys.end(), 5, 2 * k);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
    for (int32_t key : keys) all.push_back({key, insertInt(treeId, key)});
    ASSERT_EQ(checkTree(treeId, intField, nullptr, &nodes), "");
    ASSERT_GT(nodes.size(), 3u);
  }

  // What a range holds: the records whose keys lie within it.
  std::set<oid_t> expected(std::optional<int32_t> low, bool lowIncl, std::optional<int32_t> high,
                           bool highIncl) {
    std::set<oid_t> result;
    for (auto const& [key, oid] : all) {
      if (low && (lowIncl ? key < *low : key <= *low)) continue;
      if (high && (highIncl ? key > *high : key >= *high)) continue;
      result.insert(oid);
    }
    return result;
  }

  oid_t treeId = 0;
  std::vector<std::pair<int32_t, oid_t>> all;
  std::vector<oid_t> nodes;
};

TEST_F(TTreeRangeTest, RangesHonourInclusiveAndExclusiveBounds) {
  struct Case {
    std::optional<int32_t> low;
    bool lowIncl;
    std::optional<int32_t> high;
    bool highIncl;
    size_t count;
  } const cases[] = {
      {{}, true, {}, true, 500},
      {10, true, {}, true, 475},     // 10..198
      {10, false, {}, true, 470},    // the five 10s skipped
      {11, true, {}, true, 470},     // between keys: inclusion does not matter
      {11, false, {}, true, 470},
      {{}, true, 20, true, 55},
      {{}, true, 20, false, 50},
      {10, true, 20, true, 30},
      {10, false, 20, false, 20},
      {10, true, 20, false, 25},
      {10, false, 20, true, 25},
      {36, true, 36, true, 5},       // one key, all its duplicates
      {36, false, 36, true, 0},
      {36, true, 36, false, 0},
      {-5, false, 1000, true, 500},
      {198, false, {}, true, 0},
      {{}, true, 0, false, 0},
      {0, true, 0, true, 5},
      {198, true, 198, true, 5},
      {50, true, 40, true, 0},       // low above high
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.low ? std::to_string(*c.low) : "-") << (c.lowIncl ? "[" : "(")
                                      << (c.high ? std::to_string(*c.high) : "-") << (c.highIncl ? "]" : ")"));
    int32_t low = c.low.value_or(0), high = c.high.value_or(0);
    Range range{c.low ? &low : nullptr, c.lowIncl, c.high ? &high : nullptr, c.highIncl};
    bool ranToEnd = false;
    std::vector<oid_t> found = find(treeId, intField, range, nullptr, SIZE_MAX, &ranToEnd);
    EXPECT_TRUE(ranToEnd);  // a search ended by its high bound ran to its end
    EXPECT_EQ(found.size(), c.count);
    EXPECT_EQ(std::set<oid_t>(found.begin(), found.end()),
              expected(c.low, c.lowIncl, c.high, c.highIncl));
    std::vector<int32_t> keys = keysOf(found);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  }
}

TEST_F(TTreeRangeTest, FindStopsWhenTheCursorTakesNoMore) {
  int32_t low = 20;
  Range range{&low, true, nullptr, true};
  std::vector<oid_t> everything = find(treeId, intField, range);
  for (size_t limit : {size_t(1), size_t(7), size_t(130)}) {
    SCOPED_TRACE(limit);
    bool ranToEnd = true;
    std::vector<oid_t> found = find(treeId, intField, range, nullptr, limit, &ranToEnd);
    EXPECT_FALSE(ranToEnd);
    EXPECT_EQ(found, std::vector<oid_t>(everything.begin(), everything.begin() + limit));
  }
}

TEST_F(TTreeRangeTest, TheConditionFiltersFindsAndTraversals) {
  PredicateCondition oddIds([](oid_t oid) { return oid % 2 == 1; });
  auto odd = [](std::vector<oid_t> v) {
    std::erase_if(v, [](oid_t oid) { return oid % 2 == 0; });
    return v;
  };
  int32_t low = 30, high = 60;
  Range range{&low, false, &high, true};
  EXPECT_EQ(find(treeId, intField, range, &oddIds), odd(find(treeId, intField, range)));

  CollectingSink all, filtered;
  dbTTreeIndex::traverseForward(dbInternals(db.get()), treeId, &all);
  dbTTreeIndex::traverseForward(dbInternals(db.get()), treeId, &filtered, &oddIds);
  EXPECT_EQ(filtered.ids, odd(all.ids));
}

TEST_F(TTreeRangeTest, TraversalsGiveKeyOrderBothWaysAndStopAtTheLimit) {
  CollectingSink forward, backward;
  EXPECT_TRUE(dbTTreeIndex::traverseForward(dbInternals(db.get()), treeId, &forward));
  EXPECT_TRUE(dbTTreeIndex::traverseBackward(dbInternals(db.get()), treeId, &backward));
  EXPECT_EQ(forward.ids, inOrder(treeId, intField));
  EXPECT_EQ(backward.ids, std::vector<oid_t>(forward.ids.rbegin(), forward.ids.rend()));

  CollectingSink firstTen(10), lastTen(10);
  EXPECT_FALSE(dbTTreeIndex::traverseForward(dbInternals(db.get()), treeId, &firstTen));
  EXPECT_FALSE(dbTTreeIndex::traverseBackward(dbInternals(db.get()), treeId, &lastTen));
  EXPECT_EQ(firstTen.ids, std::vector<oid_t>(forward.ids.begin(), forward.ids.begin() + 10));
  EXPECT_EQ(lastTen.ids, std::vector<oid_t>(backward.ids.begin(), backward.ids.begin() + 10));
}

// A walk that skips records starts where the whole walk reaches the
// skipped ones' end, in both directions, with a condition (whose skipped
// records are those that satisfy it) and without (where whole nodes are
// passed by their item counts), and stops at the cursor's limit as usual.
TEST_F(TTreeRangeTest, TraversalsSkipTheFirstRecordsOfTheirOrder) {
  PredicateCondition oddIds([](oid_t oid) { return oid % 2 == 1; });
  for (bool ascending : {true, false}) {
    for (dbRecordCondition* condition : {static_cast<dbRecordCondition*>(nullptr),
                                         static_cast<dbRecordCondition*>(&oddIds)}) {
      auto walk = [&](dbRecordSink* sink, int64_t skip) {
        return ascending ? dbTTreeIndex::traverseForward(dbInternals(db.get()), treeId, sink, condition, skip)
                         : dbTTreeIndex::traverseBackward(dbInternals(db.get()), treeId, sink, condition, skip);
      };
      CollectingSink whole;
      walk(&whole, 0);
      for (int64_t skip : {0, 1, 124, 125, 126, 250, 251, 499, 500, 501, 100000}) {
        SCOPED_TRACE(::testing::Message() << (ascending ? "forward" : "backward")
                                          << (condition != nullptr ? ", odd ids" : "") << ", skip " << skip);
        size_t from = std::min(whole.ids.size(), size_t(skip));
        std::vector<oid_t> rest(whole.ids.begin() + from, whole.ids.end());
        CollectingSink all, ten(10);
        EXPECT_TRUE(walk(&all, skip));
        EXPECT_EQ(all.ids, rest);
        EXPECT_EQ(walk(&ten, skip), rest.size() < 10);
        rest.resize(std::min(rest.size(), size_t(10)));
        EXPECT_EQ(ten.ids, rest);
      }
    }
  }
}

// The first and last records are the ends of the in-order walk, however
// the removals that reach them reshape the tree, and 0 once it is empty.
TEST_F(TTreeRangeTest, FirstAndLastAreTheEndsOfTheKeyOrderUntilTheTreeIsEmpty) {
  for (int step = 0; rootOf(treeId) != 0; step++) {
    std::vector<oid_t> records = inOrder(treeId, intField);
    ASSERT_FALSE(records.empty());
    oid_t first = dbTTreeIndex::first(dbInternals(db.get()), treeId);
    oid_t last = dbTTreeIndex::last(dbInternals(db.get()), treeId);
    ASSERT_EQ(first, records.front()) << "step " << step;
    ASSERT_EQ(last, records.back()) << "step " << step;
    // From both ends, and now and then from the middle.
    oid_t victim = step % 3 == 0 ? last : step % 3 == 1 ? first : records[records.size() / 2];
    dbTTreeIndex::remove(dbInternals(db.get()), treeId, victim, intField);
  }
  EXPECT_EQ(dbTTreeIndex::first(dbInternals(db.get()), treeId), 0u);
  EXPECT_EQ(dbTTreeIndex::last(dbInternals(db.get()), treeId), 0u);
  oid_t only = insertInt(treeId, 7);
  EXPECT_EQ(dbTTreeIndex::first(dbInternals(db.get()), treeId), only);
  EXPECT_EQ(dbTTreeIndex::last(dbInternals(db.get()), treeId), only);
}

TEST_F(TTreeRangeTest, RemovingAnAbsentRecordFailsAndChangesNothing) {
  commit();
  auto before = snapshot(treeId);
  oid_t root = rootOf(treeId);
  for (int32_t key : {36, -1, 500, 37}) {  // duplicated key, below, above, between
    SCOPED_TRACE(key);
    oid_t absent = addRecord(key);
    expectInternalError([&] { dbTTreeIndex::remove(dbInternals(db.get()), treeId, absent, intField); });
    EXPECT_EQ(rootOf(treeId), root);
    EXPECT_EQ(snapshot(treeId), before);
  }
}

TEST_F(TTreeTest, RemovingFromAnEmptyTreeFails) {
  oid_t treeId = dbTTreeIndex::create(dbInternals(db.get()));
  oid_t absent = addRecord<int32_t>(1);
  expectInternalError([&] { dbTTreeIndex::remove(dbInternals(db.get()), treeId, absent, intField); });
  EXPECT_EQ(rootOf(treeId), 0u);
}

TEST_F(TTreeTest, RemovingTheLastRecordLeavesAnEmptyTree) {
  oid_t treeId = dbTTreeIndex::create(dbInternals(db.get()));
  oid_t only = insertInt(treeId, 1);
  oid_t nodeId = rootOf(treeId);
  dbTTreeIndex::remove(dbInternals(db.get()), treeId, only, intField);
  EXPECT_EQ(rootOf(treeId), 0u);
  EXPECT_TRUE(isFreeId(nodeId));
  CollectingSink sink;
  EXPECT_TRUE(dbTTreeIndex::traverseForward(dbInternals(db.get()), treeId, &sink));
  EXPECT_TRUE(sink.ids.empty());
}

// 100,000 inserts and removes of records with keys from a small range (so
// with many duplicates and the extremes of int4), checked against a
// multimap; commits now and then, so that nodes are copied on write; then
// everything is removed and every node's space must be back.
TEST_F(TTreeTest, RandomisedInsertsAndRemovesMatchAMultimap) {
  constexpr int poolSize = 12000;
  constexpr int operations = 100000;
  std::mt19937 rng(20240611);
  std::vector<oid_t> unindexed;
  for (int i = 0; i < poolSize; i++) unindexed.push_back(addRecord<int32_t>(0));
  oid_t treeId = dbTTreeIndex::create(dbInternals(db.get()));
  commit();
  size_t baseline = usedQuantaOutsideBitmap();

  std::multimap<int32_t, oid_t> expected;
  std::vector<oid_t> indexed;
  auto randomKey = [&]() -> int32_t {
    int r = int(rng() % 1000);
    if (r == 0) return INT_MIN;
    if (r == 1) return INT_MAX;
    return r % 400 - 200;
  };
  auto takeRandom = [&](std::vector<oid_t>& from) {
    size_t i = rng() % from.size();
    oid_t oid = from[i];
    from[i] = from.back();
    from.pop_back();
    return oid;
  };
  auto removeOne = [&]() {
    oid_t oid = takeRandom(indexed);
    int32_t key = keyOf<int32_t>(oid);
    dbTTreeIndex::remove(dbInternals(db.get()), treeId, oid, intField);
    auto [first, last] = expected.equal_range(key);
    expected.erase(std::find_if(first, last, [&](auto const& kv) { return kv.second == oid; }));
    unindexed.push_back(oid);
  };
  auto verify = [&]() {
    std::vector<oid_t> records;
    ASSERT_EQ(checkTree(treeId, intField, &records), "");
    std::vector<int32_t> keys = keysOf(records), expectedKeys;
    for (auto const& kv : expected) expectedKeys.push_back(kv.first);
    ASSERT_EQ(keys, expectedKeys);
    std::vector<oid_t> sorted = records;
    std::sort(sorted.begin(), sorted.end());
    std::vector<oid_t> expectedIds = indexed;
    std::sort(expectedIds.begin(), expectedIds.end());
    ASSERT_EQ(sorted, expectedIds);
  };

  for (int op = 0; op < operations; op++) {
    // Growing in the first half, shrinking in the second.
    int insertPercent = op < operations / 2 ? 60 : 42;
    bool insert = !unindexed.empty() && (indexed.empty() || int(rng() % 100) < insertPercent);
    if (insert) {
      oid_t oid = takeRandom(unindexed);
      int32_t key = randomKey();
      setKey(oid, key);  // not in the tree now, so its key may change
      dbTTreeIndex::insert(dbInternals(db.get()), treeId, oid, intField);
      expected.insert({key, oid});
      indexed.push_back(oid);
    } else {
      removeOne();
    }
    if (op % 5000 == 4999) {
      ASSERT_NO_FATAL_FAILURE(verify()) << "after operation " << op;
      if (!unindexed.empty()) {
        auto before = snapshot(treeId);
        expectInternalError([&] { dbTTreeIndex::remove(dbInternals(db.get()), treeId, unindexed[0], intField); });
        ASSERT_EQ(snapshot(treeId), before);
      }
    }
    if (op % 10000 == 9999) commit();
  }

  while (!indexed.empty()) removeOne();
  EXPECT_EQ(rootOf(treeId), 0u);
  commit();
  EXPECT_EQ(usedQuantaOutsideBitmap(), baseline);
}

// Four-byte integer keys find their place inside a node by estimating it
// from the node's end keys; every other key type by bisection. Records that
// carry the same value as an int4 (offset 12) and as an int8 (offset 16)
// go into one tree of each kind in the same order: for key sets from dense
// to lopsided, with duplicates and the extremes of int4, the two trees must
// hold the same items in the same places and answer every search alike.
TEST_F(TTreeTest, Int4KeysArePlacedAndFoundAsBisectionDoes) {
  dbKeyField const wideField = keyFieldOf<int64_t>();
  std::mt19937 rng(20261212);
  auto shuffled = [&](std::vector<int32_t> keys) {
    std::shuffle(keys.begin(), keys.end(), rng);
    return keys;
  };
  auto generated = [&](int count, auto make) {
    std::vector<int32_t> keys;
    for (int i = 0; i < count; i++) keys.push_back(make(i));
    return keys;
  };
  std::uniform_int_distribution<int32_t> anyInt(INT_MIN, INT_MAX);
  struct Spread {
    char const* name;
    std::vector<int32_t> keys;
  } const spreads[] = {
      {"dense, shuffled", shuffled(generated(3000, [](int i) { return i + 1; }))},
      {"dense, ascending", generated(3000, [](int i) { return i + 1; })},
      {"dense, descending", generated(3000, [](int i) { return 3000 - i; })},
      {"sparse over all of int4", generated(3000, [&](int) { return anyInt(rng); })},
      {"squares (ever wider gaps)", shuffled(generated(3000, [](int i) { return i * i; }))},
      {"two clusters far apart", shuffled(generated(3000, [](int i) {
         return i % 2 == 0 ? i : 2000000000 - i;
       }))},
      {"many duplicates", generated(3000, [&](int) { return int32_t(rng() % 40); })},
      {"extremes among small keys", generated(3000, [&](int i) {
         int32_t const ends[] = {INT_MIN, INT_MIN + 1, INT_MAX - 1, INT_MAX};
         return i % 7 == 0 ? ends[rng() % 4] : int32_t(rng() % 2000) - 1000;
       })},
  };
  for (Spread const& spread : spreads) {
    SCOPED_TRACE(spread.name);
    oid_t narrowTree = dbTTreeIndex::create(dbInternals(db.get()));
    oid_t wideTree = dbTTreeIndex::create(dbInternals(db.get()));
    for (int32_t key : spread.keys) {
      oid_t oid = newRecord(keyOffsetFor<int64_t>() + sizeof(int64_t));
      byte* p = reinterpret_cast<byte*>(dbInternals(db.get())->getRow(oid));
      int64_t wide = key;
      memcpy(p + keyOffsetFor<int32_t>(), &key, sizeof key);
      memcpy(p + keyOffsetFor<int64_t>(), &wide, sizeof wide);
      dbTTreeIndex::insert(dbInternals(db.get()), narrowTree, oid, intField);
      dbTTreeIndex::insert(dbInternals(db.get()), wideTree, oid, wideField);
    }
    std::vector<oid_t> narrowNodes, wideNodes;
    ASSERT_EQ(checkTree(narrowTree, intField, nullptr, &narrowNodes), "");
    ASSERT_EQ(checkTree(wideTree, wideField, nullptr, &wideNodes), "");
    ASSERT_EQ(narrowNodes.size(), wideNodes.size());
    ASSERT_GT(narrowNodes.size(), 10u);
    for (size_t i = 0; i < narrowNodes.size(); i++) {
      ASSERT_EQ(itemsOf(narrowNodes[i]), itemsOf(wideNodes[i])) << "node " << i << " in pre-order";
      ASSERT_EQ(node(narrowNodes[i]).balance, node(wideNodes[i]).balance) << "node " << i;
    }

    // Bounds at, next to and between the stored keys, and at the ends of int4.
    std::vector<int32_t> bounds = {INT_MIN, INT_MIN + 1, INT_MAX - 1, INT_MAX, 0};
    for (size_t i = 0; i < spread.keys.size(); i += 29) {
      int32_t key = spread.keys[i];
      bounds.push_back(key);
      if (key > INT_MIN) bounds.push_back(key - 1);
      if (key < INT_MAX) bounds.push_back(key + 1);
    }
    for (int32_t low : bounds) {
      for (bool lowInclusive : {true, false}) {
        int32_t high = low > INT_MAX - 5000 ? INT_MAX : low + 5000;
        int64_t wideLow = low, wideHigh = high;
        for (bool exact : {true, false}) {
          int32_t const* narrowHigh = exact ? &low : &high;
          int64_t const* wideHighKey = exact ? &wideLow : &wideHigh;
          std::vector<oid_t> narrow = find(narrowTree, intField, {&low, lowInclusive, narrowHigh, true});
          std::vector<oid_t> wide = find(wideTree, wideField, {&wideLow, lowInclusive, wideHighKey, true});
          ASSERT_EQ(narrow, wide) << (lowInclusive ? "[" : "(") << low << ", " << *narrowHigh << "]";
        }
      }
    }
  }
}

TEST_F(TTreeTest, PurgeFreesEveryNodeAndDropReturnsAllSpace) {
  std::vector<oid_t> records;
  for (int32_t key = 0; key < 1000; key++) records.push_back(addRecord(key * 7919 % 1000));
  commit();
  size_t baseline = usedQuantaOutsideBitmap();

  oid_t treeId = dbTTreeIndex::create(dbInternals(db.get()));
  for (oid_t oid : records) dbTTreeIndex::insert(dbInternals(db.get()), treeId, oid, intField);
  commit();
  std::vector<oid_t> nodes;
  ASSERT_EQ(checkTree(treeId, intField, nullptr, &nodes), "");
  ASSERT_GT(nodes.size(), 7u);

  dbTTreeIndex::purge(dbInternals(db.get()), treeId);
  EXPECT_EQ(rootOf(treeId), 0u);
  for (oid_t id : nodes) EXPECT_TRUE(isFreeId(id));
  dbTTreeIndex::insert(dbInternals(db.get()), treeId, records[0], intField);
  EXPECT_EQ(inOrder(treeId, intField), (std::vector<oid_t>{records[0]}));

  dbTTreeIndex::drop(dbInternals(db.get()), treeId);
  EXPECT_TRUE(isFreeId(treeId));
  commit();
  EXPECT_EQ(usedQuantaOutsideBitmap(), baseline);
}

TEST_F(TTreeTest, SurvivesCommitRollbackAndReopen) {
  oid_t treeId = dbTTreeIndex::create(dbInternals(db.get()));
  std::vector<oid_t> ids;
  for (int32_t key = 0; key < 1000; key++) ids.push_back(insertInt(treeId, key % 250));
  commit();
  std::vector<oid_t> committed = inOrder(treeId, intField);
  oid_t root = rootOf(treeId);
  offs_t rootPos = dbInternals(db.get())->getPos(root);

  // Changes rolled back: the nodes written were copies.
  for (int32_t key = 0; key < 300; key++) insertInt(treeId, key);
  for (int i = 0; i < 1000; i += 3) dbTTreeIndex::remove(dbInternals(db.get()), treeId, ids[i], intField);
  ASSERT_EQ(checkTree(treeId, intField), "");
  rollback();
  EXPECT_EQ(rootOf(treeId), root);
  EXPECT_EQ(dbInternals(db.get())->getPos(root), rootPos);
  EXPECT_EQ(inOrder(treeId, intField), committed);

  // Changes committed, then read back after a reopen.
  std::multiset<int32_t> keys;
  for (int i = 0; i < 1000; i++) {
    if (i % 4 == 0) {
      dbTTreeIndex::remove(dbInternals(db.get()), treeId, ids[i], intField);
    } else {
      keys.insert(i % 250);
    }
  }
  for (int32_t key = 1000; key < 1100; key++) {
    insertInt(treeId, key);
    keys.insert(key);
  }
  reopen();
  std::vector<oid_t> records = inOrder(treeId, intField);
  std::vector<int32_t> found = keysOf(records);
  EXPECT_EQ(found, std::vector<int32_t>(keys.begin(), keys.end()));
}

TEST_F(TTreeTest, OrdersReal8KeysWithNaNAndSignedZeros) {
  dbKeyField const field = keyFieldOf<double>();
  double const nan = std::numeric_limits<double>::quiet_NaN();
  double const inf = std::numeric_limits<double>::infinity();
  std::vector<double> values = {3.5, nan, -inf, 0.0, -0.0, inf, nan, -2.0, 1e-300, -1e300};
  oid_t treeId = dbTTreeIndex::create(dbInternals(db.get()));
  std::mt19937 rng(3);
  for (int round = 0; round < 40; round++) {
    std::shuffle(values.begin(), values.end(), rng);
    for (double v : values) dbTTreeIndex::insert(dbInternals(db.get()), treeId, addRecord(v), field);
  }
  std::vector<oid_t> records;
  ASSERT_EQ(checkTree(treeId, field, &records), "");
  ASSERT_EQ(records.size(), 400u);
  EXPECT_TRUE(std::isnan(keyOf<double>(records.front())));  // NaNs come first
  EXPECT_EQ(keyOf<double>(records.back()), inf);

  // From -inf on (inclusive): everything but the 80 NaNs.
  double const minusInf = -inf;
  EXPECT_EQ(find(treeId, field, Range{&minusInf, true, nullptr, true}).size(), 320u);
  // Exactly zero: both signed zeros.
  double zero = 0.0;
  EXPECT_EQ(find(treeId, field, Range{&zero, true, &zero, true}).size(), 80u);
  // Exactly NaN.
  EXPECT_EQ(find(treeId, field, Range{&nan, true, &nan, true}).size(), 80u);
}

TEST_F(TTreeTest, OrdersInt8ExtremesWithoutOverflow) {
  dbKeyField const field = keyFieldOf<int64_t>();
  std::vector<int64_t> values = {LLONG_MAX, LLONG_MIN, 0, -1, 1, LLONG_MIN + 1, LLONG_MAX - 1,
                                 int64_t(1) << 32, -(int64_t(1) << 32)};
  oid_t treeId = dbTTreeIndex::create(dbInternals(db.get()));
  std::mt19937 rng(5);
  for (int round = 0; round < 30; round++) {
    std::shuffle(values.begin(), values.end(), rng);
    for (int64_t v : values) dbTTreeIndex::insert(dbInternals(db.get()), treeId, addRecord(v), field);
  }
  std::vector<oid_t> records;
  ASSERT_EQ(checkTree(treeId, field, &records), "");
  std::vector<int64_t> keys;
  for (oid_t oid : records) keys.push_back(keyOf<int64_t>(oid));
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  int64_t zero = 0;
  EXPECT_EQ(find(treeId, field, Range{nullptr, true, &zero, false}).size(), 4u * 30);
}

TEST_F(TTreeTest, FindsStringRangesByUnsignedBytes) {
  dbKeyField const field = stringKeyField();
  oid_t treeId = dbTTreeIndex::create(dbInternals(db.get()));
  std::vector<std::string> words = {"b", "ba", "abc", "", "\xe4\xb8\xad", "bb", "c", "b", "azz"};
  std::map<std::string, int> counts;
  for (int round = 0; round < 20; round++) {
    for (std::string const& w : words) {
      dbTTreeIndex::insert(dbInternals(db.get()), treeId, addStringRecord(w), field);
      counts[w]++;
    }
  }
  ASSERT_EQ(checkTree(treeId, field), "");
  // The prefix range of "b": from "b" inclusive to "c" exclusive.
  std::vector<oid_t> found = find(treeId, field, Range{"b", true, "c", false});
  EXPECT_EQ(found.size(), size_t(counts["b"] + counts["ba"] + counts["bb"]));
  // A byte above 0x7F sorts after every ASCII text.
  found = find(treeId, field, Range{"c", false, nullptr, true});
  EXPECT_EQ(found.size(), size_t(counts["\xe4\xb8\xad"]));
}

}  // namespace
}  // namespace halvenor_test
