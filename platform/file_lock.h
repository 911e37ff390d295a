// Kernel-released file locks (flock) that decide between processes.
//
// flock locks belong to an open file description, so two opens of the same
// file conflict even inside one process, and the kernel drops them when the
// holder ends for any reason, including kill -9. That makes them the tool to
// decide "am I the first user of this object", which must give a fresh
// object after every user has gone, however they went.
#pragma once

#include <string>

namespace platform {

// flock() retried on EINTR; `operation` as for flock (LOCK_SH, LOCK_EX,
// LOCK_UN, optionally | LOCK_NB). True when the lock was taken.
bool lockFile(int fd, int operation);

// Opens (creating when missing) the shm file `fileName` and takes it
// exclusively, waiting without limit. Guards are unlinked by the last user
// of their object; a lock taken on a file that was unlinked meanwhile is
// dropped and the open retried, so the caller holds the guard that others
// will see. Returns the descriptor, or -1 on failure. Close it to release.
int acquireGuard(const std::string& fileName);

// Closes `fd` after unlinking `fileName` when `unlinkIt`; always -1, for
// "fd = releaseGuard(...)".
int releaseGuard(int fd, const std::string& fileName, bool unlinkIt);

}  // namespace platform
