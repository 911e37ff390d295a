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
  usersFd_ = openObjectFile(usersName_);
  if (usersFd_ >= 0) {
    if (lockFile(usersFd_, LOCK_EX | LOCK_NB)) {
      // Nobody else uses the name: we initialise, keeping the guard. The
      // exclusive lock becomes a shared one while the guard keeps others
      // from testing the users file in between.
      if (lockFile(usersFd_, LOCK_SH)) return 2;
    } else if (errno == EWOULDBLOCK && lockFile(usersFd_, LOCK_SH)) {
      // Others use it and whoever initialised has released the guard.
      guardFd_ = releaseGuard(guardFd_, guardName_, false);
      return 1;
    }
    env().close(usersFd_);
    usersFd_ = -1;
  }
  guardFd_ = releaseGuard(guardFd_, guardName_, false);
  return 0;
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
  bool last = guardFd_ >= 0 && lockFile(usersFd_, LOCK_EX | LOCK_NB);
  if (last) env().shm_unlink(usersName_.c_str());
  env().close(usersFd_);
  usersFd_ = -1;
  if (guardFd_ >= 0) guardFd_ = releaseGuard(guardFd_, guardName_, last);
}

}  // namespace platform
