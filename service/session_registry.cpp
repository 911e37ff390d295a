// The logged-in staff, kept under a mutex for the workers and the window.
#include "service/session_registry.h"

#include <algorithm>

SessionRegistry sessionRegistry;

uint64_t SessionRegistry::add(SessionEntry entry) {
  uint64_t session;
  {
    std::lock_guard<std::mutex> guard(mutex);
    // Pre-increment from 0 makes the first key 1, so a key is never 0; clear() leaves lastSession
    // alone, so keys are not reused.
    session = entry.session = ++lastSession;
    sessions.push_back(std::move(entry));
  }
  // Called after the guard's scope ends, because changed() locks the same non-recursive mutex
  // itself.
  changed();
  return session;
}

bool SessionRegistry::remove(uint64_t session) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    auto found = std::find_if(sessions.begin(), sessions.end(),
                              [session](const SessionEntry& e) { return e.session == session; });
    // An unknown or already removed key changes nothing and does not notify the listener.
    if (found == sessions.end()) return false;
    sessions.erase(found);
  }
  changed();
  return true;
}

std::vector<SessionEntry> SessionRegistry::entries() const {
  std::lock_guard<std::mutex> guard(mutex);
  return sessions;
}

size_t SessionRegistry::count() const {
  std::lock_guard<std::mutex> guard(mutex);
  return sessions.size();
}

void SessionRegistry::clear() {
  {
    std::lock_guard<std::mutex> guard(mutex);
    sessions.clear();
  }
  changed();
}

void SessionRegistry::setListener(std::function<void()> newListener) {
  std::lock_guard<std::mutex> guard(mutex);
  listener = std::move(newListener);
}

void SessionRegistry::changed() {
  std::function<void()> notify;
  {
    std::lock_guard<std::mutex> guard(mutex);
    // The listener is copied under the lock and run after it is released, so a concurrent
    // setListener cannot replace it mid-call.
    notify = listener;
  }
  if (notify) notify();
}
