// How a client program run is set up: the program's own values, which the
// command line (and tests) may change.
#pragma once

#include <time.h>

#include <QString>

#include "client/shell/local_database.h"
#include "service/protocol.h"

struct ClientOptions {
  // The local database's name ("HalvenorClient"); tests give each run its
  // own, since one name may be open in one process of the machine only.
  QString databaseName = QString::fromLatin1(localDatabaseName);
  // The protocol version the login sends.
  int32_t protocolVersion = ::protocolVersion;
  // Connecting: rounds while the server refuses, and the pause between.
  int connectAttempts = 5;
  time_t connectPause = 5;
  // The longest wait for a reply's bytes (seconds).
  time_t readTimeout = 180;
  // When set, the first login attempt uses this id and password without
  // showing the dialog (the dialog comes back if it fails).
  QString autoLoginId;
  QString autoLoginPassword;
  // False: showing the window runs no start-up (the screenshot tool shows
  // it with sample data).
  bool startSession = true;
};
