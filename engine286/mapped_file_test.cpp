// dbMappedFile over the platform's mapping: creation, zero-filled growth at
// a base that never moves, following growth without writing, identities
// and error texts.
#include "engine286/mapped_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine286/storage_test_support.h"

namespace {

class MappedFileTest : public storage_test::StorageTest {
 protected:
  std::string file(char const* tag) { return dir + "/" + tag + ".bin"; }
};

bool allZero(byte const* p, size_t n) {
  for (size_t i = 0; i < n; i++) {
    if (p[i] != 0) return false;
  }
  return true;
}

TEST_F(MappedFileTest, NewFileIsMappedAtTheInitialSizeAsZeros) {
  dbMappedFile f;
  ASSERT_EQ(f.open(file("new").c_str(), "m.1", false, 65536), 0);
  EXPECT_EQ(f.getSize(), 65536u);
  EXPECT_STREQ(f.getName(), "m.1");
  EXPECT_TRUE(allZero(f.getAddress(), 65536));
  struct stat st;
  ASSERT_EQ(stat(file("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 65536);
  EXPECT_EQ(f.close(), 0);
}

TEST_F(MappedFileTest, GrowingKeepsTheBaseTheDataAndZeroFillsTheRest) {
  dbMappedFile f;
  ASSERT_EQ(f.open(file("grow").c_str(), "g.1", false, 8192), 0);
  byte* base = f.getAddress();
  std::memcpy(base + 100, "kept", 5);
  ASSERT_EQ(f.setSize(1 << 20, "g.2"), 0);
  EXPECT_EQ(f.getAddress(), base);
  EXPECT_EQ(f.getSize(), size_t(1) << 20);
  EXPECT_STREQ(f.getName(), "g.2");
  EXPECT_STREQ(reinterpret_cast<char*>(base + 100), "kept");
  EXPECT_TRUE(allZero(base + 8192, (1 << 20) - 8192));
  base[(1 << 20) - 1] = 7;  // the new end is writable
  EXPECT_EQ(f.flush(), 0);
  EXPECT_EQ(f.close(), 0);
}

TEST_F(MappedFileTest, GrowingUnderTheNameItHasKeepsThatName) {
  // A half-formatted file shorter than a new one is grown under its own
  // name: the name given is the one held.
  dbMappedFile f;
  ASSERT_EQ(f.open(file("same").c_str(), "n.1", false, 4096), 0);
  ASSERT_EQ(f.setSize(65536, f.getName()), 0);
  EXPECT_STREQ(f.getName(), "n.1");
  EXPECT_EQ(f.close(), 0);
}

TEST_F(MappedFileTest, ZerosFollowTheFileAtEverySize) {
  // A text read up to its NUL from the file's last bytes ends there, even
  // in a damaged file that has no NUL left.
  dbMappedFile f;
  ASSERT_EQ(f.open(file("tail").c_str(), "t.1", false, 8192), 0);
  std::memset(f.getAddress(), 'x', 8192);
  EXPECT_EQ(std::strlen(reinterpret_cast<char const*>(f.getAddress()) + 8000), 192u);
  ASSERT_EQ(f.setSize(65536, "t.2"), 0);
  std::memset(f.getAddress(), 'y', 65536);
  EXPECT_EQ(std::strlen(reinterpret_cast<char const*>(f.getAddress()) + 65000), 536u);
  EXPECT_EQ(f.close(), 0);
}

TEST_F(MappedFileTest, FollowingAnotherProcessesGrowthWritesNothing) {
  dbMappedFile writer, follower;
  ASSERT_EQ(writer.open(file("shared").c_str(), "s.1", false, 4096), 0);
  ASSERT_EQ(follower.open(file("shared").c_str(), "s.1", false, 0), 0);
  ASSERT_EQ(writer.setSize(65536, "s.2"), 0);
  writer.getAddress()[40000] = 42;
  ASSERT_EQ(follower.setSize(65536, "s.2", false), 0);
  EXPECT_EQ(follower.getAddress()[40000], 42) << "same bytes, nothing zeroed";
  // A follower asked for more than the file holds fails instead of faulting.
  EXPECT_EQ(follower.setSize(1 << 20, "s.3", false), EINVAL);
  follower.close();
  writer.close();
}

TEST_F(MappedFileTest, APageFlushTakesThePagesOfItsRangeCutAtTheEnd) {
  dbMappedFile f;
  ASSERT_EQ(f.open(file("pages").c_str(), "p.1", false, 65536), 0);
  struct Case {
    size_t pos, size;
    std::vector<std::pair<size_t, size_t>> flushed;  // none when the range is empty
  };
  Case const cases[] = {
      {0, sizeof(dbHeader), {{0, sizeof(dbHeader)}}},
      {4096, 65536 - 4096, {{4096, 65536}}},
      {5000, 10, {{4096, 5010}}},           // from the start of the first page
      {60000, 100000, {{57344, 65536}}},    // cut at the end
      {65536, 10, {}},
      {100, 0, {}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::to_string(c.pos) + ", " + std::to_string(c.size));
    storage_test::FlushRecordingEnv recording(f.getAddress());
    platform::ScopedEnv installed(recording);
    EXPECT_EQ(f.flushPages(c.pos, c.size), 0);
    EXPECT_EQ(recording.flushes, c.flushed);
  }
  f.close();
}

TEST_F(MappedFileTest, OpenFailuresReturnTheSystemsCode) {
  dbMappedFile f;
  EXPECT_EQ(f.open(file("missing").c_str(), "x.1", true, 0), ENOENT) << "read-only opens existing files only";
  int fd = ::open(file("empty").c_str(), O_CREAT | O_WRONLY, 0600);
  ::close(fd);
  EXPECT_EQ(f.open(file("empty").c_str(), "x.1", true, 0), EINVAL) << "nothing to map";
  std::string big = file("big");
  fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_EQ(ftruncate(fd, off_t(dbMaxFileSize) + 4096), 0);
  ::close(fd);
  EXPECT_EQ(f.open(big.c_str(), "x.1", false, 0), EFBIG);
  EXPECT_FALSE(f.isOpen());
}

TEST_F(MappedFileTest, IdentityTellsFilesApart) {
  dbMappedFile f;
  ASSERT_EQ(f.open(file("a").c_str(), "a.1", false, 4096), 0);
  ASSERT_EQ(link(file("a").c_str(), file("a-link").c_str()), 0);
  int fd = ::open(file("b").c_str(), O_CREAT | O_WRONLY, 0600);
  ::close(fd);
  dbFileIdentity open, linked, other;
  ASSERT_EQ(f.identity(&open), 0);
  ASSERT_EQ(dbMappedFile::identityOf(file("a-link").c_str(), &linked), 0);
  ASSERT_EQ(dbMappedFile::identityOf(file("b").c_str(), &other), 0);
  EXPECT_TRUE(open == linked);
  EXPECT_FALSE(open == other);
  EXPECT_EQ(dbMappedFile::identityOf(file("none").c_str(), &other), ENOENT);
  f.close();
}

TEST_F(MappedFileTest, TouchSetsTheLastWriteTimeToNow) {
  dbMappedFile f;
  ASSERT_EQ(f.open(file("t").c_str(), "t.1", false, 4096), 0);
  timespec old[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file("t").c_str(), old, 0), 0);
  ASSERT_EQ(f.touch(), 0);
  struct stat st;
  ASSERT_EQ(stat(file("t").c_str(), &st), 0);
  EXPECT_GT(st.st_mtime, 1000000000);
  f.close();
}

TEST(MappedFileErrorText, SystemTextOrUnknownCodeCutToTheBuffer) {
  char buf[256];
  dbMappedFile::errorText(ENOENT, buf, sizeof buf);
  EXPECT_STREQ(buf, "No such file or directory");
  dbMappedFile::errorText(123456, buf, sizeof buf);
  EXPECT_STREQ(buf, "unknown error code 123456");
  char small[8];
  dbMappedFile::errorText(ENOENT, small, sizeof small);
  EXPECT_STREQ(small, "No such");
}

}  // namespace
