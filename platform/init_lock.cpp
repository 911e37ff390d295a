// The initialisation lock of shared databases: see init_lock.h.
#include "platform/init_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "platform/env.h"
#include "platform/file_lock.h"
#include "platform/object_names.h"

namespace platform {

int InitLock::open(const char* name) {
  close();
  guardName_ = objectFileName(name, "init-guard");
  usersName_ = objectFileName(name, "init-users");
  // Blocks while another opener initialises.
  guardFd_ = acquireGuard(guardName_);
  if (guardFd_ < 0) return 0;
  int result = 0;
  usersFd_ = openObjectFile(usersName_);
  if (usersFd_ >= 0) {
    if (lockFile(usersFd_, LOCK_EX | LOCK_NB)) {
      // Nobody else uses the name: we initialise, keeping the guard. The
      // exclusive lock becomes a shared one while the guard keeps others
      // from testing the users file in between.
      if (lockFile(usersFd_, LOCK_SH)) return 2;
    } else if (errno == EWOULDBLOCK) {
      // Others use it and whoever initialised has released the guard. An
      // exclusive lock held now is a sole user's (see init_lock.h).
      if (lockFile(usersFd_, LOCK_SH | LOCK_NB)) {
        guardFd_ = releaseGuard(guardFd_, guardName_, false);
        return 1;
      }
      if (errno == EWOULDBLOCK) result = 3;
    }
    env().close(usersFd_);
    usersFd_ = -1;
  }
  guardFd_ = releaseGuard(guardFd_, guardName_, false);
  return result;
}

bool InitLock::claimSole() {
  if (usersFd_ < 0) return false;
  if (sole_) return true;
  // While initialising we hold the guard already.
  int guard = guardFd_ >= 0 ? -1 : acquireGuard(guardName_);
  if (guardFd_ < 0 && guard < 0) return false;
  sole_ = lockFile(usersFd_, LOCK_EX | LOCK_NB);
  // A conversion that fails may have dropped the shared lock (Linux does):
  // take it again. Nobody holds the file exclusively meanwhile, as we
  // hold the guard, so this does not wait.
  if (!sole_) lockFile(usersFd_, LOCK_SH);
  if (guard >= 0) releaseGuard(guard, guardName_, false);
  return sole_;
}

void InitLock::release() {
  if (guardFd_ >= 0) guardFd_ = releaseGuard(guardFd_, guardName_, false);
}

void InitLock::close() {
  if (usersFd_ < 0) {
    release();
    return;
  }
  if (guardFd_ < 0) guardFd_ = acquireGuard(guardName_);
  // A sole user is the last one.
  bool last = guardFd_ >= 0 && (sole_ || lockFile(usersFd_, LOCK_EX | LOCK_NB));
  sole_ = false;
  if (last) env().shm_unlink(usersName_.c_str());
  env().close(usersFd_);
  usersFd_ = -1;
  if (guardFd_ >= 0) guardFd_ = releaseGuard(guardFd_, guardName_, last);
}

}  // namespace platform
