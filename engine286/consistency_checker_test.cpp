// The consistency checker finds what it is meant to find: each kind of
// damage to a sound file's committed state is reported.
#include "engine286/consistency_checker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "engine286/storage_test_support.h"

namespace {

using storage_test::appendRow;
using storage_test::createTable;
using storage_test::removeRow;

// Builds one sound data file per test and keeps its bytes in `image`. Each case damages that
// private copy and checks it with dbConsistencyChecker::check, and the file on disk is never
// touched.
class ConsistencyCheckerTest : public storage_test::StorageTest {
 protected:
  // The file holds one table of three rows, with the middle row removed. Its committed state
  // therefore has a table chain of two rows and the removed row's id on the free list. The bytes
  // are read only after close, so both roots are as a clean close leaves them.
  void SetUp() override {
    StorageTest::SetUp();
    std::string name = uniqueName("check");
    std::string path = pathOf(name);
    dbDatabase db;
    ASSERT_TRUE(db.open(name.c_str(), path.c_str()));
    db.lock();
    oid_t table = createTable(db, "t");
    rows[0] = appendRow(db, table, "first");
    rows[1] = appendRow(db, table, "second");
    rows[2] = appendRow(db, table, "third");
    removeRow(db, table, rows[1]);  // its id goes on the free list
    tableId = table;
    db.commit();
    db.close();
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    image.resize(size_t(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(image.data()), std::streamsize(image.size()));
  }

  dbHeader* header() { return reinterpret_cast<dbHeader*>(image.data()); }
  // The committed index is the one root[curr] points at; the working index is the other root, 1 -
  // curr.
  offs_t* committed() { return reinterpret_cast<offs_t*>(image.data() + header()->root[header()->curr].index); }
  offs_t* working() { return reinterpret_cast<offs_t*>(image.data() + header()->root[1 - header()->curr].index); }
  byte* bitmapOf(offs_t pos) {
    // The bitmap page covering `pos` is found in the committed index at dbBitmapId plus pos /
    // dbBitmapSegmentSize, with the flag bits masked off the entry to give the page's offset.
    return image.data() + (committed()[dbBitmapId + pos / dbBitmapSegmentSize] & ~dbFlagsMask);
  }
  void flipBit(offs_t pos) {
    // Toggles the bit of the quantum that holds `pos`: q is the quantum's number within its bitmap
    // page, which selects byte q / 8 and bit q % 8.
    size_t q = pos / dbAllocationQuantum % dbQuantaPerBitmapPage;
    bitmapOf(pos)[q / 8] ^= byte(1 << (q % 8));
  }
  // The table record is reached through the committed index entry for tableId, as the checker
  // reads it.
  dbTableRecord* table() { return reinterpret_cast<dbTableRecord*>(image.data() + committed()[tableId]); }
  std::string problems() { return storage_test::joinLines(dbConsistencyChecker::check(image.data(), image.size())); }

  std::vector<byte> image;
  oid_t rows[3] = {};
  oid_t tableId = 0;
};

TEST_F(ConsistencyCheckerTest, SoundFileHasNoProblems) { EXPECT_EQ(problems(), ""); }

TEST_F(ConsistencyCheckerTest, EachDamageIsReported) {
  struct {
    char const* what;
    std::function<void()> damage;
    char const* reported;
  } const cases[] = {
      {"an object's quantum not marked", [&] { flipBit(committed()[rows[0]]); }, "is not marked"},
      {"a free quantum marked", [&] { flipBit(offs_t(1048576 - 16)); }, "marked but unused"},
      {"two ids on one object", [&] { committed()[rows[2]] = committed()[rows[0]]; }, "overlaps"},
      {"a record beyond the file", [&] { committed()[rows[0]] = offs_t(image.size() + 4096); }, "outside the file"},
      {"a free id off the list", [&] { header()->root[header()->curr].freeList = 0; }, "not on the free list"},
      {"a cycle in the free list", [&] { committed()[rows[1]] = dbFreeHandleMarker | rows[1]; }, "twice"},
      {"a used id on the free list",
       [&] { header()->root[header()->curr].freeList = rows[0]; }, "free list holds used id"},
      {"a row count too high", [&] { table()->nRows += 1; }, "is not a record"},
      {"a row count too low", [&] { table()->nRows -= 1; }, "the chain ends at"},
      {"a wrong prev link",
       [&] { reinterpret_cast<dbRecord*>(image.data() + committed()[rows[2]])->prev = 0; }, "wrong prev"},
      {"a dangling next after the last row",
       [&] { reinterpret_cast<dbRecord*>(image.data() + committed()[rows[2]])->next = rows[0]; }, "links on to"},
      {"a clean file whose working index differs", [&] { working()[rows[0]] = 0; }, "working index differs"},
  };
  // Each case starts again from the sound copy, so damages never add up and every expected message
  // comes from its own damage alone.
  std::vector<byte> sound = image;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    image = sound;
    c.damage();
    // On failure, the whole report is printed next to the case named by SCOPED_TRACE.
    EXPECT_NE(problems().find(c.reported), std::string::npos) << problems();
  }
  image = sound;
}

}  // namespace
