// The operating system's file, mapping and named-object calls, behind one
// replaceable interface.
//
// Everything the engine does to its data file (open, size, reserve, map,
// flush, time stamps), to the filesystem that holds it, and to the named
// objects it shares with other processes (shm files, their locks and
// mappings) goes through the process's Env. The default one calls the
// system. A test installs its own to make chosen calls fail and see that
// every failure is reported and leaves nothing unsound behind
// (fault_env.h); nothing else should need to.
//
// Synchronisation (futexes, pthread mutexes), threads, clocks and sockets
// do not go through it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>
#include <time.h>

#include <cstddef>
#include <cstdint>

namespace platform {

// What the page cache holds of a range of a file, in pages: the kernel's
// struct cachestat, field for field.
struct CacheStat {
  uint64_t cached = 0;
  uint64_t dirty = 0;             // changed and not yet written
  uint64_t writeback = 0;         // being written
  uint64_t evicted = 0;
  uint64_t recentlyEvicted = 0;
};
static_assert(sizeof(CacheStat) == 40);

// Contract: each operation behaves as the system call of its name: the
// same arguments and results, failures reported the same way (-1 or
// MAP_FAILED with errno set; posix_fallocate and posix_fadvise return the
// error code). Implementations must be safe to call from any thread.
class Env {
 public:
  virtual ~Env() = default;

  // ---- files ----
  virtual int open(const char* path, int flags, mode_t mode) = 0;
  virtual int close(int fd) = 0;
  virtual int fstat(int fd, struct stat* st) = 0;
  virtual int stat(const char* path, struct stat* st) = 0;
  virtual int statfs(const char* path, struct statfs* buf) = 0;
  virtual int ftruncate(int fd, off_t length) = 0;
  virtual int posix_fallocate(int fd, off_t offset, off_t length) = 0;
  virtual int posix_fadvise(int fd, off_t offset, off_t length, int advice) = 0;
  virtual int futimens(int fd, const struct timespec times[2]) = 0;
  virtual int utimensat(int dirfd, const char* path, const struct timespec times[2], int flags) = 0;
  virtual int flock(int fd, int operation) = 0;
  // fcntl(2) with a lock command (F_OFD_SETLK, F_OFD_GETLK, ...) and its
  // struct flock.
  virtual int fcntl(int fd, int cmd, struct flock* lock) = 0;
  // cachestat(2) over `length` bytes of the file from `offset` (0: to its
  // end), flags 0. Kernels before 6.5 fail it with ENOSYS.
  virtual int cachestat(int fd, uint64_t offset, uint64_t length, CacheStat* stat) = 0;

  // ---- memory ----
  virtual void* mmap(void* address, size_t length, int prot, int flags, int fd, off_t offset) = 0;
  virtual int munmap(void* address, size_t length) = 0;
  virtual int msync(void* address, size_t length, int flags) = 0;
  virtual int madvise(void* address, size_t length, int advice) = 0;

  // ---- named objects (POSIX shared memory) ----
  virtual int shm_open(const char* name, int flags, mode_t mode) = 0;
  virtual int shm_unlink(const char* name) = 0;
};

// The Env that calls the system; lives as long as the process.
Env& posixEnv();

// The process's Env: the one last installed, or posixEnv().
Env& env();

// Installs `replacement` for the whole process (null = posixEnv()) and
// returns the one it replaces. The caller keeps `replacement` alive while
// installed, and installs it only while no other thread is inside one of
// its calls (a test, before it opens anything).
Env* setEnv(Env* replacement);

// An Env that passes every call to `target`: a base for Envs that change
// only a few calls.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env& target) : target_(target) {}
  Env& target() const { return target_; }

  int open(const char* path, int flags, mode_t mode) override {
    return target_.open(path, flags, mode);
  }
  int close(int fd) override { return target_.close(fd); }
  int fstat(int fd, struct stat* st) override { return target_.fstat(fd, st); }
  int stat(const char* path, struct stat* st) override { return target_.stat(path, st); }
  int statfs(const char* path, struct statfs* buf) override { return target_.statfs(path, buf); }
  int ftruncate(int fd, off_t length) override { return target_.ftruncate(fd, length); }
  int posix_fallocate(int fd, off_t offset, off_t length) override {
    return target_.posix_fallocate(fd, offset, length);
  }
  int posix_fadvise(int fd, off_t offset, off_t length, int advice) override {
    return target_.posix_fadvise(fd, offset, length, advice);
  }
  int futimens(int fd, const struct timespec times[2]) override { return target_.futimens(fd, times); }
  int utimensat(int dirfd, const char* path, const struct timespec times[2], int flags) override {
    return target_.utimensat(dirfd, path, times, flags);
  }
  int flock(int fd, int operation) override { return target_.flock(fd, operation); }
  int fcntl(int fd, int cmd, struct flock* lock) override { return target_.fcntl(fd, cmd, lock); }
  int cachestat(int fd, uint64_t offset, uint64_t length, CacheStat* stat) override {
    return target_.cachestat(fd, offset, length, stat);
  }
  void* mmap(void* address, size_t length, int prot, int flags, int fd, off_t offset) override {
    return target_.mmap(address, length, prot, flags, fd, offset);
  }
  int munmap(void* address, size_t length) override { return target_.munmap(address, length); }
  int msync(void* address, size_t length, int flags) override {
    return target_.msync(address, length, flags);
  }
  int madvise(void* address, size_t length, int advice) override {
    return target_.madvise(address, length, advice);
  }
  int shm_open(const char* name, int flags, mode_t mode) override {
    return target_.shm_open(name, flags, mode);
  }
  int shm_unlink(const char* name) override { return target_.shm_unlink(name); }

 private:
  Env& target_;
};

// Installs an Env for the life of a scope and puts the previous one back.
class ScopedEnv {
 public:
  explicit ScopedEnv(Env& replacement) : previous_(setEnv(&replacement)) {}
  ~ScopedEnv() { setEnv(previous_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  Env* previous_;
};

}  // namespace platform
