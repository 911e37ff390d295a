// Transactions inside one process: commit, rollback, reopen, the row chains
// after rollback, and the locks between threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <thread>
#include <vector>

#include "engine286/storage_test_support.h"

namespace {

using storage_test::appendRow;
using storage_test::committedRows;
using storage_test::createTable;
using storage_test::findTable;
using storage_test::readRows;
using storage_test::removeRow;
using storage_test::rewriteRow;
using storage_test::StorageTest;

typedef std::vector<std::string> Rows;

class TransactionTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    name = uniqueName("tx");
    path = pathOf(name);
    ASSERT_TRUE(db.open(name.c_str(), path.c_str()));
  }
  void TearDown() override {
    db.close();
    StorageTest::TearDown();
  }
  void reopen() {
    db.close();
    ASSERT_TRUE(db.open(name.c_str(), path.c_str()));
  }
  // A table "t" holding `rows`, committed.
  oid_t committedTable(Rows const& rows) {
    db.lock();
    oid_t table = createTable(db, "t");
    for (auto const& row : rows) appendRow(db, table, row);
    db.commit();
    return table;
  }

  std::string name, path;
  dbDatabase db;
};

TEST_F(TransactionTest, CommittedRowsSurviveReopen) {
  committedTable({"alpha", "beta", "gamma"});
  reopen();
  EXPECT_EQ(committedRows(db, "t"), (Rows{"alpha", "beta", "gamma"}));
}

TEST_F(TransactionTest, RollbackRestoresTheCommittedState) {
  oid_t table = committedTable({"one", "two"});
  db.lock();
  appendRow(db, table, "three");
  rewriteRow(db, dbInternals(db).getRow(table) == nullptr ? 0 : reinterpret_cast<dbTableRecord*>(dbInternals(db).getRow(table))->firstRow,
             "ONE");
  oid_t second = reinterpret_cast<dbTableRecord*>(dbInternals(db).getRow(table))->firstRow;
  second = dbInternals(db).getRow(second)->next;
  removeRow(db, table, second);
  createTable(db, "other");
  EXPECT_EQ(readRows(db, table), (Rows{"ONE", "three"}));
  db.rollback();
  EXPECT_EQ(committedRows(db, "t"), (Rows{"one", "two"}));
  EXPECT_EQ(committedRows(db, "other"), Rows{});
  reopen();
  EXPECT_EQ(committedRows(db, "t"), (Rows{"one", "two"}));
}

TEST_F(TransactionTest, RollbackOfAppendsCutsTheLastRowsLink) {
  // Appending links the old last row to the new one in place; rollback
  // must leave every table's last row with next 0.
  oid_t table = committedTable({"kept"});
  oid_t kept = reinterpret_cast<dbTableRecord*>(dbInternals(db).getRow(table))->lastRow;
  db.lock();
  appendRow(db, table, "dropped");
  createTable(db, "dropped too");
  db.rollback();
  db.beginTransaction(dbDatabase::dbSharedLock);
  EXPECT_EQ(dbInternals(db).getRow(kept)->next, 0u);
  EXPECT_EQ(dbInternals(db).getRow(table)->next, 0u) << "the metatable's last row too";
  db.commit();
  EXPECT_TRUE(dbConsistencyChecker::checkDatabase(dbInternals(db)).empty());
}

TEST_F(TransactionTest, ChangesOfManyTransactionsAccumulate) {
  oid_t table = committedTable({});
  Rows expected;
  for (int i = 0; i < 50; i++) {
    db.lock();
    appendRow(db, table, "row " + std::to_string(i));
    expected.push_back("row " + std::to_string(i));
    if (i % 5 == 4) {
      // Every fifth transaction rewrites the first row and is rolled back.
      rewriteRow(db, reinterpret_cast<dbTableRecord*>(dbInternals(db).getRow(table))->firstRow, "row X");
      db.rollback();
      expected.pop_back();
    } else {
      db.commit();
    }
  }
  EXPECT_EQ(committedRows(db, "t"), expected);
  EXPECT_TRUE(dbConsistencyChecker::checkDatabase(dbInternals(db)).empty());
  reopen();
  EXPECT_EQ(committedRows(db, "t"), expected);
}

TEST_F(TransactionTest, RowsOnEitherSideOfTheDirtyBitmapsWordEdgesCommitAndRollBack) {
  // The index has 1024 ids a page and the dirty-page bitmap 32 pages a
  // word: rows rewritten on the pages either side of a word edge, and on
  // the first page after a word with nothing dirty (pages 33 to 63), must
  // reach the committed state, have their old copies freed (the checker
  // finds leaked space), and go back on a rollback.
  oid_t table = committedTable({});
  auto text = [](char mark, size_t i) {
    char buffer[16];
    snprintf(buffer, sizeof buffer, "%c%07zu", mark, i);
    return std::string(buffer);
  };
  db.lock();
  std::vector<oid_t> ids;
  Rows expected;
  for (size_t i = 0; i < 70 * 1024; i++) {
    ids.push_back(appendRow(db, table, text('r', i)));
    expected.push_back(text('r', i));
  }
  db.commit();
  std::vector<size_t> edgeRows;
  for (size_t page : {9, 31, 32, 64}) {
    auto onPage = std::find_if(ids.begin(), ids.end(), [&](oid_t id) { return id / dbHandlesPerPage == page; });
    ASSERT_NE(onPage, ids.end()) << "no row on page " << page;
    edgeRows.push_back(size_t(onPage - ids.begin()));
  }
  auto rewriteEdges = [&](char mark) {
    db.lock();
    for (size_t i : edgeRows) rewriteRow(db, ids[i], text(mark, i));
  };
  rewriteEdges('X');
  db.commit();
  for (size_t i : edgeRows) expected[i] = text('X', i);
  EXPECT_EQ(committedRows(db, "t"), expected);
  EXPECT_TRUE(dbConsistencyChecker::checkDatabase(dbInternals(db)).empty());
  rewriteEdges('Y');
  db.rollback();
  EXPECT_EQ(committedRows(db, "t"), expected);
  reopen();
  EXPECT_EQ(committedRows(db, "t"), expected);
}

// Freed ids, rows' and index objects' alike, wait on the free list and
// come back first freed first, only while more than the reuse margin wait
// (2 here); a rollback puts back the ids it took and freed, and the file
// keeps the order for the next opening.
TEST_F(TransactionTest, FreedIdsComeBackFirstFreedFirstOnlyPastTheMargin) {
  oid_t table = committedTable({"a", "b", "c", "d"});
  db.setIdReuseMargin(2);
  db.lock();
  std::vector<oid_t> ids;  // a, b, c, d
  for (oid_t id = reinterpret_cast<dbTableRecord*>(dbInternals(db).getRow(table))->firstRow; id != 0;
       id = dbInternals(db).getRow(id)->next) {
    ids.push_back(id);
  }
  ASSERT_EQ(4u, ids.size());
  oid_t a = ids[0], b = ids[1], c = ids[2], d = ids[3];
  removeRow(db, table, a);
  removeRow(db, table, b);
  EXPECT_GT(appendRow(db, table, "e"), d) << "two wait: a new id";
  removeRow(db, table, c);
  EXPECT_EQ(dbInternals(db).allocateId(), a) << "three wait: the first freed";
  dbInternals(db).freeId(a);
  EXPECT_EQ(appendRow(db, table, "f"), b) << "rows as index objects";
  db.commit();  // c and a wait

  db.lock();
  removeRow(db, table, d);
  EXPECT_EQ(appendRow(db, table, "g"), c);
  db.rollback();
  db.lock();
  oid_t e = reinterpret_cast<dbTableRecord*>(dbInternals(db).getRow(table))->firstRow;
  ASSERT_EQ(d, e) << "d is back";
  e = dbInternals(db).getRow(d)->next;
  removeRow(db, table, e);
  EXPECT_EQ(appendRow(db, table, "h"), c) << "the rollback put c back at the head";
  db.commit();  // a and e wait

  reopen();
  db.lock();
  removeRow(db, table, d);
  EXPECT_EQ(appendRow(db, table, "i"), a) << "after reopening, the order the file keeps";
  EXPECT_GT(appendRow(db, table, "j"), e) << "e and d wait";
  db.commit();
  EXPECT_EQ(committedRows(db, "t"), (Rows{"f", "h", "i", "j"}));
  EXPECT_TRUE(dbConsistencyChecker::checkDatabase(dbInternals(db)).empty());
}

// However long rows come and go, the index holds no more ids than the
// most rows ever live plus the margin (and the reserved ids).
TEST_F(TransactionTest, RowsComingAndGoingKeepTheIndexWithinTheLiveRowsAndTheMargin) {
  oid_t table = committedTable({"kept"});
  size_t const margin = 16;
  db.setIdReuseMargin(margin);
  oid_t previous = 0;
  for (int cycle = 0; cycle < 400; cycle++) {
    db.lock();
    oid_t id = appendRow(db, table, "new");
    if (previous != 0) removeRow(db, table, previous);
    previous = id;
    db.commit();
  }
  // The table row, "kept" and at most two rows at once.
  EXPECT_LE(size_t(dbDatabaseTestAccess::header(db)->root[dbDatabaseTestAccess::header(db)->curr].indexUsed),
            size_t(dbFirstUserId) + 4 + margin + 1);
  EXPECT_EQ(committedRows(db, "t"), (Rows{"kept", "new"}));
  EXPECT_TRUE(dbConsistencyChecker::checkDatabase(dbInternals(db)).empty());
}

TEST_F(TransactionTest, CommitWithoutChangesKeepsTheRoot) {
  committedTable({"x"});
  int32_t curr = dbDatabaseTestAccess::header(db)->curr;
  db.lock();
  db.commit();
  db.beginTransaction(dbDatabase::dbSharedLock);
  db.commit();
  EXPECT_EQ(dbDatabaseTestAccess::header(db)->curr, curr);
}

TEST_F(TransactionTest, EachCommitSwitchesTheRoot) {
  oid_t table = committedTable({});
  int32_t curr = dbDatabaseTestAccess::header(db)->curr;
  db.lock();
  appendRow(db, table, "x");
  db.commit();
  EXPECT_EQ(dbDatabaseTestAccess::header(db)->curr, 1 - curr);
  EXPECT_EQ(dbDatabaseTestAccess::monitor(db)->committedRoot, 1 - curr);
}

TEST_F(TransactionTest, SharedLockWhileHoldingExclusiveKeepsExclusive) {
  oid_t table = committedTable({});
  db.lock();
  db.beginTransaction(dbDatabase::dbSharedLock);
  EXPECT_TRUE(dbInternals(db).getThreadContext()->writeAccess);
  appendRow(db, table, "still writable");
  db.commit();
  EXPECT_EQ(committedRows(db, "t"), Rows{"still writable"});
}

TEST_F(TransactionTest, ReaderWaitsForTheWritersCommitAndSeesIt) {
  oid_t table = committedTable({"before"});
  db.lock();
  appendRow(db, table, "after");
  std::atomic<bool> started{false}, done{false};
  Rows seen;
  std::thread reader([&] {
    db.attachThread();
    started = true;
    seen = committedRows(db, "t");
    done = true;
    db.detachThread();
  });
  while (!started) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done) << "the reader waits while the writer holds the lock";
  db.commit();
  reader.join();
  EXPECT_EQ(seen, (Rows{"before", "after"}));
}

TEST_F(TransactionTest, ReaderAfterRollbackSeesTheStateBefore) {
  oid_t table = committedTable({"before"});
  db.lock();
  appendRow(db, table, "dropped");
  Rows seen;
  std::thread reader([&] {
    db.attachThread();
    seen = committedRows(db, "t");
    db.detachThread();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  db.rollback();
  reader.join();
  EXPECT_EQ(seen, Rows{"before"});
}

TEST_F(TransactionTest, WritersOfManyThreadsSerialise) {
  oid_t table = committedTable({});
  const int threads = 4, perThread = 25;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; t++) {
    workers.emplace_back([&, t] {
      db.attachThread();
      for (int i = 0; i < perThread; i++) {
        db.lock();
        appendRow(db, table, std::to_string(t) + ":" + std::to_string(i));
        db.commit();
      }
      db.detachThread();
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(committedRows(db, "t").size(), size_t(threads * perThread));
  EXPECT_TRUE(dbConsistencyChecker::checkDatabase(dbInternals(db)).empty());
}

// Waits (yielding) until `field` of the shared monitor reads `value`.
template <class F>
void awaitMonitor(dbDatabase& db, F field, int32_t value) {
  while (dbDatabaseTestAccess::readMonitor(db, field) != value) std::this_thread::yield();
}

int32_t waitingWriters(dbSharedMonitor const& m) { return m.waitingWriters; }
int32_t waitingReaders(dbSharedMonitor const& m) { return m.waitingReaders; }

// Every writer queues behind the lock before it is released, so each one
// gets it handed over: one at a time, and every one of them (a wake-up
// lost on the way would leave a writer asleep for good).
TEST_F(TransactionTest, WritersQueuedBehindTheLockGetItOneAtATimeAndNoneIsLeftWaiting) {
  oid_t table = committedTable({});
  db.lock();
  constexpr int writers = 8;
  std::atomic<int> inside{0}, overlaps{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < writers; i++) {
    threads.emplace_back([&, i] {
      db.attachThread();
      db.lock();
      if (inside.fetch_add(1) != 0) overlaps++;
      appendRow(db, table, std::to_string(i));
      inside.fetch_sub(1);
      db.commit();
      db.detachThread();
    });
  }
  awaitMonitor(db, waitingWriters, writers);
  db.commit();  // nothing changed: the lock goes straight to a writer
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(committedRows(db, "t").size(), size_t(writers));
  EXPECT_TRUE(dbConsistencyChecker::checkDatabase(dbInternals(db)).empty());
}

// A released exclusive lock goes to the waiting writer before the readers
// that wait too; its commit then lets every waiting reader in at once
// (they hold the shared lock together, each waiting for all the others
// inside), and they read what it committed.
TEST_F(TransactionTest, AReleasedLockGoesToTheWaitingWriterFirstThenToEveryWaitingReaderAtOnce) {
  oid_t table = committedTable({"before"});
  db.lock();
  std::atomic<int32_t> readersWaitingForTheWriter{-1};
  std::thread writer([&] {
    db.attachThread();
    db.lock();
    readersWaitingForTheWriter = dbDatabaseTestAccess::readMonitor(db, waitingReaders);
    appendRow(db, table, "by the writer");
    db.commit();
    db.detachThread();
  });
  awaitMonitor(db, waitingWriters, 1);
  constexpr int readers = 6;
  std::atomic<int> inside{0};
  std::vector<Rows> seen(readers);
  std::vector<std::thread> threads;
  for (int i = 0; i < readers; i++) {
    threads.emplace_back([&, i] {
      db.attachThread();
      db.beginTransaction(dbDatabase::dbSharedLock);
      seen[size_t(i)] = readRows(db, table);
      inside++;
      while (inside.load() < readers) std::this_thread::yield();
      db.commit();
      db.detachThread();
    });
  }
  awaitMonitor(db, waitingReaders, readers);
  db.commit();
  writer.join();
  for (auto& t : threads) t.join();
  EXPECT_EQ(readersWaitingForTheWriter.load(), readers);
  for (Rows const& rows : seen) EXPECT_EQ(rows, (Rows{"before", "by the writer"}));
}

TEST_F(TransactionTest, SecondUpgradeOfSharedLocksIsADeadlock) {
  committedTable({});
  db.beginTransaction(dbDatabase::dbSharedLock);
  std::atomic<int> phase{0};
  std::thread other([&] {
    db.attachThread();
    db.beginTransaction(dbDatabase::dbSharedLock);
    phase = 1;
    // Upgrading waits for the main thread's shared lock to go.
    db.lock();
    phase = 2;
    db.commit();
    db.detachThread();
  });
  while (phase == 0) std::this_thread::yield();
  // Wait until the other thread is waiting to upgrade.
  auto upgradeWaiting = [](dbSharedMonitor const& m) { return m.upgradeWaiting; };
  while (dbDatabaseTestAccess::readMonitor(db, upgradeWaiting) == 0) std::this_thread::yield();
  testing::internal::CaptureStderr();
  try {
    db.lock();
    ADD_FAILURE() << "no deadlock reported";
  } catch (dbException const& e) {
    EXPECT_EQ(e.getErrCode(), dbDeadlock);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Deadlock is caused by upgrading shared locks to exclusive");
  EXPECT_TRUE(dbInternals(db).getThreadContext()->readAccess) << "the thread keeps its shared lock";
  EXPECT_EQ(phase, 1);
  db.commit();  // releases the shared lock: the other thread upgrades
  other.join();
  EXPECT_EQ(phase, 2);
}

TEST_F(TransactionTest, UpgradeByTheOnlyReaderIsImmediate) {
  oid_t table = committedTable({});
  db.beginTransaction(dbDatabase::dbSharedLock);
  db.lock();
  EXPECT_TRUE(dbInternals(db).getThreadContext()->writeAccess);
  EXPECT_FALSE(dbInternals(db).getThreadContext()->readAccess);
  appendRow(db, table, "upgraded");
  db.commit();
  EXPECT_EQ(committedRows(db, "t"), Rows{"upgraded"});
}

TEST_F(TransactionTest, DetachWithoutCommitLeavesChangesForTheNextCommit) {
  oid_t table = committedTable({});
  std::thread worker([&] {
    db.attachThread();
    db.lock();
    appendRow(db, table, "precommitted");
    db.detachThread(dbDatabase::dbDestroyContextOnDetach);
  });
  worker.join();
  EXPECT_EQ(dbDatabaseTestAccess::monitor(db)->uncommittedChanges, 1);
  db.lock();
  appendRow(db, table, "committed");
  db.commit();
  reopen();
  EXPECT_EQ(committedRows(db, "t"), (Rows{"precommitted", "committed"}));
}

}  // namespace
