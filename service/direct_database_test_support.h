// Test support for tests that open the clinic's database in their own
// process while no server runs on it: the backup tests, and the server
// program's tests when they seed a new database before the server's first
// start or read what the server stored.
#pragma once

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "database/vexla_database.h"
#include "service/schema.h"

namespace halvenor_test {

// The database `name` of the folder `dir`, opened and locked in this
// process with the clinic's schema, the working directory changed to `dir`
// until it is closed again. Not thread-safe: one at a time per process.
class DirectDatabase {
 public:
  DirectDatabase(const std::string& dir, const std::string& name) {
    registerSchemaOnce();
    char cwd[4096];
    oldCwd_ = getcwd(cwd, sizeof cwd);
    EXPECT_EQ(chdir(dir.c_str()), 0);
    opened_ = database.open(name.c_str());
    EXPECT_TRUE(opened_);
    if (opened_) database.lock();
  }
  ~DirectDatabase() {
    if (opened_) {
      database.commit();
      database.close();
    }
    EXPECT_EQ(chdir(oldCwd_.c_str()), 0);
  }
  bool opened() const { return opened_; }

 private:
  // The test program registers the server's tables once, whichever test
  // file opens a database first.
  static void registerSchemaOnce() {
    static bool registered = false;
    if (!registered) registerServerSchema(database);
    registered = true;
  }

  std::string oldCwd_;
  bool opened_ = false;
};

}  // namespace halvenor_test
