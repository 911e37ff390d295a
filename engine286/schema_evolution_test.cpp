// Schema evolution across opens of a real data file: converting rows when
// a class adds, drops, reorders or retypes fields; refusing changes that
// cannot be converted; keeping and creating indices; and a later process
// whose class differs from the stored table.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine286/database.h"
#include "engine286/hash_index.h"
#include "engine286/index_test_support.h"
#include "engine286/record_class.h"
#include "engine286/table_test_support.h"
#include "engine286/ttree.h"
#include "tests/support/child_process.h"

using halvenor_test::ClosingGuard;
using halvenor_test::fetchRecord;
using halvenor_test::hashFind;
using halvenor_test::insertRecord;
using halvenor_test::positionOf;
using halvenor_test::rowBytes;
using halvenor_test::rowIds;
using halvenor_test::tableRowOf;
using halvenor_test::treeOrder;

namespace {

dbDatabase evolutionTargets;  // never opened

class EvoTarget {
 public:
  int4 x;
  DB_FIELDS(EvoTarget, DB_FIELD(x));
};
DB_REGISTER_IN(EvoTarget, evolutionTargets);

// The first version of the table "Evolving".
class EvoV1 {
 public:
  int4 id;
  int4 count;
  real8 ratio;
  int4 small;
  char const* name;
  int4 dropped;
  real8 huge;
  real8 notANumber;
  dbArray<int1> bytes;
  DB_FIELDS(EvoV1, DB_KEY(id, dbIndexed), DB_FIELD(count), DB_FIELD(ratio), DB_FIELD(small),
            DB_FIELD(name), DB_FIELD(dropped), DB_FIELD(huge), DB_FIELD(notANumber),
            DB_FIELD(bytes));
};

// The second: `name` moved first, three fields retyped, `dropped` gone,
// four fields added.
class EvoV2 {
 public:
  char const* name;
  dbArray<int1> bytes;
  int4 id;
  real8 count;
  int4 ratio;
  int1 small;
  char const* note;
  int4 added;
  dbReference<EvoTarget> link;
  int4 huge;
  int2 notANumber;
  dbDateTime when;
  DB_FIELDS(EvoV2, DB_FIELD(name), DB_FIELD(bytes), DB_KEY(id, dbIndexed), DB_FIELD(count), DB_FIELD(ratio),
            DB_FIELD(small), DB_FIELD(note), DB_FIELD(added), DB_FIELD(link), DB_FIELD(huge),
            DB_FIELD(notANumber), DB_FIELD(when));
};

// A change no conversion covers: an integer becomes a string.
class EvoAsString {
 public:
  int4 id;
  char const* count;
  DB_FIELDS(EvoAsString, DB_KEY(id, dbIndexed), DB_FIELD(count));
};

class EvoPlain {
 public:
  int4 id;
  int4 count;
  DB_FIELDS(EvoPlain, DB_KEY(id, dbIndexed), DB_FIELD(count));
};

class EvoPlainUnindexed {
 public:
  int4 id;
  int4 count;
  DB_FIELDS(EvoPlainUnindexed, DB_FIELD(id), DB_FIELD(count));
};

class EvoPlainHashed {
 public:
  int4 id;
  int4 count;
  DB_FIELDS(EvoPlainHashed, DB_KEY(id, dbHashed), DB_FIELD(count));
};

class EvoPlainShort {
 public:
  int4 id;
  DB_FIELDS(EvoPlainShort, DB_KEY(id, dbIndexed));
};

template <class T>
std::unique_ptr<dbTableDescriptor> tableOf(char const* name, dbDatabase& db) {
  return std::make_unique<dbTableDescriptor>(name, &db, sizeof(T), &T::describeFields);
}

// The last error reported through the handler.
std::string lastError;
void rememberError(int, char const* msg, int) { lastError = msg != nullptr ? msg : ""; }

class SchemaEvolutionTest : public halvenor_test::TableTest {
 protected:
  // Opens with `table` (bound to `db`), inserts the rows, commits, closes.
  template <class T>
  std::vector<oid_t> createWith(char const* tableName, std::vector<T> const& rows) {
    dbDatabase db;
    auto table = tableOf<T>(tableName, db);
    EXPECT_TRUE(open(db));
    ClosingGuard closing(db);
    EXPECT_TRUE(db.lock());
    std::vector<oid_t> ids;
    for (T const& row : rows) ids.push_back(insertRecord(db, *table, row));
    commitAndCheck(db);
    db.close();
    return ids;
  }

  // A change of class the schema load cannot make fails its internal
  // check, which open answers as an open error naming the check.
  void expectRefusedByInternalCheck(dbDatabase& db) {
    testing::internal::CaptureStderr();
    bool opened = open(db);
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(opened);
    EXPECT_NE(printed.find("Internal check failed at engine286/table_descriptor.cpp"), std::string::npos) << printed;
  }
};

TEST_F(SchemaEvolutionTest, RowsAreConvertedWhenFieldsAreAddedDroppedReorderedAndRetyped) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<EvoV1> rows{{1, 7, -2.7, 300, "first", 99, 1e12, nan, {}},
                          {2, -5, 2.9, -129, "second", 98, -1e12, inf, {}},
                          {3, 0, 0.0, 5, nullptr, 97, 0.5, -inf, {}}};
  int1 bytes[] = {9, -8, 7};
  dbArray<int1>::attachStorage(&rows[1].bytes, bytes, 3);
  std::vector<oid_t> ids = createWith<EvoV1>("Evolving", rows);

  dbDatabase db;
  db.permitFieldRemoval();
  auto table = tableOf<EvoV2>("Evolving", db);
  ASSERT_TRUE(open(db));
  ClosingGuard closing(db);
  ASSERT_TRUE(db.lock());
  EXPECT_EQ(rowIds(db, *table), ids);
  EXPECT_EQ(tableRowOf(db, *table)->fixedSize, int(table->fixedSize));

  EvoV2 first = fetchRecord<EvoV2>(db, *table, ids[0]);
  EXPECT_STREQ(first.name, "first");
  EXPECT_EQ(first.id, 1);
  EXPECT_EQ(first.count, 7.0);    // int4 -> real8
  EXPECT_EQ(first.ratio, -2);     // real8 -> int4, toward zero
  EXPECT_EQ(first.small, 44);     // int4 300 -> int1: cut to the width
  EXPECT_STREQ(first.note, "");   // added fields: "", 0, null
  EXPECT_EQ(first.added, 0);
  EXPECT_EQ(first.link.getOid(), 0u);
  EXPECT_EQ(first.when.getStamp(), 0);
  // Reals beyond an integer's range saturate; NaN becomes 0.
  EXPECT_EQ(first.huge, std::numeric_limits<int32_t>::max());
  EXPECT_EQ(first.notANumber, 0);

  EvoV2 second = fetchRecord<EvoV2>(db, *table, ids[1]);
  EXPECT_STREQ(second.name, "second");
  EXPECT_EQ(second.count, -5.0);
  EXPECT_EQ(second.ratio, 2);
  EXPECT_EQ(second.small, 127);  // -129 keeps its low byte
  EXPECT_EQ(second.huge, std::numeric_limits<int32_t>::min());
  EXPECT_EQ(second.notANumber, std::numeric_limits<int16_t>::max());
  // An array moved to another place keeps its elements.
  ASSERT_EQ(second.bytes.length(), 3u);
  EXPECT_EQ(second.bytes[0], 9);
  EXPECT_EQ(second.bytes[1], -8);
  EXPECT_EQ(second.bytes[2], 7);
  EXPECT_EQ(first.bytes.length(), 0u);

  EvoV2 third = fetchRecord<EvoV2>(db, *table, ids[2]);
  EXPECT_STREQ(third.name, "");
  EXPECT_EQ(third.huge, 0);
  EXPECT_EQ(third.notANumber, std::numeric_limits<int16_t>::min());

  // The T-tree on `id` came through the conversion and still orders rows.
  dbFieldDescriptor* id = table->findFieldByName("id");
  ASSERT_NE(id->tTree, 0u);
  EXPECT_EQ(treeOrder(db, id), ids);
  commitAndCheck(db);
  db.close();

  // A third open finds the stored definition equal: nothing moves.
  dbDatabase again;
  auto same = tableOf<EvoV2>("Evolving", again);
  ASSERT_TRUE(open(again));
  ClosingGuard closingAgain(again);
  ASSERT_TRUE(again.lock());
  EXPECT_EQ(fetchRecord<EvoV2>(again, *same, ids[0]).count, 7.0);
  EXPECT_EQ(same->findFieldByName("id")->tTree, id->tTree);
  commitAndCheck(again);
}

TEST_F(SchemaEvolutionTest, AChangeThatCannotBeConvertedIsRefusedAndChangesNothing) {
  std::vector<oid_t> ids = createWith<EvoPlain>("Refusing", {{1, 10}, {2, 20}});
  {
    dbDatabase db;
    db.permitFieldRemoval();
    auto table = tableOf<EvoAsString>("Refusing", db);
    // an int4 field became a string
    EXPECT_NO_FATAL_FAILURE(expectRefusedByInternalCheck(db));
    EXPECT_FALSE(db.isOpen());
    EXPECT_EQ(table->tableId, 0u);
  }
  dbDatabase db;
  auto table = tableOf<EvoPlain>("Refusing", db);
  ASSERT_TRUE(open(db));
  ClosingGuard closing(db);
  ASSERT_TRUE(db.lock());
  EXPECT_EQ(fetchRecord<EvoPlain>(db, *table, ids[1]).count, 20);
  commitAndCheck(db);
}

TEST_F(SchemaEvolutionTest, DroppingAFieldNeedsTheRemovalFlag) {
  std::vector<oid_t> ids = createWith<EvoPlain>("Dropping", {{1, 10}, {2, 20}});
  {
    dbDatabase db;  // field removal not permitted
    auto table = tableOf<EvoPlainShort>("Dropping", db);
    EXPECT_NO_FATAL_FAILURE(expectRefusedByInternalCheck(db));
    EXPECT_FALSE(db.isOpen());
  }
  dbDatabase db;
  db.permitFieldRemoval();
  auto table = tableOf<EvoPlainShort>("Dropping", db);
  ASSERT_TRUE(open(db));
  ClosingGuard closing(db);
  ASSERT_TRUE(db.lock());
  EXPECT_EQ(fetchRecord<EvoPlainShort>(db, *table, ids[1]).id, 2);
  EXPECT_EQ(tableRowOf(db, *table)->fields.size, 1);
  EXPECT_EQ(dbInternals(db).getRow(ids[1])->size, 16);
  commitAndCheck(db);
}

TEST_F(SchemaEvolutionTest, AStoredIndexStaysWhenTheClassNoLongerDeclaresIt) {
  std::vector<oid_t> ids = createWith<EvoPlain>("Keeping", {{2, 10}, {1, 20}});
  dbDatabase db;
  auto table = tableOf<EvoPlainUnindexed>("Keeping", db);
  ASSERT_TRUE(open(db));
  ClosingGuard closing(db);
  ASSERT_TRUE(db.lock());
  dbFieldDescriptor* id = table->findFieldByName("id");
  ASSERT_NE(id->tTree, 0u);
  EXPECT_NE(id->indexFlags & dbIndexed, 0u);
  // New rows still reach the kept index.
  EvoPlainUnindexed row{0, 30};
  ids.push_back(insertRecord(db, *table, row));
  EXPECT_EQ(treeOrder(db, id), (std::vector<oid_t>{ids[2], ids[1], ids[0]}));
  commitAndCheck(db);
}

TEST_F(SchemaEvolutionTest, IndicesFollowTheDeclaredFlags) {
  std::vector<oid_t> ids = createWith<EvoPlainUnindexed>("Indexing", {{5, 1}, {6, 2}});
  oid_t hashId;
  {
    dbDatabase db;
    auto table = tableOf<EvoPlainHashed>("Indexing", db);
    ASSERT_TRUE(open(db));
    ClosingGuard closing(db);
    ASSERT_TRUE(db.lock());
    // A hash index made for the rows that are already there.
    dbFieldDescriptor* id = table->findFieldByName("id");
    hashId = id->hashTable;
    ASSERT_NE(hashId, 0u);
    int4 key = 6;
    EXPECT_EQ(hashFind(db, id, &key), std::vector<oid_t>{ids[1]});
    dbFieldRecord const* entry = reinterpret_cast<dbFieldRecord const*>(
        reinterpret_cast<byte const*>(tableRowOf(db, *table)) + tableRowOf(db, *table)->fields.offs);
    EXPECT_EQ(entry[0].hashTable, hashId);
    commitAndCheck(db);
  }
  // A class that declares a T-tree instead: its T-tree is built, and the
  // stored hash index is kept too (an index once stored stays).
  dbDatabase db;
  auto table = tableOf<EvoPlain>("Indexing", db);
  ASSERT_TRUE(open(db));
  ClosingGuard closing(db);
  ASSERT_TRUE(db.lock());
  dbFieldDescriptor* id = table->findFieldByName("id");
  EXPECT_NE(id->tTree, 0u);
  EXPECT_EQ(id->hashTable, hashId);
  EXPECT_EQ(treeOrder(db, id), ids);
  commitAndCheck(db);
}

// Tables whose search starts after rows were appended to the metatable.
class EvoA {
 public:
  int4 a;
  DB_FIELDS(EvoA, DB_FIELD(a));
};
class EvoB {
 public:
  int4 b;
  DB_FIELDS(EvoB, DB_FIELD(b));
};

TEST_F(SchemaEvolutionTest, NoStoredTableIsMissedWhileNewTablesAreAppended) {
  oid_t aRow, aTableId, bTableId;
  {
    dbDatabase db;
    auto a = tableOf<EvoA>("SearchA", db);
    auto b = tableOf<EvoB>("SearchB", db);  // matched first: newest first
    ASSERT_TRUE(open(db));
    ClosingGuard closing(db);
    ASSERT_TRUE(db.lock());
    EvoA row{42};
    aRow = insertRecord(db, *a, row);
    aTableId = a->tableId;
    bTableId = b->tableId;
    commitAndCheck(db);
  }
  // Matched in the order B, N1, N2, A: the search for A starts after B,
  // where the two new tables are appended.
  dbDatabase db;
  auto a = tableOf<EvoA>("SearchA", db);
  auto n2 = tableOf<EvoB>("SearchN2", db);
  auto n1 = tableOf<EvoB>("SearchN1", db);
  auto b = tableOf<EvoB>("SearchB", db);
  ASSERT_TRUE(open(db));
  ClosingGuard closing(db);
  ASSERT_TRUE(db.lock());
  EXPECT_EQ(a->tableId, aTableId);
  EXPECT_EQ(b->tableId, bTableId);
  EXPECT_NE(n1->tableId, 0u);
  EXPECT_NE(n2->tableId, 0u);
  EXPECT_EQ(rowIds(db, *a), std::vector<oid_t>{aRow});
  int tablesNamedA = 0;
  dbTable const* meta = reinterpret_cast<dbTable const*>(dbInternals(db).getRow(dbMetaTableId));
  for (oid_t id = meta->firstRow; id != 0; id = dbInternals(db).getRow(id)->next) {
    dbTable const* t = reinterpret_cast<dbTable const*>(dbInternals(db).getRow(id));
    tablesNamedA += std::string(reinterpret_cast<char const*>(t) + t->name.offs) == "SearchA";
  }
  EXPECT_EQ(tablesNamedA, 1);
  commitAndCheck(db);
}

TEST_F(SchemaEvolutionTest, ADescriptorMarkedForCloningServesEachDatabaseThroughItsOwnClone) {
  dbTableDescriptor shared("Cloned", dbTableDescriptor::cloneMarker(), sizeof(EvoPlain),
                           &EvoPlain::describeFields);
  dbDatabase db;
  ASSERT_TRUE(open(db));
  ClosingGuard closing(db);
  ASSERT_TRUE(db.lock());
  dbTableDescriptor* clone = nullptr;
  for (dbTableDescriptor* t = dbInternals(db).attachedTables(); t != nullptr; t = t->nextDbTable) {
    if (t->cloneOf == &shared) clone = t;
  }
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->getDatabase(), &db);
  EXPECT_EQ(clone->getName(), shared.getName());
  EXPECT_EQ(shared.tableId, 0u);
  EXPECT_EQ(shared.getDatabase(), dbTableDescriptor::cloneMarker());
  EvoPlain row{1, 2};
  oid_t oid = insertRecord(db, *clone, row);
  EXPECT_EQ(fetchRecord<EvoPlain>(db, *clone, oid).count, 2);
  commitAndCheck(db);
  db.close();  // destroys the clone
  EXPECT_EQ(shared.getDatabase(), dbTableDescriptor::cloneMarker());
}

// ---------------------------------------------------------------------------
// A later process

// Opens the database argv[1] (file argv[2]) with the second version of
// "Evolving" and reports how that went.
HALVENOR_CHILD(openWithChangedClass) {
  dbDatabase db;
  db.permitFieldRemoval();
  db.setErrorHandler(&rememberError);
  auto table = tableOf<EvoV2>("Evolving", db);
  bool opened = db.open(argv[1], argv[2]);
  halvenor_test::childReport(opened ? "opened" : "refused: " + lastError);
  if (opened) db.close();
  return 0;
}

TEST_F(SchemaEvolutionTest, ALaterProcessWithAChangedClassIsRefused) {
  dbDatabase db;
  auto table = tableOf<EvoV1>("Evolving", db);
  ASSERT_TRUE(open(db));
  ClosingGuard closing(db);
  ASSERT_TRUE(db.lock());
  EvoV1 row{1, 7, 0.5, 3, "kept", 0, 0, 0, {}};
  oid_t oid = insertRecord(db, *table, row);
  commitAndCheck(db);

  // This process keeps the database open: the child is not the one that
  // initialises it, so it may not change the stored table.
  halvenor_test::ChildProcess child("openWithChangedClass", {name(), path()});
  EXPECT_TRUE(child.waitFor("refused: Incompatible class definition in application"));
  EXPECT_EQ(child.wait(), 0);

  ASSERT_TRUE(db.lock());
  EXPECT_EQ(fetchRecord<EvoV1>(db, *table, oid).count, 7);
  EXPECT_EQ(tableRowOf(db, *table)->fixedSize, int(table->fixedSize));
  commitAndCheck(db);
}

}  // namespace
