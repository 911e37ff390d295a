// Several processes on one database: the user count, commits seen across
// processes (also after the other has grown the file), lock upgrades that
// deadlock, processes killed in the middle of a transaction or while
// holding the exclusive lock, and a database of the same name opened from
// another folder.
//
// The other process is the child routine "dbWorker": it opens the database
// named by its arguments and then obeys one command per line from the
// test, answering each (see runCommand below); "close" and "exit" end it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "engine286/storage_test_support.h"
#include "platform/fault_env.h"
#include "tests/support/child_process.h"

namespace {

using halvenor_test::ChildProcess;
using storage_test::appendRow;
using storage_test::committedRows;
using storage_test::createTable;
using storage_test::findTable;
using storage_test::readRows;
using storage_test::StorageTest;

typedef std::vector<std::string> Rows;

// Rows as one line: long rows by their length only.
std::string rowsLine(Rows const& rows) {
  std::string line = "rows";
  for (auto const& row : rows) line += " " + (row.size() > 20 ? "<" + std::to_string(row.size()) + ">" : row);
  return line;
}

// Kills this process at its `n`-th flush of the data file from now: a
// commit flushes before its root switch (1) and after it (2).
void killAtFlush(int n) {
  static int flushes;
  static platform::FaultInjectingEnv killing([](platform::EnvCall call, uint64_t) {
    if (call == platform::EnvCall::msync && --flushes == 0) raise(SIGKILL);
    return 0;
  });
  flushes = n;
  platform::setEnv(&killing);
}

// One command of the test to the worker; returns the answer line.
std::string runCommand(dbDatabase& db, std::string const& line) {
  std::istringstream in(line);
  std::string cmd, table, arg;
  in >> cmd >> table >> arg;
  try {
    if (cmd == "lock") return db.lock() ? "ok" : "failed";
    if (cmd == "shared") return db.beginTransaction(dbDatabase::dbSharedLock) ? "ok" : "failed";
    if (cmd == "commit") return db.commit(), "ok";
    if (cmd == "rollback") return db.rollback(), "ok";
    if (cmd == "detach") return db.detachThread(dbDatabase::dbDestroyContextOnDetach), "ok";
    if (cmd == "users") return "users " + std::to_string(db.getUserCount());
    if (cmd == "claim") return db.claimSoleUse() ? "ok" : "refused";
    if (cmd == "close") return db.close(), "ok";
    if (cmd == "table") return createTable(db, table.c_str()), "ok";
    if (cmd == "append") return appendRow(db, findTable(db, table.c_str()), arg), "ok";
    if (cmd == "grow") {
      return appendRow(db, findTable(db, table.c_str()), std::string(std::stoul(arg) * 1024, 'g')), "ok";
    }
    if (cmd == "rows") {
      // Read inside the running transaction, or in a shared one of its own.
      bool own = !dbInternals(db).getThreadContext()->readAccess && !dbInternals(db).getThreadContext()->writeAccess;
      if (own) db.beginTransaction(dbDatabase::dbSharedLock);
      std::string answer = rowsLine(readRows(db, findTable(db, table.c_str())));
      if (own) db.commit();
      return answer;
    }
    if (cmd == "crash-before") return killAtFlush(1), "ok";
    if (cmd == "crash-after") return killAtFlush(2), "ok";
  } catch (dbException const& e) {
    return "error " + std::to_string(e.getErrCode());
  }
  return "unknown " + cmd;
}

// argv: database name, data file, wait-lock time-out in ms (optional).
HALVENOR_CHILD(dbWorker) {
  dbDatabase db;
  unsigned timeout = argc > 3 ? unsigned(std::stoul(argv[3])) : INFINITE_TIMEOUT;
  if (!db.open(argv[1], argv[2], timeout)) {
    halvenor_test::childReport(db.openRefusedAsInUse() ? "open refused: in use" : "open failed");
    return 1;
  }
  halvenor_test::childReport("opened");
  for (;;) {
    std::string line = halvenor_test::childAwait();
    if (line.empty() || line == "exit") break;
    // Announce a command that may block before running it.
    if (line == "lock" || line == "shared") halvenor_test::childReport("started " + line);
    halvenor_test::childReport(runCommand(db, line));
    if (line == "close") break;
  }
  return 0;
}

class ProcessTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    name = uniqueName("proc");
    path = pathOf(name);
  }

  std::unique_ptr<ChildProcess> startWorker(std::string const& file, char const* timeout = nullptr) {
    std::vector<std::string> args{name, file};
    if (timeout != nullptr) args.push_back(timeout);
    auto child = std::make_unique<ChildProcess>("dbWorker", args);
    EXPECT_TRUE(child->waitFor("opened"));
    return child;
  }
  std::unique_ptr<ChildProcess> startWorker() { return startWorker(path); }

  // Sends `command` and expects `answer`.
  static void ask(ChildProcess& child, std::string const& command, std::string const& answer = "ok") {
    child.send(command);
    EXPECT_TRUE(child.waitFor(answer, 20000)) << command << " -> " << answer;
  }

  // A worker that commits table "t" with `rows`, then starts a
  // transaction appending "uncommitted" and growing the file, and stops
  // there.
  std::unique_ptr<ChildProcess> workerInsideATransaction(Rows const& rows) {
    auto child = startWorker();
    ask(*child, "lock");
    ask(*child, "table t");
    for (auto const& row : rows) ask(*child, "append t " + row);
    ask(*child, "commit");
    ask(*child, "lock");
    ask(*child, "append t uncommitted");
    ask(*child, "grow t 1500");
    return child;
  }

  int32_t dirtyMarkOnDisk() {
    int fd = ::open(path.c_str(), O_RDONLY);
    int32_t dirty = -1;
    EXPECT_EQ(pread(fd, &dirty, 4, 8), 4);
    ::close(fd);
    return dirty;
  }

  std::string name, path;
};

TEST_F(ProcessTest, TwoProcessesSeeEachOthersCommitsAlsoAfterGrowth) {
  dbDatabase db;
  ASSERT_TRUE(db.open(name.c_str(), path.c_str()));
  auto child = startWorker();
  EXPECT_EQ(db.getUserCount(), 2);
  ask(*child, "users", "users 2");

  ask(*child, "lock");
  ask(*child, "table t");
  ask(*child, "append t fromChild");
  ask(*child, "commit");
  EXPECT_EQ(committedRows(db, "t"), Rows{"fromChild"});

  db.lock();
  appendRow(db, findTable(db, "t"), "fromParent");
  db.commit();
  ask(*child, "rows t", "rows fromChild fromParent");

  // The child grows the file: the parent maps it again at its next
  // transaction.
  ask(*child, "lock");
  ask(*child, "grow t 3000");
  ask(*child, "commit");
  EXPECT_EQ(committedRows(db, "t").size(), 3u);
  EXPECT_EQ(dbDatabaseTestAccess::mappedVersion(db), dbDatabaseTestAccess::monitor(db)->mappingVersion);
  EXPECT_GT(dbDatabaseTestAccess::mappedSize(db), 3u * 1048576);

  // And the other way round.
  db.lock();
  appendRow(db, findTable(db, "t"), std::string(6000 * 1024, 'p'));
  db.commit();
  ask(*child, "rows t", "rows fromChild fromParent <3072000> <6144000>");
  EXPECT_TRUE(dbConsistencyChecker::checkDatabase(dbInternals(db)).empty());

  ask(*child, "close");
  EXPECT_EQ(db.getUserCount(), 1);
  EXPECT_EQ(child->wait(), 0);
  db.close();
  ASSERT_TRUE(db.open(name.c_str(), path.c_str()));
  EXPECT_EQ(committedRows(db, "t").size(), 4u);
  db.close();
}

TEST_F(ProcessTest, ChildKilledInsideATransactionLeavesTheLastCommittedState) {
  auto child = workerInsideATransaction({"a", "b"});
  child->kill(SIGKILL);
  EXPECT_EQ(child->wait(), 128 + SIGKILL);
  // The next open neither blocks nor refuses: it recovers.
  dbDatabase db;
  ASSERT_TRUE(db.open(name.c_str(), path.c_str()));
  EXPECT_EQ(db.getUserCount(), 1);
  EXPECT_EQ(committedRows(db, "t"), (Rows{"a", "b"}));
  db.lock();
  appendRow(db, findTable(db, "t"), "c");
  db.commit();
  db.close();
  ASSERT_TRUE(db.open(name.c_str(), path.c_str()));
  EXPECT_EQ(committedRows(db, "t"), (Rows{"a", "b", "c"}));
  db.close();
}

TEST_F(ProcessTest, LockOfAKilledWriterIsTakenOverAfterTheTimeOut) {
  dbDatabase db;
  ASSERT_TRUE(db.open(name.c_str(), path.c_str(), 300));
  auto child = workerInsideATransaction({"a"});
  child->kill(SIGKILL);
  child->wait();
  // The killed child held the exclusive lock: with a time-out the parent
  // takes it over and throws the child's changes away.
  ASSERT_TRUE(db.lock());
  EXPECT_EQ(readRows(db, findTable(db, "t")), Rows{"a"});
  appendRow(db, findTable(db, "t"), "b");
  db.commit();
  EXPECT_EQ(committedRows(db, "t"), (Rows{"a", "b"}));
  EXPECT_TRUE(dbConsistencyChecker::checkDatabase(dbInternals(db)).empty());
  db.close();
}

// A process that claimed the database for itself alone (as the server
// does) shuts every other open out at once, with a message that says so,
// instead of letting another process take the lock and perhaps die holding
// it; the claimant's end, however it comes, lets the next one in.
TEST_F(ProcessTest, ASoleUserShutsOtherOpensOutUntilItEndsHoweverItEnds) {
  dbDatabase db;
  ASSERT_TRUE(db.open(name.c_str(), path.c_str()));
  {
    // Only a user that is alone can claim the database.
    auto child = startWorker();
    EXPECT_FALSE(db.claimSoleUse());
    ask(*child, "claim", "refused");
    ask(*child, "users", "users 2");
    ask(*child, "close");
    EXPECT_EQ(child->wait(), 0);
  }
  ASSERT_TRUE(db.claimSoleUse());
  ChildProcess refused("dbWorker", {name, path});
  EXPECT_TRUE(refused.waitFor("open refused: in use"));
  EXPECT_EQ(refused.wait(), 1);
  {
    dbDatabase second;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(second.open(name.c_str(), path.c_str()));
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(second.openRefusedAsInUse());
    EXPECT_NE(printed.find("Database is open in the server, which lets no other process open it"),
              std::string::npos)
        << printed;
  }
  EXPECT_EQ(db.getUserCount(), 1);
  db.lock();
  appendRow(db, createTable(db, "t"), "a");
  db.commit();
  db.close();

  // A claimant killed while it holds the exclusive lock: the next open
  // neither waits nor is refused, and recovers.
  auto claimant = startWorker();
  ask(*claimant, "claim");
  ask(*claimant, "lock");
  ask(*claimant, "append t uncommitted");
  claimant->kill(SIGKILL);
  EXPECT_EQ(claimant->wait(), 128 + SIGKILL);
  ASSERT_TRUE(db.open(name.c_str(), path.c_str()));
  EXPECT_TRUE(db.claimSoleUse());
  EXPECT_EQ(committedRows(db, "t"), Rows{"a"});
  db.close();
}

// A data file is one database whatever name, folder or link reaches it:
// users of two names would share no locks and change the file at once. So
// while a process has the file open (claimed for itself alone or not), an
// open of it under another name, through a hard or a symbolic link, is
// refused before it touches the file; a holder killed with SIGKILL lets
// the next one in.
TEST_F(ProcessTest, ADataFileInUseIsRefusedUnderAnotherNameThroughAnyLink) {
  std::string const hardLink = pathOf(name + "_hard");
  std::string const symbolicLink = pathOf(name + "_symbolic");
  std::string const otherSpelling = dir + "/./" + name + ".fdb";
  {
    dbDatabase db;
    ASSERT_TRUE(db.open(name.c_str(), path.c_str()));
    db.lock();
    appendRow(db, createTable(db, "t"), "a");
    db.commit();
    db.close();
  }
  ASSERT_EQ(link(path.c_str(), hardLink.c_str()), 0);
  ASSERT_EQ(symlink(path.c_str(), symbolicLink.c_str()), 0);
  struct {
    char const* what;
    std::string const& file;
  } const reaches[] = {{"hard link", hardLink}, {"symbolic link", symbolicLink}, {"other spelling", otherSpelling}};
  for (bool claimed : {false, true}) {
    SCOPED_TRACE(claimed ? "claimed alone" : "open, not claimed");
    auto holder = startWorker();
    if (claimed) ask(*holder, "claim");
    ask(*holder, "lock");
    ask(*holder, "append t uncommitted");
    for (auto const& reach : reaches) {
      SCOPED_TRACE(reach.what);
      std::string other = name + "_other";
      ChildProcess refused("dbWorker", {other, reach.file});
      EXPECT_TRUE(refused.waitFor("open refused: in use"));
      EXPECT_EQ(refused.wait(), 1);
      dbDatabase here;
      testing::internal::CaptureStderr();
      EXPECT_FALSE(here.open(other.c_str(), reach.file.c_str()));
      std::string printed = testing::internal::GetCapturedStderr();
      EXPECT_TRUE(here.openRefusedAsInUse());
      EXPECT_NE(printed.find("is in use by another process"), std::string::npos) << printed;
    }
    holder->kill(SIGKILL);
    EXPECT_EQ(holder->wait(), 128 + SIGKILL);
  }
  // The holder is gone: the file opens under the other name, through the
  // link, recovered to its last commit, and may be claimed.
  dbDatabase db;
  ASSERT_TRUE(db.open((name + "_other").c_str(), hardLink.c_str()));
  EXPECT_TRUE(db.claimSoleUse());
  EXPECT_EQ(committedRows(db, "t"), Rows{"a"});
  // Claimed: the file's own name is refused too (its name's lock is
  // another one).
  ChildProcess refused("dbWorker", {name, path});
  EXPECT_TRUE(refused.waitFor("open refused: in use"));
  EXPECT_EQ(refused.wait(), 1);
  db.close();
}

TEST_F(ProcessTest, CommitStoppedBeforeOrAfterTheRootSwitch) {
  struct {
    char const* hook;
    Rows expected;
  } const cases[] = {
      {"crash-before", {"a"}},
      {"crash-after", {"a", "b"}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.hook);
    name = uniqueName(c.hook);
    path = pathOf(name);
    auto child = startWorker();
    ask(*child, "lock");
    ask(*child, "table t");
    ask(*child, "append t a");
    ask(*child, "commit");
    ask(*child, c.hook);
    ask(*child, "lock");
    ask(*child, "append t b");
    ask(*child, "grow t 100");
    child->send("commit");
    EXPECT_EQ(child->wait(), 128 + SIGKILL);
    dbDatabase db;
    ASSERT_TRUE(db.open(name.c_str(), path.c_str()));
    Rows rows = committedRows(db, "t");
    if (rows.size() == 3) rows.pop_back();  // the grown row
    EXPECT_EQ(rows, c.expected);
    db.close();
  }
}

// The hand-over between processes: the lock the parent releases goes to
// the writer waiting in one child, not to the readers waiting in two
// others; the writer's commit then lets both readers in together.
TEST_F(ProcessTest, ALockReleasedHereGoesToTheWriterOfAnotherProcessThenToEveryWaitingReader) {
  dbDatabase db;
  ASSERT_TRUE(db.open(name.c_str(), path.c_str()));
  db.lock();
  appendRow(db, createTable(db, "t"), "parent");
  db.commit();
  // Opening waits for the lock: the children open first.
  auto writer = startWorker();
  std::unique_ptr<ChildProcess> readers[2] = {startWorker(), startWorker()};
  // Held without changes: its release hands it over at once (a commit
  // would let the waiting readers in at its root switch).
  db.lock();
  auto monitorSays = [&db](int32_t dbSharedMonitor::*field, int32_t value) {
    auto read = [field](dbSharedMonitor const& m) { return m.*field; };
    while (dbDatabaseTestAccess::readMonitor(db, read) != value) std::this_thread::yield();
  };
  writer->send("lock");
  ASSERT_TRUE(writer->waitFor("started lock"));
  monitorSays(&dbSharedMonitor::waitingWriters, 1);
  for (auto& reader : readers) {
    reader->send("shared");
    ASSERT_TRUE(reader->waitFor("started shared"));
  }
  monitorSays(&dbSharedMonitor::waitingReaders, 2);

  db.commit();
  ASSERT_TRUE(writer->waitFor("ok", 20000));
  EXPECT_EQ(dbDatabaseTestAccess::readMonitor(db, [](dbSharedMonitor const& m) { return m.waitingReaders; }), 2)
      << "the readers wait while the writer holds the lock";
  ask(*writer, "append t child");
  ask(*writer, "commit");
  for (auto& reader : readers) ASSERT_TRUE(reader->waitFor("ok", 20000));
  EXPECT_EQ(dbDatabaseTestAccess::readMonitor(db, [](dbSharedMonitor const& m) { return m.readers; }), 2)
      << "both readers hold the shared lock at once";
  for (auto& reader : readers) {
    ask(*reader, "rows t", "rows parent child");
    ask(*reader, "commit");
  }
  for (auto* child : {writer.get(), readers[0].get(), readers[1].get()}) {
    ask(*child, "close");
    EXPECT_EQ(child->wait(), 0);
  }
  db.close();
}

TEST_F(ProcessTest, UpgradeOfTwoProcessesSharedLocksIsADeadlock) {
  dbDatabase db;
  ASSERT_TRUE(db.open(name.c_str(), path.c_str()));
  auto child = startWorker();
  ASSERT_TRUE(db.beginTransaction(dbDatabase::dbSharedLock));
  ask(*child, "shared");
  child->send("lock");
  ASSERT_TRUE(child->waitFor("started lock"));
  while (dbDatabaseTestAccess::monitor(db)->upgradeWaiting == 0) usleep(1000);
  testing::internal::CaptureStderr();
  try {
    db.lock();
    ADD_FAILURE() << "no deadlock";
  } catch (dbException const& e) {
    EXPECT_EQ(e.getErrCode(), dbDeadlock);
  }
  testing::internal::GetCapturedStderr();
  db.commit();  // gives up the shared lock: the child's upgrade goes through
  EXPECT_TRUE(child->waitFor("ok"));
  ask(*child, "table t");
  ask(*child, "commit");
  db.beginTransaction(dbDatabase::dbSharedLock);
  EXPECT_NE(findTable(db, "t"), 0u) << "the child's upgraded transaction committed";
  db.commit();
  child->send("exit");
  EXPECT_EQ(child->wait(), 0);
  db.close();
}

TEST_F(ProcessTest, CloseKeepsTheFileDirtyWhileAnotherProcessLeftChangesUncommitted) {
  auto child = startWorker();
  ask(*child, "lock");
  ask(*child, "table t");
  ask(*child, "append t committed");
  ask(*child, "commit");
  ask(*child, "lock");
  ask(*child, "append t uncommitted");
  ask(*child, "detach");  // locks released, changes left for the next commit
  {
    dbDatabase db;
    ASSERT_TRUE(db.open(name.c_str(), path.c_str()));
    db.close();
  }
  EXPECT_EQ(dirtyMarkOnDisk(), 1) << "the next open must throw the uncommitted change away";
  child->kill(SIGKILL);
  child->wait();
  dbDatabase db;
  ASSERT_TRUE(db.open(name.c_str(), path.c_str()));
  EXPECT_EQ(committedRows(db, "t"), Rows{"committed"});
  db.close();
  EXPECT_EQ(dirtyMarkOnDisk(), 0) << "a close with nothing uncommitted marks the file clean";
}

TEST_F(ProcessTest, SameNameFromAnotherFolderCountsAsAUserButNeverMapsTheFile) {
  std::string otherFolder;
  ASSERT_NO_FATAL_FAILURE(halvenor_test::makeTestFolder("other", otherFolder));
  std::string otherPath = otherFolder + "/" + name + ".fdb";

  dbDatabase db;
  ASSERT_TRUE(db.open(name.c_str(), path.c_str()));
  db.lock();
  appendRow(db, createTable(db, "t"), "mine");
  db.commit();
  auto child = startWorker(otherPath);
  EXPECT_EQ(db.getUserCount(), 2) << "the programs refuse to run twice";
  ask(*child, "users", "users 2");
  ask(*child, "lock", "failed");
  EXPECT_NE(access(otherPath.c_str(), F_OK), 0) << "nothing was created in the other folder";
  ask(*child, "close");
  EXPECT_EQ(db.getUserCount(), 1);
  child->wait();
  EXPECT_EQ(committedRows(db, "t"), Rows{"mine"});
  db.close();
  rmdir(otherFolder.c_str());
}

}  // namespace
