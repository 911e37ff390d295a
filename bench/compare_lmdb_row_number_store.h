// LMDB as a store of the engine comparison (compare_store.h), with the rows
// kept apart from their key, as a table whose key is not the row's place
// would be:
//   "rows"   row number (size_t, in insertion order) -> packed row
//   "by_id"  patient id (unsigned) -> row number: the index on id
// Both are MDB_INTEGERKEY. Lookups and id ranges go through "by_id", then
// "rows"; the LIKE queries and ORDER BY name (nothing indexes the name)
// walk "rows" in code (compare_lmdb_common.h). LMDB's own layout for these
// rows, keyed by the id, is LmdbByIdStore (compare_lmdb_by_id_store.h).
#pragma once

#include <lmdb.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench/compare_lmdb_common.h"
#include "bench/compare_store.h"

namespace compare {

class LmdbRowNumberStore {
 public:
  static constexpr char const* kName = "LMDB_row_number";
  static constexpr char const* kFileSuffix = ".mdb";

  explicit LmdbRowNumberStore(std::string const& path) : env(kName, path, 2) {
    MDB_txn* txn = env.beginWrite();
    rows = env.openDatabase(txn, "rows", MDB_INTEGERKEY);
    byId = env.openDatabase(txn, "by_id", MDB_INTEGERKEY);
    // Row numbers continue after the last one stored.
    MDB_cursor* c;
    env.check(mdb_cursor_open(txn, rows, &c), "cursor_open");
    MDB_val key, value;
    if (mdb_cursor_get(c, &key, &value, MDB_LAST) == 0) nextRowNumber = asRowNumber(key) + 1;
    mdb_cursor_close(c);
    env.commit(txn);
  }

  void insertAll(std::vector<PatientRow> const& all) {
    MDB_txn* txn = env.beginWrite();
    std::string packed;
    for (PatientRow const& row : all) insertRow(txn, row, packed);
    env.commit(txn);
  }

  void insertCommitted(PatientRow const& row) {
    MDB_txn* txn = env.beginWrite();
    std::string packed;
    insertRow(txn, row, packed);
    env.commit(txn);
  }

  size_t lookup(int32_t id) {
    LmdbEnvironment::ReadTransaction read(env);
    uint32_t key = uint32_t(id);
    MDB_val idKey{sizeof key, &key}, rowNumber;
    int rc = mdb_get(read.txn, byId, &idKey, &rowNumber);
    if (rc == MDB_NOTFOUND) return 0;
    env.check(rc, "get by_id");
    return rowAt(read.txn, rowNumber).name.size();
  }

  size_t readIdRange(int32_t first, int32_t last) {
    LmdbEnvironment::ReadTransaction read(env);
    size_t n = 0;
    forEachId(read.txn, first, last, [&](MDB_val, MDB_val rowNumber) {
      touched += rowAt(read.txn, rowNumber).name.size();
      n++;
    });
    return n;
  }

  size_t readNamePrefix(char const* prefix) {
    LmdbEnvironment::ReadTransaction read(env);
    return lmdbReadNamePrefix(lmdbRowWalk(env, read.txn, rows), prefix, touched);
  }

  size_t readRemarkContaining(char const* text) {
    LmdbEnvironment::ReadTransaction read(env);
    return lmdbReadRemarkContaining(lmdbRowWalk(env, read.txn, rows), text, touched);
  }

  size_t readPageByName(size_t offset, size_t count) {
    LmdbEnvironment::ReadTransaction read(env);
    return lmdbPageByName(lmdbRowWalk(env, read.txn, rows), offset, count, touched);
  }

  size_t growRemarks(int32_t first, int32_t last, char const* text) {
    MDB_txn* txn = env.beginWrite();
    std::string grown;
    size_t n = 0;
    forEachId(txn, first, last, [&](MDB_val, MDB_val rowNumber) {
      MDB_val old;
      env.check(mdb_get(txn, rows, &rowNumber, &old), "get row");
      grown.assign(static_cast<char const*>(old.mv_data), old.mv_size).append(text);
      MDB_val value{grown.size(), grown.data()};
      env.check(mdb_put(txn, rows, &rowNumber, &value, 0), "put row");
      n++;
    });
    env.commit(txn);
    return n;
  }

  size_t removeIdRange(int32_t first, int32_t last) {
    MDB_txn* txn = env.beginWrite();
    // Collected first: deleting under a walking cursor would move it.
    std::vector<std::pair<uint32_t, size_t>> found;
    forEachId(txn, first, last, [&](MDB_val id, MDB_val rowNumber) {
      found.emplace_back(asId(id), asRowNumber(rowNumber));
    });
    for (auto& [id, rowNumber] : found) {
      MDB_val idKey{sizeof id, &id};
      MDB_val rowKey{sizeof rowNumber, &rowNumber};
      env.check(mdb_del(txn, byId, &idKey, nullptr), "del by_id");
      env.check(mdb_del(txn, rows, &rowKey, nullptr), "del row");
    }
    env.commit(txn);
    return found.size();
  }

 private:
  static size_t asRowNumber(MDB_val v) {
    size_t n;
    std::memcpy(&n, v.mv_data, sizeof n);
    return n;
  }
  static uint32_t asId(MDB_val v) {
    uint32_t id;
    std::memcpy(&id, v.mv_data, sizeof id);
    return id;
  }

  void insertRow(MDB_txn* txn, PatientRow const& row, std::string& packed) {
    LmdbRow::pack(row, packed);
    size_t rowNumber = nextRowNumber++;
    uint32_t id = uint32_t(row.id);
    MDB_val rowKey{sizeof rowNumber, &rowNumber};
    MDB_val value{packed.size(), packed.data()};
    MDB_val idKey{sizeof id, &id};
    env.check(mdb_put(txn, rows, &rowKey, &value, 0), "put row");
    env.check(mdb_put(txn, byId, &idKey, &rowKey, 0), "put by_id");
  }

  LmdbRow rowAt(MDB_txn* txn, MDB_val rowNumber) {
    MDB_val value;
    env.check(mdb_get(txn, rows, &rowNumber, &value), "get row");
    return LmdbRow::unpack(value);
  }

  // Calls visit(id key, row number) for each id in [first, last], in id order.
  template <class Visit>
  void forEachId(MDB_txn* txn, int32_t first, int32_t last, Visit visit) {
    uint32_t from = uint32_t(first);
    MDB_val fromKey{sizeof from, &from};
    env.walk(txn, byId, &fromKey, [last](MDB_val id) { return asId(id) <= uint32_t(last); }, visit);
  }

  LmdbEnvironment env;
  MDB_dbi rows = 0;
  MDB_dbi byId = 0;
  size_t nextRowNumber = 1;
  size_t touched = 0;  // keeps the reads from being optimised away
};

}  // namespace compare
