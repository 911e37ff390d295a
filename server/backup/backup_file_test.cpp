// Tests of the backup archive component: the stored layout byte for byte,
// piece boundaries, raw blocks, round trips with file dates, volumes, the
// file-ID list, restore modes, and refusal of damaged archives.
//
// Expected archive bytes are built here from the layout itself (little-endian
// int32 fields, literal zlib bytes), never with the writer's own helpers.
#include "server/backup/backup_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/backup/backup_file_list.h"
#include "tests/support/local_time.h"

namespace fs = std::filesystem;

namespace {

// The piece size the tests expect files to be cut into. A block's count is positive for a zlib
// block and negative for a raw one, and its magnitude never exceeds this value in a valid archive.
constexpr size_t kPiece = 16384;

// --- Bytes and files ---------------------------------------------------------

void appendInt32(std::string& out, int64_t value) {
  // The cast keeps the low 32 bits, so negative counts such as -16384 are written in two's
  // complement. The lowest byte comes first, so 12 becomes 0C 00 00 00.
  uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; i++) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

int32_t int32At(const std::string& bytes, size_t offset) {
  uint32_t v = 0;
  // Each byte goes through uint8_t first, so a byte of 0x80 or more is not sign-extended before
  // the shift. The caller must leave four bytes at offset.
  for (int i = 0; i < 4; i++) v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + i])) << (8 * i);
  return static_cast<int32_t>(v);
}

void putInt32At(std::string& bytes, size_t offset, int64_t value) {
  std::string field;
  appendInt32(field, value);
  // Overwrites exactly four bytes, so the length of the archive is unchanged.
  bytes.replace(offset, 4, field);
}

// The explicit length keeps the trailing NUL in the mark; the plain literal would stop at the NUL
// and give three bytes.
const std::string kDataMark("EC2\0", 4);

std::string readFile(const std::string& path) {
  // Binary mode, so the bytes come back with no newline translation.
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void writeBytes(const std::string& path, const std::string& bytes) {
  // trunc replaces earlier content, so a case can rewrite the same path.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

using halvenor_test::localTime;

void setMtime(const std::string& path, time_t when) {
  // Sets access and modification time alike. Flag 0 follows links. ASSERT_EQ here returns only
  // from this helper.
  struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

time_t mtimeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  // Whole seconds only; the nanoseconds are dropped.
  return info.st_mtim.tv_sec;
}

std::string randomBytes(size_t size, unsigned seed) {
  // A fixed seed makes the bytes the same on every run. Random bytes do not compress, so they
  // drive the raw-block cases.
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// Text that compresses well but is not one repeated byte.
std::string compressibleBytes(size_t size) {
  std::string bytes;
  for (size_t i = 0; bytes.size() < size; i++) bytes += "line " + std::to_string(i % 97) + "\n";
  bytes.resize(size);
  return bytes;
}

std::vector<std::string> folderNames(const std::string& folder) {
  std::vector<std::string> names;
  // Sorting makes comparisons independent of directory order.
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// --- An independent reader of single-volume archives ------------------------

struct Block {
  // The stored count: positive for a zlib length, negative for a raw length.
  int32_t count;
  std::string payload;
};
struct Entry {
  std::string name;
  // The stored 32-bit date field.
  uint32_t date = 0;
  std::vector<Block> blocks;
};
struct Archive {
  std::string title;
  int32_t totalSize = 0;
  int32_t fileCount = 0;
  std::vector<Entry> entries;
};

// Reads the header (title length, title, total size, file count), then entries until a name length
// of 0. Each entry is a name, a date, the mark, and blocks until a count of 0. It returns nullopt
// on any shortfall, wrong mark or trailing byte. It has no handling of volume break records.
std::optional<Archive> parseArchive(const std::string& bytes) {
  size_t at = 0;
  auto take = [&](size_t n) -> std::optional<std::string> {
    // Comparing the remaining length avoids overflow in at + n. A negative length cast to size_t
    // becomes huge and fails here.
    if (bytes.size() - at < n) return std::nullopt;
    std::string part = bytes.substr(at, n);
    at += n;
    return part;
  };
  auto int32 = [&]() -> std::optional<int32_t> {
    auto part = take(4);
    if (!part) return std::nullopt;
    return int32At(*part, 0);
  };
  Archive archive;
  auto titleLength = int32();
  if (!titleLength) return std::nullopt;
  auto title = take(static_cast<size_t>(*titleLength));
  auto total = int32();
  auto count = int32();
  if (!title || !total || !count) return std::nullopt;
  archive.title = *title;
  archive.totalSize = *total;
  archive.fileCount = *count;
  for (;;) {
    auto nameLength = int32();
    if (!nameLength) return std::nullopt;
    if (*nameLength == 0) break;
    Entry entry;
    auto name = take(static_cast<size_t>(*nameLength));
    auto date = int32();
    auto mark = take(4);
    // A missing mark is nullopt, which also differs from kDataMark.
    if (!name || !date || mark != kDataMark) return std::nullopt;
    entry.name = *name;
    entry.date = static_cast<uint32_t>(*date);
    for (;;) {
      auto c = int32();
      if (!c) return std::nullopt;
      if (*c == 0) break;
      // Both block kinds carry |count| payload bytes.
      auto payload = take(static_cast<size_t>(std::abs(*c)));
      if (!payload) return std::nullopt;
      entry.blocks.push_back({*c, *payload});
    }
    archive.entries.push_back(entry);
  }
  // Bytes left after the archive end make the archive invalid.
  if (at != bytes.size()) return std::nullopt;
  return archive;
}

// The piece a block holds.
std::string pieceOf(const Block& block) {
  if (block.count < 0) return block.payload;
  // The output buffer holds one piece. uncompress sets length to the real size and fails if a
  // block expands beyond a piece.
  std::string piece(kPiece, '\0');
  uLongf length = piece.size();
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(piece.data()), &length,
                       reinterpret_cast<const Bytef*>(block.payload.data()), block.payload.size()),
            Z_OK);
  piece.resize(length);
  return piece;
}

// An archive of one entry `name` holding one raw block, as any writer of
// the format (the earlier system included) lays it out.
std::string oneEntryArchive(const std::string& name, const std::string& data, int32_t totalSize,
                            uint32_t date = 0) {
  std::string archive;
  // 12 is the length of the title that follows.
  appendInt32(archive, 12);
  archive += "Backup Vexla";
  appendInt32(archive, totalSize);
  // The file count.
  appendInt32(archive, 1);
  appendInt32(archive, name.size());
  archive += name;
  appendInt32(archive, date);
  archive += kDataMark;
  // Negated as int64_t so the size_t value does not wrap before negation; the negative count marks
  // a raw block.
  appendInt32(archive, -static_cast<int64_t>(data.size()));
  archive += data;
  appendInt32(archive, 0);  // data end
  appendInt32(archive, 0);  // archive end
  return archive;
}

// --- Fixture ----------------------------------------------------------------

class BackupFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so each test works in its own folder, and TearDown
    // removes it.
    char pattern[] = "/tmp/halvenor_backup_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Records each reported code and checks that the message passed to the handler is the standard
    // text for that code.
    backup_.OnError = [this](TBackupFile&, int32_t code, const std::string& text) {
      errors_.push_back(code);
      EXPECT_EQ(text, backupErrorText(code));
    };
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  std::string makeFile(const std::string& name, const std::string& bytes) {
    std::string file = path(name);
    // Creates the parent folders, so names such as "db/notes.txt" work.
    fs::create_directories(fs::path(file).parent_path());
    writeBytes(file, bytes);
    return file;
  }

  std::string makeFolder(const std::string& name) {
    fs::create_directories(path(name));
    return path(name);
  }

  std::string dir_;
  TBackupFile backup_;
  std::vector<int32_t> errors_;
};

// --- The layout -------------------------------------------------------------

TEST_F(BackupFileTest, HelloGivesTheLayoutByteForByte) {
  std::string file = makeFile("hello.txt", "hello");
  setMtime(file, localTime(2021, 3, 4, 5, 6, 9));
  // The same title that oneEntryArchive writes.
  backup_.BackupTitle = "Backup Vexla";
  backup_.CompressionLevel = clFastest;

  ASSERT_TRUE(backup_.Backup({file}, path("hello.qbf")));

  std::string expected;
  appendInt32(expected, 12);
  expected += "Backup Vexla";
  appendInt32(expected, 5);  // total size
  appendInt32(expected, 1);  // file count
  // The stored name is the full path as given.
  appendInt32(expected, file.size());
  expected += file;
  // 2021-03-04 05:06:09 as a DOS date-time: seconds halved, rounded down.
  uint32_t date = ((2021 - 1980) << 9) | (3 << 5) | 4;
  // DOS time keeps seconds in two-second units, so 9 s is stored as 4, which stands for 8 s.
  uint32_t time = (5 << 11) | (6 << 5) | (8 / 2);
  appendInt32(expected, (date << 16) | time);
  expected += kDataMark;
  // "hello" deflated at level 1 as one zlib stream (RFC 1950).
  const unsigned char zlibHello[] = {0x78, 0x01, 0xcb, 0x48, 0xcd, 0xc9, 0xc9,
                                     0x07, 0x00, 0x06, 0x2c, 0x02, 0x15};
  // A positive count marks a zlib block whose payload is the table's bytes.
  appendInt32(expected, sizeof zlibHello);
  expected.append(reinterpret_cast<const char*>(zlibHello), sizeof zlibHello);
  appendInt32(expected, 0);  // data end
  appendInt32(expected, 0);  // archive end
  EXPECT_EQ(readFile(path("hello.qbf")), expected);
  EXPECT_EQ(backup_.FilesDone(), 1);
  EXPECT_EQ(backup_.ErrorCode(), 0);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(BackupFileTest, EmptyFileHasItsDataMarkRightBeforeItsDataEnd) {
  std::string file = makeFile("empty.quor", "");
  std::vector<int> percents;
  backup_.OnProgress = [&](TBackupFile&, const std::string&, int percent, bool&) {
    percents.push_back(percent);
  };
  ASSERT_TRUE(backup_.Backup({file}, path("empty.qbf")));

  std::string bytes = readFile(path("empty.qbf"));
  // An empty file stores no block: its mark is followed at once by the data end.
  std::string tail = kDataMark;
  appendInt32(tail, 0);  // data end
  appendInt32(tail, 0);  // archive end
  ASSERT_GE(bytes.size(), tail.size());
  EXPECT_EQ(bytes.substr(bytes.size() - tail.size()), tail);
  auto archive = parseArchive(bytes);
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->totalSize, 0);
  ASSERT_EQ(archive->entries.size(), 1u);
  EXPECT_TRUE(archive->entries[0].blocks.empty());
  // With no bytes, only the start and end reports occur.
  EXPECT_EQ(percents, (std::vector<int>{0, 100}));
  EXPECT_EQ(backup_.CompressionRate(), 0);  // no division by the zero total

  std::string target = makeFolder("restored");
  ASSERT_TRUE(backup_.Restore(path("empty.qbf"), target));
  // Restore still creates the file, with size 0.
  EXPECT_TRUE(fs::is_regular_file(target + "/empty.quor"));
  EXPECT_EQ(fs::file_size(target + "/empty.quor"), 0u);
}

TEST_F(BackupFileTest, FilesAreCutIntoPiecesOf16384Bytes) {
  struct Case {
    size_t size;
    std::vector<size_t> pieces;
  };
  // Exactly kPiece gives one piece and no empty trailing one. kPiece + 1 leaves a 1-byte piece. 3
  // * kPiece + 77 gives three full pieces and a 77-byte piece.
  const Case cases[] = {
      {1, {1}},
      {kPiece, {kPiece}},
      {kPiece + 1, {kPiece, 1}},
      {3 * kPiece + 77, {kPiece, kPiece, kPiece, 77}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string content = compressibleBytes(c.size);
    std::string file = makeFile("data.bin", content);
    ASSERT_TRUE(backup_.Backup({file}, path("pieces.qbf")));

    auto archive = parseArchive(readFile(path("pieces.qbf")));
    ASSERT_TRUE(archive);
    ASSERT_EQ(archive->entries.size(), 1u);
    std::string joined;
    std::vector<size_t> pieces;
    for (const Block& block : archive->entries[0].blocks) {
      EXPECT_GT(block.count, 0);  // this text always compresses
      EXPECT_LE(block.count, static_cast<int32_t>(kPiece));
      std::string piece = pieceOf(block);
      pieces.push_back(piece.size());
      joined += piece;
    }
    EXPECT_EQ(pieces, c.pieces);
    EXPECT_EQ(joined, content);
    // With one file, the header total equals that file's size.
    EXPECT_EQ(archive->totalSize, static_cast<int32_t>(c.size));
  }
}

TEST_F(BackupFileTest, PiecesThatDoNotShrinkAreStoredRaw) {
  struct Case {
    const char* what;
    TCompressionLevel level;
    std::string content;
  };
  // Random data does not shrink at any level. Level clNone stores even compressible text raw.
  const Case cases[] = {
      {"random data, fastest", clFastest, randomBytes(2 * kPiece + 100, 7)},
      {"random data, maximum", clMax, randomBytes(2 * kPiece, 8)},
      {"text, level 0", clNone, compressibleBytes(2 * kPiece)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = makeFile("raw.bin", c.content);
    backup_.CompressionLevel = c.level;
    ASSERT_TRUE(backup_.Backup({file}, path("raw.qbf")));

    auto archive = parseArchive(readFile(path("raw.qbf")));
    ASSERT_TRUE(archive);
    const std::vector<Block>& blocks = archive->entries.at(0).blocks;
    ASSERT_GE(blocks.size(), 2u);
    // Only the two full pieces are checked; the 100-byte tail of the first case is not.
    for (size_t i = 0; i < 2; i++) {  // the full pieces
      EXPECT_EQ(blocks[i].count, -static_cast<int32_t>(kPiece));
      EXPECT_EQ(blocks[i].payload, c.content.substr(i * kPiece, kPiece));
    }
    std::string target = makeFolder("out");
    ASSERT_TRUE(backup_.Restore(path("raw.qbf"), target));
    EXPECT_EQ(readFile(target + "/raw.bin"), c.content);
  }
}

// --- Round trips ------------------------------------------------------------

TEST_F(BackupFileTest, RoundTripKeepsContentAndFileTimeToTwoSeconds) {
  // 120,000 bytes, or eight pieces, mixing compressible text with random bytes so that one file
  // holds both kinds of block.
  std::string big = compressibleBytes(100000) + randomBytes(20000, 3);
  std::string first = makeFile("db/Halvenor.quor", big);
  std::string second = makeFile("db/notes.txt", "some notes");
  // 17 seconds is odd, so it is stored as 8 two-second units and comes back as 16.
  time_t odd = localTime(2019, 11, 20, 14, 33, 17);
  setMtime(first, odd);
  // 100 s later is 34:57, also odd, so it too loses one second.
  setMtime(second, odd + 100);
  ASSERT_TRUE(backup_.Backup({first, second}, path("round.qbf")));
  EXPECT_EQ(backup_.FilesDone(), 2);

  // Into another folder, and over changed originals in their own folder.
  std::string elsewhere = makeFolder("elsewhere");
  // By default a file is restored by its file part alone, directly in the target.
  ASSERT_TRUE(backup_.Restore(path("round.qbf"), elsewhere));
  EXPECT_EQ(backup_.FilesDone(), 2);
  EXPECT_EQ(readFile(elsewhere + "/Halvenor.quor"), big);
  EXPECT_EQ(readFile(elsewhere + "/notes.txt"), "some notes");
  EXPECT_EQ(mtimeOf(elsewhere + "/Halvenor.quor"), odd - 1);  // 17 s kept as 16 s
  EXPECT_EQ(mtimeOf(elsewhere + "/notes.txt"), odd + 100 - 1);

  writeBytes(first, "changed");
  // Restoring over the changed originals in their own folder must bring the archived content back.
  ASSERT_TRUE(backup_.Restore(path("round.qbf"), path("db")));
  EXPECT_EQ(readFile(first), big);
  // Only the two restored files are left in the folder.
  EXPECT_EQ(folderNames(path("db")), (std::vector<std::string>{"Halvenor.quor", "notes.txt"}));
}

TEST_F(BackupFileTest, StreamsHoldTheSameArchiveAsFiles) {
  std::string content = compressibleBytes(40000);
  std::string file = makeFile("Halvenor.quor", content);
  ASSERT_TRUE(backup_.Backup({file}, path("file.qbf")));
  // Set only after the file archive is written; the stream must still equal that single-volume
  // archive.
  backup_.MaxSize = 1000;  // streams have no volumes
  std::stringstream stream;
  ASSERT_TRUE(backup_.BackupToStream({file}, stream));
  EXPECT_EQ(stream.str(), readFile(path("file.qbf")));

  std::string target = makeFolder("from_stream");
  ASSERT_TRUE(backup_.RestoreFromStream(stream, target));
  EXPECT_EQ(readFile(target + "/Halvenor.quor"), content);
}

TEST_F(BackupFileTest, EntriesNamedByWindowsPathsRestoreUnderTheirFilePart) {
  // An archive as the earlier system wrote it, dated 2020-01-02 10:00:00.
  uint32_t date = ((((2020 - 1980) << 9) | (1 << 5) | 2) << 16) | (10 << 11);
  std::string archive = oneEntryArchive("C:\\Clinic\\data\\Halvenor.quor", "abc", 3, date);
  writeBytes(path("old.qbf"), archive);

  std::string target = makeFolder("root");
  ASSERT_TRUE(backup_.Restore(path("old.qbf"), target));
  // By default only the part after the last backslash is used.
  EXPECT_EQ(folderNames(target), std::vector<std::string>{"Halvenor.quor"});
  EXPECT_EQ(readFile(target + "/Halvenor.quor"), "abc");
  EXPECT_EQ(mtimeOf(target + "/Halvenor.quor"), localTime(2020, 1, 2, 10, 0, 0));

  backup_.RestoreFullPath = true;
  std::string full = makeFolder("full");
  ASSERT_TRUE(backup_.Restore(path("old.qbf"), full));
  // With RestoreFullPath the drive letter is dropped and the backslashes become folders under the
  // target.
  EXPECT_EQ(readFile(full + "/Clinic/data/Halvenor.quor"), "abc");
}

TEST_F(BackupFileTest, HeaderTotalOfZeroStillGivesProgressWithinBounds) {
  // The header total is 0 although 5000 bytes are stored.
  writeBytes(path("zero.qbf"), oneEntryArchive("data.bin", std::string(5000, 'z'), 0));
  std::vector<int> percents;
  backup_.OnProgress = [&](TBackupFile&, const std::string&, int percent, bool&) {
    percents.push_back(percent);
  };
  std::string target = makeFolder("out");
  ASSERT_TRUE(backup_.Restore(path("zero.qbf"), target));
  // The test expects percentages capped at 100 rather than a division by zero.
  EXPECT_EQ(percents, (std::vector<int>{100, 100}));
  EXPECT_EQ(readFile(target + "/data.bin"), std::string(5000, 'z'));
}

// --- Volumes ----------------------------------------------------------------

TEST_F(BackupFileTest, VolumesSplitAtTheLimitAndJoinOnRestore) {
  // Random data is stored raw, 16,388 bytes a block. A later volume holds
  // its data mark and one block (16,392 bytes) and is then exactly at
  // MaxSize - 16,484, so every volume takes one block and breaks.
  std::string big = randomBytes(6 * kPiece + 1696, 11);
  std::string first = makeFile("db/big.bin", big);
  std::string second = makeFile("db/small.txt", "after the big one");
  // 16484 + 4 + 16388 = 32,876 bytes.
  backup_.MaxSize = 16484 + 4 + 16388;
  std::vector<uint16_t> asked;
  backup_.OnNeedDisk = [&](TBackupFile&, uint16_t volume, bool&) { asked.push_back(volume); };
  ASSERT_TRUE(backup_.Backup({first, second}, path("split.qbf")));
  // Volume 1 is split.qbf; the writer asks for volumes 2 to 7 in order.
  const std::vector<uint16_t> volumes = {2, 3, 4, 5, 6, 7};
  EXPECT_EQ(asked, volumes);
  EXPECT_FALSE(fs::exists(path("split.008")));

  std::string volume1 = readFile(path("split.qbf"));
  std::string breakRecord;
  // The break record is the data end, a length of 12, and the 12-character "NEXT:DISK002".
  appendInt32(breakRecord, 0);  // the big file's data end in this volume
  appendInt32(breakRecord, 12);
  breakRecord += "NEXT:DISK002";
  EXPECT_EQ(volume1.substr(volume1.size() - breakRecord.size()), breakRecord);
  for (uint16_t volume : {2, 3, 4, 5, 6}) {
    std::string bytes = readFile(path("split.00" + std::to_string(volume)));
    std::string expectedEnd;
    appendInt32(expectedEnd, 0);
    appendInt32(expectedEnd, 12);
    expectedEnd += "NEXT:DISK00" + std::to_string(volume + 1);
    // 4 + 4 + 16384 + 20 = 16,412 bytes: the mark, the count, one piece, and the break record.
    ASSERT_EQ(bytes.size(), 4 + 4 + kPiece + expectedEnd.size()) << volume;
    EXPECT_EQ(bytes.substr(0, 4), kDataMark);
    EXPECT_EQ(int32At(bytes, 4), -static_cast<int32_t>(kPiece));
    // Volume n holds piece n - 1, counting from 0; split.002 holds bytes 16384 to 32767.
    EXPECT_EQ(bytes.substr(8, kPiece), big.substr((volume - 1) * kPiece, kPiece));
    EXPECT_EQ(bytes.substr(8 + kPiece), expectedEnd);
  }
  std::string last = readFile(path("split.007"));
  EXPECT_EQ(last.substr(0, 4), kDataMark);
  // The last volume holds the 1696-byte tail, and later entries continue in the same volume.
  EXPECT_NE(last.find("small.txt"), std::string::npos);  // later entries follow on

  asked.clear();
  std::string target = makeFolder("joined");
  ASSERT_TRUE(backup_.Restore(path("split.qbf"), target));
  // Restore asks for the same volumes in the same order.
  EXPECT_EQ(asked, volumes);
  EXPECT_EQ(readFile(target + "/big.bin"), big);
  EXPECT_EQ(readFile(target + "/small.txt"), "after the big one");

  // Without a handler the volumes are joined while their files exist.
  backup_.OnNeedDisk = nullptr;
  std::string again = makeFolder("again");
  ASSERT_TRUE(backup_.Restore(path("split.qbf"), again));
  EXPECT_EQ(readFile(again + "/big.bin"), big);

  // A missing volume fails the restore and leaves the target as it was.
  fs::remove(path("split.004"));
  // Marks the target so that any write by the failing restore would show.
  writeBytes(again + "/big.bin", "old");
  EXPECT_FALSE(backup_.Restore(path("split.qbf"), again));
  EXPECT_EQ(backup_.ErrorCode(), beCannotReadArchive);
  EXPECT_EQ(readFile(again + "/big.bin"), "old");
  // The restore leaves no temporary or partial files beside the two existing ones.
  EXPECT_EQ(folderNames(again), (std::vector<std::string>{"big.bin", "small.txt"}));
}

TEST_F(BackupFileTest, LimitBelowTheMarginBreaksBeforeEveryBlock) {
  std::string file = makeFile("data.bin", compressibleBytes(100));
  // 1000 is below the 16,484-byte margin, so no block ever fits and each volume breaks before its
  // block.
  backup_.MaxSize = 1000;
  backup_.OnNeedDisk = [](TBackupFile&, uint16_t volume, bool& proceed) {
    // The handler agrees for volumes 2 and 3 and declines at 4.
    proceed = volume < 4;
  };
  EXPECT_FALSE(backup_.Backup({file}, path("tiny.qbf")));
  EXPECT_TRUE(errors_.empty());  // declining is no error, but no success either
  for (int volume : {2, 3}) {
    // Volumes 2 and 3 hold only a mark, the data end and a break record.
    std::string expected = kDataMark;
    appendInt32(expected, 0);
    appendInt32(expected, 12);
    expected += "NEXT:DISK00" + std::to_string(volume + 1);
    EXPECT_EQ(readFile(path("tiny.00" + std::to_string(volume))), expected);
  }
  EXPECT_FALSE(fs::exists(path("tiny.004")));

  // With nobody to ask, such a limit fails at once instead of asking forever.
  backup_.OnNeedDisk = nullptr;
  EXPECT_FALSE(backup_.Backup({file}, path("tiny.qbf")));
  // Exactly one error is reported.
  EXPECT_EQ(errors_, std::vector<int32_t>{beCannotWriteArchive});
}

// --- The file-ID list -------------------------------------------------------

TEST_F(BackupFileTest, FileIdListIsReadBackButNeverRestored) {
  std::string temporary = makeFolder("tmp");
  const char* oldTmp = getenv("TMPDIR");
  std::string savedTmp = oldTmp ? oldTmp : "";
  // TMPDIR points into the test folder, so the test can check that the list's temporary file is
  // removed.
  setenv("TMPDIR", temporary.c_str(), 1);

  std::string first = makeFile("a.quor", "alpha");
  std::string second = makeFile("b.quor", "bravo!");
  time_t when = localTime(2022, 7, 8, 9, 10, 12);
  setMtime(first, when);
  setMtime(second, when);
  backup_.SaveFileID = true;
  bool backedUp = backup_.Backup({path("*.quor")}, path("ids.qbf"));
  // Restored before any ASSERT can return early, so later tests see the old value.
  if (oldTmp) setenv("TMPDIR", savedTmp.c_str(), 1); else unsetenv("TMPDIR");
  ASSERT_TRUE(backedUp);
  EXPECT_TRUE(folderNames(temporary).empty());  // the list's file is gone

  // A full DOS date-time: year << 25, month << 21, day << 16, hour << 11, minute << 5, and 12 s /
  // 2 = 6.
  uint32_t age = ((2022 - 1980) << 25) | (7 << 21) | (8 << 16) | (9 << 11) | (10 << 5) | 6;
  // Each list line is the path, a tab, the date as a signed int32, then "=" and the size.
  std::vector<std::string> expectedLines = {
      first + "\t" + std::to_string(static_cast<int32_t>(age)) + "=5",
      second + "\t" + std::to_string(static_cast<int32_t>(age)) + "=6"};
  std::vector<std::string> lines;
  std::string title;
  ASSERT_TRUE(backup_.GetArchiveTitle(path("ids.qbf"), &lines, title));
  EXPECT_EQ(title, "Backup Vexla");
  EXPECT_EQ(lines, expectedLines);

  auto archive = parseArchive(readFile(path("ids.qbf")));
  ASSERT_TRUE(archive);
  // The list is the first entry, before the two files.
  ASSERT_EQ(archive->entries.size(), 3u);
  EXPECT_EQ(archive->entries[0].name, "FILE:LIST");
  // The list does not count as a file.
  EXPECT_EQ(archive->fileCount, 2);
  size_t listLength = expectedLines[0].size() + expectedLines[1].size() + 4;  // two CR LF
  // The total includes the list's bytes, each line ending in CR LF: 5 + 6 + listLength.
  EXPECT_EQ(archive->totalSize, static_cast<int32_t>(5 + 6 + listLength));

  std::string target = makeFolder("restored");
  ASSERT_TRUE(backup_.Restore(path("ids.qbf"), target));
  // The list entry is not written to the target.
  EXPECT_EQ(folderNames(target), (std::vector<std::string>{"a.quor", "b.quor"}));

  // A list cut short is a damaged archive, even though its title was read.
  std::string bytes = readFile(path("ids.qbf"));
  // 60 bytes keep the 24-byte header and the title, but cut the list.
  writeBytes(path("cut.qbf"), bytes.substr(0, 60));
  EXPECT_FALSE(backup_.GetArchiveTitle(path("cut.qbf"), &lines, title));
  EXPECT_EQ(backup_.ErrorCode(), beInvalidArchive);
  EXPECT_EQ(errors_, std::vector<int32_t>{beInvalidArchive});
}

// --- Restore modes ----------------------------------------------------------

TEST_F(BackupFileTest, RestoreModeDecidesWhichFilesAreWritten) {
  time_t stored = localTime(2023, 5, 6, 7, 8, 10);
  std::string file = makeFile("src/Halvenor.quor", "archived");
  setMtime(file, stored);
  ASSERT_TRUE(backup_.Backup({file}, path("modes.qbf")));

  enum Target { missing, older, newer };
  struct Case {
    TRestoreMode mode;
    // Indexed by Target.
    bool written[3];  // for a missing, an older and a newer target
  };
  const Case cases[] = {
      {rmAll, {true, true, true}},          {rmNoOverwrite, {true, false, false}},
      {rmNewer, {true, true, false}},       {rmExisting, {false, true, true}},
      {rmExistingNewer, {false, true, false}},
  };
  for (const Case& c : cases) {
    for (Target state : {missing, older, newer}) {
      SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", target " << state);
      // A separate folder for each mode and target state, so the cases do not affect one another.
      std::string folder = makeFolder("t" + std::to_string(c.mode) + std::to_string(state));
      std::string target = folder + "/Halvenor.quor";
      if (state != missing) {
        writeBytes(target, "current");
        // The target is an hour older or newer than the archived file.
        setMtime(target, state == older ? stored - 3600 : stored + 3600);
      }
      backup_.RestoreMode = c.mode;
      ASSERT_TRUE(backup_.Restore(path("modes.qbf"), folder));
      // Unless written, a missing target stays absent, which readFile is not asked for, and an
      // existing one keeps "current".
      std::string expected = c.written[state] ? "archived" : (state == missing ? "" : "current");
      EXPECT_EQ(fs::exists(target) ? readFile(target) : "", expected);
    }
  }
}

TEST_F(BackupFileTest, RestoreFileEventChangesNameAndDecision) {
  std::string first = makeFile("src/Halvenor.quor", "data");
  std::string second = makeFile("src/other.txt", "other");
  ASSERT_TRUE(backup_.Backup({first, second}, path("event.qbf")));

  std::string target = makeFolder("root");
  std::vector<std::string> offered;
  // The handler receives the full target path and may change it, or set restore to false to skip
  // the file.
  backup_.OnRestoreFile = [&](TBackupFile&, std::string& name, int32_t, bool& restore) {
    offered.push_back(name);
    if (name.ends_with("other.txt")) restore = false;
    else name = target + "/renamed.quor";
  };
  ASSERT_TRUE(backup_.Restore(path("event.qbf"), target));
  EXPECT_EQ(offered, (std::vector<std::string>{target + "/Halvenor.quor", target + "/other.txt"}));
  EXPECT_EQ(folderNames(target), std::vector<std::string>{"renamed.quor"});
  EXPECT_EQ(readFile(target + "/renamed.quor"), "data");
  // The skipped file does not count as done.
  EXPECT_EQ(backup_.FilesDone(), 1);
}

// --- Damaged archives -------------------------------------------------------

TEST_F(BackupFileTest, DamagedArchivesAreRefusedAndTheTargetKept) {
  // A sound archive of one file in two compressed blocks.
  std::string content = compressibleBytes(kPiece + 5000);
  std::string file = makeFile("src/Halvenor.quor", content);
  ASSERT_TRUE(backup_.Backup({file}, path("good.qbf")));
  const std::string good = readFile(path("good.qbf"));
  // Title length, the 12-byte title, the total size and the file count: 24 bytes.
  const size_t nameAt = 4 + 12 + 4 + 4;  // the first entry's name length
  // The mark comes after the name length, the name and the 4-byte date.
  const size_t markAt = nameAt + 4 + file.size() + 4;
  const size_t blockAt = markAt + 4;  // the first block's count
  // Positive, because this text always compresses.
  const int32_t firstCount = int32At(good, blockAt);
  ASSERT_GT(firstCount, 0);

  struct Case {
    const char* what;
    std::string bytes;
    int32_t error;
  };
  auto changed = [&](size_t offset, int64_t value) {
    std::string bytes = good;
    putInt32At(bytes, offset, value);
    return bytes;
  };
  auto cut = [&](size_t length) { return good.substr(0, length); };
  std::string wrongMark = good;
  // One changed byte inside the mark.
  wrongMark[markAt + 2] = '3';
  std::string badChecksum = good;
  // The last byte of the first block lies in the zlib stream's Adler-32 trailer.
  badChecksum[blockAt + 4 + firstCount - 1] ^= 0x55;
  // The first block one byte short: no complete zlib stream any more.
  std::string shortBlock = good;
  shortBlock.erase(blockAt + 4 + firstCount - 1, 1);
  // The count shrinks with the block, so the framing stays consistent while the zlib stream is
  // incomplete.
  putInt32At(shortBlock, blockAt, firstCount - 1);
  // The first block with a stray byte after its zlib stream.
  std::string strayByte = good;
  strayByte.insert(blockAt + 4 + firstCount, 1, '\0');
  // The count grows by one, so the framing still holds the extra byte.
  putInt32At(strayByte, blockAt, firstCount + 1);
  const Case cases[] = {
      {"empty file", "", beCannotReadArchive},
      {"cut in the header", cut(10), beCannotReadArchive},
      {"title length beyond bounds", changed(0, 0x7FFFFFFF), beCannotReadArchive},
      {"negative title length", changed(0, -1), beCannotReadArchive},
      {"name length beyond bounds", changed(nameAt, 0x40000000), beInvalidArchive},
      {"negative name length", changed(nameAt, -5), beInvalidArchive},
      {"wrong data mark", wrongMark, beInvalidArchive},
      {"block length 16,385", changed(blockAt, 16385), beInvalidArchive},
      {"raw block length -16,385", changed(blockAt, -16385), beInvalidArchive},
      {"most negative block length", changed(blockAt, INT32_MIN), beInvalidArchive},
      {"cut inside a block", cut(blockAt + 4 + firstCount / 2), beInvalidArchive},
      {"cut before the data end", cut(good.size() - 8), beInvalidArchive},
      {"missing end marker", cut(good.size() - 4), beInvalidArchive},
      {"checksum damaged", badChecksum, beCompressionError},
      {"zlib stream cut short", shortBlock, beCompressionError},
      {"stray byte after the zlib stream", strayByte, beCompressionError},
  };
  std::string target = makeFolder("live");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeBytes(path("damaged.qbf"), c.bytes);
    // Rewritten for each case, so each case checks that this file survives.
    writeBytes(target + "/Halvenor.quor", "the live data");
    errors_.clear();
    EXPECT_FALSE(backup_.Restore(path("damaged.qbf"), target));
    EXPECT_EQ(backup_.ErrorCode(), c.error);
    // Exactly one error is reported for each damaged archive.
    EXPECT_EQ(errors_, std::vector<int32_t>{c.error});
    EXPECT_EQ(readFile(target + "/Halvenor.quor"), "the live data");
    EXPECT_EQ(folderNames(target), std::vector<std::string>{"Halvenor.quor"});  // no leftovers
    EXPECT_FALSE(backup_.Busy());
  }
  // The sound original restores.
  ASSERT_TRUE(backup_.Restore(path("good.qbf"), target));
  EXPECT_EQ(readFile(target + "/Halvenor.quor"), content);
}

TEST_F(BackupFileTest, StoredNamesLeadingOutOfTheTargetAreRefused) {
  // "C:\data\" ends in a separator and has no file part.
  for (const std::string name : {"..", "C:\\data\\", "../../etc/x"}) {
    SCOPED_TRACE(name);
    std::string archive = oneEntryArchive(name, "x", 1);
    writeBytes(path("evil.qbf"), archive);
    // RestoreFullPath is set only for "../../etc/x", whose full path leads out of the target.
    backup_.RestoreFullPath = name.starts_with("../");
    std::string target = makeFolder("inner/target");
    EXPECT_FALSE(backup_.Restore(path("evil.qbf"), target));
    EXPECT_EQ(backup_.ErrorCode(), beInvalidArchive);
    EXPECT_TRUE(folderNames(target).empty());
  }
  // Nothing is written beside the target either.
  EXPECT_EQ(folderNames(path("inner")), std::vector<std::string>{"target"});
}

TEST_F(BackupFileTest, MissingArchiveFailsAtOnce) {
  // A missing archive is a read failure.
  EXPECT_FALSE(backup_.Restore(path("nothing.qbf"), dir_));
  EXPECT_EQ(backup_.ErrorCode(), beCannotReadArchive);
  std::string title = "stale";
  EXPECT_FALSE(backup_.GetArchiveTitle(path("nothing.qbf"), nullptr, title));
  // The title is cleared, and no OnError call is made.
  EXPECT_EQ(title, "");
  EXPECT_TRUE(errors_.empty());
}

// --- Failed and stopped backups ---------------------------------------------

TEST_F(BackupFileTest, StoppedBackupLacksItsEndAndDoesNotRestore) {
  std::string file = makeFile("data.bin", compressibleBytes(3 * kPiece));
  backup_.OnProgress = [](TBackupFile& sender, const std::string& name, int, bool& proceed) {
    // The handler stops once two pieces are done; reports with an empty name are ignored.
    if (!name.empty() && sender.BytesDone() >= 2 * kPiece) proceed = false;
  };
  EXPECT_FALSE(backup_.Backup({file}, path("stopped.qbf")));
  EXPECT_FALSE(backup_.Busy());
  // The only file was not finished, so none is counted as done.
  EXPECT_EQ(backup_.FilesDone(), 0);

  backup_.OnProgress = nullptr;
  std::string target = makeFolder("out");
  // The archive lacks its end, so restore fails and leaves no partial file.
  EXPECT_FALSE(backup_.Restore(path("stopped.qbf"), target));
  EXPECT_TRUE(folderNames(target).empty());
}

TEST_F(BackupFileTest, UnwritableArchiveReportsError4) {
  std::string file = makeFile("data.bin", "x");
  // The archive's parent folder does not exist.
  EXPECT_FALSE(backup_.Backup({file}, path("no/such/folder/a.qbf")));
  EXPECT_EQ(backup_.ErrorCode(), beCannotWriteArchive);
  EXPECT_EQ(errors_, std::vector<int32_t>{beCannotWriteArchive});
}

TEST_F(BackupFileTest, ProgressRisesFrom0To100) {
  std::string file = makeFile("data.bin", compressibleBytes(5 * kPiece));
  std::vector<int> percents;
  backup_.OnProgress = [&](TBackupFile& sender, const std::string&, int percent, bool&) {
    EXPECT_TRUE(sender.Busy());
    percents.push_back(percent);
  };
  ASSERT_TRUE(backup_.Backup({file}, path("p.qbf")));
  EXPECT_FALSE(backup_.Busy());
  // Five pieces: 0 at the start, 20 for each piece, then 100 once more at the end.
  EXPECT_EQ(percents, (std::vector<int>{0, 20, 40, 60, 80, 100, 100}));
  // The text compresses to less than half its size.
  EXPECT_GT(backup_.CompressionRate(), 50);

  percents.clear();
  ASSERT_TRUE(backup_.Restore(path("p.qbf"), makeFolder("out")));
  // Restore gives no initial 0.
  EXPECT_EQ(percents, (std::vector<int>{20, 40, 60, 80, 100, 100}));
}

// --- Which files are taken --------------------------------------------------

TEST_F(BackupFileTest, MasksExpandWithSubfoldersOnceEachAndNeverTheArchive) {
  makeFile("a.quor", "a");
  makeFile("b.quor", "b");
  makeFile("c.txt", "c");
  // Dot files are regular files and match "*".
  makeFile(".hidden.quor", "h");
  makeFile("sub/d.quor", "d");
  makeFile("sub/deeper/e.quor", "e");
  // Excluded below because it is the archive.
  makeFile("x.quor", "the archive");
  std::vector<std::string> list =
      backup::expandFileList({path("*.quor /s"), path("a.quor"), "  " + path("b.quor") + " "},
                             path("x.quor"), false);
  EXPECT_EQ(list, (std::vector<std::string>{path("sub/deeper/e.quor"), path("sub/d.quor"),
                                            path(".hidden.quor"), path("a.quor"),
                                            path("b.quor")}));
  // Without the switch, only the folder itself; a plain name is taken as is.
  EXPECT_EQ(backup::expandFileList({path("?.quor"), path("c.txt"), path("missing")}, "", false),
            (std::vector<std::string>{path("a.quor"), path("b.quor"), path("x.quor"),
                                      path("c.txt")}));
}

TEST(BackupMaskTest, WildcardsMatchLikeTheirWindowsMeaning) {
  struct Case {
    const char* mask;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"*.quor", "Halvenor.quor", true}, {"*.quor", "Halvenor.quorx", false},
      {"*.*", "README", true},           {"?.txt", "a.txt", true},
      {"?.txt", "ab.txt", false},        {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},        {"[a].txt", "[a].txt", true},
      {"[a].txt", "a.txt", false},       {"*", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(backup::matchesMask(c.mask, c.name), c.matches) << c.mask << " / " << c.name;
  }
}

TEST_F(BackupFileTest, IncrementalBackupTakesOnlyFilesChangedSinceTheLastOne) {
  std::string first = makeFile("a.quor", "a");
  std::string second = makeFile("b.quor", "b");
  // Probes user extended attributes on this file system and skips the test if they are not
  // supported.
  if (setxattr(first.c_str(), "user.probe", "1", 1, 0) != 0) {
    GTEST_SKIP() << "no user extended attributes on this file system";
  }
  backup_.SetArchiveFlag = false;
  backup_.SetBackupMode(bmIncremental);
  // The incremental mode turns SetArchiveFlag back on.
  EXPECT_TRUE(backup_.SetArchiveFlag);

  ASSERT_TRUE(backup_.Backup({path("*.quor")}, path("inc1.qbf")));
  EXPECT_EQ(backup_.FilesDone(), 2);
  ASSERT_TRUE(backup_.Backup({path("*.quor")}, path("inc2.qbf")));
  // After the first run, no file is taken again.
  EXPECT_EQ(backup_.FilesDone(), 0);
  writeBytes(second, "b changed");
  // A newer time as well as new content; afterwards only b.quor is taken.
  setMtime(second, time(nullptr) + 5);
  ASSERT_TRUE(backup_.Backup({path("*.quor")}, path("inc3.qbf")));
  auto archive = parseArchive(readFile(path("inc3.qbf")));
  ASSERT_TRUE(archive);
  ASSERT_EQ(archive->entries.size(), 1u);
  EXPECT_EQ(archive->entries[0].name, second);
}

}  // namespace
