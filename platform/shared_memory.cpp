// Named shared memory with a fresh start after the last user: see
// shared_memory.h.
//
// Each region has two shm files: its memory, on which every user holds a
// shared flock while it has the region open, and a guard that serialises
// opening and closing. Under the guard, an opener that can lock the memory
// file exclusively knows that nobody else uses it, whatever the file holds
// (a dead process's leftovers, or nothing), and starts it afresh.
#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>

#include "platform/env.h"
#include "platform/file_lock.h"
#include "platform/object_names.h"

namespace platform {

SharedRegion::Opened SharedRegion::open(const char* name, size_t size, const char* role,
                                        const Initializer& initialize, bool mayCreate) {
  assert(size > 0);
  close();
  fileName_ = objectFileName(name, role);
  guardName_ = objectFileName(name, (std::string(role) + "-guard").c_str());
  int guard = acquireGuard(guardName_);
  if (guard < 0) return Opened::Failed;
  int fd = openObjectFile(fileName_);
  if (fd < 0) {
    releaseGuard(guard, guardName_, false);
    return Opened::Failed;
  }

  // Gives up; `alone` means nobody else uses the region, so its files go.
  auto fail = [&](bool alone) {
    if (alone) env().shm_unlink(fileName_.c_str());
    env().close(fd);
    releaseGuard(guard, guardName_, alone);
    return Opened::Failed;
  };

  Opened how;
  if (lockFile(fd, LOCK_EX | LOCK_NB)) {
    if (!mayCreate) return fail(true);
    // Truncating to 0 first drops whatever a dead user left behind.
    if (env().ftruncate(fd, 0) != 0 || env().ftruncate(fd, off_t(size)) != 0) return fail(true);
    // flock changes a lock by dropping and retaking it; the guard keeps
    // other openers out meanwhile.
    if (!lockFile(fd, LOCK_SH)) return fail(true);
    how = Opened::Fresh;
  } else {
    struct stat st;
    if (errno != EWOULDBLOCK || !lockFile(fd, LOCK_SH) || env().fstat(fd, &st) != 0 ||
        size_t(st.st_size) < size)
      return fail(false);
    how = Opened::Existing;
  }

  void* address = env().mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) return fail(how == Opened::Fresh);
  // Still under the guard: later openers find the region initialised.
  if (how == Opened::Fresh && initialize && !initialize(address)) {
    env().munmap(address, size);
    return fail(true);
  }
  releaseGuard(guard, guardName_, false);
  address_ = address;
  size_ = size;
  fd_ = fd;
  return how;
}

void SharedRegion::close() {
  if (address_ == nullptr) return;
  env().munmap(address_, size_);
  address_ = nullptr;
  size_ = 0;
  int guard = acquireGuard(guardName_);
  // Without the guard we cannot safely tell whether we are last; then the
  // files stay, and the next first opener starts them afresh anyway.
  bool last = guard >= 0 && lockFile(fd_, LOCK_EX | LOCK_NB);
  if (last) env().shm_unlink(fileName_.c_str());
  env().close(fd_);
  fd_ = -1;
  if (guard >= 0) releaseGuard(guard, guardName_, last);
}

}  // namespace platform
