// Which table a row belongs to: the constant-time answer of
// dbDatabase::isRowOfTable must agree with the row chains of the file
// through inserts, removals, ids that an index's object takes over,
// commit, rollback and recovery, in this process and when another process
// (a real child process) changes the rows; a condition that follows a
// reference to a row that is gone (or whose id an index's object now
// holds, or a row of another table) does not match, and reads nothing of
// that object; and a removed row's id names no later row until the reuse
// margin's count of ids was freed after it. The tests set a small margin,
// so that freed ids come back soon.
#include <gtest/gtest.h>
#include <signal.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine286/query.h"
#include "engine286/record_class.h"
#include "engine286/table_test_support.h"
#include "engine286/typed_cursor.h"
#include "tests/support/child_process.h"

namespace {

using halvenor_test::ChildProcess;
using halvenor_test::ClosingGuard;
using halvenor_test::rowIds;

dbDatabase rowTableDatabase;

class RtPerson {
 public:
  int4 n;
  char const* tel;
  DB_FIELDS(RtPerson, DB_FIELD(n), DB_FIELD(tel));
};
DB_REGISTER_IN(RtPerson, rowTableDatabase);

class RtNote {
 public:
  int4 n;
  dbReference<RtPerson> sender;
  DB_FIELDS(RtNote, DB_FIELD(n), DB_FIELD(sender));
};
DB_REGISTER_IN(RtNote, rowTableDatabase);

// A row of another layout: read as a person, its first words would be
// taken for the offset and length of `tel`. Its hashed field gives every
// new row an index object (a hash item), which takes an id too.
class RtOther {
 public:
  int4 offsetLike;
  int4 lengthLike;
  char const* s;
  DB_FIELDS(RtOther, DB_FIELD(offsetLike), DB_FIELD(lengthLike), DB_KEY(s, dbHashed));
};
DB_REGISTER_IN(RtOther, rowTableDatabase);

dbTableDescriptor* const rowTables[] = {&RtPerson::dbDescriptor, &RtNote::dbDescriptor,
                                        &RtOther::dbDescriptor};

oid_t addPerson(int n, char const* tel = "") {
  RtPerson p{n, tel};
  return insert(p).getOid();
}
oid_t addNote(int n, oid_t sender) {
  RtNote note{n, dbReference<RtPerson>(sender)};
  return insert(note).getOid();
}
oid_t addOther() {
  RtOther other{0x7FFFFFF0, 0x7FFFFFF0, "other"};
  return insert(other).getOid();
}
void removeRow(dbTableDescriptor& table, oid_t oid) {
  dbAnyCursor cursor(table, dbCursorForUpdate, nullptr);
  ASSERT_TRUE(cursor.setCurrent(dbAnyReference(oid)));
  cursor.removeCurrent();
}

// Does an index's object (not a row, not a free id) hold `oid` in the
// working state? Inside a transaction.
bool heldByIndexObject(dbDatabase& db, oid_t oid) {
  offs_t entry = dbInternals(db).getPos(oid);
  return !dbIsFreeEntry(entry) && (entry & dbFlagsMask) != 0;
}

// The id the next new row gets (the index's unused end), read in a
// transaction of its own.
oid_t nextRowId(dbDatabase& db) {
  EXPECT_TRUE(db.beginTransaction(dbDatabase::dbSharedLock));
  oid_t next = oid_t(dbInternals(db).getIndexSize());
  db.commit();
  return next;
}

// The look-ups of a person by id, each as a stale request makes it: the
// ones that find a row of RtPerson, as text.
std::string personLookups(oid_t oid) {
  std::string found;
  if (dbCursor<RtPerson>().at(dbReference<RtPerson>(oid)) != nullptr) found += "at ";
  if (dbAnyCursor(RtPerson::dbDescriptor, dbCursorViewOnly, nullptr).setCurrent(dbAnyReference(oid))) {
    found += "setCurrent ";
  }
  if (dbInternals(rowTableDatabase).isRowOfTable(oid, RtPerson::dbDescriptor.tableId)) found += "isRowOfTable";
  return found;
}

// Every id of the working state answers as the row chains say, for every
// table. Inside a transaction.
void expectAnswersOfTheChains(dbDatabase& db, char const* when) {
  SCOPED_TRACE(when);
  size_t ids = dbInternals(db).getIndexSize();
  int wrong = 0;
  for (dbTableDescriptor* table : rowTables) {
    std::vector<oid_t> chain = rowIds(db, *table);
    std::set<oid_t> rows(chain.begin(), chain.end());
    for (oid_t oid = 0; oid < ids + 10 && wrong < 5; oid++) {
      bool expected = rows.count(oid) != 0;
      if (dbInternals(db).isRowOfTable(oid, table->tableId) != expected) {
        ADD_FAILURE() << "id " << oid << " of " << table->name << ": expected " << expected;
        wrong += 1;
      }
    }
  }
}

// The same in a shared transaction of its own.
void expectAnswersOfTheChainsNow(dbDatabase& db, char const* when) {
  ASSERT_TRUE(db.beginTransaction(dbDatabase::dbSharedLock));
  expectAnswersOfTheChains(db, when);
  db.commit();
}

class RowTableTest : public halvenor_test::TableTest {
 protected:
  bool openWithTimeout(unsigned timeout) {
    return rowTableDatabase.open(name().c_str(), path().c_str(), timeout);
  }
};

TEST_F(RowTableTest, AnswersFollowInsertsRemovalsFreedIdsCommitAndRollback) {
  dbDatabase& db = rowTableDatabase;
  ASSERT_TRUE(open(db));
  ClosingGuard closing(db);
  db.setIdReuseMargin(0);
  std::vector<oid_t> people, notes;
  db.lock();
  for (int i = 0; i < 60; i++) people.push_back(addPerson(i));
  for (int i = 0; i < 30; i++) notes.push_back(addNote(i, people[i]));
  expectAnswersOfTheChains(db, "inserted, not yet committed");
  db.commit();
  expectAnswersOfTheChainsNow(db, "committed");

  // Removed rows give their ids, first freed first, to the rows and index
  // objects of another table that follow.
  db.lock();
  std::vector<oid_t> freed;
  for (size_t i = 0; i < people.size(); i += 3) {
    removeRow(RtPerson::dbDescriptor, people[i]);
    freed.push_back(people[i]);
  }
  expectAnswersOfTheChains(db, "every third person removed");
  oid_t other = addOther();
  EXPECT_EQ(other, freed[0]);
  for (int i = 0; i < 9; i++) addOther();
  oid_t reused = 0;  // one held by an index object
  for (oid_t id : freed) {
    bool otherRow = dbInternals(db).isRowOfTable(id, RtOther::dbDescriptor.tableId);
    EXPECT_TRUE(otherRow || heldByIndexObject(db, id)) << id;
    EXPECT_FALSE(dbInternals(db).isRowOfTable(id, RtPerson::dbDescriptor.tableId)) << id;
    if (!otherRow) reused = id;
  }
  ASSERT_NE(reused, 0u);
  expectAnswersOfTheChains(db, "freed ids reused");
  db.rollback();
  expectAnswersOfTheChainsNow(db, "rolled back");
  db.beginTransaction(dbDatabase::dbSharedLock);
  for (oid_t id : {other, reused}) {
    EXPECT_TRUE(dbInternals(db).isRowOfTable(id, RtPerson::dbDescriptor.tableId));
    EXPECT_FALSE(dbInternals(db).isRowOfTable(id, RtOther::dbDescriptor.tableId));
  }
  db.commit();

  // The same committed, then a whole table emptied and rolled back.
  db.lock();
  for (size_t i = 0; i < people.size(); i += 3) removeRow(RtPerson::dbDescriptor, people[i]);
  for (int i = 0; i < 10; i++) addOther();
  db.commit();
  expectAnswersOfTheChainsNow(db, "reuse committed");
  db.lock();
  dbAnyCursor(RtNote::dbDescriptor, dbCursorForUpdate, nullptr).removeAll();
  expectAnswersOfTheChains(db, "notes emptied");
  db.rollback();
  expectAnswersOfTheChainsNow(db, "emptying rolled back");
  db.lock();
  dbAnyCursor(RtNote::dbDescriptor, dbCursorForUpdate, nullptr).removeAll();
  db.commit();
  expectAnswersOfTheChainsNow(db, "notes emptied and committed");

  // Ids that are no row of any table.
  db.beginTransaction(dbDatabase::dbSharedLock);
  for (oid_t oid : {oid_t(0), dbMetaTableId, oid_t(2), RtPerson::dbDescriptor.tableId, oid_t(0x7FFFFFF0)}) {
    for (dbTableDescriptor* table : rowTables) EXPECT_FALSE(dbInternals(db).isRowOfTable(oid, table->tableId)) << oid;
  }
  db.commit();
}

// ---------------------------------------------------------------------------
// Conditions through references

// The `n` of the notes a condition selects, in row order; the error class
// instead when the select throws.
std::string notesWhere(char const* condition) {
  try {
    dbCursor<RtNote> cursor;
    dbQuery query(condition);
    std::string found;
    if (cursor.selectByQuery(query) > 0) {
      do {
        found += (found.empty() ? "" : " ") + std::to_string(cursor->n);
      } while (cursor.next() != nullptr);
    }
    return found;
  } catch (dbException const& e) {
    return "class " + std::to_string(e.getErrCode());
  }
}

TEST_F(RowTableTest, AConditionThroughAReferenceThatLeadsNowhereIsFalseForThatRow) {
  dbDatabase& db = rowTableDatabase;
  ASSERT_TRUE(open(db));
  ClosingGuard closing(db);
  db.setIdReuseMargin(0);
  db.lock();
  oid_t spare = addPerson(0, "x");  // named by no note
  oid_t x1 = addPerson(1, "x");
  oid_t x2 = addPerson(2, "x");
  oid_t y3 = addPerson(3, "y");
  addNote(1, x1);
  addNote(2, x2);
  addNote(3, y3);
  db.commit();

  struct Case {
    char const* condition;
    char const* expected;
  } const cases[] = {
      {"sender.tel = 'x'", "1 2"},
      {"not (sender.tel = 'x')", "3"},
      {"sender.tel = 'x' or n = 2", "1 2"},
      {"sender.n >= 1", "1 2 3"},
      {"order by sender.n desc", "3 2 1"},
  };
  // Note 2's person: present, removed, then its id taken by an index's
  // object, then by a row of another table.
  struct State {
    char const* what;
    char const* expected[std::size(cases)];
  } const states[] = {
      {"the person is there", {"1 2", "3", "1 2", "1 2 3", "3 2 1"}},
      {"the person was removed", {"1", "3", "1", "1 3", "class 8"}},
      {"its id belongs to an index's object", {"1", "3", "1", "1 3", "class 8"}},
      {"its id belongs to a row of another table", {"1", "3", "1", "1 3", "class 8"}},
  };
  testing::internal::CaptureStderr();
  oid_t other = 0;
  for (State const& state : states) {
    if (&state == &states[1]) {
      db.lock();
      removeRow(RtPerson::dbDescriptor, spare);
      removeRow(RtPerson::dbDescriptor, x2);
      db.commit();
    }
    if (&state == &states[2]) {
      // The row takes the spare's id, its hash item the next one freed.
      db.lock();
      other = addOther();
      ASSERT_EQ(other, spare);
      ASSERT_TRUE(heldByIndexObject(db, x2));
      db.commit();
    }
    if (&state == &states[3]) {
      // Removed, the row frees its hash item's id first: the next row
      // takes it.
      db.lock();
      removeRow(RtOther::dbDescriptor, other);
      ASSERT_EQ(addOther(), x2);
      db.commit();
    }
    for (size_t i = 0; i < std::size(cases); i++) {
      EXPECT_EQ(notesWhere(cases[i].condition), state.expected[i]) << state.what << ": " << cases[i].condition;
      db.commit();
    }
  }
  testing::internal::GetCapturedStderr();

  // A null reference is still the null-reference error.
  db.lock();
  addNote(4, 0);
  db.commit();
  testing::internal::CaptureStderr();
  EXPECT_EQ(notesWhere("sender.tel = 'x'"), "class 8");
  testing::internal::GetCapturedStderr();
  db.commit();
}

// ---------------------------------------------------------------------------
// A removed row's id comes back only after the margin's count of others

// Whoever kept a removed row's id (a session, a reference, a client that
// read the row before) finds no row by it until M more ids were freed
// after it (M the reuse margin, 4 here): not a row added in the same
// transaction, after the commit, or after the file was closed and opened
// again. Then the id comes back, first freed first. An insert that was
// rolled back gives its id again at once: it was never committed, so
// nothing outside its transaction saw it.
TEST_F(RowTableTest, ARemovedRowsIdNamesNoLaterRowUntilTheMarginWasFreedAfterIt) {
  dbDatabase& db = rowTableDatabase;
  ASSERT_TRUE(open(db));
  ClosingGuard closing(db);
  size_t const margin = 4;
  db.setIdReuseMargin(margin);
  db.lock();
  std::vector<oid_t> people;
  for (int i = 0; i < 8; i++) people.push_back(addPerson(i));
  db.commit();

  // Removed, then a new row in the same transaction: a new id.
  db.lock();
  removeRow(RtPerson::dbDescriptor, people[7]);
  oid_t added = addPerson(10);
  EXPECT_GT(added, people[7]);
  EXPECT_EQ(personLookups(people[7]), "") << "a free id";
  db.commit();
  EXPECT_EQ(nextRowId(db), added + 1);

  // Removed over several commits and a reopening: each new row takes a new
  // id while at most M ids wait.
  for (int i = 0; i < 2; i++) {
    db.lock();
    removeRow(RtPerson::dbDescriptor, people[i]);
    oid_t next = oid_t(dbInternals(db).getIndexSize());
    EXPECT_EQ(addPerson(20 + i), next);
    removeRow(RtPerson::dbDescriptor, next);  // and gone again
    db.commit();
    if (i == 0) {
      db.close();
      ASSERT_TRUE(open(db));
    }
  }
  // M ids were freed after people[7]'s, so more than M wait: the next row
  // takes the oldest; then M wait, and the next is new again, until one
  // more is freed.
  db.lock();
  EXPECT_EQ(personLookups(people[7]), "");
  EXPECT_EQ(addPerson(30), people[7]);
  EXPECT_EQ(personLookups(people[7]), "at setCurrent isRowOfTable");
  oid_t next = oid_t(dbInternals(db).getIndexSize());
  EXPECT_EQ(addPerson(31), next);
  removeRow(RtPerson::dbDescriptor, people[3]);
  EXPECT_EQ(addPerson(32), people[0]);
  EXPECT_EQ(personLookups(people[0]), "at setCurrent isRowOfTable");
  db.commit();

  // A rolled-back insert's id is given again.
  db.lock();
  oid_t rolledBack = addPerson(12);
  db.rollback();
  db.lock();
  EXPECT_EQ(addPerson(13), rolledBack);
  expectAnswersOfTheChains(db, "after the ids came back");
  db.commit();
}

// ---------------------------------------------------------------------------
// Another process changes the rows

// One command of the test to the child; returns the answer line.
std::string runRowCommand(dbDatabase& db, std::string const& line) {
  std::istringstream in(line);
  std::string cmd;
  oid_t arg = 0;
  in >> cmd >> arg;
  try {
    if (cmd == "lock") return db.lock() ? "ok" : "failed";
    if (cmd == "commit") return db.commit(), "ok";
    if (cmd == "rollback") return db.rollback(), "ok";
    // Locks released, changes left in the working state for a later commit.
    if (cmd == "leave") return db.precommit(), "ok";
    if (cmd == "person") return "oid " + std::to_string(addPerson(int(arg)));
    if (cmd == "other") return "oid " + std::to_string(addOther());
    if (cmd == "people" || cmd == "others") {
      for (oid_t i = 0; i < arg; i++) cmd == "people" ? addPerson(int(i)) : addOther();
      return "ok";
    }
    if (cmd == "touch") {
      dbCursor<RtPerson> cursor(dbCursorForUpdate);
      if (cursor.at(dbReference<RtPerson>(arg)) == nullptr) return "no such person";
      cursor->n += 1000;
      cursor.update();
      return "ok";
    }
    if (cmd == "remove") {
      dbAnyCursor cursor(RtPerson::dbDescriptor, dbCursorForUpdate, nullptr);
      if (!cursor.setCurrent(dbAnyReference(arg))) return "no such person";
      cursor.removeCurrent();
      return "ok";
    }
  } catch (dbException const& e) {
    return "error " + std::to_string(e.getErrCode());
  }
  return "unknown " + cmd;
}

// argv: database name, data file, wait-lock time-out in ms.
HALVENOR_CHILD(rowTableWorker) {
  dbDatabase& db = rowTableDatabase;
  if (!db.open(argv[1], argv[2], unsigned(std::stoul(argv[3])))) {
    halvenor_test::childReport("open failed");
    return 1;
  }
  db.setIdReuseMargin(0);
  halvenor_test::childReport("opened");
  for (;;) {
    std::string line = halvenor_test::childAwait();
    if (line.empty() || line == "exit") break;
    halvenor_test::childReport(runRowCommand(db, line));
  }
  db.close();
  return 0;
}

class RowTableProcessTest : public RowTableTest {
 protected:
  std::unique_ptr<ChildProcess> startChild() {
    auto child = std::make_unique<ChildProcess>("rowTableWorker",
                                                std::vector<std::string>{name(), path(), timeout});
    EXPECT_TRUE(child->waitFor("opened"));
    return child;
  }
  static void ask(ChildProcess& child, std::string const& command, std::string const& answer = "ok") {
    child.send(command);
    EXPECT_TRUE(child.waitFor(answer, 20000)) << command << " -> " << answer;
  }
  // Long enough for every command here; short enough that the lock of a
  // killed child is taken over quickly.
  std::string const timeout = "400";
};

TEST_F(RowTableProcessTest, AnswersFollowTheRowsAnotherProcessChanges) {
  dbDatabase& db = rowTableDatabase;
  ASSERT_TRUE(openWithTimeout(400));
  ClosingGuard closing(db);
  db.setIdReuseMargin(0);  // the child's too: freed ids come back at once
  std::vector<oid_t> people;
  db.lock();
  for (int i = 0; i < 20; i++) people.push_back(addPerson(i));
  db.commit();
  expectAnswersOfTheChainsNow(db, "the parent's rows");

  auto child = startChild();
  // A person removed, committed, and its id taken by a row of another
  // table.
  ask(*child, "lock");
  ask(*child, "remove " + std::to_string(people[5]));
  ask(*child, "commit");
  expectAnswersOfTheChainsNow(db, "the child removed a person");
  oid_t other = people[5];
  ask(*child, "lock");
  ask(*child, "other", "oid " + std::to_string(other));
  ask(*child, "commit");
  expectAnswersOfTheChainsNow(db, "the child's other row took the id");
  db.beginTransaction(dbDatabase::dbSharedLock);
  EXPECT_TRUE(dbInternals(db).isRowOfTable(people[5], RtOther::dbDescriptor.tableId));
  EXPECT_FALSE(dbInternals(db).isRowOfTable(people[5], RtPerson::dbDescriptor.tableId));
  db.commit();

  // Changes the child leaves uncommitted are in the working state every
  // process reads; its rollback takes them away again.
  oid_t person = people[6];
  ask(*child, "lock");
  ask(*child, "remove " + std::to_string(people[6]));
  ask(*child, "person 100", "oid " + std::to_string(person));
  ask(*child, "leave");
  expectAnswersOfTheChainsNow(db, "the child left changes uncommitted");
  ask(*child, "rollback");
  expectAnswersOfTheChainsNow(db, "the child rolled them back");

  // The parent's own rollback after the child's changes.
  db.lock();
  removeRow(RtPerson::dbDescriptor, people[7]);
  addOther();
  expectAnswersOfTheChains(db, "the parent's pending changes");
  db.rollback();
  expectAnswersOfTheChainsNow(db, "the parent rolled back");

  // The parent leaves a person removed and another row added uncommitted;
  // the child commits that with a change of its own that appends or
  // removes nothing. A rollback of the parent then finds it committed: it
  // stays.
  db.lock();
  removeRow(RtPerson::dbDescriptor, people[9]);
  other = addOther();
  ASSERT_EQ(other, people[9]);
  db.precommit();
  ask(*child, "lock");
  ask(*child, "touch " + std::to_string(people[10]));
  ask(*child, "commit");
  db.lock();
  db.rollback();
  expectAnswersOfTheChainsNow(db, "the parent's removal was committed by the child");
  db.beginTransaction(dbDatabase::dbSharedLock);
  EXPECT_FALSE(dbInternals(db).isRowOfTable(people[9], RtPerson::dbDescriptor.tableId));
  EXPECT_TRUE(dbInternals(db).isRowOfTable(other, RtOther::dbDescriptor.tableId));
  db.commit();

  // The parent reads changes the child left uncommitted, then makes one of
  // its own and rolls back all of them.
  ask(*child, "lock");
  ask(*child, "remove " + std::to_string(people[11]));
  ask(*child, "other", "oid " + std::to_string(people[11]));
  ask(*child, "leave");
  expectAnswersOfTheChainsNow(db, "the child gave a person's id to another row");
  db.lock();
  addPerson(300);
  db.rollback();
  expectAnswersOfTheChainsNow(db, "the parent rolled back the child's changes");
  db.beginTransaction(dbDatabase::dbSharedLock);
  EXPECT_TRUE(dbInternals(db).isRowOfTable(people[11], RtPerson::dbDescriptor.tableId));
  db.commit();

  // The child leaves rows appended and removed, which the parent reads,
  // then dies holding the lock: the parent takes the lock over and
  // recovers the last committed state.
  ask(*child, "lock");
  ask(*child, "people 3");
  ask(*child, "remove " + std::to_string(people[8]));
  ask(*child, "leave");
  expectAnswersOfTheChainsNow(db, "the child left more changes uncommitted");
  db.beginTransaction(dbDatabase::dbSharedLock);
  EXPECT_FALSE(dbInternals(db).isRowOfTable(people[8], RtPerson::dbDescriptor.tableId));
  db.commit();
  ask(*child, "lock");
  child->kill(SIGKILL);
  EXPECT_EQ(child->wait(), 128 + SIGKILL);
  ASSERT_TRUE(db.lock());
  expectAnswersOfTheChains(db, "after taking over the killed child's lock");
  EXPECT_TRUE(dbInternals(db).isRowOfTable(people[8], RtPerson::dbDescriptor.tableId)) << "the removal was thrown away";
  db.commit();
}

TEST_F(RowTableProcessTest, AnswersAreRightAfterOpenRecoversAKilledProcessesChanges) {
  {
    auto child = startChild();
    ask(*child, "lock");
    ask(*child, "people 5");
    ask(*child, "commit");
    ask(*child, "lock");
    ask(*child, "others 3");
    child->kill(SIGKILL);
    EXPECT_EQ(child->wait(), 128 + SIGKILL);
  }
  dbDatabase& db = rowTableDatabase;
  ASSERT_TRUE(open(db));
  ClosingGuard closing(db);
  expectAnswersOfTheChainsNow(db, "recovered at open");
  db.beginTransaction(dbDatabase::dbSharedLock);
  EXPECT_EQ(rowIds(db, RtPerson::dbDescriptor).size(), 5u);
  EXPECT_TRUE(rowIds(db, RtOther::dbDescriptor).empty());
  db.commit();
}

}  // namespace
