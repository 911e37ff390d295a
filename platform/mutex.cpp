// The recursive in-process mutex: see mutex.h.
#include "platform/mutex.h"

#include <cassert>

namespace platform {

RecursiveMutex::RecursiveMutex() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // Recursive type lets the owning thread lock again; the mutex counts each lock and frees itself
  // only after as many unlocks.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  [[maybe_unused]] int rc = pthread_mutex_init(&mutex_, &attr);
  assert(rc == 0);
  // Destroying the attribute afterwards leaves the mutex initialised from it unaffected.
  pthread_mutexattr_destroy(&attr);
}

void RecursiveMutex::lock() {
  [[maybe_unused]] int rc = pthread_mutex_lock(&mutex_);
  assert(rc == 0);
}

void RecursiveMutex::unlock() {
  [[maybe_unused]] int rc = pthread_mutex_unlock(&mutex_);
  assert(rc == 0);
}

}  // namespace platform
