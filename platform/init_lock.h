// The lock that decides which process initialises a shared database.
//
// open() returns 2 to the process that finds no other user of the name: it
// then holds the lock until release(), and every later open() of the name
// (from any process, or another InitLock of this process) blocks until
// then and returns 1. When every user has gone (close(), or the end of the
// process however it ended) the next open() returns 2 again.
//
// A user may take the name for itself alone (claimSole()): from then on,
// until it closes or ends, every other open() is refused with 3 instead of
// waiting or joining.
//
// How: a guard file held exclusively (flock) during initialisation, and a
// users file that every opener holds shared from open() to close(). The
// opener that can take the users file exclusively is the first one; it
// turns that into a shared lock while still holding the guard, so nobody
// can slip in between. The sole user holds the users file exclusively;
// everyone else takes or tests it only while holding the guard, so under
// the guard an exclusive lock on it is always a sole user's.
#pragma once

#include <string>

namespace platform {

// Contract: open(), then (if it returned 2) release() when initialised,
// then close() when done with the shared objects. Not copyable.
class InitLock {
 public:
  InitLock() = default;
  InitLock(const InitLock&) = delete;
  InitLock& operator=(const InitLock&) = delete;

  // 2 = this process initialises (holds the lock), 1 = another has
  // initialised, 3 = another user has the name for itself alone (nothing
  // held), 0 = failure (nothing held).
  int open(const char* name);
  // Ends this process's initialisation: later openers proceed with 1.
  void release();
  // After open(): makes this the name's only user until close() (or the
  // end of the process, however it ends). False, with nothing changed,
  // when another user has it open too, or on failure.
  bool claimSole();
  // Stops being a user; also releases the lock if still held. The last
  // user removes the files.
  void close();

 private:
  int guardFd_ = -1;  // held exclusively while initialising
  int usersFd_ = -1;  // held shared from open() to close(), exclusively when sole
  bool sole_ = false;
  std::string guardName_;
  std::string usersName_;
};

}  // namespace platform
