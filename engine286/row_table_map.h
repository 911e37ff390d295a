// dbRowTableMap: which table each row of the working state belongs to, so
// that "is this id a live row of table T?" costs one array look-up instead
// of a walk along T's row chain.
//
// The data file does not say which table a record belongs to (a record's
// header holds only its size and its neighbours in the chain), so each
// process keeps this map in its own memory. It is kept right in three ways:
//   - this process's own changes update it as they happen (the record layer
//     reports every row it appends or unlinks);
//   - every process counts those changes in a generation counter kept in
//     the shared monitor block, so a process whose map was built at another
//     generation knows that someone else changed the rows (a commit, a
//     rollback, or changes another process left uncommitted) and builds
//     the map again from the row chains, lazily, at its next look-up;
//   - a rollback undoes this process's changes from a journal kept since
//     the last commit; when the journal cannot be trusted (another process
//     committed meanwhile, or the map was built while changes were pending)
//     the map is built again instead.
//
// Thread-safety: the writer's operations (rowAdded, rowRemoved, committed,
// rolledBack, discard) run only in the thread that holds the database's
// exclusive lock. Look-ups run in any thread inside a transaction; the
// rows cannot change while any thread of this process holds a lock, except
// through this process's own writer, which excludes the readers. A rebuild
// is serialised by a mutex and published by the stamp (release/acquire),
// so concurrent readers either see a current map or build it once between
// them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "engine286/file_format.h"

class dbRowTableMap {
 public:
  // What a rebuild must tell besides the tables of the rows: whether the
  // working state it read is exactly the committed state, and the commit
  // number of that committed state.
  struct dbBuildResult {
    bool workingIsCommitted;
    int32_t commitNumber;
  };
  // Fills `tables` (index = record id, value = id of its table's metatable
  // row, 0 = not a row) from the working state.
  typedef std::function<dbBuildResult(std::vector<oid_t>& tables)> dbBuilder;

  dbRowTableMap() = default;
  dbRowTableMap(const dbRowTableMap&) = delete;
  dbRowTableMap& operator=(const dbRowTableMap&) = delete;

  // Binds the map to the shared generation counter (8-byte aligned, in the
  // shared monitor block); the map is out of date until the first look-up
  // builds it.
  void attach(uint64_t* sharedGeneration);
  // Forgets everything (the database closes).
  void detach();

  // The table of row `oid` (the id of its metatable row), 0 when `oid` is
  // no row of the working state. Builds the map first, with `build` (a
  // callable convertible to dbBuilder), when it is out of date. Inside a
  // transaction only.
  template <class Build>
  oid_t tableOf(oid_t oid, Build&& build) {
    if (stamp.load(std::memory_order_acquire) != generation()) rebuild(build);
    return oid < tables.size() ? tables[oid] : 0;
  }

  // ---- The writer, under the exclusive lock ----

  // Row `oid` was appended to table `table`, or unlinked from its table.
  void rowAdded(oid_t oid, oid_t table) { changed(oid, table); }
  void rowRemoved(oid_t oid) { changed(oid, 0); }
  // This process committed: the working state is now the committed one,
  // under commit number `commitNumber`.
  void committed(int32_t commitNumber);
  // This process threw the working state away (rollback): it is the
  // committed state of `commitNumberBefore` again, and the commit number
  // has been raised.
  void rolledBack(int32_t commitNumberBefore);
  // The working state was replaced wholesale (recovery): build anew.
  void discard();

 private:
  static constexpr uint64_t outOfDate = ~uint64_t(0);

  struct dbChange {
    oid_t oid;
    oid_t previousTable;
  };

  uint64_t generation() const;
  void rebuild(dbBuilder const& build);
  // Raises the shared generation; returns the value before.
  uint64_t advance();
  void changed(oid_t oid, oid_t table);

  uint64_t* sharedGeneration = nullptr;
  // The generation the map describes; outOfDate when it must be built.
  std::atomic<uint64_t> stamp{outOfDate};
  std::vector<oid_t> tables;
  std::mutex buildMutex;

  // This process's changes since the committed state of commit number
  // `journalBase`; trusted only while `journalComplete`.
  std::vector<dbChange> journal;
  bool journalComplete = false;
  int32_t journalBase = 0;
};
