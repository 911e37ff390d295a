// A checker of a data file's committed state, for tests and diagnostics.
//
// It reads the bytes of a data file (a file on disk, or the mapping of an
// open database) and checks, against the committed root:
//  - the object index against the allocation bitmap: every used object, the
//    header and both index arrays occupy quanta marked in the bitmap, no two
//    of them overlap, and no quantum is marked that nothing occupies;
//  - the free list of ids: every id on it is free, none twice, no cycle,
//    and every free id is on it;
//  - the row chains: the metatable's chain of table rows and every table's
//    chain of rows are as long as their row counts, linked both ways, and
//    end at `lastRow`;
//  - for a file closed cleanly, that the working root equals the committed
//    one.
// It never changes anything.
#pragma once

#include <string>
#include <vector>

#include "engine286/file_format.h"

class dbDatabaseInternals;

class dbConsistencyChecker {
 public:
  // Problems found in the data file image of `size` bytes at `base`, one
  // line each; empty when the committed state is sound.
  static std::vector<std::string> check(byte const* base, size_t size);
  // The same for the file at `path` (read as it is on disk).
  static std::vector<std::string> checkFile(char const* path);
  // The same for an open database, under a shared lock of the calling
  // (attached) thread, which must hold no lock and have nothing to commit.
  static std::vector<std::string> checkDatabase(dbDatabaseInternals& db);
};
