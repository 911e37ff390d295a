// Space and ids: where allocations land, reuse of freed space,
// copy-on-write, growth of the file and of the object index, and the limits.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "engine286/storage_test_support.h"
#include "tests/support/child_process.h"

namespace {

using storage_test::appendRow;
using storage_test::committedRows;
using storage_test::createTable;
using storage_test::readRows;
using storage_test::StorageTest;

typedef std::vector<std::string> Rows;

// Just after the fresh file's metatable row: the first free quantum.
const offs_t firstFreeOffset = 536576 + 992;

class AllocatorTest : public StorageTest {
 protected:
  void open(size_t initSize = 0, size_t extensionQuantum = dbDefaultExtensionQuantum,
            size_t initIndexSize = dbDefaultInitIndexSize) {
    name = uniqueName("alloc");
    path = pathOf(name);
    db.reset(new dbDatabase(dbDatabase::dbAllAccess, initSize, extensionQuantum, initIndexSize));
    ASSERT_TRUE(db->open(name.c_str(), path.c_str()));
  }
  void reopen() {
    db->close();
    ASSERT_TRUE(db->open(name.c_str(), path.c_str()));
  }
  void TearDown() override {
    if (db) db->close();
    StorageTest::TearDown();
  }
  size_t fileSize() { return size_t(dbDatabaseTestAccess::header(*db)->size); }
  // Is the quantum at `pos` marked in the working bitmap?
  bool marked(offs_t pos) {
    byte const* page = dbInternals(db.get())->get(oid_t(dbBitmapId + pos / dbBitmapSegmentSize));
    size_t q = pos / dbAllocationQuantum % dbQuantaPerBitmapPage;
    return (page[q / 8] >> (q % 8)) & 1;
  }

  std::string name, path;
  std::unique_ptr<dbDatabase> db;
};

TEST_F(AllocatorTest, PageSizedSpaceIsPageAlignedOtherSpaceQuantumAligned) {
  open();
  db->lock();
  struct {
    size_t size;
    size_t alignment;
  } const cases[] = {{4096, 4096}, {8192, 4096}, {4100, 16}, {1, 16}, {17, 16}, {12, 16}};
  for (auto const& c : cases) {
    offs_t pos = dbInternals(db.get())->allocate(c.size);
    EXPECT_EQ(pos % c.alignment, 0u) << c.size;
    EXPECT_TRUE(marked(pos)) << c.size;
    EXPECT_TRUE(marked(offs_t(pos + (c.size + 15) / 16 * 16 - 16))) << "last quantum of " << c.size;
  }
  db->rollback();
}

TEST_F(AllocatorTest, FirstAllocationTakesTheFirstFreeQuantum) {
  open();
  db->lock();
  EXPECT_EQ(dbInternals(db.get())->allocate(100), firstFreeOffset);
  EXPECT_EQ(dbInternals(db.get())->allocate(100), firstFreeOffset + 112);
  db->rollback();
}

TEST_F(AllocatorTest, FreedSpaceIsReusedByTheNextAllocationOfItsSize) {
  open();
  db->lock();
  offs_t a = dbInternals(db.get())->allocate(100);
  offs_t b = dbInternals(db.get())->allocate(5000);
  offs_t page = dbInternals(db.get())->allocate(8192);
  dbInternals(db.get())->allocate(100);
  dbInternals(db.get())->deallocate(a, 100);
  dbInternals(db.get())->deallocate(page, 8192);
  EXPECT_FALSE(marked(a));
  EXPECT_EQ(dbInternals(db.get())->allocate(100), a);
  EXPECT_EQ(dbInternals(db.get())->allocate(8192), page);
  dbInternals(db.get())->deallocate(b, 5000);
  EXPECT_EQ(dbInternals(db.get())->allocate(4100), b);
  db->rollback();
}

TEST_F(AllocatorTest, CopyOnWriteLeavesTheCommittedObjectIntact) {
  open();
  db->lock();
  oid_t table = createTable(*db, "t");
  oid_t row = appendRow(*db, table, "committed");
  db->commit();
  db->lock();
  offs_t before = dbInternals(db.get())->getPos(row);
  dbRecord* copy = dbInternals(db.get())->putRow(row);
  offs_t after = dbInternals(db.get())->getPos(row);
  EXPECT_NE(after, before);
  std::strcpy(reinterpret_cast<char*>(copy + 1), "changed!!");
  EXPECT_STREQ(reinterpret_cast<char*>(dbInternals(db.get())->baseAddress() + before + sizeof(dbRecord)), "committed");
  EXPECT_TRUE(marked(before)) << "the committed copy keeps its space until the commit";
  EXPECT_EQ(dbInternals(db.get())->putRow(row), copy) << "a private copy is written in place";
  db->commit();
  db->lock();
  EXPECT_FALSE(marked(before)) << "the commit frees the replaced copy";
  db->commit();
  EXPECT_EQ(committedRows(*db, "t"), Rows{"changed!!"});
}

TEST_F(AllocatorTest, FreeingACommittedObjectClearsItsBitsOnlyAtCommit) {
  open();
  db->lock();
  oid_t node = dbInternals(db.get())->allocateObject(dbTtreeNodeMarker);
  oid_t fresh = dbInternals(db.get())->allocateObject(dbHashTableItemMarker);
  db->commit();
  db->lock();
  offs_t nodePos = dbInternals(db.get())->getPos(node) & ~dbFlagsMask;
  dbInternals(db.get())->freeObject(node);
  EXPECT_TRUE(marked(nodePos));
  oid_t privateItem = dbInternals(db.get())->allocateObject(dbHashTableItemMarker);
  offs_t privatePos = dbInternals(db.get())->getPos(privateItem) & ~dbFlagsMask;
  dbInternals(db.get())->freeObject(privateItem);
  EXPECT_FALSE(marked(privatePos)) << "space of this transaction's own object is free at once";
  dbInternals(db.get())->freeObject(fresh);
  db->commit();
  db->lock();
  EXPECT_FALSE(marked(nodePos));
  db->commit();
}

TEST_F(AllocatorTest, FreeEntriesAreNeverFollowed) {
  open();
  db->lock();
  oid_t id = dbInternals(db.get())->allocateObject(dbHashTableItemMarker);
  dbInternals(db.get())->freeObject(id);
  EXPECT_TRUE(dbIsFreeEntry(dbInternals(db.get())->getPos(id)));
  for (oid_t freeId : {id, oid_t(0), oid_t(dbBitmapId + 100)}) {
    SCOPED_TRACE(freeId);
    auto internalError = [](auto access) {
      try {
        access();
      } catch (dbException const& e) {
        return e.getErrCode() == dbInternalError;
      }
      return false;
    };
    EXPECT_TRUE(internalError([&] { dbInternals(db.get())->get(freeId); }));
    EXPECT_TRUE(internalError([&] { dbInternals(db.get())->getRow(freeId); }));
    EXPECT_TRUE(internalError([&] { dbInternals(db.get())->put(freeId); }));
    EXPECT_TRUE(internalError([&] { dbInternals(db.get())->putRow(freeId); }));
  }
  db->rollback();
}

TEST_F(AllocatorTest, KindsHaveTheirSizes) {
  open();
  db->lock();
  for (int kind = 1; kind < dbInternalObjectKinds; kind++) {
    oid_t id = dbInternals(db.get())->allocateObject(dbInternalObject(kind));
    EXPECT_EQ(dbInternals(db.get())->getPos(id) & dbFlagsMask, offs_t(kind));
    offs_t pos = dbInternals(db.get())->getPos(id) & ~dbFlagsMask;
    size_t size = internalObjectSize[kind];
    EXPECT_TRUE(marked(offs_t(pos + (size + 15) / 16 * 16 - 16)));
    EXPECT_NE(dbInternals(db.get())->put(id), nullptr);
  }
  db->commit();
}

TEST_F(AllocatorTest, FileGrowsOneTwoFourMegabytesWithDataIntact) {
  open();
  EXPECT_EQ(fileSize(), 1048576u);
  std::string big(600 * 1024, 'a');
  std::string bigger(1536 * 1024, 'b');
  db->lock();
  oid_t table = createTable(*db, "t");
  appendRow(*db, table, "small");
  appendRow(*db, table, big);
  db->commit();
  EXPECT_EQ(fileSize(), 2u * 1048576) << "at least doubled";
  db->lock();
  appendRow(*db, table, bigger);
  db->commit();
  EXPECT_EQ(fileSize(), 4u * 1048576);
  reopen();
  EXPECT_EQ(fileSize(), 4u * 1048576);
  EXPECT_EQ(committedRows(*db, "t"), (Rows{"small", big, bigger}));
  // The growth added bitmap pages for at least the extension quantum.
  db->beginTransaction(dbDatabase::dbSharedLock);
  EXPECT_FALSE(dbIsFreeEntry(dbInternals(db.get())->getPos(dbBitmapId + 2 + 8)));
  db->commit();
}

TEST_F(AllocatorTest, GrowthOfARolledBackTransactionLeavesAConsistentFile) {
  open();
  db->lock();
  oid_t table = createTable(*db, "t");
  appendRow(*db, table, "kept");
  db->commit();
  db->lock();
  appendRow(*db, table, std::string(3 * 1024 * 1024, 'x'));
  db->rollback();
  EXPECT_GT(fileSize(), 3u * 1048576) << "the file only grows";
  db->lock();
  appendRow(*db, table, std::string(700 * 1024, 'y'));
  db->commit();
  reopen();
  EXPECT_EQ(committedRows(*db, "t"), (Rows{"kept", std::string(700 * 1024, 'y')}));
}

// The working allocation bitmap from offset 0 up to the file's end, one
// byte per 8 quanta; zeros where no bitmap page exists yet.
std::vector<byte> bitmapBytes(dbDatabase& db, size_t fileSize) {
  std::vector<byte> bytes(fileSize / dbAllocationQuantum / 8);
  for (size_t segment = 0; segment * dbPageSize < bytes.size(); segment++) {
    oid_t page = oid_t(dbBitmapId + segment);
    if (page >= dbDatabaseTestAccess::currIndexSize(db) || dbIsFreeEntry(dbInternals(db).getPos(page))) continue;
    size_t n = std::min(dbPageSize, bytes.size() - segment * dbPageSize);
    std::memcpy(&bytes[segment * dbPageSize], dbInternals(db).get(page), n);
  }
  return bytes;
}

// Runs `work` inside a transaction and checks the pages it had made
// writable ahead of its allocations: some when it is `large`, none
// otherwise. Each such page counts as changed and is written by the
// commit, so it must be one the transaction stores into anyway (it holds
// new space) or free space, never far past the new space.
void checkPagesMadeWritable(dbDatabase& db, std::function<void()> const& work, bool large) {
  size_t const bitmapBytesPerPage = dbPageSize / dbAllocationQuantum / 8;
  auto fileSize = [&] { return size_t(dbDatabaseTestAccess::header(db)->size); };
  std::vector<byte> before = bitmapBytes(db, fileSize());
  storage_test::PrefaultRecordingEnv recording(dbInternals(db).baseAddress());
  {
    platform::ScopedEnv installed(recording);
    work();
  }
  std::vector<byte> after = bitmapBytes(db, fileSize());
  before.resize(after.size());
  auto holdsNewSpace = [&](size_t page) {
    for (size_t i = page * bitmapBytesPerPage; i < (page + 1) * bitmapBytesPerPage; i++) {
      if (after[i] & ~before[i]) return true;
    }
    return false;
  };
  auto wasFree = [&](size_t page) {
    for (size_t i = page * bitmapBytesPerPage; i < (page + 1) * bitmapBytesPerPage; i++) {
      if (before[i] != 0) return false;
    }
    return true;
  };
  size_t pages = fileSize() / dbPageSize;
  size_t lastNewPage = 0;
  for (size_t page = 0; page < pages; page++) {
    if (holdsNewSpace(page)) lastNewPage = page;
  }
  EXPECT_EQ(!recording.prefaults.empty(), large);
  for (auto const& [from, to] : recording.prefaults) {
    SCOPED_TRACE("bytes " + std::to_string(from) + " .. " + std::to_string(to));
    EXPECT_EQ(from % dbPageSize, 0u);
    EXPECT_LT(from, to);
    EXPECT_LE(to, fileSize());
    EXPECT_LE(to, (lastNewPage + 1) * dbPageSize + 1048576) << "far past the new space";
    for (size_t page = from / dbPageSize; page * dbPageSize < to && page < pages; page++) {
      EXPECT_TRUE(holdsNewSpace(page) || wasFree(page)) << "page " << page << " holds only older objects";
    }
  }
}

TEST_F(AllocatorTest, OnlyLargeTransactionsMakePagesWritableAheadAndOnlyOverNewOrFreeSpace) {
  open();
  db->lock();
  oid_t table = createTable(*db, "t");
  appendRow(*db, table, "first");
  db->commit();
  struct Step {
    char const* what;
    size_t rows, rowBytes;
    bool commit;  // else rolled back
    bool large;   // expected to make pages writable ahead
  };
  Step const steps[] = {
      {"one short row", 1, 10, true, false},
      {"2 MiB of rows", 2048, 1000, true, true},
      {"300 KiB of rows after a large commit", 300, 1000, true, false},
      {"2 MiB of rows rolled back", 2048, 1000, false, true},
      {"300 KiB of rows after a large rollback", 300, 1000, true, false},
      {"one row of 3 MiB", 1, 3 << 20, true, true},
      {"one short row after it", 1, 10, true, false},
  };
  size_t committed = 1;
  for (Step const& step : steps) {
    SCOPED_TRACE(step.what);
    db->lock();
    checkPagesMadeWritable(*db, [&] {
      for (size_t i = 0; i < step.rows; i++) appendRow(*db, table, std::string(step.rowBytes, 'r'));
    }, step.large);
    if (step.commit) {
      db->commit();
      committed += step.rows;
    } else {
      db->rollback();
    }
  }

  reopen();
  EXPECT_EQ(committedRows(*db, "t").size(), committed);
}

// Holes a page and a half apart among older objects, filled by a large
// transaction: past each hole, the pages of the older objects stay as
// they are.
TEST_F(AllocatorTest, FillingHolesAmongOlderObjectsMakesNoPageOfThemWritable) {
  open();
  db->lock();
  std::vector<offs_t> older;
  for (int i = 0; i < 1200; i++) older.push_back(dbInternals(db.get())->allocate(3000));
  db->commit();
  db->lock();
  std::vector<offs_t> holes;
  for (size_t i = 0; i < older.size(); i += 3) {
    holes.push_back(older[i]);
    dbInternals(db.get())->deallocate(older[i], 3000);
    older[i] = 0;
  }
  db->commit();
  reopen();  // allocation starts from the file's start again
  db->lock();
  std::vector<offs_t> fillers;
  checkPagesMadeWritable(*db, [&] {
    for (size_t i = 0; i < holes.size(); i++) fillers.push_back(dbInternals(db.get())->allocate(3000));
  }, true);
  size_t filled = 0;
  for (offs_t pos : fillers) filled += std::count(holes.begin(), holes.end(), pos);
  EXPECT_GT(filled, holes.size() * 3 / 4) << "the objects did not go into the holes";
  // Give the space back: the file is checked at the end.
  for (offs_t pos : older) {
    if (pos != 0) dbInternals(db.get())->deallocate(pos, 3000);
  }
  for (offs_t pos : fillers) dbInternals(db.get())->deallocate(pos, 3000);
  db->commit();
}

// Rows rewritten a third at a time, as a long update rewrites them: the
// commit of each rewrite frees the rows' old copies, one here and one
// there among the others. While the file has room past its last bitmap
// page, the next rewrite's copies lie together there instead of one to a
// page in those holes (its commit writes every page it stored into). Once
// that room is used up the holes are taken, and the file never grows.
TEST_F(AllocatorTest, RewrittenRowsLieTogetherAtTheFileEndUntilItIsUsedUp) {
  open(0, 64 * 1024);  // each extension adds one bitmap page
  db->lock();
  oid_t table = createTable(*db, "t");
  std::vector<oid_t> rows;
  std::vector<std::string> texts;
  for (int i = 0; i < 6000; i++) {
    texts.push_back(std::string(200, 'r') + std::to_string(i));
    rows.push_back(appendRow(*db, table, texts.back()));
  }
  db->commit();
  size_t const copySize = (sizeof(dbRecord) + texts[0].size() + 1 + 15) / 16 * 16;
  // The end of the space the bitmap pages describe.
  auto describedEnd = [&] {
    oid_t page = dbBitmapId;
    while (!dbIsFreeEntry(dbInternals(db.get())->getPos(page))) page++;
    return size_t(page - dbBitmapId) * dbBitmapSegmentSize;
  };
  // Copies every third row from `first` on in one transaction; where the
  // copies went.
  auto rewrite = [&](size_t first) {
    db->lock();
    std::vector<offs_t> copies;
    for (size_t i = first; i < rows.size(); i += 3) {
      dbInternals(db.get())->putRow(rows[i]);
      copies.push_back(dbInternals(db.get())->getPos(rows[i]));
    }
    db->commit();
    return copies;
  };
  rewrite(0);
  size_t const size = fileSize();
  ASSERT_LT(describedEnd() + 2 * rows.size() / 3 * copySize, size) << "the file has room for two rewrites";

  size_t end = describedEnd();
  std::vector<offs_t> copies = rewrite(1);
  std::set<size_t> pages;
  size_t inHoles = 0;
  for (offs_t pos : copies) {
    inHoles += pos < end - dbBitmapSegmentSize;
    pages.insert(pos / dbPageSize);
  }
  EXPECT_EQ(inHoles, 0u);
  EXPECT_LE(pages.size(), copies.size() * copySize / dbPageSize + 2) << "the copies lie apart";

  bool holesTaken = false;
  for (size_t round = 2; round < 12 && !holesTaken; round++) {
    SCOPED_TRACE("rewrite " + std::to_string(round));
    end = describedEnd();
    for (offs_t pos : rewrite(round % 3)) holesTaken |= pos < end - dbBitmapSegmentSize;
    EXPECT_EQ(fileSize(), size) << "the file grew while it had holes";
  }
  EXPECT_TRUE(holesTaken) << "the holes were never taken";

  reopen();
  EXPECT_EQ(committedRows(*db, "t"), texts);
}

TEST_F(AllocatorTest, IndexArrayDoublesAndSurvivesReopen) {
  open(0, dbDefaultExtensionQuantum, 0);  // 9,216 ids
  EXPECT_EQ(dbDatabaseTestAccess::header(*db)->root[0].indexSize, 9216);
  db->lock();
  oid_t table = createTable(*db, "t");
  const int rows = 1200;
  for (int i = 0; i < rows; i++) appendRow(*db, table, std::to_string(i));
  db->commit();
  dbHeader* h = dbDatabaseTestAccess::header(*db);
  EXPECT_EQ(h->root[h->curr].indexSize, 18432) << "doubled once";
  EXPECT_EQ(h->root[1 - h->curr].indexSize, 18432) << "the working root followed";
  // Commits after the doubling copy dirty pages again; rollback too.
  db->lock();
  appendRow(*db, table, "after");
  db->commit();
  db->lock();
  appendRow(*db, table, "dropped");
  db->rollback();
  reopen();
  Rows got = committedRows(*db, "t");
  ASSERT_EQ(got.size(), size_t(rows + 1));
  EXPECT_EQ(got[0], "0");
  EXPECT_EQ(got[rows - 1], std::to_string(rows - 1));
  EXPECT_EQ(got[rows], "after");
}

TEST_F(AllocatorTest, RollbackOfADoublingRestoresTheOldIndex) {
  open(0, dbDefaultExtensionQuantum, 0);
  db->lock();
  oid_t table = createTable(*db, "t");
  appendRow(*db, table, "kept");
  db->commit();
  db->lock();
  for (int i = 0; i < 1200; i++) appendRow(*db, table, "dropped");
  db->rollback();
  dbHeader* h = dbDatabaseTestAccess::header(*db);
  EXPECT_EQ(h->root[1 - h->curr].indexSize, 9216);
  EXPECT_EQ(committedRows(*db, "t"), Rows{"kept"});
  db->lock();
  for (int i = 0; i < 1200; i++) appendRow(*db, table, "again");
  db->commit();
  EXPECT_EQ(committedRows(*db, "t").size(), 1201u);
}

TEST_F(AllocatorTest, ManyIdsAtOnceGrowTheIndexEnough) {
  open(0, dbDefaultExtensionQuantum, 0);
  db->lock();
  oid_t first = dbInternals(db.get())->allocateId(30000);
  EXPECT_EQ(first, dbFirstUserId);
  dbHeader* h = dbDatabaseTestAccess::header(*db);
  EXPECT_EQ(h->root[1 - h->curr].indexSize, 9216 * 8) << "doubled while below the old size + n";
  dbInternals(db.get())->freeId(first, 30000);
  db->commit();
}

TEST_F(AllocatorTest, RollbackForgetsStaleFreeSpaceHints) {
  open();
  db->lock();
  // The first allocation copies the second bitmap page into its own space
  // (the first whole free page); then fill the two runs left on it.
  ASSERT_EQ(dbInternals(db.get())->allocate(16), firstFreeOffset);
  ASSERT_EQ(dbInternals(db.get())->getPos(dbBitmapId + 1), offs_t(540672 | dbPageObjectMarker));
  ASSERT_EQ(dbInternals(db.get())->allocate(540672 - (firstFreeOffset + 16)), firstFreeOffset + 16);
  ASSERT_EQ(dbInternals(db.get())->allocate(1048576 - 544768), 544768u);
  // Nothing fits now: both pages are found full and remember it.
  EXPECT_GE(dbInternals(db.get())->allocate(64), 1048576u);
  ASSERT_EQ(dbDatabaseTestAccess::hint(*db, dbBitmapId + 1), 4);
  db->rollback();
  // The page is free again: the next allocation must find it.
  db->lock();
  EXPECT_EQ(dbInternals(db.get())->allocate(64), firstFreeOffset);
  db->rollback();
}

TEST_F(AllocatorTest, PassingTheTwoGigabyteLimitIsOutOfMemory) {
  open();
  db->lock();
  struct {
    size_t size;
    char const* what;
  } const cases[] = {
      {size_t(0x80000000), "more than any file may hold"},
      {dbMaxFileSize - 1048576, "the growth would pass the limit"},
  };
  for (auto const& c : cases) {
    testing::internal::CaptureStderr();
    try {
      dbInternals(db.get())->allocate(c.size);
      ADD_FAILURE() << c.what;
    } catch (dbException const& e) {
      EXPECT_EQ(e.getErrCode(), dbOutOfMemory) << c.what;
    }
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed.rfind("Not enough memory: failed to allocate ", 0), 0u) << printed;
  }
  EXPECT_EQ(fileSize(), 1048576u) << "nothing grew";
  db->rollback();
}

int fileLimitClass = -1;

TEST_F(AllocatorTest, FileSizeLimitIsReportedSilentlyAndGrowthGoesOn) {
  open();
  db->setFileSizeLimit(1048576);
  fileLimitClass = -1;
  db->setErrorHandler([](int error, char const*, int) { fileLimitClass = error; });
  db->lock();
  testing::internal::CaptureStderr();
  offs_t pos = dbInternals(db.get())->allocate(2 * 1048576);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(fileLimitClass, dbFileSizeLimitReached);
  EXPECT_GE(fileSize(), pos + 2u * 1048576);
  db->rollback();
  db->setErrorHandler(nullptr);
}

// A child whose file may not pass 1.5 MiB: growing it is a file error.
HALVENOR_CHILD(growPastFileLimit) {
  signal(SIGXFSZ, SIG_IGN);
  rlimit limit{1536 * 1024, 1536 * 1024};
  setrlimit(RLIMIT_FSIZE, &limit);
  dbDatabase db;
  if (!db.open(argv[1], argv[2])) return 2;
  db.lock();
  try {
    dbInternals(db).allocate(2 * 1048576);
    halvenor_test::childReport("grew");
  } catch (dbException const& e) {
    // The message says what failed, on which file and at which size (the
    // system's reason is printed after it and carried as the argument).
    std::string msg = e.getMsg();
    std::string head = "Failed to extend file (" + std::string(argv[2]) + ", ";
    bool saysWhere = msg.compare(0, head.size(), head) == 0 && msg.size() > head.size() + 7 &&
                     msg.compare(msg.size() - 7, 7, " bytes)") == 0 &&
                     std::stoul(msg.substr(head.size())) >= 2 * 1048576;
    halvenor_test::childReport("class " + std::to_string(e.getErrCode()) + (saysWhere ? " names file and size " : " " + msg + " ") +
                               std::to_string(e.getArg()));
  }
  db.rollback();
  db.close();
  return 0;
}

TEST_F(AllocatorTest, FullDiskIsAFileErrorNotACrash) {
  std::string name = uniqueName("full");
  halvenor_test::ChildProcess child("growPastFileLimit", {name, pathOf(name)});
  EXPECT_TRUE(child.waitFor("class 5 names file and size " + std::to_string(EFBIG)));
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
