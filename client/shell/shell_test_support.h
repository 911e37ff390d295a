// Shared by the client shell's tests: a scratch folder per test program and
// a check that python3 with openpyxl is there.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QString>
#include <filesystem>
#include <string>
#include <system_error>

#include "engine286/test_data_folder.h"
#include "tests/support/run_tool.h"

namespace shell_test {

// A scratch folder for this test program, made at first use and removed,
// with everything the tests left in it, when the program ends.
inline QString scratchFolder() {
  struct Scratch {
    std::string path;
    ~Scratch() {
      std::error_code ignored;
      if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
  };
  static Scratch folder;
  if (folder.path.empty()) halvenor_test::makeTestFolder("client-shell", folder.path);
  return QString::fromStdString(folder.path);
}

inline QString scratchPath(const QString& name) { return QDir(scratchFolder()).filePath(name); }

// Runs a script with Debian's python3 (where python3-openpyxl installs,
// whatever other python3 comes first in PATH) with `args`.
inline halvenor_test::ToolResult python(const std::string& script, std::vector<std::string> args = {}) {
  args.insert(args.begin(), {"-c", script});
  return halvenor_test::runTool("/usr/bin/python3", args);
}

}  // namespace shell_test
