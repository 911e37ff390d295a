// The robust process-shared mutex: see shared_mutex.h.
#include "platform/shared_mutex.h"

#include <cerrno>

namespace platform {

// Closes any region held before, so a second open replaces the first. The mutex is built only
// inside the initializer, which SharedRegion runs on a fresh region before any other process can
// see it; an existing region's mutex is used as it stands.
bool SharedMutex::open(const char* name, bool mayCreate) {
  close();
  auto initialize = [](void* memory) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    // Error-check type makes a second lock by the holder and an unlock by a thread that does not
    // hold it fail, which lock() and unlock() report as Failed and false.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    int rc = pthread_mutex_init(&static_cast<Cell*>(memory)->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    return rc == 0;
  };
  if (region_.open(name, sizeof(Cell), "mutex", initialize, mayCreate) ==
      SharedRegion::Opened::Failed)
    return false;
  // cell_ is set only after a successful open, so lock() and unlock() on a failed open report
  // failure.
  cell_ = static_cast<Cell*>(region_.address());
  return true;
}

void SharedMutex::close() {
  cell_ = nullptr;
  if (region_.isOpen()) region_.close();
}

SharedMutex::Locked SharedMutex::lock() {
  if (cell_ == nullptr) return Locked::Failed;
  int rc = pthread_mutex_lock(&cell_->mutex);
  if (rc == 0) return Locked::Acquired;
  if (rc == EOWNERDEAD) {
    // The holder ended inside. Mark the mutex usable again; what it
    // guarded is the caller's to judge.
    pthread_mutex_consistent(&cell_->mutex);
    return Locked::OwnerDied;
  }
  return Locked::Failed;
}

bool SharedMutex::unlock() {
  return cell_ != nullptr && pthread_mutex_unlock(&cell_->mutex) == 0;
}

}  // namespace platform
