// dbDatabaseHold: keeps a database closed to every process while its data
// file is replaced without being opened (a restore over a damaged file).
//
// It takes the database's initialisation lock as the first opener would,
// but only when no process has the database open; until the hold ends,
// every open of that name, in any process (this one included), waits. A
// process that ends, however it ends, lets go of its hold.
//
// Thread-safety: one object is used by one thread at a time.
#pragma once

#include <string>

#include "engine286/sync_w32.h"

class dbDatabaseHold {
 public:
  dbDatabaseHold() = default;
  ~dbDatabaseHold();  // release()
  dbDatabaseHold(const dbDatabaseHold&) = delete;
  dbDatabaseHold& operator=(const dbDatabaseHold&) = delete;

  // Holds the database `name` when no process has it open: true, and the
  // hold lasts until release(). False when some process has it open or
  // the lock cannot be had; nothing is held then.
  bool acquire(const char* name);
  // Ends the hold (nothing when none is held): waiting opens go on.
  void release();
  bool held() const { return held_; }

 private:
  dbInitMutex initMutex_;
  bool held_ = false;
};
