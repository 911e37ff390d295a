// What every test that keeps data files shares: a temporary folder of its
// own, database names no other test (nor a parallel run of a test program)
// uses, and the consistency check of a data file the test leaves behind.
// The fixtures of storage_test_support.h, table_test_support.h and
// index_test_support.h are built on these.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "engine286/consistency_checker.h"

namespace halvenor_test {

// Makes a fresh folder "/tmp/halvenor-<tag>-XXXXXX" and stores its path in
// `folder`. A fatal failure of the test when none can be made: call it
// under ASSERT_NO_FATAL_FAILURE.
inline void makeTestFolder(std::string const& tag, std::string& folder) {
  std::string pattern = "/tmp/halvenor-" + tag + "-XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr) << pattern;
  folder = pattern;
}

// "<prefix><pid>_<n>": a database name no other test of this program, nor
// another test program running at the same time, uses.
inline std::string uniqueDatabaseName(std::string const& prefix) {
  static std::atomic<int> counter{0};
  return prefix + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

inline std::string joinLines(std::vector<std::string> const& lines) {
  std::string text;
  for (auto const& line : lines) text += line + "\n";
  return text;
}

// Fails the test once, listing the consistency checker's `problems` under
// `what`, unless there are none.
inline void expectNoProblems(std::vector<std::string> const& problems, std::string const& what) {
  EXPECT_TRUE(problems.empty()) << what << ":\n" << joinLines(problems);
}

// Whatever a test leaves in a data file must be sound: every object's space
// marked in the bitmap, nothing marked that no object holds.
inline void expectSoundDataFile(std::string const& path) {
  expectNoProblems(dbConsistencyChecker::checkFile(path.c_str()), path);
}

}  // namespace halvenor_test
