// What the storage tests share: a fixture that gives each test its own
// folder and unique database names and checks every data file left in the
// folder with the consistency checker when the test ends; tiny tables whose
// rows are linked as the record layer links them; and a window on the
// database's internals.
#pragma once

#include <dirent.h>
#include <sys/mman.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "engine286/database.h"
#include "engine286/test_data_folder.h"
#include "platform/env.h"

// Test access to dbDatabase's private state.
class dbDatabaseTestAccess {
 public:
  static dbHeader* header(dbDatabase& db) { return dbInternals(db).rootView.header; }
  static dbSharedMonitor* monitor(dbDatabase& db) { return dbInternals(db).rootView.monitor; }
  // Reads a monitor field as the engine does: inside the shared section
  // (others change it meanwhile).
  template <class F>
  static auto readMonitor(dbDatabase& db, F field) {
    dbInternals(db).locks.cs.enter();
    auto value = field(*dbInternals(db).rootView.monitor);
    dbInternals(db).locks.cs.leave();
    return value;
  }
  static int32_t hint(dbDatabase& db, oid_t page) { return dbInternals(db).space.pageHint(page); }
  static size_t currIndexSize(dbDatabase& db) { return dbInternals(db).rootView.currIndexSize; }
  static int mappedVersion(dbDatabase& db) { return dbInternals(db).mappedVersion; }
  static size_t mappedSize(dbDatabase& db) { return dbInternals(db).file.getSize(); }
  static int scanThreads(dbDatabase& db) { return dbInternals(db).queries.scanThreadCount(); }
  static void setScanThreads(dbDatabase& db, int n) { dbInternals(db).queries.setScanThreadCount(n); }
};

namespace storage_test {

using halvenor_test::joinLines;

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(halvenor_test::makeTestFolder("store", dir)); }

  void TearDown() override {
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    std::vector<std::string> files;
    while (dirent* entry = readdir(d)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") files.push_back(dir + "/" + name);
    }
    closedir(d);
    for (auto const& file : files) {
      if (file.size() > 4 && file.compare(file.size() - 4, 4, ".fdb") == 0 && !skipCheck(file)) {
        halvenor_test::expectSoundDataFile(file);
      }
    }
    std::filesystem::remove_all(dir);
  }

  // Files that are meant to be unsound (foreign, damaged) are not checked.
  virtual bool skipCheck(std::string const& file) {
    for (auto const& skipped : unchecked) {
      if (skipped == file) return true;
    }
    return false;
  }

  // A database name no other test (nor a parallel run) uses.
  std::string uniqueName(char const* tag) { return halvenor_test::uniqueDatabaseName("hs") + "_" + tag; }
  std::string pathOf(std::string const& name) const { return dir + "/" + name + ".fdb"; }

  std::string dir;
  std::vector<std::string> unchecked;
};

// An Env that notes the byte ranges the mapping at `base` is flushed over
// (each msync as [from, to) from `base`) and lets every call through.
class FlushRecordingEnv : public platform::EnvWrapper {
 public:
  explicit FlushRecordingEnv(byte const* base) : EnvWrapper(platform::posixEnv()), base(base) {}
  int msync(void* address, size_t length, int flags) override {
    size_t from = size_t(static_cast<byte const*>(address) - base);
    flushes.push_back({from, from + length});
    return EnvWrapper::msync(address, length, flags);
  }

  byte const* base;
  std::vector<std::pair<size_t, size_t>> flushes;
};

// An Env that notes every range of the mapping at `base` made writable
// ahead of use (madvise MADV_POPULATE_WRITE, as [from, to) from `base`)
// and fails those calls with `refusal` (an errno value; 0 lets them
// through). Every other call goes to the system.
class PrefaultRecordingEnv : public platform::EnvWrapper {
 public:
  explicit PrefaultRecordingEnv(byte const* base, int refusal = 0)
      : EnvWrapper(platform::posixEnv()), base(base), refusal(refusal) {}
  int madvise(void* address, size_t length, int advice) override {
    if (advice != MADV_POPULATE_WRITE) return EnvWrapper::madvise(address, length, advice);
    size_t from = size_t(static_cast<byte const*>(address) - base);
    prefaults.push_back({from, from + length});
    if (refusal == 0) return EnvWrapper::madvise(address, length, advice);
    errno = refusal;
    return -1;
  }

  byte const* base;
  int refusal;
  std::vector<std::pair<size_t, size_t>> prefaults;
};

// The whole of a file's bytes.
inline std::vector<byte> readFile(std::string const& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<byte> bytes(size_t(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  return bytes;
}

// ---- tiny tables: a metatable row without fields, rows holding a string ----

inline oid_t findTable(dbDatabase& db, char const* name) {
  dbTableRecord const* metatable = reinterpret_cast<dbTableRecord const*>(dbInternals(db).getRow(dbMetaTableId));
  oid_t id = metatable->firstRow;
  for (int32_t i = 0; i < metatable->nRows; i++) {
    dbTableRecord const* table = reinterpret_cast<dbTableRecord const*>(dbInternals(db).getRow(id));
    if (std::strcmp(reinterpret_cast<char const*>(table) + table->name.offs, name) == 0) return id;
    id = table->next;
  }
  return 0;
}

// Appends the new private record `row` to the chain of `table`, linking the
// old last row to it in place, as the record layer does.
inline void linkRow(dbDatabase& db, oid_t table, oid_t row) {
  dbTableRecord* t = reinterpret_cast<dbTableRecord*>(dbInternals(db).putRow(table));
  dbRecord* r = dbInternals(db).getRow(row);
  r->next = 0;
  r->prev = t->lastRow;
  if (t->lastRow != 0) {
    dbInternals(db).getRow(t->lastRow)->next = row;
  } else {
    t->firstRow = row;
  }
  t->lastRow = row;
  t->nRows += 1;
}

inline oid_t createTable(dbDatabase& db, char const* name) {
  size_t size = sizeof(dbTableRecord) + std::strlen(name) + 1;
  oid_t id = dbInternals(db).allocateRowId();
  offs_t pos = dbInternals(db).allocate(size);
  dbInternals(db).setPos(id, pos);
  dbTableRecord* table = reinterpret_cast<dbTableRecord*>(dbInternals(db).baseAddress() + pos);
  std::memset(table, 0, size);
  table->size = int32_t(size);
  table->name = dbVarying{int32_t(std::strlen(name) + 1), sizeof(dbTableRecord)};
  table->fields = dbVarying{0, sizeof(dbTableRecord)};
  table->fixedSize = sizeof(dbRecord);
  std::memcpy(reinterpret_cast<char*>(table) + sizeof(dbTableRecord), name, std::strlen(name) + 1);
  linkRow(db, dbMetaTableId, id);
  return id;
}

inline oid_t appendRow(dbDatabase& db, oid_t table, std::string const& text) {
  size_t size = sizeof(dbRecord) + text.size() + 1;
  oid_t id = dbInternals(db).allocateRowId();
  offs_t pos = dbInternals(db).allocate(size);
  dbInternals(db).setPos(id, pos);
  // Not getRow: the new space has no size word yet.
  dbRecord* row = reinterpret_cast<dbRecord*>(dbInternals(db).baseAddress() + pos);
  row->size = int32_t(size);
  std::memcpy(reinterpret_cast<char*>(row + 1), text.c_str(), text.size() + 1);
  linkRow(db, table, id);
  return id;
}

inline std::string rowText(dbDatabase& db, oid_t id) {
  return reinterpret_cast<char const*>(dbInternals(db).getRow(id) + 1);
}

// Overwrites a row's text with one of the same length (copy-on-write).
inline void rewriteRow(dbDatabase& db, oid_t id, std::string const& text) {
  dbRecord* row = dbInternals(db).putRow(id);
  ASSERT_EQ(size_t(row->size), sizeof(dbRecord) + text.size() + 1);
  std::memcpy(reinterpret_cast<char*>(row + 1), text.c_str(), text.size() + 1);
}

inline void removeRow(dbDatabase& db, oid_t table, oid_t id) {
  dbTableRecord* t = reinterpret_cast<dbTableRecord*>(dbInternals(db).putRow(table));
  dbRecord const* row = dbInternals(db).getRow(id);
  oid_t next = row->next, prev = row->prev;
  if (prev != 0) {
    dbInternals(db).putRow(prev)->next = next;
  } else {
    t->firstRow = next;
  }
  if (next != 0) {
    dbInternals(db).putRow(next)->prev = prev;
  } else {
    t->lastRow = prev;
  }
  t->nRows -= 1;
  dbInternals(db).freeObject(id);
}

inline std::vector<std::string> readRows(dbDatabase& db, oid_t table) {
  std::vector<std::string> rows;
  dbTableRecord const* t = reinterpret_cast<dbTableRecord const*>(dbInternals(db).getRow(table));
  oid_t id = t->firstRow;
  for (int32_t i = 0; i < t->nRows; i++) {
    rows.push_back(rowText(db, id));
    id = dbInternals(db).getRow(id)->next;
  }
  return rows;
}

// The rows of the table `name` as the committed state has them, read in a
// shared transaction; empty when there is no such table.
inline std::vector<std::string> committedRows(dbDatabase& db, char const* name) {
  db.beginTransaction(dbDatabase::dbSharedLock);
  oid_t table = findTable(db, name);
  std::vector<std::string> rows;
  if (table != 0) rows = readRows(db, table);
  db.commit();
  return rows;
}

}  // namespace storage_test
