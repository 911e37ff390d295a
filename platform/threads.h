// Threads of this process: start, join, detach, and what the engine asks
// about threads (the calling thread's id, the number of processors).
#pragma once

#include <pthread.h>

namespace platform {

// One system thread. Not copyable: the handle has exactly one owner, who
// must join() or detach() it; the destructor detaches a thread still owned.
class Thread {
 public:
  using Procedure = void (*)(void*);

  Thread() = default;
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts `procedure(argument)` at once with the default stack size.
  // False (and no thread) when the system refuses.
  bool start(Procedure procedure, void* argument);
  // Waits without limit for the thread to end and forgets it.
  void join();
  // Forgets the thread; it runs on by itself.
  void detach();
  bool isStarted() const { return started_; }

 private:
  pthread_t thread_{};
  bool started_ = false;
};

// The kernel's id of the calling thread (unique among live threads of the
// machine, fits in 32 bits).
long currentThreadId();

// Processors online, at least 1.
int processorCount();

}  // namespace platform
