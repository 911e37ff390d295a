// A freshly formatted data file, byte for byte: the header, both object
// index arrays, the bitmap pages and the metatable's own row.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "engine286/storage_test_support.h"

namespace {

using storage_test::readFile;
using storage_test::StorageTest;

// Reads the four bytes at `offset` as an int32_t in the machine's byte order; memcpy lets the
// offset be unaligned.
int32_t word(std::vector<byte> const& image, size_t offset) {
  int32_t value;
  std::memcpy(&value, image.data() + offset, 4);
  return value;
}

// Checks the half-open range [from, to); an empty range passes.
bool allBytes(std::vector<byte> const& image, size_t from, size_t to, byte value) {
  for (size_t i = from; i < to; i++) {
    if (image[i] != value) return false;
  }
  return true;
}

// SetUp formats a new file by opening and closing it once, then keeps its bytes in `image`, which
// every test of the fixture inspects without opening it again.
class FreshFormatTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    std::string name = uniqueName("fmt");
    path = pathOf(name);
    dbDatabase db;  // the programs' settings: 1 MiB, index 65,536
    ASSERT_TRUE(db.open(name.c_str(), path.c_str()));
    db.close();
    image = readFile(path);
  }

  std::string path;
  std::vector<byte> image;
};

TEST_F(FreshFormatTest, HeaderHoldsTheFormattedLayout) {
  // Index 1 starts at 4096 + 65536 * 4 = 266240, and the bitmap starts at 4096 + 2 * 65536 * 4 =
  // 528384, which is the header's used size.
  ASSERT_EQ(image.size(), 1048576u);
  struct {
    size_t offset;
    int32_t value;
    char const* what;
  } const expected[] = {
      {0, 1048576, "size"},          {4, 0, "curr"},
      {8, 0, "dirty after close"},   {12, 1, "initialized"},
      {16, 4096, "root 0 index"},    {20, 266240, "root 0 shadow"},
      {24, 65536, "root 0 size"},    {28, 65536, "root 0 shadow size"},
      {32, 8194, "root 0 used"},     {36, 0, "root 0 free list"},
      {40, 266240, "root 1 index"},  {44, 4096, "root 1 shadow"},
      {48, 65536, "root 1 size"},    {52, 65536, "root 1 shadow size"},
      {56, 8194, "root 1 used"},     {60, 0, "root 1 free list"},
      {64, 2, "major version"},      {68, 86, "minor version"},
      {72, 528384, "used size: where the bitmap starts"},
  };
  // A mismatch is reported with the field's name, so one run shows every wrong word.
  for (auto const& field : expected) EXPECT_EQ(word(image, field.offset), field.value) << field.what;
  // The 19 header words end at byte 76; the rest of the header page stays zero.
  EXPECT_TRUE(allBytes(image, 76, 4096, 0));
}

TEST_F(FreshFormatTest, BothIndexArraysHoldTheReservedIds) {
  // Root 0's array and root 1's array must hold the same entries.
  for (size_t base : {size_t(4096), size_t(266240)}) {
    SCOPED_TRACE(base);
    EXPECT_EQ(uint32_t(word(image, base + 0 * 4)), 0x80000000u) << "id 0 is never used";
    EXPECT_EQ(word(image, base + 1 * 4), 536576) << "the metatable row, a record";
    // The low flag bit marks a page object; the two bitmap pages lie 4096 apart.
    EXPECT_EQ(word(image, base + 2 * 4), 528384 | 1) << "first bitmap page";
    EXPECT_EQ(word(image, base + 3 * 4), 532480 | 1) << "second bitmap page";
    bool unusedPagesFree = true;
    for (size_t id = 4; id <= 8193; id++) unusedPagesFree &= uint32_t(word(image, base + id * 4)) == 0x80000000u;
    EXPECT_TRUE(unusedPagesFree) << "ids 4..8193 hold the free marker";
    // Entries 8194 to 65535 are never written.
    EXPECT_TRUE(allBytes(image, base + 8194 * 4, base + 65536 * 4, 0)) << "ids above indexUsed are zero";
  }
}

// The quanta in use run to (528384 + 8192) / 16 = 33536, which needs 4192 bitmap bytes. The row
// takes ceil(985 / 16) = 62 bits: 7 full bytes and 6 low bits, 0x3F, so bits fill each byte from
// its least significant end.
TEST_F(FreshFormatTest, BitmapMarksHeaderIndicesBitmapAndMetatableRow) {
  // Header, indices and bitmap: quanta 0 .. (528384 + 8192) / 16 - 1, i.e.
  // the whole first page and 96 bytes of the second.
  EXPECT_TRUE(allBytes(image, 528384, 528384 + 4096, 0xFF));
  EXPECT_TRUE(allBytes(image, 532480, 532480 + 96, 0xFF));
  // The metatable row: 985 bytes at 536,576 are 62 quanta.
  EXPECT_TRUE(allBytes(image, 532480 + 96, 532480 + 103, 0xFF));
  EXPECT_EQ(image[532480 + 103], 0x3F);
  EXPECT_TRUE(allBytes(image, 532480 + 104, 532480 + 4096, 0));
}

// The row is a 48-byte fixed part followed by 16 field entries of 44 bytes each, 752 bytes in all,
// then 233 bytes of NUL-terminated names.
TEST_F(FreshFormatTest, MetatableRowDescribesMetatableRows) {
  size_t row = 536576;
  struct Field {
    char const* name;
    int32_t type, size, offset;
  };
  Field const fields[] = {
      {"name", 7, 8, 12},
      {"fields", 9, 8, 20},
      {"fields[]", 19, 44, 0},
      {"fields[].name", 7, 8, 0},
      {"fields[].tableName", 7, 8, 8},
      {"fields[].inverse", 7, 8, 16},
      {"fields[].type", 3, 4, 24},
      {"fields[].offset", 3, 4, 28},
      {"fields[].size", 3, 4, 32},
      {"fields[].hashTable", 8, 4, 36},
      {"fields[].tTree", 8, 4, 40},
      {"fixedSize", 3, 4, 28},
      {"nRows", 3, 4, 32},
      {"nColumns", 3, 4, 36},
      {"firstRow", 8, 4, 40},
      {"lastRow", 8, 4, 44},
  };
  // Build the expected row from the table above: header and fixed part,
  // 16 entries of 44 bytes, then the names.
  std::vector<byte> expected(752);
  // Stores an int32 in machine order, just as the row was written.
  auto put = [&expected](size_t offset, int32_t value) { std::memcpy(expected.data() + offset, &value, 4); };
  // Appends the text with its NUL and returns its offset in the row, so the strings follow one
  // another in call order.
  auto names = [&expected](char const* text) {
    size_t at = expected.size();
    expected.insert(expected.end(), text, text + std::strlen(text) + 1);
    return at;
  };
  put(12, 10);  // "Metatable" with its NUL
  put(16, int32_t(names("Metatable")));
  // The fields array has 16 elements; the next word places them at offset 48, right after the
  // fixed part.
  put(20, 16);
  put(24, 48);
  put(28, 48);  // fixedSize
  put(32, 0);   // nRows
  put(36, 5);   // nColumns
  for (int i = 0; i < 16; i++) {
    size_t entry = 48 + 44 * size_t(i);
    // Offsets inside an array element count from the element.
    put(entry + 0, int32_t(std::strlen(fields[i].name) + 1));
    // For example, entry 0 sits at 48 and its name at 752 + 10 = 762, so it stores 714.
    put(entry + 4, int32_t(names(fields[i].name) - entry));
    put(entry + 8, 1);
    // tableName and inverse are each an empty string of size 1, written separately for every
    // entry.
    put(entry + 12, int32_t(names("") - entry));
    put(entry + 16, 1);
    put(entry + 20, int32_t(names("") - entry));
    put(entry + 24, fields[i].type);
    put(entry + 28, fields[i].offset);
    put(entry + 32, fields[i].size);
  }
  // The size word is written last, when every name has been appended: 985.
  put(0, int32_t(expected.size()));
  EXPECT_EQ(expected.size(), 985u);
  EXPECT_EQ(word(image, row + 16), 752) << "the names start right after the 16 entries";
  std::vector<byte> stored(image.begin() + row, image.begin() + row + expected.size());
  EXPECT_EQ(stored, expected);
  // Nothing past the row's end is written, up to the end of the file.
  EXPECT_TRUE(allBytes(image, row + expected.size(), image.size(), 0)) << "nothing else is written";
}

// The second open finds the file initialized and clean, so after close the bytes must match the
// first image.
TEST_F(FreshFormatTest, ReopeningChangesNoByte) {
  std::string name = uniqueName("again");
  // Same file under another database name: a second open and close.
  dbDatabase db;
  ASSERT_TRUE(db.open(name.c_str(), path.c_str()));
  db.close();
  EXPECT_EQ(readFile(path), image);
}

// For example, 100000 requested ids round up to 98 * 1024 = 100352, and a request for 3000000
// bytes rounds up to 6 * 524288 = 3145728.
TEST(FormattedSizes, FollowTheRequestedSizes) {
  struct {
    size_t indexRequested, sizeRequested, capacity, fileSize;
  } const cases[] = {
      {65536, 0, 65536, 1048576},           // the programs' settings
      {0, 0, 9216, 1048576},                // at least 8194 ids, whole 1024s
      {100000, 0, 100352, 2097152},         // 16 bytes per entry, whole 512 KiBs
      {65536, 3000000, 65536, 3145728},     // the size asked for, whole 512 KiBs
  };
  for (auto const& c : cases) {
    EXPECT_EQ(dbFormattedIndexCapacity(c.indexRequested), c.capacity);
    EXPECT_EQ(dbFormattedFileSize(c.sizeRequested, c.capacity), c.fileSize);
  }
}

}  // namespace
