// Tests of the file names of named objects.
#include "platform/object_names.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "platform/test_names.h"

namespace {

TEST(ObjectFileName, HoldsTheUserIdAndEscapesWhatWouldBreakTheName) {
  const std::string prefix = "/halvenor." + std::to_string(geteuid()) + ".";
  struct Case {
    const char* name;
    const char* role;
    const char* expected;  // after the prefix
  };
  const Case cases[] = {
      {"Halvenor.in", "init-users", "Halvenor.in#init-users"},
      {"data/clinic.dm", "memory", "data%2Fclinic.dm#memory"},
      {"50%#x", "event", "50%25%23x#event"},
      {"", "mutex", "#mutex"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = platform::objectFileName(c.name, c.role);
    EXPECT_EQ(file, prefix + c.expected);
    // shm_open names must have no slash after the first.
    EXPECT_EQ(file.find('/', 1), std::string::npos);
  }
}

TEST(ObjectFileName, NamesThatLookAlikeAfterEscapingStayApart) {
  std::set<std::string> files;
  for (const char* name : {"a/b", "a%2Fb", "a#b", "a%23b", "a_b"})
    for (const char* role : {"memory", "memory-guard"})
      files.insert(platform::objectFileName(name, role));
  EXPECT_EQ(files.size(), 10u);
}

// Files planted by someone else (or left open to others) are not used,
// and the refusal says which file and why.
TEST(OpenObjectFile, RefusesFilesOthersCouldReachOrThatAreNotOurs) {
  struct Case {
    mode_t mode;
    bool otherOwner;  // only when we may give files away (root)
    bool accepted;
    const char* problem;  // after the file's path
  };
  const std::string us = "user " + std::to_string(geteuid());
  const Case cases[] = {
      {0600, false, true, ""},
      {0644, false, false, " is open to other users (mode 0644): refused; remove it"},
      {0660, false, false, " is open to other users (mode 0660): refused; remove it"},
      {0606, false, false, " is open to other users (mode 0606): refused; remove it"},
      {0600, true, false, " belongs to user 65534"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.mode << (c.otherOwner ? " other owner" : ""));
    if (c.otherOwner && geteuid() != 0) continue;
    std::string file = platform::objectFileName(platform_test::uniqueObjectName().c_str(), "x");
    int planted = shm_open(file.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(planted, 0);
    ASSERT_EQ(fchmod(planted, c.mode), 0);
    if (c.otherOwner) {
      ASSERT_EQ(fchown(planted, 65534, 65534), 0);
    }
    close(planted);

    int fd = platform::openObjectFile(file);
    EXPECT_EQ(fd >= 0, c.accepted);
    const std::string& problem = platform::lastObjectFileProblem();
    if (c.accepted) {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_EQ(problem.rfind("/dev/shm" + file + c.problem, 0), 0u) << problem;
    }
    if (c.otherOwner) {
      EXPECT_NE(problem.find(", not to " + us), std::string::npos) << problem;
      EXPECT_NE(problem.find("its owner or root must remove it"), std::string::npos) << problem;
    }
    if (fd >= 0) close(fd);
    shm_unlink(file.c_str());
  }
}

// However a path is spelled, the files of named objects are recognised,
// and nothing else is.
TEST(IsObjectFilePath, KnowsTheObjectFilesByTheirResolvedPath) {
  std::string file = platform::objectFileName(platform_test::uniqueObjectName().c_str(), "memory");
  int fd = platform::openObjectFile(file);
  ASSERT_GE(fd, 0);
  close(fd);
  std::string name = file.substr(1);  // without the leading '/'
  char folderTemplate[] = "/tmp/objectnamesXXXXXX";
  std::string folder = mkdtemp(folderTemplate);
  std::string link = folder + "/link";
  ASSERT_EQ(symlink(("/dev/shm/" + name).c_str(), link.c_str()), 0);

  struct Case {
    std::string path;
    bool object;
  };
  const Case cases[] = {
      {"/dev/shm/" + name, true},
      {"/dev/shm//./" + name, true},
      {"/dev/shm/../shm/" + name, true},
      {link, true},
      {"/dev/shm/" + name + "-not-yet", true},  // the name of an object file to be
      {folder + "/" + name, false},
      {"/dev/shm/halvenor." + std::to_string(geteuid() + 1) + ".x#memory", false},
      {folder, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(platform::isObjectFilePath(c.path), c.object);
  }
  unlink(link.c_str());
  rmdir(folder.c_str());
  shm_unlink(file.c_str());
}

}  // namespace
