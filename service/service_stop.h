// The program's request to stop the service. Once asked, no new command
// starts, and long commands give up at their next step (checkServiceStop),
// so that the program's own exit work soon gets the database.
//
// Thread-safety: safe from any thread (not from a signal handler).
#pragma once

#include <exception>

void requestServiceStop();
bool serviceStopRequested();

// Thrown by checkServiceStop(): the command is rolled back and its
// session ends, without a failure-log row.
struct VexlaServiceStopping : std::exception {
  const char* what() const noexcept override { return "the server is stopping"; }
};

// For long loops inside handlers: throws VexlaServiceStopping once a stop
// was asked for (after holding there until then, when the settings ask for
// holdLongCommandsUntilStop).
void checkServiceStop();
// The server log's line when a command starts holding for a test.
constexpr char heldUntilStopLine[] = "test hold: the command waits for the stop";
