// LMDB as a store of the engine comparison (compare_store.h).
//
// LMDB is a key-value store, so the table and its index are emulated the
// way an application on it would do it:
//   "rows"   row number (size_t, in insertion order) -> packed row
//   "by_id"  patient id (unsigned) -> row number: the index on id
// A packed row is {int32 id, uint32 name length, name bytes, remark bytes}.
// Lookups and id ranges go through "by_id"; the LIKE queries and ORDER BY
// name (nothing indexes the name) walk "rows" in code, and the page by
// name is chosen with nth_element and a sort of the page's rows.
// The environment is opened with LMDB's default durability (a commit syncs
// the data and then the meta page).
#pragma once

#include <lmdb.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench/compare_store.h"

namespace compare {

class LmdbStore {
 public:
  static constexpr char const* kName = "LMDB";
  static constexpr char const* kFileSuffix = ".mdb";

  // The data file is `path` itself (MDB_NOSUBDIR) with "<path>-lock" beside it.
  explicit LmdbStore(std::string const& path) {
    check(mdb_env_create(&env), "env_create");
    check(mdb_env_set_maxdbs(env, 2), "set_maxdbs");
    check(mdb_env_set_mapsize(env, size_t(1) << 30), "set_mapsize");
    check(mdb_env_open(env, path.c_str(), MDB_NOSUBDIR, 0644), "env_open");
    MDB_txn* txn = beginWrite();
    check(mdb_dbi_open(txn, "rows", MDB_CREATE | MDB_INTEGERKEY, &rows), "open rows");
    check(mdb_dbi_open(txn, "by_id", MDB_CREATE | MDB_INTEGERKEY, &byId), "open by_id");
    // Row numbers continue after the last one stored.
    MDB_cursor* c;
    check(mdb_cursor_open(txn, rows, &c), "cursor_open");
    MDB_val key, value;
    if (mdb_cursor_get(c, &key, &value, MDB_LAST) == 0) nextRowNumber = asRowNumber(key) + 1;
    mdb_cursor_close(c);
    check(mdb_txn_commit(txn), "commit");
  }
  ~LmdbStore() {
    if (reader != nullptr) mdb_txn_abort(reader);
    mdb_env_close(env);
  }
  LmdbStore(LmdbStore const&) = delete;
  LmdbStore& operator=(LmdbStore const&) = delete;

  void insertAll(std::vector<PatientRow> const& all) {
    MDB_txn* txn = beginWrite();
    std::string packed;
    for (PatientRow const& row : all) insertRow(txn, row, packed);
    check(mdb_txn_commit(txn), "commit");
  }

  void insertCommitted(PatientRow const& row) {
    MDB_txn* txn = beginWrite();
    std::string packed;
    insertRow(txn, row, packed);
    check(mdb_txn_commit(txn), "commit");
  }

  size_t lookup(int32_t id) {
    ReadTransaction read(*this);
    MDB_val rowNumber;
    if (!findId(read.txn, id, &rowNumber)) return 0;
    return rowAt(read.txn, rowNumber).name.size();
  }

  size_t readIdRange(int32_t first, int32_t last) {
    ReadTransaction read(*this);
    size_t n = 0;
    forEachId(read.txn, first, last, [&](MDB_val rowNumber, MDB_val) {
      touched += rowAt(read.txn, rowNumber).name.size();
      n++;
    });
    return n;
  }

  size_t readNamePrefix(char const* prefix) {
    return countRows([prefix](Row const& row) { return row.name.starts_with(prefix); });
  }

  size_t readRemarkContaining(char const* text) {
    return countRows([text](Row const& row) { return row.remark.find(text) != std::string_view::npos; });
  }

  size_t readPageByName(size_t offset, size_t count) {
    ReadTransaction read(*this);
    std::vector<Row> all;
    forEachRow(read.txn, [&](Row const& row) { all.push_back(row); });
    if (offset >= all.size()) return 0;
    size_t end = std::min(all.size(), offset + count);
    auto byName = [](Row const& a, Row const& b) { return a.name < b.name; };
    std::nth_element(all.begin(), all.begin() + long(offset), all.end(), byName);
    std::partial_sort(all.begin() + long(offset), all.begin() + long(end), all.end(), byName);
    for (size_t i = offset; i < end; i++) touched += all[i].name.size();
    return end - offset;
  }

  size_t growRemarks(int32_t first, int32_t last, char const* text) {
    MDB_txn* txn = beginWrite();
    std::string grown;
    size_t n = 0;
    forEachId(txn, first, last, [&](MDB_val rowNumber, MDB_val) {
      MDB_val old;
      check(mdb_get(txn, rows, &rowNumber, &old), "get row");
      grown.assign(static_cast<char const*>(old.mv_data), old.mv_size).append(text);
      MDB_val value{grown.size(), grown.data()};
      check(mdb_put(txn, rows, &rowNumber, &value, 0), "put row");
      n++;
    });
    check(mdb_txn_commit(txn), "commit");
    return n;
  }

  size_t removeIdRange(int32_t first, int32_t last) {
    MDB_txn* txn = beginWrite();
    // Collected first: deleting under a walking cursor would move it.
    std::vector<std::pair<uint32_t, size_t>> found;
    forEachId(txn, first, last, [&](MDB_val rowNumber, MDB_val id) {
      found.emplace_back(asId(id), asRowNumber(rowNumber));
    });
    for (auto& [id, rowNumber] : found) {
      MDB_val idKey{sizeof id, &id};
      MDB_val rowKey{sizeof rowNumber, &rowNumber};
      check(mdb_del(txn, byId, &idKey, nullptr), "del by_id");
      check(mdb_del(txn, rows, &rowKey, nullptr), "del row");
    }
    check(mdb_txn_commit(txn), "commit");
    return found.size();
  }

 private:
  // A packed row read in place: the views point into the map and are valid
  // until the transaction ends.
  struct Row {
    int32_t id;
    std::string_view name;
    std::string_view remark;
  };

  // A read-only transaction; the store keeps one handle and renews it.
  struct ReadTransaction {
    explicit ReadTransaction(LmdbStore& store) : store(store) {
      if (store.reader == nullptr)
        store.check(mdb_txn_begin(store.env, nullptr, MDB_RDONLY, &store.reader), "begin read");
      else
        store.check(mdb_txn_renew(store.reader), "renew read");
      txn = store.reader;
    }
    ~ReadTransaction() { mdb_txn_reset(txn); }
    LmdbStore& store;
    MDB_txn* txn;
  };

  void check(int rc, char const* what) {
    if (rc != 0) storeFailure(kName, what, mdb_strerror(rc));
  }

  MDB_txn* beginWrite() {
    MDB_txn* txn;
    check(mdb_txn_begin(env, nullptr, 0, &txn), "begin write");
    return txn;
  }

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

  static Row unpack(MDB_val v) {
    char const* p = static_cast<char const*>(v.mv_data);
    int32_t id;
    uint32_t nameLength;
    std::memcpy(&id, p, 4);
    std::memcpy(&nameLength, p + 4, 4);
    return Row{id, std::string_view(p + 8, nameLength),
               std::string_view(p + 8 + nameLength, v.mv_size - 8 - nameLength)};
  }

  void insertRow(MDB_txn* txn, PatientRow const& row, std::string& packed) {
    uint32_t nameLength = uint32_t(row.name.size());
    packed.assign(reinterpret_cast<char const*>(&row.id), 4)
        .append(reinterpret_cast<char const*>(&nameLength), 4)
        .append(row.name)
        .append(row.remark);
    size_t rowNumber = nextRowNumber++;
    uint32_t id = uint32_t(row.id);
    MDB_val rowKey{sizeof rowNumber, &rowNumber};
    MDB_val value{packed.size(), packed.data()};
    MDB_val idKey{sizeof id, &id};
    check(mdb_put(txn, rows, &rowKey, &value, 0), "put row");
    check(mdb_put(txn, byId, &idKey, &rowKey, 0), "put by_id");
  }

  // The row number of patient `id`, if there is one.
  bool findId(MDB_txn* txn, int32_t id, MDB_val* rowNumber) {
    uint32_t key = uint32_t(id);
    MDB_val idKey{sizeof key, &key};
    int rc = mdb_get(txn, byId, &idKey, rowNumber);
    if (rc == MDB_NOTFOUND) return false;
    check(rc, "get by_id");
    return true;
  }

  Row rowAt(MDB_txn* txn, MDB_val rowNumber) {
    MDB_val value;
    check(mdb_get(txn, rows, &rowNumber, &value), "get row");
    return unpack(value);
  }

  // Calls visit(row number, id key) for each id in [first, last], in id order.
  template <class Visit>
  void forEachId(MDB_txn* txn, int32_t first, int32_t last, Visit visit) {
    MDB_cursor* c;
    check(mdb_cursor_open(txn, byId, &c), "cursor_open");
    uint32_t from = uint32_t(first);
    MDB_val key{sizeof from, &from}, value;
    for (int rc = mdb_cursor_get(c, &key, &value, MDB_SET_RANGE);
         rc == 0 && asId(key) <= uint32_t(last); rc = mdb_cursor_get(c, &key, &value, MDB_NEXT))
      visit(value, key);
    mdb_cursor_close(c);
  }

  // Calls visit(row) for every row, in row-number order.
  template <class Visit>
  void forEachRow(MDB_txn* txn, Visit visit) {
    MDB_cursor* c;
    check(mdb_cursor_open(txn, rows, &c), "cursor_open");
    MDB_val key, value;
    for (int rc = mdb_cursor_get(c, &key, &value, MDB_FIRST); rc == 0;
         rc = mdb_cursor_get(c, &key, &value, MDB_NEXT))
      visit(unpack(value));
    mdb_cursor_close(c);
  }

  // Scans every row and reads those that `match`.
  template <class Match>
  size_t countRows(Match match) {
    ReadTransaction read(*this);
    size_t n = 0;
    forEachRow(read.txn, [&](Row const& row) {
      if (match(row)) {
        touched += row.name.size();
        n++;
      }
    });
    return n;
  }

  MDB_env* env = nullptr;
  MDB_dbi rows = 0;
  MDB_dbi byId = 0;
  MDB_txn* reader = nullptr;  // the read transaction handle, reset between reads
  size_t nextRowNumber = 1;
  size_t touched = 0;  // keeps the reads from being optimised away
};

}  // namespace compare
