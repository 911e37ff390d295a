// A test Env (see env.h) that counts the calls it passes to the system and
// fails the ones its rule picks, to show what a failing disk, a full disk
// or an exhausted process does to the code above it. For tests only; a
// header, so that the platform library does not carry it.
#pragma once

#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"

namespace platform {

// The calls of an Env, one per operation.
enum class EnvCall {
  open, close, fstat, stat, statfs, ftruncate, posixFallocate, posixFadvise, futimens,
  utimensat, flock, mmap, munmap, msync, shmOpen, shmUnlink, madvise, cachestat, fcntl
};

inline const char* envCallName(EnvCall call) {
  static const char* const names[] = {
      "open", "close", "fstat", "stat", "statfs", "ftruncate", "posix_fallocate",
      "posix_fadvise", "futimens", "utimensat", "flock", "mmap", "munmap", "msync",
      "shm_open", "shm_unlink", "madvise", "cachestat", "fcntl"};
  return names[int(call)];
}

// The error a call of this kind typically fails with when the system runs
// short or the disk fails.
inline int typicalError(EnvCall call) {
  switch (call) {
    case EnvCall::open:
    case EnvCall::shmOpen: return EMFILE;
    case EnvCall::ftruncate:
    case EnvCall::posixFallocate: return ENOSPC;
    case EnvCall::mmap: return ENOMEM;
    case EnvCall::flock:
    case EnvCall::fcntl: return ENOLCK;
    default: return EIO;
  }
}

// Contract: every call is counted (from 1, across threads) and put to the
// rule first. A failed call is not made and reports the rule's error, as
// the system call would; only close is made all the same, since a
// descriptor is gone after close whatever it reports. Thread-safe.
class FaultInjectingEnv : public EnvWrapper {
 public:
  // 0 lets the call through; an errno value fails it with that error.
  using Rule = std::function<int(EnvCall call, uint64_t number)>;

  explicit FaultInjectingEnv(Rule rule = nullptr, Env& target = posixEnv())
      : EnvWrapper(target), rule_(std::move(rule)) {}

  // Fails call number `n` with the error typical of its kind.
  static Rule failNumber(uint64_t n) {
    return [n](EnvCall call, uint64_t number) { return number == n ? typicalError(call) : 0; };
  }

  uint64_t calls() const { return count_.load(); }
  // The calls made or failed so far, in order.
  std::vector<EnvCall> history() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return history_;
  }
  // The calls that were failed, by number.
  std::vector<std::pair<uint64_t, EnvCall>> failures() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return failures_;
  }

  int open(const char* path, int flags, mode_t mode) override {
    return fails(EnvCall::open) ? -1 : target().open(path, flags, mode);
  }
  int close(int fd) override {
    bool failed = fails(EnvCall::close);
    int error = errno;
    int rc = target().close(fd);
    if (!failed) return rc;
    errno = error;
    return -1;
  }
  int fstat(int fd, struct stat* st) override {
    return fails(EnvCall::fstat) ? -1 : target().fstat(fd, st);
  }
  int stat(const char* path, struct stat* st) override {
    return fails(EnvCall::stat) ? -1 : target().stat(path, st);
  }
  int statfs(const char* path, struct statfs* buf) override {
    return fails(EnvCall::statfs) ? -1 : target().statfs(path, buf);
  }
  int ftruncate(int fd, off_t length) override {
    return fails(EnvCall::ftruncate) ? -1 : target().ftruncate(fd, length);
  }
  int posix_fallocate(int fd, off_t offset, off_t length) override {
    return fails(EnvCall::posixFallocate) ? errno : target().posix_fallocate(fd, offset, length);
  }
  int posix_fadvise(int fd, off_t offset, off_t length, int advice) override {
    return fails(EnvCall::posixFadvise) ? errno : target().posix_fadvise(fd, offset, length, advice);
  }
  int futimens(int fd, const struct timespec times[2]) override {
    return fails(EnvCall::futimens) ? -1 : target().futimens(fd, times);
  }
  int utimensat(int dirfd, const char* path, const struct timespec times[2], int flags) override {
    return fails(EnvCall::utimensat) ? -1 : target().utimensat(dirfd, path, times, flags);
  }
  int flock(int fd, int operation) override {
    return fails(EnvCall::flock) ? -1 : target().flock(fd, operation);
  }
  int fcntl(int fd, int cmd, struct flock* lock) override {
    return fails(EnvCall::fcntl) ? -1 : target().fcntl(fd, cmd, lock);
  }
  int cachestat(int fd, uint64_t offset, uint64_t length, CacheStat* stat) override {
    return fails(EnvCall::cachestat) ? -1 : target().cachestat(fd, offset, length, stat);
  }
  void* mmap(void* address, size_t length, int prot, int flags, int fd, off_t offset) override {
    return fails(EnvCall::mmap) ? MAP_FAILED : target().mmap(address, length, prot, flags, fd, offset);
  }
  int munmap(void* address, size_t length) override {
    return fails(EnvCall::munmap) ? -1 : target().munmap(address, length);
  }
  int msync(void* address, size_t length, int flags) override {
    return fails(EnvCall::msync) ? -1 : target().msync(address, length, flags);
  }
  int madvise(void* address, size_t length, int advice) override {
    return fails(EnvCall::madvise) ? -1 : target().madvise(address, length, advice);
  }
  int shm_open(const char* name, int flags, mode_t mode) override {
    return fails(EnvCall::shmOpen) ? -1 : target().shm_open(name, flags, mode);
  }
  int shm_unlink(const char* name) override {
    return fails(EnvCall::shmUnlink) ? -1 : target().shm_unlink(name);
  }

 private:
  // Counts the call and asks the rule; true (with errno set) to fail it.
  bool fails(EnvCall call) {
    uint64_t number = ++count_;
    int error = rule_ ? rule_(call, number) : 0;
    std::lock_guard<std::mutex> guard(mutex_);
    history_.push_back(call);
    if (error == 0) return false;
    failures_.emplace_back(number, call);
    errno = error;
    return true;
  }

  Rule rule_;
  std::atomic<uint64_t> count_{0};
  mutable std::mutex mutex_;
  std::vector<EnvCall> history_;
  std::vector<std::pair<uint64_t, EnvCall>> failures_;
};

// Fails with EIO, once, the first flush (msync) of no more than one page
// made after its installation, and lets every other call through: the
// engine's commit point, where a commit writes the data file's header page
// alone, after the rest of the new state is on the disk.
class SinglePageFlushFailure : public EnvWrapper {
 public:
  explicit SinglePageFlushFailure(Env& target = posixEnv()) : EnvWrapper(target) {}
  int msync(void* address, size_t length, int flags) override {
    if (length <= pageSize() && !failed_.exchange(true)) {
      errno = EIO;
      return -1;
    }
    return EnvWrapper::msync(address, length, flags);
  }
  bool failed() const { return failed_.load(); }

 private:
  static size_t pageSize() { return size_t(sysconf(_SC_PAGESIZE)); }
  std::atomic<bool> failed_{false};
};

}  // namespace platform
