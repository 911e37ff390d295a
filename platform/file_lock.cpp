// Kernel-released file locks: see file_lock.h.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/env.h"
#include "platform/object_names.h"

namespace platform {

bool lockFile(int fd, int operation) {
  for (;;) {
    if (env().flock(fd, operation) == 0) return true;
    if (errno != EINTR) return false;
  }
}

int acquireGuard(const std::string& fileName) {
  for (;;) {
    int fd = openObjectFile(fileName);
    if (fd < 0) return -1;
    struct stat st;
    if (!lockFile(fd, LOCK_EX) || env().fstat(fd, &st) != 0) {
      env().close(fd);
      return -1;
    }
    // Still linked: this is the guard everyone else opens too.
    if (st.st_nlink > 0) return fd;
    env().close(fd);
  }
}

int releaseGuard(int fd, const std::string& fileName, bool unlinkIt) {
  // Unlink before unlocking, so a waiter that gets this lock sees it stale.
  if (unlinkIt) env().shm_unlink(fileName.c_str());
  env().close(fd);
  return -1;
}

}  // namespace platform
