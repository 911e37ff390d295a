// dbMappedFile over the platform's mapping: creation, zero-filled growth at
// a base that never moves, following growth without writing, loading the
// file at open, identities and error texts.
#include "engine286/mapped_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "engine286/storage_test_support.h"
#include "platform/fault_env.h"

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

// ---------------------------------------------------------------------------
// Loading the file at open

// The size of the loading tests' files: several times what the kernel
// reads for one read-ahead request on the usual disks, so that one request
// for the whole file would leave most of it unread.
constexpr size_t loadedSize = size_t(32) << 20;
constexpr size_t pageBytes = 4096;

// The byte at `offset` of the loading tests' files.
byte patternAt(size_t offset) { return byte(offset / pageBytes * 7 + offset % 251); }

// How the file was left before the open.
enum class Left {
  onDiskOnly,         // written out and dropped from the cache (a restart)
  writtenJustBefore,  // written through the cache, not yet on disk (a copy)
};

// Writes a loading test's file at `path`, left as `how` says.
void makeLoadedFile(std::string const& path, Left how) {
  std::vector<byte> bytes(loadedSize);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = patternAt(i);
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
  if (how == Left::onDiskOnly) {
    ASSERT_EQ(fdatasync(fd), 0);
    ASSERT_EQ(posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
  }
  ::close(fd);
}

// What the cache holds of the file at `path`; false when the kernel cannot
// tell (before 6.5).
bool cacheOf(std::string const& path, platform::CacheStat* stat) {
  int fd = ::open(path.c_str(), O_RDONLY);
  int rc = platform::posixEnv().cachestat(fd, 0, 0, stat);
  ::close(fd);
  return rc == 0;
}

uint64_t unwritten(platform::CacheStat const& stat) { return stat.dirty + stat.writeback; }

// The first offset of the mapping whose byte is not the file's; -1 when all are.
long long firstWrongByte(dbMappedFile const& f) {
  byte const* base = f.getAddress();
  for (size_t i = 0; i < f.getSize(); i++) {
    if (base[i] != patternAt(i)) return (long long)i;
  }
  return -1;
}

struct LoadCase {
  char const* what;
  Left left;
};
LoadCase const loadCases[] = {{"a file on disk only", Left::onDiskOnly},
                              {"a file written just before", Left::writtenJustBefore}};

// The first user's open reads the whole file in, in page-sized folios: a
// store into the mapping then makes one page dirty, not a large folio.
TEST_F(MappedFileTest, OpenReadsTheWholeFileInPageSizedFolios) {
  platform::CacheStat stat;
  if (!cacheOf(dir, &stat)) GTEST_SKIP() << "the kernel does not count the cache's pages";
  for (LoadCase const& c : loadCases) {
    SCOPED_TRACE(c.what);
    std::string path = file("loaded");
    ASSERT_NO_FATAL_FAILURE(makeLoadedFile(path, c.left));
    dbMappedFile f;
    ASSERT_EQ(f.open(path.c_str(), "l.1", false, 0, true), 0);
    ASSERT_TRUE(cacheOf(path, &stat));
    EXPECT_EQ(stat.cached, loadedSize / pageBytes) << "pages of the file in the cache";
    EXPECT_EQ(unwritten(stat), 0u);
    EXPECT_EQ(firstWrongByte(f), -1);

    volatile byte* stored = f.getAddress() + loadedSize / 2 + 100;
    *stored = *stored;
    ASSERT_TRUE(cacheOf(path, &stat));
    EXPECT_LE(unwritten(stat), 1u) << "pages one store made dirty";
    EXPECT_EQ(f.close(), 0);
    unlink(path.c_str());
  }
}

// Reading the file in is only a hint: when the system refuses it, the open
// works all the same (the pages come in at first use), asks no more for the
// rest of the file, and what was written just before still goes to disk.
TEST_F(MappedFileTest, OpenWorksWhenTheLoadingIsRefused) {
  for (LoadCase const& c : loadCases) {
    SCOPED_TRACE(c.what);
    std::string path = file("refused");
    ASSERT_NO_FATAL_FAILURE(makeLoadedFile(path, c.left));
    platform::FaultInjectingEnv refusing([](platform::EnvCall call, uint64_t) {
      return call == platform::EnvCall::posixFadvise || call == platform::EnvCall::madvise ? EIO : 0;
    });
    dbMappedFile f;
    {
      platform::ScopedEnv installed(refusing);
      ASSERT_EQ(f.open(path.c_str(), "r.1", false, 0, true), 0);
    }
    std::vector<platform::EnvCall> calls = refusing.history();
    EXPECT_LE(std::count(calls.begin(), calls.end(), platform::EnvCall::posixFadvise), 3)
        << "read-ahead asked again after a refusal";
    EXPECT_EQ(f.getSize(), loadedSize);
    EXPECT_EQ(firstWrongByte(f), -1);
    platform::CacheStat stat;
    if (cacheOf(path, &stat)) {
      EXPECT_EQ(unwritten(stat), 0u);
    }
    EXPECT_EQ(f.close(), 0);
    unlink(path.c_str());
  }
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
