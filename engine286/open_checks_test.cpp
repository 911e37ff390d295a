// Opening data files whose committed state is damaged (data_file_damage.h):
// each damage, in a file closed cleanly and in one left open (dirty, so
// recovered at open), is an open error that names the file and what is
// wrong, with the file left as it was; never a crash, a stray read or a
// failed internal check. A row that a schema change converts is checked
// against its old layout first; its refusal rolls the conversion back.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine286/data_file_damage.h"
#include "engine286/database.h"
#include "engine286/record_class.h"
#include "engine286/table_test_support.h"

using halvenor_test::ClosingGuard;
using halvenor_test::DataFileImage;
using halvenor_test::insertRecord;

namespace {

class DamageShelf {
 public:
  char const* name;
  int4 id;
  dbArray<int4> counts;
  real8 price;
  DB_FIELDS(DamageShelf, DB_FIELD(name), DB_KEY(id, dbIndexed), DB_FIELD(counts), DB_FIELD(price));
};

class DamageNote {
 public:
  int4 number;
  char const* text;
  DB_FIELDS(DamageNote, DB_KEY(number, dbHashed), DB_FIELD(text));
};

// DamageShelf with one more field: opening with it converts every row.
class DamageShelfWider {
 public:
  char const* name;
  int4 id;
  dbArray<int4> counts;
  real8 price;
  int4 added;
  DB_FIELDS(DamageShelfWider, DB_FIELD(name), DB_KEY(id, dbIndexed), DB_FIELD(counts), DB_FIELD(price),
            DB_FIELD(added));
};

template <class T>
std::unique_ptr<dbTableDescriptor> tableOf(char const* name, dbDatabase& db) {
  return std::make_unique<dbTableDescriptor>(name, &db, sizeof(T), &T::describeFields);
}

std::vector<byte> readBytes(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<byte>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(std::string const& path, std::vector<byte> const& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
}

class OpenChecksTest : public halvenor_test::TableTest {
 protected:
  // The test's file with the two tables, three shelves and two notes, closed cleanly.
  void createSoundFile() {
    dbDatabase db;
    auto shelves = tableOf<DamageShelf>("DamageShelf", db);
    auto notes = tableOf<DamageNote>("DamageNote", db);
    ASSERT_TRUE(open(db));
    ClosingGuard closing(db);
    ASSERT_TRUE(db.lock());
    int4 counts[] = {4, 5, 6};
    for (int i = 1; i <= 3; i++) {
      DamageShelf shelf{"shelf", i, {}, 2.5 * i};
      dbArray<int4>::attachStorage(&shelf.counts, counts, size_t(i));
      insertRecord(db, *shelves, shelf);
    }
    insertRecord(db, *notes, DamageNote{1, "first note"});
    insertRecord(db, *notes, DamageNote{2, "second note"});
    commitAndCheck(db);
    db.close();
  }

  // Opens `path` with the two tables (the shelves as `Shelf` declares
  // them) under a new name; open's result, what was printed.
  template <class Shelf = DamageShelf>
  bool tryOpen(std::string const& path, std::string& printed) {
    dbDatabase db;
    db.permitFieldRemoval();
    auto shelves = tableOf<Shelf>("DamageShelf", db);
    auto notes = tableOf<DamageNote>("DamageNote", db);
    std::string name = halvenor_test::uniqueDatabaseName("damaged");
    testing::internal::CaptureStderr();
    bool opened = db.open(name.c_str(), path.c_str());
    printed = testing::internal::GetCapturedStderr();
    if (opened) db.close();
    return opened;
  }

  std::string damagedPath(std::string const& tag) { return path() + "." + tag + ".fdb"; }
};

TEST_F(OpenChecksTest, TheSoundFileOpensCleanAndDirty) {
  ASSERT_NO_FATAL_FAILURE(createSoundFile());
  std::vector<byte> bytes = readBytes(path());
  for (bool dirty : {false, true}) {
    SCOPED_TRACE(dirty ? "dirty" : "clean");
    std::vector<byte> copy = bytes;
    DataFileImage(copy).header().dirty = dirty ? 1 : 0;
    std::string file = damagedPath(dirty ? "dirty" : "clean");
    writeBytes(file, copy);
    std::string printed;
    EXPECT_TRUE(tryOpen(file, printed)) << printed;
    EXPECT_EQ(printed, "");
  }
}

TEST_F(OpenChecksTest, EachDamageIsAnOpenErrorThatNamesTheFile) {
  ASSERT_NO_FATAL_FAILURE(createSoundFile());
  const std::vector<byte> sound = readBytes(path());
  int applied = 0;
  for (bool dirty : {false, true}) {
    for (auto const& damage : halvenor_test::dataFileDamages()) {
      SCOPED_TRACE(std::string(damage.what) + (dirty ? ", dirty" : ", clean"));
      std::vector<byte> bytes = sound;
      DataFileImage image(bytes);
      image.header().dirty = dirty ? 1 : 0;
      if (!damage.apply(image)) continue;
      applied++;
      std::string file = damagedPath("case" + std::to_string(applied));
      writeBytes(file, bytes);
      std::string printed;
      EXPECT_FALSE(tryOpen(file, printed));
      EXPECT_NE(printed.find("Database file was corrupted: "), std::string::npos) << printed;
      EXPECT_NE(printed.find(file), std::string::npos) << printed;
      EXPECT_TRUE(readBytes(file) == bytes) << "the file was changed";
    }
  }
  EXPECT_EQ(applied, 2 * int(halvenor_test::dataFileDamages().size()));
}

// Damages to the header's root words and size word. Which state each is
// applied in: the working root of a file closed cleanly is used as it
// stands, a dirty file's is rebuilt from the committed root.
enum class FileState { clean, dirty, both };

TEST_F(OpenChecksTest, HeaderWordsThatPlaceArraysOverEachOtherOrLieAboutTheSizeAreRefused) {
  ASSERT_NO_FATAL_FAILURE(createSoundFile());
  const std::vector<byte> sound = readBytes(path());
  std::string const overlap =
      "Database file was corrupted: object index arrays overlap each other, the header or the allocation bitmap";
  std::string const badIndex = "Database file was corrupted: invalid object index";
  std::string const badSize = "Database file was corrupted: impossible file size in header";
  auto bitmapPage = [](DataFileImage& f) { return offs_t(f.entry(dbBitmapId) & ~dbFlagsMask); };
  auto working = [](DataFileImage& f) -> dbRoot& { return f.header().root[1 - f.header().curr]; };
  struct Case {
    char const* what;
    FileState state;
    std::function<void(DataFileImage&)> damage;
    std::string refusal;
  };
  Case const cases[] = {
      {"the committed shadow array is the committed index", FileState::both,
       [](DataFileImage& f) { f.committedRoot().shadowIndex = f.committedRoot().index; }, overlap},
      {"the committed shadow array starts inside the committed index", FileState::both,
       [](DataFileImage& f) { f.committedRoot().shadowIndex = f.committedRoot().index + 16; }, overlap},
      {"the committed shadow array lies on the first bitmap page", FileState::both,
       [&](DataFileImage& f) { f.committedRoot().shadowIndex = bitmapPage(f); }, overlap},
      {"the committed shadow array runs into the first bitmap page", FileState::both,
       [&](DataFileImage& f) { f.committedRoot().shadowIndex = bitmapPage(f) - 16; }, overlap},
      {"the working index is the committed index", FileState::clean,
       [&](DataFileImage& f) { working(f).index = f.committedRoot().index; }, overlap},
      {"the working shadow array lies on the first bitmap page", FileState::clean,
       [&](DataFileImage& f) { working(f).shadowIndex = bitmapPage(f); }, overlap},
      {"the working shadow array outside the file", FileState::clean,
       [&](DataFileImage& f) { working(f).shadowIndex = 0x7FFFF000; }, badIndex},
      {"the working shadow array shorter than the ids in use", FileState::clean,
       [&](DataFileImage& f) { working(f).shadowIndexSize = working(f).indexUsed - 1; }, badIndex},
      {"a size word below the end of the index arrays", FileState::dirty,
       [](DataFileImage& f) { f.header().size = int32_t(dbPageSize); }, badSize},
      {"a size word of 0", FileState::dirty, [](DataFileImage& f) { f.header().size = 0; }, badSize},
      {"a size word past 2 GiB", FileState::dirty, [](DataFileImage& f) { f.header().size = -4096; }, badSize},
  };
  int n = 0;
  for (Case const& c : cases) {
    for (bool dirty : {false, true}) {
      if (c.state != FileState::both && (c.state == FileState::dirty) != dirty) continue;
      SCOPED_TRACE(std::string(c.what) + (dirty ? ", dirty" : ", clean"));
      std::vector<byte> bytes = sound;
      DataFileImage image(bytes);
      image.header().dirty = dirty ? 1 : 0;
      c.damage(image);
      std::string file = damagedPath("header" + std::to_string(++n));
      writeBytes(file, bytes);
      std::string printed;
      EXPECT_FALSE(tryOpen(file, printed));
      EXPECT_EQ(printed, c.refusal + "\n");
      EXPECT_TRUE(readBytes(file) == bytes) << "the file was changed";
    }
  }
}

// What a crash may leave in the header opens: the working root of a dirty
// file is not read (recovery rebuilds it), and its size word may differ
// from the file's length either way, as an extension sets the word and
// grows the file one after the other. Recovery takes the file's length.
TEST_F(OpenChecksTest, ADirtyFileOpensWhateverItsWorkingRootAndWithASizeWordACrashLeaves) {
  ASSERT_NO_FATAL_FAILURE(createSoundFile());
  const std::vector<byte> sound = readBytes(path());
  struct Case {
    char const* what;
    std::function<void(std::vector<byte>&)> crash;
  };
  Case const cases[] = {
      {"a working root left in any state",
       [](std::vector<byte>& bytes) {
         DataFileImage f(bytes);
         dbRoot& working = f.header().root[1 - f.header().curr];
         working.index = f.committedRoot().index;
         working.shadowIndex = 0x7FFFF000;
         working.indexUsed = -5;
       }},
      {"a size word set by an extension that did not grow the file",
       [](std::vector<byte>& bytes) { DataFileImage(bytes).header().size = int32_t(2 * bytes.size()); }},
      {"a file grown by an extension whose size word was not written",
       [](std::vector<byte>& bytes) { bytes.resize(bytes.size() + 1048576); }},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<byte> bytes = sound;
    DataFileImage(bytes).header().dirty = 1;
    c.crash(bytes);
    std::string file = damagedPath("crash");
    writeBytes(file, bytes);
    std::string printed;
    EXPECT_TRUE(tryOpen(file, printed)) << printed;
    EXPECT_EQ(printed, "");
    std::vector<byte> after = readBytes(file);
    EXPECT_EQ(size_t(uint32_t(DataFileImage(after).header().size)), after.size());
    EXPECT_EQ(DataFileImage(after).header().dirty, 0);
    halvenor_test::expectSoundDataFile(file);
  }
}

// A stored definition that passes the checks but that the schema load
// cannot take (a string field stored as a sound int4 field: a change of
// type no conversion makes) fails an internal check while the open
// converts the table. The open refuses the file as corrupted all the same,
// the conversion rolled back.
TEST_F(OpenChecksTest, AnInternalCheckFailedWhileTheSchemaLoadsIsAnOpenErrorOfACorruptedFile) {
  ASSERT_NO_FATAL_FAILURE(createSoundFile());
  const std::vector<byte> sound = readBytes(path());
  std::vector<byte> bytes = sound;
  DataFileImage image(bytes);
  bool damaged = false;
  for (oid_t t : image.tables()) {
    for (int i = 0; i < image.tableRow(t).fields.size && !damaged; i++) {
      dbFieldRecord& field = image.field(t, i);
      if (field.type == tpString && image.tableRow(t).nRows > 0) {
        field.type = tpInt4;
        field.size = 4;
        damaged = true;
      }
    }
  }
  ASSERT_TRUE(damaged);
  for (bool dirty : {false, true}) {
    SCOPED_TRACE(dirty ? "dirty" : "clean");
    image.header().dirty = dirty ? 1 : 0;
    std::string file = damagedPath(dirty ? "dirty" : "clean");
    writeBytes(file, bytes);
    std::string printed;
    bool opened = true;
    EXPECT_NO_THROW(opened = tryOpen(file, printed));
    EXPECT_FALSE(opened);
    EXPECT_EQ(printed.rfind("Database file was corrupted: Internal check failed at ", 0), 0u) << printed;
    EXPECT_NE(printed.find("(file " + file + ")\n"), std::string::npos) << printed;
    // What the open had begun was rolled back: the committed state stands.
    std::vector<byte> after = readBytes(file);
    DataFileImage afterImage(after);
    EXPECT_TRUE(std::equal(after.begin() + afterImage.committedRoot().index,
                           after.begin() + afterImage.committedRoot().index +
                               afterImage.committedRoot().indexUsed * sizeof(offs_t),
                           bytes.begin() + image.committedRoot().index));
  }
}

TEST_F(OpenChecksTest, ARowWithAStringOutsideItIsRefusedBeforeItsTableIsConverted) {
  ASSERT_NO_FATAL_FAILURE(createSoundFile());
  std::vector<byte> bytes = readBytes(path());
  DataFileImage image(bytes);
  // The second shelf's name points past its row.
  oid_t shelves = 0;
  for (oid_t id = image.metatable().firstRow; id != 0; id = image.tableRow(id).next) {
    char const* name = reinterpret_cast<char const*>(&image.tableRow(id)) + image.tableRow(id).name.offs;
    if (std::string(name) == "DamageShelf") shelves = id;
  }
  ASSERT_NE(shelves, 0u);
  oid_t second = reinterpret_cast<dbRecord*>(image.object(image.tableRow(shelves).firstRow))->next;
  reinterpret_cast<dbVarying*>(image.object(second) + sizeof(dbRecord))->offs = 0x10000000;
  std::string file = damagedPath("row");
  writeBytes(file, bytes);

  std::string printed;
  EXPECT_FALSE(tryOpen<DamageShelfWider>(file, printed));
  EXPECT_EQ(printed, "Database file was corrupted: row " + std::to_string(second) +
                         " of table DamageShelf has a string or array outside the row (file " + file + ")\n");
  // The conversion was begun and rolled back: the committed state stands,
  // and the class the file was written with still opens it.
  halvenor_test::expectSoundDataFile(file);
  EXPECT_TRUE(tryOpen(file, printed)) << printed;

  // Without the damage the same change converts every row.
  std::string sound = damagedPath("sound");
  writeBytes(sound, readBytes(path()));
  EXPECT_TRUE(tryOpen<DamageShelfWider>(sound, printed)) << printed;
}

}  // namespace
