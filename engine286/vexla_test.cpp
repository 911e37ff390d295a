// The extension layer: positioned paging with vexlaCursor, the string
// arena, and the open rules of vexlaDatabase (data file name, refused
// filesystems, touching the data file).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "engine286/cursor_test_tables.h"
#include "engine286/table_test_support.h"
#include "engine286/vexla_buffer.h"
#include "engine286/vexla_cursor.h"
#include "engine286/vexla_database.h"
#include "platform/env.h"

namespace {

// ---------------------------------------------------------------------------
// Paging

class PagingTest : public halvenor_test::LockedTableTest {
 protected:
  PagingTest() : LockedTableTest(cursorTestDatabase) {}

  void SetUp() override {
    LockedTableTest::SetUp();
    if (HasFatalFailure()) return;
    for (int i = 0; i < 2000; i++) {
      PageRow r{i, 0, ""};
      insert(r);
    }
  }
};

TEST_F(PagingTest, SeekNextAndPrevKeepThePositionInBothModes) {
  for (bool allRecords : {false, true}) {
    SCOPED_TRACE(allRecords ? "all records" : "selection");
    vexlaCursor<PageRow> c;
    EXPECT_EQ(c.position, 0);
    int count = allRecords ? c.select() : c.selectByCondition("n >= 0");
    ASSERT_EQ(count, 2000);
    ASSERT_EQ(c.isAllRecords(), allRecords);
    EXPECT_EQ(c.position, 0);

    ASSERT_NE(c.seek(1500), nullptr);
    EXPECT_EQ(c->n, 1500) << "the 1,501st record";
    EXPECT_EQ(c.position, 1500);
    ASSERT_NE(c.next(), nullptr);
    EXPECT_EQ(c->n, 1501);
    EXPECT_EQ(c.position, 1501);

    // Past the end and negative: false, nothing moves, nothing is fetched.
    for (int n : {2000, 5000, -1, -2000}) {
      SCOPED_TRACE(n);
      EXPECT_EQ(c.seek(n), nullptr);
      EXPECT_EQ(c.position, 1501);
      EXPECT_EQ(c->n, 1501);
      EXPECT_EQ(c.getCurrentOid(), c.currentId().getOid());
    }
    ASSERT_NE(c.prev(), nullptr);
    EXPECT_EQ(c->n, 1500);
    EXPECT_EQ(c.position, 1500);

    ASSERT_NE(c.seek(1999), nullptr);
    EXPECT_EQ(c->n, 1999);
    EXPECT_EQ(c.next(), nullptr);
    EXPECT_EQ(c.position, 1999);
    ASSERT_NE(c.seek(10), nullptr);  // backwards
    EXPECT_EQ(c->n, 10);
    ASSERT_NE(c.seek(0), nullptr);
    EXPECT_EQ(c.prev(), nullptr);
    EXPECT_EQ(c.position, 0);

    c.seek(700);
    EXPECT_EQ(allRecords ? c.select() : c.selectByCondition("n >= 0"), 2000);
    EXPECT_EQ(c.position, 0) << "every select starts again at 0";
  }
}

TEST_F(PagingTest, ASelectionPageIsTheOrderedRowsAtTheOffset) {
  vexlaCursor<PageRow> c;
  ASSERT_EQ(c.selectByCondition("n >= 100 order by n desc"), 1900);
  ASSERT_NE(c.seek(25), nullptr);
  std::vector<int> page;
  do {
    page.push_back(c->n);
  } while (page.size() < 25 && c.next() != nullptr);
  ASSERT_EQ(page.size(), 25u);
  EXPECT_EQ(page.front(), 1974);
  EXPECT_EQ(page.back(), 1950);
  EXPECT_EQ(c.position, 49);
  EXPECT_EQ(c.selectByCondition("n > 5000"), 0);
  EXPECT_EQ(c.seek(0), nullptr);
}

// ---------------------------------------------------------------------------
// The string arena

TEST(VexlaBufferTest, CopiesLiveUntilRewindAndBigTextsGetTheirOwnBlock) {
  vexlaBuffer buffer;
  EXPECT_EQ(buffer.currentBlockSize(), 512u);
  char* empty = buffer.add("");
  EXPECT_EQ(buffer.add(nullptr), empty);
  EXPECT_STREQ(empty, "");

  std::string text511(511, 'x');
  char* big = buffer.add(text511.c_str());
  EXPECT_EQ(buffer.currentBlockSize(), 1537u) << "511 + 1 is not below 512";
  EXPECT_EQ(text511, big);

  // Many copies of many lengths: each keeps its own bytes.
  std::vector<std::string> texts;
  std::vector<char const*> copies;
  for (int i = 0; i < 3000; i++) {
    texts.push_back(std::string(1 + (i * 7919) % 900, static_cast<char>('a' + i % 26)) +
                    std::to_string(i));
    copies.push_back(buffer.add(texts.back().c_str()));
  }
  for (size_t i = 0; i < texts.size(); i++) ASSERT_EQ(texts[i], copies[i]) << i;
  EXPECT_EQ(text511, big);

  buffer.rewind();
  EXPECT_EQ(buffer.currentBlockSize(), 512u);
  char* first = buffer.add("abc");
  EXPECT_STREQ(first, "abc");
  EXPECT_EQ(buffer.add(text511.c_str()), big) << "the second block is used again";
}

// ---------------------------------------------------------------------------
// Open rules

// Reports every directory on the filesystem of type `fakeType`.
class FakeFileSystemEnv : public platform::EnvWrapper {
 public:
  FakeFileSystemEnv() : EnvWrapper(platform::posixEnv()) {}
  int statfs(char const* path, struct statfs* buf) override {
    int rc = target().statfs(path, buf);
    buf->f_type = fakeType;
    return rc;
  }
  long fakeType = 0;
};

// Runs in a temporary working directory, restored afterwards.
class VexlaOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(halvenor_test::makeTestFolder("vexla", dir));
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    oldCwd = buf;
    ASSERT_EQ(chdir(dir.c_str()), 0);
    name = "vexla" + std::to_string(getpid());
  }
  void TearDown() override {
    EXPECT_EQ(chdir(oldCwd.c_str()), 0);
    std::filesystem::remove_all(dir);
  }

  // The shared objects of a database called `name` that exist now.
  std::vector<std::string> sharedObjects() const {
    std::vector<std::string> found;
    std::string marker = "halvenor." + std::to_string(geteuid()) + "." + name;
    if (DIR* d = opendir("/dev/shm")) {
      while (dirent* e = readdir(d)) {
        if (std::strncmp(e->d_name, marker.c_str(), marker.size()) == 0) found.push_back(e->d_name);
      }
      closedir(d);
    }
    return found;
  }

  std::string dir, oldCwd, name;
};

TEST_F(VexlaOpenTest, NetworkAndOpticalFileSystemsAreRefusedBeforeAnythingIsCreated) {
  long refused[] = {NFS_SUPER_MAGIC, SMB_SUPER_MAGIC, 0xFF534D42 /* cifs */, ISOFS_SUPER_MAGIC,
                    0x15013346 /* udf */, 0x65735546 /* fuse */};
  FakeFileSystemEnv fake;
  platform::ScopedEnv installed(fake);
  for (long type : refused) {
    SCOPED_TRACE(type);
    fake.fakeType = type;
    vexlaDatabase db;
    EXPECT_FALSE(db.open(name.c_str()));
    EXPECT_FALSE(db.isOpen());
    EXPECT_FALSE(std::filesystem::exists(name + ".quor"));
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    EXPECT_TRUE(sharedObjects().empty());
    EXPECT_STREQ(db.rootPath, "") << "refused before the first open took the directory";
  }
  for (long type : {long(EXT4_SUPER_MAGIC), long(TMPFS_MAGIC), long(BTRFS_SUPER_MAGIC)}) {
    EXPECT_TRUE(vexlaDatabase::isLocalFileSystem(type)) << type;
  }
}

TEST_F(VexlaOpenTest, TheDataFileIsTheNameDotQuorInTheWorkingDirectory) {
  vexlaDatabase db;
  ASSERT_TRUE(db.open(name.c_str()));
  EXPECT_TRUE(std::filesystem::exists(dir + "/" + name + ".quor"));
  EXPECT_STREQ(db.rootPath, std::filesystem::canonical(dir).c_str());
  EXPECT_STREQ(db.databaseName, name.c_str());
  EXPECT_EQ(db.getUserCount(), 1);

  // Touching makes the last-write time now.
  std::string file = dir + "/" + name + ".quor";
  timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
  time_t before = time(nullptr);
  EXPECT_TRUE(db.touchDataFile());
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_GE(st.st_mtime, before - 1);
  db.close();

  // The first open's directory stays the root path.
  std::filesystem::create_directory(dir + "/sub");
  ASSERT_EQ(chdir((dir + "/sub").c_str()), 0);
  ASSERT_TRUE(db.open(name.c_str(), (dir + "/" + name + ".quor").c_str()));
  EXPECT_STREQ(db.rootPath, std::filesystem::canonical(dir).c_str());
  db.close();
  EXPECT_TRUE(std::filesystem::is_empty(dir + "/sub"));
}

}  // namespace
