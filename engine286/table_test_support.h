// Test support shared by the table, record and schema tests: a data file of
// its own in a temporary directory, a database name unique to the test,
// and helpers that look at stored rows and the allocation bitmap.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine286/consistency_checker.h"
#include "engine286/database.h"
#include "engine286/reference.h"
#include "engine286/table_descriptor.h"
#include "engine286/test_data_folder.h"

namespace halvenor_test {

// A temporary directory and a database name no other test (or test
// program) uses; the directory goes at the end of the test.
class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(makeTestFolder("tables", dir_));
    name_ = uniqueDatabaseName("tbl");
    path_ = dir_ + "/" + name_ + ".fdb";
  }

  void TearDown() override {
    // Whatever the test left in the file must be a sound data file.
    if (std::filesystem::exists(path_)) expectSoundDataFile(path_);
    std::filesystem::remove_all(dir_);
  }

  bool open(dbDatabase& db) { return db.open(name_.c_str(), path_.c_str()); }

  // Commits, checks the committed state of the open database, and leaves
  // the thread without a transaction.
  void commitAndCheck(dbDatabase& db) {
    db.commit();
    expectNoProblems(dbConsistencyChecker::checkDatabase(dbInternals(db)), "the committed state");
  }

  std::string const& name() const { return name_; }
  std::string const& path() const { return path_; }

 private:
  std::string dir_;
  std::string name_;
  std::string path_;
};

// A TableTest whose database object is open on the test's file and locked
// for the whole test; what the test leaves uncommitted is rolled back.
// Fixtures that add rows in their own SetUp call this one first and stop
// when it failed.
class LockedTableTest : public TableTest {
 protected:
  explicit LockedTableTest(dbDatabase& db) : db_(db) {}

  void SetUp() override {
    TableTest::SetUp();
    ASSERT_TRUE(open(db_));
    ASSERT_TRUE(db_.lock());
  }
  void TearDown() override {
    db_.rollback();
    db_.close();
    TableTest::TearDown();
  }

 private:
  dbDatabase& db_;
};

// Closes a database at the end of a test body, before the table
// descriptors declared ahead of it are destroyed; whatever is uncommitted
// is rolled back first.
class ClosingGuard {
 public:
  explicit ClosingGuard(dbDatabase& db) : db_(db) {}
  ~ClosingGuard() {
    if (!db_.isOpen()) return;
    try {
      db_.rollback();
      db_.close();
    } catch (dbException const& e) {
      ADD_FAILURE() << "closing failed with class " << e.getErrCode();
    }
  }
  ClosingGuard(const ClosingGuard&) = delete;
  ClosingGuard& operator=(const ClosingGuard&) = delete;

 private:
  dbDatabase& db_;
};

// The bytes of a stored record.
inline byte const* rowBytes(dbDatabase& db, oid_t oid) {
  return reinterpret_cast<byte const*>(dbInternals(db).getRow(oid));
}

// Stores `record` as a new row of `table`; the row's id.
template <class T>
oid_t insertRecord(dbDatabase& db, dbTableDescriptor& table, T const& record) {
  dbAnyReference ref;
  dbInternals(db).insertRecord(&table, &ref, &record);
  return ref.getOid();
}

// The row `oid` of `table` read back into a record of the class.
template <class T>
T fetchRecord(dbDatabase& db, dbTableDescriptor& table, oid_t oid) {
  T record{};
  table.columns->fetchRecordFields(&record, rowBytes(db, oid));
  return record;
}

// The metatable row of an attached table.
inline dbTable const* tableRowOf(dbDatabase& db, dbTableDescriptor const& table) {
  return reinterpret_cast<dbTable const*>(dbInternals(db).getRow(table.tableId));
}

// The ids of a table's rows, in chain order.
inline std::vector<oid_t> rowIds(dbDatabase& db, dbTableDescriptor const& table) {
  std::vector<oid_t> ids;
  for (oid_t oid = tableRowOf(db, table)->firstRow; oid != 0; oid = dbInternals(db).getRow(oid)->next) {
    ids.push_back(oid);
  }
  return ids;
}

// Whether the quantum at file offset `pos` is marked used in the working
// allocation bitmap.
inline bool quantumInUse(dbDatabase& db, offs_t pos) {
  oid_t page = dbBitmapId + pos / dbBitmapSegmentSize;
  size_t quantum = (pos % dbBitmapSegmentSize) / dbAllocationQuantum;
  return (dbInternals(db).get(page)[quantum / 8] >> (quantum % 8) & 1) != 0;
}

// The file offset of an object.
inline offs_t positionOf(dbDatabase& db, oid_t oid) { return dbInternals(db).getPos(oid) & ~dbFlagsMask; }

}  // namespace halvenor_test
