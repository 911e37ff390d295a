// A mutex shared by name between processes that survives the death of its
// holder: when a process ends (even by kill -9) while holding it, the next
// locker gets it, told that the holder died, instead of waiting forever.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "platform/shared_memory.h"

namespace platform {

// Contract: open(), then lock()/unlock() in pairs on one thread (not
// recursive: a thread that locks it twice gets Failed), then close().
// Built on a robust, process-shared pthread mutex in named shared memory.
class SharedMutex {
 public:
  enum class Locked {
    Acquired,
    OwnerDied,  // acquired; the previous holder ended inside
    Failed,     // not open, or the system refused
  };

  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  // Opens the mutex `name`. With `mayCreate` false it fails unless another
  // user has it open.
  bool open(const char* name, bool mayCreate);
  void close();
  bool isOpen() const { return cell_ != nullptr; }

  Locked lock();
  bool unlock();  // false when this thread does not hold it

 private:
  struct Cell {
    pthread_mutex_t mutex;
  };

  SharedRegion region_;
  Cell* cell_ = nullptr;
};

}  // namespace platform
