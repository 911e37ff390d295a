// The lock of a data file's users, in one process (its locks conflict
// between descriptors there too): who may come in beside whom, through
// whichever name of the file, and that a refused claim keeps the use it had.
#include "platform/file_use_lock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace platform {
namespace {

using Join = FileUseLock::Join;

class FileUseLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/halvenor_use_lock_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    file = dir + "/data";
    hardLink = dir + "/hard";
    symbolicLink = dir + "/symbolic";
    FileUseLock creator;
    ASSERT_EQ(creator.open(file.c_str(), false, true, Join::alone), 0);
    ASSERT_EQ(link(file.c_str(), hardLink.c_str()), 0);
    ASSERT_EQ(symlink(file.c_str(), symbolicLink.c_str()), 0);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string dir, file, hardLink, symbolicLink;
};

TEST_F(FileUseLockTest, WhoMayComeInBesideWhomThroughAnyNameOfTheFile) {
  enum class Holder { shared, alone };
  struct Case {
    Holder holder;
    Join join;
    bool readOnly;
    int expected;
  } const cases[] = {
      {Holder::shared, Join::shared, false, 0},
      {Holder::shared, Join::shared, true, 0},
      {Holder::shared, Join::alone, false, EBUSY},
      {Holder::shared, Join::alone, true, EBUSY},
      {Holder::alone, Join::shared, false, EBUSY},
      {Holder::alone, Join::shared, true, EBUSY},
      {Holder::alone, Join::alone, false, EBUSY},
  };
  for (const std::string* name : {&file, &hardLink, &symbolicLink}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(*name + (c.holder == Holder::alone ? " held alone" : " held shared") +
                   (c.join == Join::alone ? ", joining alone" : ", joining shared") +
                   (c.readOnly ? ", read-only" : ""));
      FileUseLock holder;
      ASSERT_EQ(holder.open(file.c_str(), false, false, Join::alone), 0);
      if (c.holder == Holder::alone) {
        ASSERT_TRUE(holder.claimSole());
      }
      FileUseLock second;
      EXPECT_EQ(second.open(name->c_str(), c.readOnly, false, c.join), c.expected);
      EXPECT_EQ(second.isOpen(), c.expected == 0);
    }
  }
  // With nobody else, every kind of opener comes in.
  FileUseLock alone;
  EXPECT_EQ(alone.open(symbolicLink.c_str(), true, false, Join::alone), 0);
}

TEST_F(FileUseLockTest, ARefusedClaimKeepsTheSharedUseAndAClaimEndsWithItsHolder) {
  FileUseLock first, second;
  ASSERT_EQ(first.open(file.c_str(), false, false, Join::alone), 0);
  ASSERT_EQ(second.open(hardLink.c_str(), false, false, Join::shared), 0);
  EXPECT_FALSE(first.claimSole());
  EXPECT_FALSE(second.claimSole());
  // Both still use the file: a newcomer that must be alone is refused.
  second.close();
  FileUseLock newcomer;
  EXPECT_EQ(newcomer.open(symbolicLink.c_str(), false, false, Join::alone), EBUSY);
  // Alone now, the first may claim it, and a shared joiner is refused
  // until the claim is given back or its holder goes.
  ASSERT_TRUE(first.claimSole());
  EXPECT_EQ(newcomer.open(hardLink.c_str(), false, false, Join::shared), EBUSY);
  first.shareAgain();
  EXPECT_EQ(newcomer.open(hardLink.c_str(), false, false, Join::shared), 0);
  newcomer.close();
  ASSERT_TRUE(first.claimSole());
  first.close();
  EXPECT_EQ(newcomer.open(hardLink.c_str(), false, false, Join::alone), 0);
  // A read-only user cannot hold the file alone.
  FileUseLock reader;
  newcomer.close();
  ASSERT_EQ(reader.open(file.c_str(), true, false, Join::alone), 0);
  EXPECT_FALSE(reader.claimSole());
}

}  // namespace
}  // namespace platform
