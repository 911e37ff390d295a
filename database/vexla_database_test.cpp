// The open rules of vexlaDatabase: the data file name, refused
// filesystems, touching the data file.
#include "database/vexla_database.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine286/test_data_folder.h"
#include "platform/env.h"

namespace {

// Reports every directory on the filesystem of type `fakeType`.
class FakeFileSystemEnv : public platform::EnvWrapper {
 public:
  // Every call except statfs goes on to the real POSIX environment.
  FakeFileSystemEnv() : EnvWrapper(platform::posixEnv()) {}
  int statfs(char const* path, struct statfs* buf) override {
    // The real call runs first so that `buf` holds real data; only f_type is overwritten, and `rc`
    // is passed on, so a path that fails still fails.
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
    // The process id keeps concurrent test processes from sharing a database name and its shared
    // objects.
    name = "vexla" + std::to_string(getpid());
  }
  // The working directory returns to the old one before `dir` is removed, since `dir` is still the
  // working directory here.
  void TearDown() override {
    EXPECT_EQ(chdir(oldCwd.c_str()), 0);
    std::filesystem::remove_all(dir);
  }

  // The shared objects of a database called `name` that exist now.
  std::vector<std::string> sharedObjects() const {
    std::vector<std::string> found;
    // Entries are matched by prefix, so any /dev/shm object whose name starts with
    // "halvenor.<euid>.<name>" counts.
    std::string marker = "halvenor." + std::to_string(geteuid()) + "." + name;
    // When /dev/shm cannot be opened, the result is empty.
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
    // Each case gets a fresh database, so `rootPath` starts empty and the check on it below means
    // something.
    vexlaDatabase db;
    EXPECT_FALSE(db.open(name.c_str()));
    EXPECT_FALSE(db.isOpen());
    EXPECT_FALSE(std::filesystem::exists(name + ".quor"));
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    EXPECT_TRUE(sharedObjects().empty());
    EXPECT_STREQ(db.rootPath, "") << "refused before the first open took the directory";
  }
  // Local types are checked on the static test directly, without opening anything.
  for (long type : {long(EXT4_SUPER_MAGIC), long(TMPFS_MAGIC), long(BTRFS_SUPER_MAGIC)}) {
    EXPECT_TRUE(vexlaDatabase::isLocalFileSystem(type)) << type;
  }
}

TEST_F(VexlaOpenTest, TheDataFileIsTheNameDotQuorInTheWorkingDirectory) {
  vexlaDatabase db;
  ASSERT_TRUE(db.open(name.c_str()));
  EXPECT_TRUE(std::filesystem::exists(dir + "/" + name + ".quor"));
  // The directory is compared in canonical form, because getcwd gives the resolved path and `dir`
  // may pass through a symlink.
  EXPECT_STREQ(db.rootPath, std::filesystem::canonical(dir).c_str());
  EXPECT_STREQ(db.databaseName, name.c_str());
  EXPECT_STREQ(db.getName(), db.databaseName);
  EXPECT_EQ(db.getUserCount(), 1);

  // Touching makes the last-write time now.
  std::string file = dir + "/" + name + ".quor";
  // Both timestamps are set to 1000000000 seconds, far enough in the past that the touch visibly
  // moves them.
  timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
  time_t before = time(nullptr);
  EXPECT_TRUE(db.touchDataFile());
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // One second of slack allows for coarse timestamps on the filesystem.
  EXPECT_GE(st.st_mtime, before - 1);
  db.close();

  // The first open's directory stays the root path.
  std::filesystem::create_directory(dir + "/sub");
  ASSERT_EQ(chdir((dir + "/sub").c_str()), 0);
  // The data file is given by absolute path, since the working directory is now `sub`.
  ASSERT_TRUE(db.open(name.c_str(), (dir + "/" + name + ".quor").c_str()));
  EXPECT_STREQ(db.rootPath, std::filesystem::canonical(dir).c_str());
  db.close();
  // Nothing was created in the new working directory.
  EXPECT_TRUE(std::filesystem::is_empty(dir + "/sub"));
}

}  // namespace
