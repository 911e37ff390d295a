// The server program's start-up and life cycle without its window: open
// the clinic database, create the first-start rows or read the settings,
// start the command service, upgrade older data, run the daily backup; then
// the midnight tick each day and, when asked to stop, the on-exit backup.
//
// The server window (server/window/) drives the same start-up and life
// cycle from its own event loop; the headless form stays for service
// installations and tests.
#pragma once

#include <time.h>

#include <chrono>
#include <memory>
#include <string>

#include "server/backup/backup_service.h"

class ServerSetup;

// The sessions served at once (ServerSetup.maxClient): the setup dialog and
// --max-client take 1 to 64; a new database starts with 2.
constexpr int largestMaxClient = 64;
constexpr int defaultMaxClient = 2;

// A stored count as the service uses it: the default when it is below 1
// (a row written before the count could be set), at most the largest.
int servedClientCount(int stored);

// Choices of this run: some override the stored settings for this run,
// others are stored (0 = keep).
struct ServerOptions {
  std::string databaseName = "Halvenor";  // data file <name>.quor
  int port = 0;               // listen here instead of ServerSetup.port
  int maxClient = 0;          // store as ServerSetup.maxClient at start-up
  time_t commandTimeout = 60; // longest wait for a command code (seconds)
  time_t readTimeout = 180;   // longest wait for a block of a request
  bool setClinicName = false; // store `clinicName` at start-up
  std::string clinicName;     // code page 950
  time_t loginTimeout = 10;   // a client must log in this soon after connecting
  time_t stallTimeout = 10;   // longest pause in a request or in taking a reply
  std::chrono::milliseconds queryTimeout{5000};  // longest a command's queries evaluate
  bool holdLongCommandsUntilStop = false;  // for tests (VexlaServiceSettings)
};

// Replaces the data file of the database (in the working folder) by the
// one in `archiveName` without opening the database, so a data file too
// damaged to open is repaired too; the file replaced is kept beside it
// under a dated name (data_file_restore.h). Logs the outcome. 0 on
// success; 1, with the data file unchanged, when another process has the
// database open ("資料庫不能同時開啟."), or the archive is missing or
// unsound.
int restoreDatabase(const ServerOptions& options, const std::string& archiveName);

class HeadlessServer {
 public:
  explicit HeadlessServer(const ServerOptions& options) : options(options) {}

  // Opens the database (normally "Halvenor") in the working directory and
  // starts up, the day's backup (when it is missing) last.
  // False, after logging the reason (kept in `failureText`), when the
  // database cannot be opened or another process has it open.
  bool start();

  // start() without the day's backup, which the caller then runs through
  // runDailyBackup() of backupService(): the window shows its progress.
  bool startWithoutBackup();

  // Starts the command service once per run and logs its addresses.
  void startServer();

  // After start(): waits, running the midnight tick one second after each
  // local midnight, until `stopFd` becomes readable (a stop was asked
  // for); then shutDown().
  void run(int stopFd);

  // After start(): asks the service to stop (no new command starts, a
  // long one gives up at its next step), then the on-exit backup (when
  // set), then a commit.
  void shutDown();

  // After start(): the backups of the database.
  BackupService& backupService() { return *backups; }

  int port = 0;
  // The sessions served at once: the stored count, read at start-up.
  int maxClient = 0;
  bool serverRunning = false;
  bool firstStart = false;        // start() created a new database
  std::string failureText;        // why start() failed (code page 950)

 private:
  // The settings row exists: take its values, start when autoStart is set.
  void readSettings(const ServerSetup& setup);
  // A new database: the administrator and the settings row.
  void createFirstStartRows();

  ServerOptions options;
  std::string listenAddress;
  std::unique_ptr<BackupService> backups;
};
