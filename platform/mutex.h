// A recursive in-process mutex: the thread that holds it may lock it again
// and must unlock it as many times.
#pragma once

#include <pthread.h>

namespace platform {

// Contract: lock()/unlock() pair up per thread; recursion is allowed.
// The destructor deliberately leaves the storage alone: a recursive pthread
// mutex owns no system resources, and threads that were never joined may
// still reach it while static destructors run at exit.
class RecursiveMutex {
 public:
  RecursiveMutex();
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void lock();
  void unlock();

 private:
  pthread_mutex_t mutex_;
};

}  // namespace platform
