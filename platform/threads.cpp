// Threads of this process: see threads.h.
#include "platform/threads.h"

#include <unistd.h>

#include <cassert>

namespace platform {
namespace {

// What the new thread must run; owned by the new thread once it started.
struct StartBlock {
  Thread::Procedure procedure;
  void* argument;
};

void* trampoline(void* raw) {
  StartBlock block = *static_cast<StartBlock*>(raw);
  delete static_cast<StartBlock*>(raw);
  block.procedure(block.argument);
  return nullptr;
}

}  // namespace

Thread::~Thread() {
  if (started_) detach();
}

bool Thread::start(Procedure procedure, void* argument) {
  assert(!started_);
  auto* block = new StartBlock{procedure, argument};
  if (pthread_create(&thread_, nullptr, trampoline, block) != 0) {
    delete block;
    return false;
  }
  started_ = true;
  return true;
}

void Thread::join() {
  if (!started_) return;
  [[maybe_unused]] int rc = pthread_join(thread_, nullptr);
  assert(rc == 0);
  started_ = false;
}

void Thread::detach() {
  if (!started_) return;
  pthread_detach(thread_);
  started_ = false;
}

long currentThreadId() { return long(gettid()); }

int processorCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? int(n) : 1;
}

}  // namespace platform
