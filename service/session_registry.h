// The logged-in staff: one entry per session that logged in, in login order
// (what the server window's grid shows: record id, login time, name and
// the client's address).
//
// Login adds an entry; logout or the end of the session removes the first
// entry with the employee's record id, so two sessions of one employee
// give two entries and either logout removes the older one. All members
// are safe to call from any thread.
//
// A listener (the server window) hears of every change. It runs on the
// thread that made the change, after the registry's lock is released, so
// it must not block: the window only posts itself a note and reads the
// entries later on its own thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct SessionEntry {
  int32_t oid;            // the employee's record id
  std::string loginTime;  // local date and time of the login
  std::string name;       // the employee's name (code page 950)
  std::string peer;       // the client's address
};

class SessionRegistry {
 public:
  void add(SessionEntry entry);
  // Removes the first entry of `oid`; false when there is none.
  bool removeFirst(int32_t oid);
  // A copy of the entries, oldest first.
  std::vector<SessionEntry> entries() const;
  size_t count() const;
  void clear();

  // Called after each add, removal and clear; an empty function stops it.
  void setListener(std::function<void()> listener);

 private:
  void changed();

  mutable std::mutex mutex;
  std::vector<SessionEntry> sessions;
  std::function<void()> listener;
};

// The server's one registry, read by the list command and the window.
extern SessionRegistry sessionRegistry;
