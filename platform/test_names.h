// Test helpers for named objects: names unique to one test of one run (so
// parallel test programs never share an object), and a look at whether an
// object's files still exist.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "platform/object_names.h"

namespace platform_test {

// "t<pid>.<suite>.<test>.<tag>": the pid is the test program's, so child
// processes must be given the name, not make it themselves.
inline std::string uniqueObjectName(const std::string& tag = "obj") {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = "t" + std::to_string(getpid()) + ".";
  if (info != nullptr) name += std::string(info->test_suite_name()) + "." + info->name() + ".";
  return name + tag;
}

// True when the shm file of `name` with `role` exists.
inline bool objectFileExists(const std::string& name, const char* role) {
  int fd = shm_open(platform::objectFileName(name.c_str(), role).c_str(), O_RDONLY, 0);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace platform_test
