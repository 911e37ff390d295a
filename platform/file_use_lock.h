// Who uses a data file, whatever name, folder or link it is reached by.
//
// The named objects of a database (init_lock.h) tell apart the users of one
// database name. Two names may still lead to one file: a hard link, a
// symbolic link, another spelling of its folder. Users of different names
// share no monitor and no locks, so both would change the file at once.
// This lock belongs to the file itself (its inode): every user holds it
// shared, the first user of a name first makes sure that nobody else holds
// it at all, and a user that claims the file for itself alone holds it
// exclusively.
//
// How: an open file description lock (fcntl F_OFD_SETLK) on the file's
// first byte, through a descriptor of its own. Such locks conflict between
// descriptors even inside one process, the kernel drops them when the
// holder ends for any reason (kill -9 included), and turning one from
// shared to exclusive or back is atomic: a refused change leaves the lock
// as it was. They lock nothing but each other: reads, writes and
// mappings of the file go on.
#pragma once

#include "platform/file_mapping.h"

namespace platform {

// Contract: open(), then claimSole() when wanted, then close(). Not
// copyable; one thread at a time.
class FileUseLock {
 public:
  FileUseLock() = default;
  ~FileUseLock() { close(); }
  FileUseLock(const FileUseLock&) = delete;
  FileUseLock& operator=(const FileUseLock&) = delete;

  enum class Join {
    alone,   // nobody else may be using the file now (a name's first user)
    shared,  // others may use it, unless one has it alone
  };

  // Opens `path` (read-only, or read-write and created when missing with
  // `mayCreate`) and becomes a user of the file as `join` says. 0, or
  // EBUSY when others use the file and `join` is alone, or one of them has
  // it alone; else the system's error code. Nothing is held after a
  // failure.
  int open(const char* path, bool readOnly, bool mayCreate, Join join);
  bool isOpen() const { return fd_ >= 0; }
  // After open(): the file's only user from now on; false, with the
  // shared use kept, while another user has it open (or on failure, or
  // for a read-only open, which cannot hold the file alone).
  bool claimSole();
  // Back to shared use after claimSole().
  void shareAgain();
  // The file this lock holds.
  int identity(FileIdentity* id) const;
  // Stops using the file.
  void close();

 private:
  int fd_ = -1;
  bool readOnly_ = false;
  bool sole_ = false;
};

}  // namespace platform
