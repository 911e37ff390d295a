// The logged-in staff: one entry per session that logged in, in login order
// (what the server window's grid shows: record id, login time, name and
// the client's address).
//
// Login adds an entry and gets the key of the session it stands for;
// logout or the end of the session removes the entry of that key, so two
// sessions of one employee give two entries and each goes with its own
// session. All members are safe to call from any thread.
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
  uint64_t session = 0;   // the session's key, given by add()
};

class SessionRegistry {
 public:
  // Adds the entry of a new session; returns the session's key (never 0).
  uint64_t add(SessionEntry entry);
  // Removes the entry of the session `session`; false when there is none.
  bool remove(uint64_t session);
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
  uint64_t lastSession = 0;
  std::function<void()> listener;
};

// The server's one registry, read by the list command and the window.
extern SessionRegistry sessionRegistry;
