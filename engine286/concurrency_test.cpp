// Threads of one process working on one database at once: readers let in
// while a commit switches the roots (also after the index array grew), the
// same for readers of another process (which load the roots while the
// commit still switches them, and map the file again after it grew), and
// close or destruction while another thread is inside a transaction. These
// tests run in the ThreadSanitizer build too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine286/storage_test_support.h"
#include "tests/support/child_process.h"

namespace {

using storage_test::appendRow;
using storage_test::committedRows;
using storage_test::createTable;
using storage_test::findTable;
using storage_test::readRows;
using storage_test::StorageTest;

typedef std::vector<std::string> Rows;

class ConcurrencyTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    name = uniqueName("cc");
    path = pathOf(name);
  }

  // Opens `db` with a small object index, so that a few hundred rows make
  // the index array grow (and move) several times.
  void openSmall(dbDatabase& db) {
    ASSERT_TRUE(db.open(name.c_str(), path.c_str()));
    db.lock();
    createTable(db, "t");
    db.commit();
  }

  std::string name, path;
};

std::string rowName(int writer, int i) { return "w" + std::to_string(writer) + ":" + std::to_string(i); }

// What a reader may see: each writer's rows in the order it committed
// them, with none missing before the last one seen, and never fewer rows
// than the reader saw before.
std::string checkSnapshot(Rows const& rows, int writers, size_t seenBefore) {
  if (rows.size() < seenBefore) return "rows went missing";
  std::vector<int> next(size_t(writers), 0);
  for (auto const& row : rows) {
    int w = -1, i = -1;
    if (std::sscanf(row.c_str(), "w%d:%d", &w, &i) != 2 || w < 0 || w >= writers) return "bad row " + row;
    if (i != next[size_t(w)]) return "row " + row + " out of order";
    next[size_t(w)] += 1;
  }
  return "";
}

TEST_F(ConcurrencyTest, ReadersLetInDuringCommitsSeeWholeCommittedStatesWhileTheIndexGrows) {
  dbDatabase db(dbDatabase::dbAllAccess, 0, dbDefaultExtensionQuantum, 64);
  ASSERT_NO_FATAL_FAILURE(openSmall(db));
  int32_t capacityBefore = dbDatabaseTestAccess::header(db)->root[0].indexSize;
  // Several rows per commit, so that the ids outgrow the index array.
  const int writers = 2, readers = 3, commitsPerWriter = 250, rowsPerCommit = 8;
  std::atomic<int> writersLeft{writers};
  std::vector<std::string> problems(static_cast<size_t>(readers));
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; w++) {
    threads.emplace_back([&, w] {
      db.attachThread();
      oid_t table = 0;
      for (int i = 0; i < commitsPerWriter; i++) {
        db.lock();
        if (table == 0) table = findTable(db, "t");
        for (int j = 0; j < rowsPerCommit; j++) appendRow(db, table, rowName(w, i * rowsPerCommit + j));
        db.commit();
      }
      db.detachThread();
      writersLeft -= 1;
    });
  }
  for (int r = 0; r < readers; r++) {
    threads.emplace_back([&, r] {
      db.attachThread();
      size_t seen = 0;
      while (problems[size_t(r)].empty()) {
        bool last = writersLeft == 0;
        Rows rows = committedRows(db, "t");
        problems[size_t(r)] = checkSnapshot(rows, writers, seen);
        seen = rows.size();
        if (last) break;
      }
      db.detachThread();
    });
  }
  for (auto& t : threads) t.join();
  for (int r = 0; r < readers; r++) EXPECT_EQ(problems[size_t(r)], "") << "reader " << r;
  Rows all = committedRows(db, "t");
  EXPECT_EQ(all.size(), size_t(writers * commitsPerWriter * rowsPerCommit));
  EXPECT_EQ(checkSnapshot(all, writers, 0), "");
  EXPECT_GT(dbDatabaseTestAccess::header(db)->root[0].indexSize, capacityBefore) << "the index grew";
  db.close();
}

// Reads the table "t" in shared transactions of its own, again and again,
// checking each state it sees, until it has seen `total` rows; reports
// "done", or the problem and ends.
// argv: database name, data file, number of writers, total rows.
HALVENOR_CHILD(readCommittedStates) {
  dbDatabase db;
  if (!db.open(argv[1], argv[2])) return 2;
  halvenor_test::childReport("opened");
  int writers = std::stoi(argv[3]);
  size_t total = std::stoul(argv[4]);
  size_t seen = 0;
  while (seen < total) {
    Rows rows = committedRows(db, "t");
    std::string problem = checkSnapshot(rows, writers, seen);
    if (!problem.empty()) {
      halvenor_test::childReport("problem: " + problem);
      return 1;
    }
    seen = rows.size();
  }
  halvenor_test::childReport("done");
  db.close();
  return 0;
}

TEST_F(ConcurrencyTest, ReadersOfAnotherProcessLetInDuringCommitsSeeWholeCommittedStates) {
  dbDatabase db(dbDatabase::dbAllAccess, 0, dbDefaultExtensionQuantum, 64);
  ASSERT_NO_FATAL_FAILURE(openSmall(db));
  int32_t capacityBefore = dbDatabaseTestAccess::header(db)->root[0].indexSize;
  size_t sizeBefore = dbDatabaseTestAccess::mappedSize(db);
  const int writers = 2, readers = 2, commitsPerWriter = 200, rowsPerCommit = 8;
  const size_t total = size_t(writers * commitsPerWriter * rowsPerCommit);
  std::vector<std::unique_ptr<halvenor_test::ChildProcess>> children;
  for (int r = 0; r < readers; r++) {
    children.push_back(std::make_unique<halvenor_test::ChildProcess>(
        "readCommittedStates", std::vector<std::string>{name, path, std::to_string(writers), std::to_string(total)}));
    ASSERT_TRUE(children.back()->waitFor("opened"));
  }
  // Every tenth commit carries a long row, so that the file grows too.
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; w++) {
    threads.emplace_back([&, w] {
      db.attachThread();
      oid_t table = 0;
      for (int i = 0; i < commitsPerWriter; i++) {
        db.lock();
        if (table == 0) table = findTable(db, "t");
        for (int j = 0; j < rowsPerCommit; j++) {
          std::string row = rowName(w, i * rowsPerCommit + j);
          if (i % 10 == 0 && j == 0) row += " " + std::string(48 * 1024, 'g');
          appendRow(db, table, row);
        }
        db.commit();
      }
      db.detachThread();
    });
  }
  for (auto& t : threads) t.join();
  for (int r = 0; r < readers; r++) {
    EXPECT_TRUE(children[size_t(r)]->waitFor("done", 120000)) << "reader " << r;
    EXPECT_EQ(children[size_t(r)]->wait(), 0) << "reader " << r;
  }
  EXPECT_GT(dbDatabaseTestAccess::header(db)->root[0].indexSize, capacityBefore) << "the index grew";
  EXPECT_GT(dbDatabaseTestAccess::mappedSize(db), sizeBefore) << "the file grew";
  db.close();
}

// A worker inserts row after row while the main thread closes: the close
// waits for the transaction under way, later ones are refused as an open
// error, and every insert whose commit returned is in the file.
TEST_F(ConcurrencyTest, CloseWaitsForTheWorkersTransactionAndTurnsTheNextAway) {
  for (int round = 0; round < 20; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    dbDatabase db;
    ASSERT_NO_FATAL_FAILURE(openSmall(db));
    std::atomic<int> acknowledged{0};
    std::atomic<bool> refused{false};
    std::thread worker([&] {
      db.attachThread();
      testing::internal::CaptureStderr();
      for (int i = 0;; i++) {
        if (!db.lock()) break;
        appendRow(db, findTable(db, "t"), rowName(0, i));
        db.commit();
        acknowledged += 1;
      }
      std::string printed = testing::internal::GetCapturedStderr();
      refused = printed == "Database is not open\n";
      EXPECT_EQ(printed, "Database is not open\n");
      db.commit();    // nothing to commit, and no harm on a closed database
      db.rollback();  // likewise
      db.detachThread();
    });
    while (acknowledged < round % 5 + 1) std::this_thread::yield();
    db.close();
    worker.join();
    EXPECT_TRUE(refused);

    ASSERT_TRUE(db.open(name.c_str(), path.c_str()));
    Rows rows = committedRows(db, "t");
    EXPECT_EQ(rows.size(), size_t(acknowledged));
    EXPECT_EQ(checkSnapshot(rows, 1, 0), "");
    db.lock();
    dbTableRecord* t = reinterpret_cast<dbTableRecord*>(dbInternals(db).putRow(findTable(db, "t")));
    t->firstRow = t->lastRow = 0;  // the next round starts from an empty table
    t->nRows = 0;
    db.commit();
    db.close();
  }
}

// Destroying the database object waits for a transaction another thread
// has under way, instead of freeing its context and mapping under it. In a
// child process, as a program whose main returns while a worker inserts.
HALVENOR_CHILD(destroyWhileAWorkerInserts) {
  dbDatabase* db = new dbDatabase;
  if (!db->open(argv[1], argv[2])) return 2;
  std::atomic<bool> inTransaction{false}, destroying{false};
  std::thread worker([&] {
    db->attachThread();
    db->lock();
    appendRow(*db, findTable(*db, "t"), "w0:0");
    inTransaction = true;
    while (!destroying) std::this_thread::yield();
    db->commit();  // under way while the destructor runs: it must wait
    // The context goes with the database; this thread never calls again.
  });
  while (!inTransaction) std::this_thread::yield();
  destroying = true;
  delete db;
  worker.join();
  return 0;
}

TEST_F(ConcurrencyTest, DestructionWaitsForATransactionUnderWay) {
  {
    dbDatabase db;
    ASSERT_NO_FATAL_FAILURE(openSmall(db));
    db.close();
  }
  halvenor_test::ChildProcess child("destroyWhileAWorkerInserts", {name, path});
  EXPECT_EQ(child.wait(), 0);
  // The commit ended before the database went. Left open by the
  // destructor, as by a process that ends without closing: the next open
  // recovers the committed row.
  dbDatabase db;
  ASSERT_TRUE(db.open(name.c_str(), path.c_str()));
  EXPECT_EQ(committedRows(db, "t"), Rows{"w0:0"});
  db.close();
}

}  // namespace
