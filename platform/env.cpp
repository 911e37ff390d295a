// The default Env, which calls the system, and the process's choice of Env:
// see env.h.
#include "platform/env.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace platform {
namespace {

// The C library has no wrapper for cachestat yet; its number is the same
// on every architecture.
#ifdef SYS_cachestat
const long cachestatCall = SYS_cachestat;
#else
const long cachestatCall = 451;
#endif

class PosixEnv final : public Env {
 public:
  int open(const char* path, int flags, mode_t mode) override { return ::open(path, flags, mode); }
  int close(int fd) override { return ::close(fd); }
  int fstat(int fd, struct stat* st) override { return ::fstat(fd, st); }
  int stat(const char* path, struct stat* st) override { return ::stat(path, st); }
  int statfs(const char* path, struct statfs* buf) override { return ::statfs(path, buf); }
  int ftruncate(int fd, off_t length) override { return ::ftruncate(fd, length); }
  int posix_fallocate(int fd, off_t offset, off_t length) override {
    return ::posix_fallocate(fd, offset, length);
  }
  int posix_fadvise(int fd, off_t offset, off_t length, int advice) override {
    return ::posix_fadvise(fd, offset, length, advice);
  }
  int futimens(int fd, const struct timespec times[2]) override { return ::futimens(fd, times); }
  int utimensat(int dirfd, const char* path, const struct timespec times[2], int flags) override {
    return ::utimensat(dirfd, path, times, flags);
  }
  int flock(int fd, int operation) override { return ::flock(fd, operation); }
  int fcntl(int fd, int cmd, struct flock* lock) override { return ::fcntl(fd, cmd, lock); }
  int cachestat(int fd, uint64_t offset, uint64_t length, CacheStat* stat) override {
    struct {
      uint64_t offset, length;
    } range{offset, length};
    return int(::syscall(cachestatCall, unsigned(fd), &range, stat, 0u));
  }
  void* mmap(void* address, size_t length, int prot, int flags, int fd, off_t offset) override {
    return ::mmap(address, length, prot, flags, fd, offset);
  }
  int munmap(void* address, size_t length) override { return ::munmap(address, length); }
  int msync(void* address, size_t length, int flags) override {
    return ::msync(address, length, flags);
  }
  int madvise(void* address, size_t length, int advice) override {
    return ::madvise(address, length, advice);
  }
  int shm_open(const char* name, int flags, mode_t mode) override {
    return ::shm_open(name, flags, mode);
  }
  int shm_unlink(const char* name) override { return ::shm_unlink(name); }
};

// Null until a replacement is installed: constant-initialised, so calls
// made while other static objects are constructed find it ready.
std::atomic<Env*> installed{nullptr};

}  // namespace

Env& posixEnv() {
  // Never destroyed: threads that are never joined may still make calls
  // while static destructors run.
  static PosixEnv* const instance = new PosixEnv;
  return *instance;
}

Env& env() {
  Env* replacement = installed.load(std::memory_order_acquire);
  return replacement != nullptr ? *replacement : posixEnv();
}

Env* setEnv(Env* replacement) {
  Env* previous = installed.exchange(replacement, std::memory_order_acq_rel);
  return previous != nullptr ? previous : &posixEnv();
}

}  // namespace platform
