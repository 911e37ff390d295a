// The server program's start-up: database, first-start rows, settings, the
// command service, upgrades and the daily backup; then its life cycle.
#include "server/program/server_startup.h"

#include <poll.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <string>

#include "common/text/cp950.h"
#include "database/vexla_database.h"
#include "engine286/engine.h"
#include "server/backup/data_file_restore.h"
#include "server/program/clinic_setup.h"
#include "server/program/daily_tasks.h"
#include "server/program/local_addresses.h"
#include "server/program/schema_upgrade.h"
#include "server/program/server_texts.h"
#include "service/command_server.h"
#include "service/schema.h"
#include "service/server_log.h"

namespace {

// The first-start values of the settings row.
constexpr int defaultPort = 8001;
constexpr int defaultMaxCount = 25;
// Every permission bit of the administrator.
constexpr int4 allPermissions = 0x1FFFF;

void logMaxClients(int maxClient) {
  serverLog(std::string(serverText::maxClientsHead) + std::to_string(maxClient) +
            serverText::maxClientsTail);
}

// The text of the open error the engine reported last (what failed on the
// data file); kept by keepOpenError while the start-up opens the database.
std::string lastOpenError;

void keepOpenError(int error, const char* message, int) {
  if (error == dbOpenError && message != nullptr) lastOpenError = message;
}

// The working folder, where the data file lies; "." when it cannot be read.
std::string workingFolder() {
  char folder[4096];
  return getcwd(folder, sizeof folder) != nullptr ? std::string(folder) : std::string(".");
}

// A file name for the log, which is in code page 950 (the name is UTF-8).
std::string fileNameForLog(const std::string& path) {
  std::string converted;
  return utf8ToCp950(path, converted) ? converted : path;
}

// Opens the database by the program's rules; nullptr when open, else the
// text of why not (already logged, with the data file and what is wrong with
// it): it cannot be opened or another process has it open.
const char* openDatabase(const ServerOptions& options) {
  // Stored fields the classes no longer declare are dropped, not refused.
  database.permitFieldRemoval();
  lastOpenError.clear();
  dbDatabase::dbErrorHandler previous = database.setErrorHandler(keepOpenError);
  bool opened = database.open(options.databaseName.c_str());
  database.setErrorHandler(previous);
  if (!opened && database.openRefusedAsInUse()) {
    // Another server has it, or its data file is open under another
    // database name (a link of it): the engine's text says which.
    serverLog("The database " + options.databaseName + " is in use by another process: " + lastOpenError);
    serverLog(serverText::alreadyOpen);
    return serverText::alreadyOpen;
  }
  if (!opened) {
    std::string why = lastOpenError.empty()
                          ? "its folder cannot be read or is on a network or optical filesystem"
                          : lastOpenError;
    // The cause may lie in the data file or in one of the database's named
    // objects: `why` says which.
    serverLog("The database " + options.databaseName + " (data file " +
              fileNameForLog(workingFolder() + "/" + options.databaseName + ".quor") + ") cannot be opened: " +
              why);
    serverLog(serverText::openFailed);
    return serverText::openFailed;
  }
  // Ours alone while we run: no other process may open it, so none can take
  // its lock and die holding it (the kernel lets go of the claim however
  // this process ends).
  if (database.getUserCount() >= 2 || !database.claimSoleUse()) {
    database.close();
    serverLog(serverText::alreadyOpen);
    return serverText::alreadyOpen;
  }
  database.commit();
  return nullptr;
}

}  // namespace

int servedClientCount(int stored) {
  if (stored < 1) return defaultMaxClient;
  return stored > largestMaxClient ? largestMaxClient : stored;
}

int restoreDatabase(const ServerOptions& options, const std::string& archiveName) {
  if (access(archiveName.c_str(), F_OK) != 0) {
    serverLog(serverText::fileMissing);
    return 1;
  }
  // The database is not opened: the restore is what repairs a data file
  // that cannot be opened. No process has it open meanwhile.
  DataFileRestoreResult result =
      restoreDataFile(options.databaseName, workingFolder(), archiveName, time(nullptr));
  switch (result.outcome) {
    case DataFileRestore::restored:
      serverLog(serverText::restoreDone);
      return 0;
    case DataFileRestore::inUse:
      serverLog(serverText::alreadyOpen);
      return 1;
    case DataFileRestore::failed:
      break;
  }
  serverLog(serverText::restoreFailed);
  return 1;
}

bool HeadlessServer::start() {
  if (database.isOpen()) return true;
  if (!startWithoutBackup()) return false;
  backups->runDailyBackup();
  return true;
}

bool HeadlessServer::startWithoutBackup() {
  if (database.isOpen()) return true;
  if (const char* failure = openDatabase(options)) {
    failureText = failure;
    return false;
  }

  // The exclusive lock taken here is held until the start-up is done, so
  // no command runs before it, even when the service has started.
  vexlaCursor<ServerSetup> setup(dbCursorForUpdate);
  database.lock();
  bool newDatabase = setup.select() == 0;
  firstStart = newDatabase;
  // The clinic's name first: a service started below may log someone in
  // as soon as the lock is free.
  if (options.setClinicName) {
    storeClinicName(options.clinicName);
  } else {
    loadClinicName();
  }
  if (newDatabase) {
    createFirstStartRows();
  } else {
    // A count given on the command line is kept for the next starts too.
    if (options.maxClient != 0) {
      setup->maxClient = options.maxClient;
      setup.update();
    }
    readSettings(*setup.get());
  }
  upgradeSchema(newDatabase);
  database.commit();

  // What a backup cut short left behind goes before the day's backup,
  // which is made when it is still missing (never on a first start) or was
  // cut short.
  backups = std::make_unique<BackupService>(database);
  backups->ensureRecord();
  backups->removeUnfinishedFiles();
  return true;
}

void HeadlessServer::run(int stopFd) {
  assert(backups != nullptr && "run() follows a successful start()");
  // Long waits are cut into pieces of an hour and the tick's time found
  // again from the clock after each, so a clock set meanwhile (or a change
  // of daylight saving) moves the tick with it.
  constexpr long long longestWait = 3600 * 1000;
  for (;;) {
    long long wait = millisecondsToNextTick(time(nullptr));
    pollfd stop = {stopFd, POLLIN, 0};
    int ready = poll(&stop, 1, int(std::min(wait, longestWait)));
    if (ready > 0) break;
    if (ready == 0 && wait <= longestWait) runMidnightTick(*backups, time(nullptr));
  }
  shutDown();
}

void HeadlessServer::shutDown() {
  assert(backups != nullptr && "shutDown() follows a successful start()");
  // The command running now, if any, holds the database until it ends or
  // gives up; then the exit backup takes it.
  requestServiceStop();
  backups->runExitBackup();
  database.commit();
}

void HeadlessServer::readSettings(const ServerSetup& setup) {
  listPageSize = setup.maxCount;
  port = setup.port;
  maxClient = servedClientCount(setup.maxClient);
  logMaxClients(maxClient);
  if (setup.autoStart) {
    startServer();
  } else {
    serverLog(serverText::startByHand);
  }
}

void HeadlessServer::createFirstStartRows() {
  Employee admin;
  admin.id = "ADMIN";
  admin.name = "Adminstrator";
  admin.password = "TAKOR";
  admin.permission = admin.insertPermission = admin.updatePermission =
      admin.deletePermission = allPermissions;
  admin.messageDate = dbDateTime::current();
  admin.hdsn = 0;
  admin.version = 0;
  dbReference<Employee> adminRef = insert(admin);
  dbCursor<Employee> employees(dbCursorForUpdate);
  employees.at(adminRef);
  employees->oid = int4(adminRef.getOid());
  employees.update();

  ServerSetup settings;
  settings.port = defaultPort;
  settings.autoStart = true;
  settings.maxCount = defaultMaxCount;
  settings.maxClient = options.maxClient != 0 ? options.maxClient : defaultMaxClient;
  insert(settings);
  port = defaultPort;
  maxClient = settings.maxClient;
  listPageSize = defaultMaxCount;

  logMaxClients(maxClient);
  serverLog(serverText::setUpLater);
  startServer();
}

void HeadlessServer::startServer() {
  if (serverRunning) return;
  serverRunning = true;
  int listenPort = options.port != 0 ? options.port : port;
  serviceSettings.maxClient = maxClient;
  serviceSettings.commandTimeout = options.commandTimeout;
  serviceSettings.readTimeout = options.readTimeout;
  serviceSettings.loginTimeout = options.loginTimeout;
  serviceSettings.stallTimeout = options.stallTimeout;
  serviceSettings.queryTimeout = options.queryTimeout;
  serviceSettings.holdLongCommandsUntilStop = options.holdLongCommandsUntilStop;
  listenAddress = "localhost:" + std::to_string(listenPort);
  // The accept thread runs for the rest of the process.
  dbThread acceptThread;
  acceptThread.create(serverThread, const_cast<char*>(listenAddress.c_str()));
  acceptThread.detach();

  serverLog(serverText::serviceStarted);
  // The machine's addresses, joined by " OR ", and the download line names
  // the first ("localhost" when there is none).
  std::vector<std::string> addresses = localAddresses();
  std::string joined;
  for (const std::string& address : addresses) joined += (joined.empty() ? "" : " OR ") + address;
  serverLog(joined);
  std::string host = addresses.empty() ? "localhost" : addresses.front();
  serverLog(std::string(serverText::downloadHead) + host + ":" + std::to_string(listenPort) +
            serverText::downloadTail);
}
