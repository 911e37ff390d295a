// For tests of memory bounds: the largest single allocation and the peak
// of live heap bytes while a piece of code runs, as AddressSanitizer's
// allocator counts them. In a build without it (no allocator hooks)
// available() is false and a test leaves those checks out.
//
// Thread-safety: counts allocations of every thread; watch one piece of
// code at a time.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>

extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*)) __attribute__((weak));
size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));
}

namespace heap_watch {

struct Counts {
  std::atomic<bool> armed{false};
  std::atomic<size_t> largest{0};
  std::atomic<size_t> peak{0};
};

inline Counts& counts() {
  static Counts shared;
  return shared;
}

inline void raise(std::atomic<size_t>& to, size_t value) {
  size_t seen = to.load();
  while (value > seen && !to.compare_exchange_weak(seen, value)) {
  }
}

inline void onMalloc(const volatile void*, size_t size) {
  Counts& c = counts();
  if (!c.armed.load(std::memory_order_relaxed)) return;
  raise(c.largest, size);
  raise(c.peak, __sanitizer_get_current_allocated_bytes());
}

inline void onFree(const volatile void*) {}

inline bool available() {
  static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                __sanitizer_get_current_allocated_bytes != nullptr &&
                                __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
  return installed;
}

struct Result {
  size_t largestAllocation = 0;
  size_t peakGrowth = 0;  // the peak of live heap bytes above where it stood at the start
};

// Runs `work` and says what it allocated (all zero when !available()).
template <typename Work>
Result watch(Work&& work) {
  if (!available()) {
    work();
    return {};
  }
  Counts& c = counts();
  size_t before = __sanitizer_get_current_allocated_bytes();
  c.largest = 0;
  c.peak = before;
  c.armed = true;
  work();
  c.armed = false;
  return {c.largest.load(), std::max(c.peak.load(), before) - before};
}

}  // namespace heap_watch
