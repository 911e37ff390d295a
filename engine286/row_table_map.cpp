// dbRowTableMap: the per-process table of each row (see row_table_map.h).
#include "engine286/row_table_map.h"

void dbRowTableMap::attach(uint64_t* generation) {
  std::lock_guard<std::mutex> guard(buildMutex);
  sharedGeneration = generation;
  stamp.store(outOfDate, std::memory_order_release);
  tables.clear();
  journal.clear();
  journalComplete = false;
}

void dbRowTableMap::detach() {
  attach(nullptr);
  tables.shrink_to_fit();
  journal.shrink_to_fit();
}

uint64_t dbRowTableMap::generation() const {
  return std::atomic_ref<uint64_t>(*sharedGeneration).load(std::memory_order_acquire);
}

uint64_t dbRowTableMap::advance() {
  return std::atomic_ref<uint64_t>(*sharedGeneration).fetch_add(1, std::memory_order_acq_rel);
}

void dbRowTableMap::rebuild(dbBuilder const& build) {
  std::lock_guard<std::mutex> guard(buildMutex);
  // Another reader may have built it while this one waited.
  uint64_t now = generation();
  if (stamp.load(std::memory_order_relaxed) == now) return;
  tables.clear();
  dbBuildResult result = build(tables);
  journal.clear();
  journalComplete = result.workingIsCommitted;
  journalBase = result.commitNumber;
  stamp.store(now, std::memory_order_release);
}

void dbRowTableMap::changed(oid_t oid, oid_t table) {
  uint64_t before = advance();
  // A map that was out of date stays so: it is built from the file later.
  if (stamp.load(std::memory_order_relaxed) != before) return;
  if (oid >= tables.size()) tables.resize(size_t(oid) + 1 + tables.size() / 2, 0);
  if (journalComplete) journal.push_back({oid, tables[oid]});
  tables[oid] = table;
  stamp.store(before + 1, std::memory_order_release);
}

void dbRowTableMap::committed(int32_t commitNumber) {
  // An out-of-date map is left to the next build, which may be running in
  // a reader admitted while the commit ends; a current one cannot be
  // rebuilt meanwhile (nobody changes the rows during a commit).
  if (stamp.load(std::memory_order_acquire) != generation()) return;
  journal.clear();
  journalComplete = true;
  journalBase = commitNumber;
}

void dbRowTableMap::rolledBack(int32_t commitNumberBefore) {
  uint64_t before = advance();
  // The journal leads back to the committed state only when it holds all
  // the changes since that state and nobody has committed since.
  bool undoable = stamp.load(std::memory_order_relaxed) == before && journalComplete &&
                  journalBase == commitNumberBefore;
  if (undoable) {
    for (size_t i = journal.size(); i-- > 0;) tables[journal[i].oid] = journal[i].previousTable;
    journalBase = commitNumberBefore + 1;
    stamp.store(before + 1, std::memory_order_release);
  } else {
    stamp.store(outOfDate, std::memory_order_release);
  }
  journal.clear();
}

void dbRowTableMap::discard() {
  // Only the stamp: the journal is never used again before a build, which
  // starts it afresh.
  advance();
  stamp.store(outOfDate, std::memory_order_release);
}
