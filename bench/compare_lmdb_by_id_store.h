// LMDB as a store of the engine comparison (compare_store.h), in its own
// layout for rows with an integer key: one database "patients", the packed
// row (compare_lmdb_common.h) stored under the patient id, so that key
// order is id order and a lookup or an id range reads the rows themselves,
// with no index beside them. The key is the id as a native unsigned int
// under MDB_INTEGERKEY (the ids are positive and fit), which LMDB compares
// as a number; big-endian keys under LMDB's default byte comparison give
// the same order but measured about 15% slower on lookups and no faster
// elsewhere. The LIKE queries and ORDER BY name walk the rows in code.
#pragma once

#include <lmdb.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/compare_lmdb_common.h"
#include "bench/compare_store.h"

namespace compare {

class LmdbByIdStore {
 public:
  static constexpr char const* kName = "LMDB";
  static constexpr char const* kFileSuffix = ".mdb";

  explicit LmdbByIdStore(std::string const& path) : env(kName, path, 1) {
    MDB_txn* txn = env.beginWrite();
    patients = env.openDatabase(txn, "patients", MDB_INTEGERKEY);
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
    MDB_val idKey{sizeof key, &key}, value;
    int rc = mdb_get(read.txn, patients, &idKey, &value);
    if (rc == MDB_NOTFOUND) return 0;
    env.check(rc, "get");
    return LmdbRow::unpack(value).name.size();
  }

  size_t readIdRange(int32_t first, int32_t last) {
    LmdbEnvironment::ReadTransaction read(env);
    size_t n = 0;
    forEachId(read.txn, first, last, [&](MDB_val, MDB_val value) {
      touched += LmdbRow::unpack(value).name.size();
      n++;
    });
    return n;
  }

  size_t readNamePrefix(char const* prefix) {
    LmdbEnvironment::ReadTransaction read(env);
    return lmdbReadNamePrefix(lmdbRowWalk(env, read.txn, patients), prefix, touched);
  }

  size_t readRemarkContaining(char const* text) {
    LmdbEnvironment::ReadTransaction read(env);
    return lmdbReadRemarkContaining(lmdbRowWalk(env, read.txn, patients), text, touched);
  }

  size_t readPageByName(size_t offset, size_t count) {
    LmdbEnvironment::ReadTransaction read(env);
    return lmdbPageByName(lmdbRowWalk(env, read.txn, patients), offset, count, touched);
  }

  // Each row is replaced where the cursor stands (MDB_CURRENT; LMDB deletes
  // and inserts it again when it grows).
  size_t growRemarks(int32_t first, int32_t last, char const* text) {
    MDB_txn* txn = env.beginWrite();
    MDB_cursor* c;
    env.check(mdb_cursor_open(txn, patients, &c), "cursor_open");
    std::string grown;
    size_t n = 0;
    uint32_t from = uint32_t(first);
    MDB_val key{sizeof from, &from}, old;
    for (int rc = mdb_cursor_get(c, &key, &old, MDB_SET_RANGE); rc == 0 && asId(key) <= uint32_t(last);
         rc = mdb_cursor_get(c, &key, &old, MDB_NEXT)) {
      // The key and the old value point into the page the put rewrites.
      uint32_t id = asId(key);
      MDB_val idKey{sizeof id, &id};
      grown.assign(static_cast<char const*>(old.mv_data), old.mv_size).append(text);
      MDB_val value{grown.size(), grown.data()};
      env.check(mdb_cursor_put(c, &idKey, &value, MDB_CURRENT), "put");
      n++;
    }
    mdb_cursor_close(c);
    env.commit(txn);
    return n;
  }

  // Deletes under the cursor: after a delete it stands on the next item,
  // which MDB_GET_CURRENT returns.
  size_t removeIdRange(int32_t first, int32_t last) {
    MDB_txn* txn = env.beginWrite();
    MDB_cursor* c;
    env.check(mdb_cursor_open(txn, patients, &c), "cursor_open");
    size_t n = 0;
    uint32_t from = uint32_t(first);
    MDB_val key{sizeof from, &from}, value;
    for (int rc = mdb_cursor_get(c, &key, &value, MDB_SET_RANGE); rc == 0 && asId(key) <= uint32_t(last);
         rc = mdb_cursor_get(c, &key, &value, MDB_GET_CURRENT)) {
      env.check(mdb_cursor_del(c, 0), "del");
      n++;
    }
    mdb_cursor_close(c);
    env.commit(txn);
    return n;
  }

 private:
  static uint32_t asId(MDB_val v) {
    uint32_t id;
    std::memcpy(&id, v.mv_data, sizeof id);
    return id;
  }

  void insertRow(MDB_txn* txn, PatientRow const& row, std::string& packed) {
    LmdbRow::pack(row, packed);
    uint32_t id = uint32_t(row.id);
    MDB_val key{sizeof id, &id};
    MDB_val value{packed.size(), packed.data()};
    env.check(mdb_put(txn, patients, &key, &value, 0), "put");
  }

  // Calls visit(id key, packed row) for each id in [first, last], in id order.
  template <class Visit>
  void forEachId(MDB_txn* txn, int32_t first, int32_t last, Visit visit) {
    uint32_t from = uint32_t(first);
    MDB_val fromKey{sizeof from, &from};
    env.walk(txn, patients, &fromKey, [last](MDB_val id) { return asId(id) <= uint32_t(last); }, visit);
  }

  LmdbEnvironment env;
  MDB_dbi patients = 0;
  size_t touched = 0;  // keeps the reads from being optimised away
};

}  // namespace compare
