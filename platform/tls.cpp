// Thread-local storage slots: see tls.h.
#include "platform/tls.h"

#include <cassert>

namespace platform {

// No destructor is given to the key, so a thread's value is never freed when the thread ends;
// whoever set it must free it.
bool TlsSlot::create() {
  assert(!valid_);
  valid_ = pthread_key_create(&key_, nullptr) == 0;
  return valid_;
}

void TlsSlot::destroy() {
  if (!valid_) return;
  pthread_key_delete(key_);
  valid_ = false;
}

void* TlsSlot::get() const {
  assert(valid_);
  return pthread_getspecific(key_);
}

void TlsSlot::set(void* value) {
  assert(valid_);
  pthread_setspecific(key_, value);
}

}  // namespace platform
