// The lock of a data file's users: see file_use_lock.h.
#include "platform/file_use_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/env.h"

namespace platform {

namespace {

// Sets the lock of `fd` on the file's first byte to `type` (F_RDLCK,
// F_WRLCK, F_UNLCK) without waiting: 0, EBUSY when another holder's lock
// is in the way, else the error.
int setUseLock(int fd, short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  for (;;) {
    if (env().fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EACCES ? EBUSY : errno;
  }
}

// Whether another descriptor holds any lock on the first byte: 0 (no),
// EBUSY (yes) or the error.
int testUseLock(int fd) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  if (env().fcntl(fd, F_OFD_GETLK, &lock) != 0) return errno;
  return lock.l_type == F_UNLCK ? 0 : EBUSY;
}

}  // namespace

int FileUseLock::open(const char* path, bool readOnly, bool mayCreate, Join join) {
  close();
  int flags = (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | (mayCreate && !readOnly ? O_CREAT : 0);
  fd_ = env().open(path, flags, 0666);
  if (fd_ < 0) return errno;
  readOnly_ = readOnly;
  int rc;
  if (join == Join::shared) {
    rc = setUseLock(fd_, F_RDLCK);
  } else if (readOnly) {
    // A read-only descriptor cannot hold the file exclusively: look, then
    // share. Whoever comes in between only reads beside us or is refused.
    rc = testUseLock(fd_);
    if (rc == 0) rc = setUseLock(fd_, F_RDLCK);
  } else {
    // Exclusively first, so that nobody else holds it now; the change to
    // shared cannot let anybody in between.
    rc = setUseLock(fd_, F_WRLCK);
    if (rc == 0) rc = setUseLock(fd_, F_RDLCK);
  }
  if (rc != 0) close();
  return rc;
}

bool FileUseLock::claimSole() {
  if (fd_ < 0 || readOnly_) return false;
  if (!sole_) sole_ = setUseLock(fd_, F_WRLCK) == 0;
  return sole_;
}

void FileUseLock::shareAgain() {
  if (fd_ < 0 || !sole_) return;
  // A change to a weaker lock is never refused for others' locks.
  setUseLock(fd_, F_RDLCK);
  sole_ = false;
}

int FileUseLock::identity(FileIdentity* id) const {
  struct stat st;
  if (fd_ < 0) return EBADF;
  if (env().fstat(fd_, &st) != 0) return errno;
  id->device = uint64_t(st.st_dev);
  id->inode = uint64_t(st.st_ino);
  return 0;
}

void FileUseLock::close() {
  if (fd_ < 0) return;
  // Closing the only descriptor of the description drops its lock.
  env().close(fd_);
  fd_ = -1;
  sole_ = false;
}

}  // namespace platform
