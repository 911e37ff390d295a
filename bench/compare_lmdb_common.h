// What the engine comparison's two LMDB stores (compare_lmdb_by_id_store.h,
// compare_lmdb_row_number_store.h) share: the environment on one data file
// with its transactions and failure handling, the packed row, and the scans
// that LMDB leaves to the application (LIKE on a field, ORDER BY an
// unindexed field). Single-threaded, like the stores.
//
// The environment keeps LMDB's default durability: a commit writes its
// pages, syncs the data file and then writes the meta page synchronously,
// so it is durable when it returns, as this engine's commit is. Pages are
// written with pwrite, not through a writable map: MDB_WRITEMAP took about
// 15% less CPU time for the bulk insert but made the single-row commits
// slower, since its commit syncs the whole map.
#pragma once

#include <lmdb.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench/compare_rows.h"
#include "bench/compare_store.h"

namespace compare {

class LmdbEnvironment {
 public:
  // Opens the data file `path` itself (MDB_NOSUBDIR), with "<path>-lock"
  // beside it, for up to `databases` named databases; `store` names the
  // store in failure messages.
  LmdbEnvironment(char const* store, std::string const& path, unsigned databases) : store(store) {
    check(mdb_env_create(&env), "env_create");
    check(mdb_env_set_maxdbs(env, databases), "set_maxdbs");
    check(mdb_env_set_mapsize(env, size_t(1) << 30), "set_mapsize");
    check(mdb_env_open(env, path.c_str(), MDB_NOSUBDIR, 0644), "env_open");
  }
  ~LmdbEnvironment() {
    if (reader != nullptr) mdb_txn_abort(reader);
    mdb_env_close(env);
  }
  LmdbEnvironment(LmdbEnvironment const&) = delete;
  LmdbEnvironment& operator=(LmdbEnvironment const&) = delete;

  // Ends the program when `rc` is an error.
  void check(int rc, char const* what) {
    if (rc != 0) storeFailure(store, what, mdb_strerror(rc));
  }

  MDB_txn* beginWrite() {
    MDB_txn* txn;
    check(mdb_txn_begin(env, nullptr, 0, &txn), "begin write");
    return txn;
  }

  void commit(MDB_txn* txn) { check(mdb_txn_commit(txn), "commit"); }

  // Opens the named database `name` inside `txn`, creating it if need be.
  MDB_dbi openDatabase(MDB_txn* txn, char const* name, unsigned flags) {
    MDB_dbi dbi;
    check(mdb_dbi_open(txn, name, MDB_CREATE | flags, &dbi), name);
    return dbi;
  }

  // A read-only transaction for one read: the environment keeps one handle
  // and renews it.
  class ReadTransaction {
   public:
    explicit ReadTransaction(LmdbEnvironment& e) {
      if (e.reader == nullptr)
        e.check(mdb_txn_begin(e.env, nullptr, MDB_RDONLY, &e.reader), "begin read");
      else
        e.check(mdb_txn_renew(e.reader), "renew read");
      txn = e.reader;
    }
    ~ReadTransaction() { mdb_txn_reset(txn); }
    ReadTransaction(ReadTransaction const&) = delete;
    ReadTransaction& operator=(ReadTransaction const&) = delete;

    MDB_txn* txn;
  };

  // Calls visit(key, value) for the items of `dbi` in key order, from the
  // first key not below `*from` (from the first item when `from` is null),
  // while keep(key) holds.
  template <class Keep, class Visit>
  void walk(MDB_txn* txn, MDB_dbi dbi, MDB_val const* from, Keep keep, Visit visit) {
    MDB_cursor* c;
    check(mdb_cursor_open(txn, dbi, &c), "cursor_open");
    MDB_val key = from != nullptr ? *from : MDB_val{0, nullptr}, value;
    for (int rc = mdb_cursor_get(c, &key, &value, from != nullptr ? MDB_SET_RANGE : MDB_FIRST);
         rc == 0 && keep(key); rc = mdb_cursor_get(c, &key, &value, MDB_NEXT))
      visit(key, value);
    mdb_cursor_close(c);
  }

 private:
  char const* store;
  MDB_env* env = nullptr;
  MDB_txn* reader = nullptr;  // the read transaction handle, reset between reads
};

// A row as the LMDB stores keep it: {int32 id, uint32 name length, name
// bytes, remark bytes}. Unpacked in place: the views point into the map and
// are valid until the transaction ends.
struct LmdbRow {
  int32_t id;
  std::string_view name;
  std::string_view remark;

  static void pack(PatientRow const& row, std::string& packed) {
    uint32_t nameLength = uint32_t(row.name.size());
    packed.assign(reinterpret_cast<char const*>(&row.id), 4)
        .append(reinterpret_cast<char const*>(&nameLength), 4)
        .append(row.name)
        .append(row.remark);
  }

  static LmdbRow unpack(MDB_val v) {
    char const* p = static_cast<char const*>(v.mv_data);
    int32_t id;
    uint32_t nameLength;
    std::memcpy(&id, p, 4);
    std::memcpy(&nameLength, p + 4, 4);
    return LmdbRow{id, std::string_view(p + 8, nameLength),
                   std::string_view(p + 8 + nameLength, v.mv_size - 8 - nameLength)};
  }
};

// A walk over every row of `dbi` in key order, as the scans below take
// it: walk(visit(LmdbRow)).
inline auto lmdbRowWalk(LmdbEnvironment& env, MDB_txn* txn, MDB_dbi dbi) {
  return [&env, txn, dbi](auto visit) {
    env.walk(txn, dbi, nullptr, [](MDB_val) { return true; },
             [&](MDB_val, MDB_val value) { visit(LmdbRow::unpack(value)); });
  };
}

// The reads that walk every row in code, over a store's
// forEachRow(visit(LmdbRow)): the rows that match(row). `touched` keeps
// them from being optimised away.
template <class ForEachRow, class Match>
size_t lmdbCountRows(ForEachRow forEachRow, Match match, size_t& touched) {
  size_t n = 0;
  forEachRow([&](LmdbRow const& row) {
    if (match(row)) {
      touched += row.name.size();
      n++;
    }
  });
  return n;
}

template <class ForEachRow>
size_t lmdbReadNamePrefix(ForEachRow forEachRow, char const* prefix, size_t& touched) {
  return lmdbCountRows(
      forEachRow, [prefix](LmdbRow const& row) { return row.name.starts_with(prefix); }, touched);
}

template <class ForEachRow>
size_t lmdbReadRemarkContaining(ForEachRow forEachRow, char const* text, size_t& touched) {
  return lmdbCountRows(
      forEachRow, [text](LmdbRow const& row) { return row.remark.find(text) != std::string_view::npos; },
      touched);
}

// Rows offset .. offset + count - 1 in name order: every row is listed,
// the page is chosen with nth_element and sorted.
template <class ForEachRow>
size_t lmdbPageByName(ForEachRow forEachRow, size_t offset, size_t count, size_t& touched) {
  std::vector<LmdbRow> all;
  forEachRow([&](LmdbRow const& row) { all.push_back(row); });
  if (offset >= all.size()) return 0;
  size_t end = std::min(all.size(), offset + count);
  auto byName = [](LmdbRow const& a, LmdbRow const& b) { return a.name < b.name; };
  std::nth_element(all.begin(), all.begin() + long(offset), all.end(), byName);
  std::partial_sort(all.begin() + long(offset), all.begin() + long(end), all.end(), byName);
  for (size_t i = offset; i < end; i++) touched += all[i].name.size();
  return end - offset;
}

}  // namespace compare
