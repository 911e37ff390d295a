// A thread-local storage slot: one pointer per thread, null until the
// thread sets it.
#pragma once

#include <pthread.h>

namespace platform {

// Contract: create() once before use, destroy() once after every thread is
// done with it. Values are not freed by the slot.
class TlsSlot {
 public:
  TlsSlot() = default;
  TlsSlot(const TlsSlot&) = delete;
  TlsSlot& operator=(const TlsSlot&) = delete;

  bool create();  // false when the system has no slot left
  void destroy();
  void* get() const;
  void set(void* value);

 private:
  pthread_key_t key_{};
  bool valid_ = false;
};

}  // namespace platform
