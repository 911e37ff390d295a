// Holding a database closed while its data file is replaced; see
// database_hold.h.
#include "engine286/database_hold.h"

#include "engine286/database.h"

dbDatabaseHold::~dbDatabaseHold() { release(); }

bool dbDatabaseHold::acquire(const char* name) {
  release();
  std::string lockName = std::string(name) + dbInitMutexSuffix;
  // 2: no other user, and the lock is ours until closed. 1: another
  // process has the database open (we were counted as a user meanwhile).
  if (initMutex_.open(lockName.c_str()) == 2) {
    held_ = true;
    return true;
  }
  initMutex_.close();
  return false;
}

void dbDatabaseHold::release() {
  if (!held_) return;
  initMutex_.close();
  held_ = false;
}
