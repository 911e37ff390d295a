// Test support shared by the index tests: a real database in a temporary
// directory, held in an exclusive transaction, with tiny records built by
// hand (the record header, then one key at a known offset), and small
// stand-ins for the cursor and the residual condition.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine286/database.h"
#include "engine286/field_descriptor.h"
#include "engine286/hash_index.h"
#include "engine286/key_compare.h"
#include "engine286/search_context.h"
#include "engine286/test_data_folder.h"
#include "engine286/ttree.h"

namespace halvenor_test {

// Collects the records an index search finds; takes at most `limit`, with
// the cursor's rule: false once the limit is reached.
class CollectingSink : public dbRecordSink {
 public:
  explicit CollectingSink(size_t limit = SIZE_MAX) : limit_(limit) {}
  bool add(oid_t oid) override {
    if (ids.size() >= limit_) return false;
    ids.push_back(oid);
    return ids.size() < limit_;
  }
  std::vector<oid_t> ids;

 private:
  size_t limit_;
};

// A residual condition given as a function of the record id.
class PredicateCondition : public dbRecordCondition {
 public:
  explicit PredicateCondition(std::function<bool(oid_t)> f) : f_(std::move(f)) {}
  bool holds(oid_t oid) override { return f_(oid); }

 private:
  std::function<bool(oid_t)> f_;
};

// The ids the hash index of the field `fd` holds under `key`, in id order.
inline std::vector<oid_t> hashFind(dbDatabase& db, dbFieldDescriptor* fd, void const* key) {
  CollectingSink found;
  dbSearchContext sc;
  sc.db = dbInternals(&db);
  sc.field = fd->keyField();
  sc.lowKey = key;
  sc.cursor = &found;
  dbHashIndex::find(dbInternals(&db), fd->hashTable, sc);
  std::sort(found.ids.begin(), found.ids.end());
  return found.ids;
}

// The ids the T-tree of the field `fd` holds, in key order.
inline std::vector<oid_t> treeOrder(dbDatabase& db, dbFieldDescriptor* fd) {
  CollectingSink found;
  dbTTreeIndex::traverseForward(dbInternals(&db), fd->tTree, &found);
  return found.ids;
}

// Offset of a key of type T in a test record: right after the 12-byte
// record header, aligned for T.
template <typename T>
constexpr int keyOffsetFor() {
  return int((sizeof(dbRecord) + alignof(T) - 1) / alignof(T) * alignof(T));
}

// The stored type code of a C++ key type.
template <typename T>
constexpr int typeCodeOf() {
  if constexpr (std::is_same_v<T, int32_t>) return tpInt4;
  if constexpr (std::is_same_v<T, int64_t>) return tpInt8;
  if constexpr (std::is_same_v<T, double>) return tpReal8;
  if constexpr (std::is_same_v<T, float>) return tpReal4;
  return tpUnknown;
}

// The field descriptor of a test record whose key has type T.
template <typename T>
dbKeyField keyFieldOf() {
  dbKeyField field;
  field.type = typeCodeOf<T>();
  field.size = sizeof(T);
  field.offset = keyOffsetFor<T>();
  return field;
}

// The field descriptor of a test record with a string key.
inline dbKeyField stringKeyField() {
  dbKeyField field;
  field.type = tpString;
  field.size = sizeof(dbVarying);
  field.offset = int(sizeof(dbRecord));
  return field;
}

// A fresh database file of its own, opened and inside an exclusive
// transaction for the whole test.
class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(makeTestFolder("index", dir_));
    name_ = uniqueDatabaseName("idx");
    path_ = dir_ + "/" + name_ + ".fdb";
    openDatabase();
  }

  void TearDown() override {
    if (db != nullptr && db->isOpen()) {
      db->rollback();
      db->close();
      db.reset();
      // What the test committed must be a sound data file.
      expectSoundDataFile(path_);
    }
    std::filesystem::remove_all(dir_);
  }

  void openDatabase() {
    db = std::make_unique<dbDatabase>();
    ASSERT_TRUE(db->open(name_.c_str(), path_.c_str()));
    ASSERT_TRUE(db->lock());
  }

  // Commits and begins the next exclusive transaction.
  void commit() {
    db->commit();
    ASSERT_TRUE(db->lock());
  }

  // Discards the transaction and begins the next one.
  void rollback() {
    db->rollback();
    ASSERT_TRUE(db->lock());
  }

  // Commits, closes, and opens the same file again.
  void reopen() {
    db->commit();
    db->close();
    db.reset();
    openDatabase();
  }

  // A new record of `size` bytes (zeroed, header set); returns its id.
  oid_t newRecord(size_t size) {
    oid_t oid = dbInternals(db.get())->allocateRowId();
    offs_t pos = dbInternals(db.get())->allocate(size);
    dbInternals(db.get())->setPos(oid, pos);  // kind 0: a record
    byte* p = dbInternals(db.get())->baseAddress() + pos;
    memset(p, 0, size);
    reinterpret_cast<dbRecord*>(p)->size = int32_t(size);
    return oid;
  }

  // A record holding `key` at keyOffsetFor<T>().
  template <typename T>
  oid_t addRecord(T key) {
    constexpr int offset = keyOffsetFor<T>();
    oid_t oid = newRecord(offset + sizeof(T));
    memcpy(reinterpret_cast<byte*>(dbInternals(db.get())->getRow(oid)) + offset, &key, sizeof key);
    return oid;
  }

  // Changes the key of a record made by addRecord (copy-on-write).
  template <typename T>
  void setKey(oid_t oid, T key) {
    memcpy(reinterpret_cast<byte*>(dbInternals(db.get())->putRow(oid)) + keyOffsetFor<T>(), &key, sizeof key);
  }

  template <typename T>
  T keyOf(oid_t oid) {
    T key;
    memcpy(&key, reinterpret_cast<byte*>(dbInternals(db.get())->getRow(oid)) + keyOffsetFor<T>(), sizeof key);
    return key;
  }

  // A record with a string key: the descriptor at offset 12, the
  // characters with their NUL right after the fixed part.
  oid_t addStringRecord(std::string const& key) {
    size_t fixedSize = sizeof(dbRecord) + sizeof(dbVarying);
    oid_t oid = newRecord(fixedSize + key.size() + 1);
    byte* p = reinterpret_cast<byte*>(dbInternals(db.get())->getRow(oid));
    dbVarying v{int32_t(key.size() + 1), offs_t(fixedSize)};
    memcpy(p + sizeof(dbRecord), &v, sizeof v);
    memcpy(p + fixedSize, key.c_str(), key.size() + 1);
    return oid;
  }

  // Quanta marked used in the bitmap, not counting the bitmap pages
  // themselves (so that growth of the file leaves the figure unchanged).
  // Taken right after a commit, it is the space the committed state holds.
  size_t usedQuantaOutsideBitmap() {
    size_t used = 0;
    for (oid_t page = dbBitmapId; page < dbFirstUserId; page++) {
      if (dbIsFreeEntry(dbInternals(db.get())->getPos(page))) continue;
      byte const* bits = dbInternals(db.get())->get(page);
      for (size_t i = 0; i < dbPageSize; i++) used += std::popcount(unsigned(bits[i]));
      used -= dbPageSize / dbAllocationQuantum;
    }
    return used;
  }

  bool isFreeId(oid_t oid) { return dbIsFreeEntry(dbInternals(db.get())->getPos(oid)); }

  // Runs `f`, expecting the internal check's exception (dbInternalError, no message,
  // argument 0).
  template <typename F>
  void expectInternalError(F&& f) {
    try {
      f();
      ADD_FAILURE() << "the internal check did not fail";
    } catch (dbException const& e) {
      EXPECT_EQ(e.getErrCode(), dbInternalError);
      EXPECT_EQ(e.getMsg(), nullptr);
      EXPECT_EQ(e.getArg(), 0);
    }
  }

  std::unique_ptr<dbDatabase> db;

 private:
  std::string dir_;
  std::string name_;
  std::string path_;
};

}  // namespace halvenor_test
