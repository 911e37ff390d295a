// The settings of the command server: where it listens, how many sessions
// it serves and waits for, its time-outs, and the list command's page
// size. The server program sets them from ServerSetup and its options
// before the service starts; tests lower the time-outs.
//
// Thread-safety: serviceSettings is written before serverThread starts
// and only read afterwards; listPageSize may change at any time (atomic).
#pragma once

#include <stdint.h>
#include <time.h>

#include <atomic>
#include <chrono>

// The listen address when none is given, and the socket kind (2 = TCP).
constexpr char defaultListenAddress[] = "localhost:8125";
constexpr int listenSocketKind = 2;

// Read when the service starts (serverThread).
struct VexlaServiceSettings {
  int maxClient = 2;            // workers: sessions served at once
  time_t commandTimeout = 60;   // longest wait for a logged-in session's next command code, seconds
  time_t readTimeout = 180;     // longest wait for one block of a body
  time_t loginTimeout = 10;     // a client not logged in this long after its connect is cut off
  time_t stallTimeout = 10;     // longest pause inside a request, and longest wait for the
                                // client to take a piece of a reply
  // The longest a command's queries may evaluate, all together: a condition
  // whose work multiplies (nested EXISTS over long arrays) would otherwise
  // hold the database for minutes. Far above what any screen's request
  // takes (milliseconds, bench/).
  std::chrono::milliseconds queryTimeout{5000};
  int maxWaiting = 256;         // connections held besides the workers' (the waiting room's)
  // Clients wait in the waiting room, not in the listen queue: the queue
  // only has to take a burst of connects while the accept loop catches up
  // (a full queue drops a connect, which then retries a second later).
  int listenQueue = 64;
  // For tests: each long command holds at its first step
  // (checkServiceStop) until the stop is asked for, and the server log
  // says so when it starts holding, so that a test can stop the server
  // while a report holds the database whatever the build's speed.
  bool holdLongCommandsUntilStop = false;
};
extern VexlaServiceSettings serviceSettings;

// Rows per page of the list command: the server's copy of
// ServerSetup.maxCount, set at start-up and when the setup is saved.
extern std::atomic<int32_t> listPageSize;
