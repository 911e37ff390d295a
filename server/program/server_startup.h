// The server program's start-up without its window: open the clinic
// database, create the first-start rows or read the settings, and start
// the command service.
//
// The window, when it comes, runs the same start-up; this headless form
// stays for service installations and tests.
#pragma once

#include <time.h>

#include <string>

class ServerSetup;

// Choices of this run that override the stored settings (0 = keep).
struct ServerOptions {
  std::string databaseName = "Halvenor";  // data file <name>.quor
  int port = 0;               // listen here instead of ServerSetup.port
  int maxClient = 0;          // instead of ServerSetup.maxClient
  time_t commandTimeout = 60; // longest wait for a command code (seconds)
  time_t readTimeout = 180;   // longest wait for a block of a request
};

class HeadlessServer {
 public:
  explicit HeadlessServer(const ServerOptions& options) : options(options) {}

  // Opens the database (normally "Halvenor") in the working directory and
  // starts up.
  // False, after logging the reason, when the database cannot be opened
  // or another process has it open.
  bool start();

  // Starts the command service once per run and logs its addresses.
  void startServer();

  int port = 0;
  int maxClient = 0;
  bool serverRunning = false;

 private:
  // The settings row exists: take its values, start when autoStart is set.
  void readSettings(const ServerSetup& setup);
  // A new database: the administrator and the settings row.
  void createFirstStartRows();
  // The backup settings row, when there is none yet.
  void createBackupRecord();

  ServerOptions options;
  std::string listenAddress;
};
