// Tests of the archive's small stored forms: volume file names, break
// record names and little-endian fields.
#include "server/backup/backup_format.h"

#include <gtest/gtest.h>

namespace {

TEST(BackupFormatTest, VolumeFilesReplaceTheExtensionOfTheFilePart) {
  struct Case {
    const char* archive;
    uint16_t volume;
    const char* expected;
  };
  // The cases cover a plain replacement, a name without a folder, a dotted folder whose file has
  // no extension (the number is appended), and a double extension where only the last part is
  // replaced.
  const Case cases[] = {
      {"/backup/Halvenor3.qbf", 2, "/backup/Halvenor3.002"},
      {"archive.qbf", 12, "archive.012"},
      {"/backup.d/archive", 3, "/backup.d/archive.003"},
      {"/a/b.tar.qbf", 999, "/a/b.tar.999"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(backup::volumeFileName(c.archive, c.volume), c.expected) << c.archive;
  }
}

TEST(BackupFormatTest, BreakRecordNamesHoldExactlyThreeDigits) {
  EXPECT_EQ(backup::nextDiskName(2), "NEXT:DISK002");
  EXPECT_EQ(backup::nextDiskName(999), "NEXT:DISK999");
  EXPECT_EQ(backup::parseNextDiskName("NEXT:DISK002"), 2);
  EXPECT_EQ(backup::parseNextDiskName("NEXT:DISK999"), 999);
  // Two or four digits fail the length check, "0x2" fails the digit check, the bare prefix is too
  // short, and the lowercase name fails the case-sensitive prefix match.
  for (const char* name : {"NEXT:DISK02", "NEXT:DISK0002", "NEXT:DISK0x2", "NEXT:DISK", "next:disk002"}) {
    EXPECT_FALSE(backup::parseNextDiskName(name).has_value()) << name;
  }
}

TEST(BackupFormatTest, Int32FieldsAreLittleEndian) {
  uint8_t bytes[4];
  // -16384 is minus kPieceSize, the count a full stored piece carries, and its pattern 0xFFFFC000
  // must come out lowest byte first.
  backup::storeInt32(bytes, -16384);
  EXPECT_EQ(bytes[0], 0x00);
  EXPECT_EQ(bytes[1], 0xC0);
  EXPECT_EQ(bytes[2], 0xFF);
  EXPECT_EQ(bytes[3], 0xFF);
  EXPECT_EQ(backup::loadInt32(bytes), -16384);
  const uint8_t twelve[4] = {12, 0, 0, 0};
  EXPECT_EQ(backup::loadInt32(twelve), 12);
}

}  // namespace
