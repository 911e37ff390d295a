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

#include "engine286/sync_w32.h"
#include "engine286/typed_cursor.h"
#include "engine286/vexla_cursor.h"
#include "engine286/vexla_database.h"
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

// Opens the database by the program's rules; nullptr when open, else the
// text of why not (already logged): it cannot be opened or another process
// has it open.
const char* openDatabase(const ServerOptions& options) {
  // Stored fields the classes no longer declare are dropped, not refused.
  database.allowFieldRemoval = true;
  if (!database.open(options.databaseName.c_str())) {
    serverLog(serverText::openFailed);
    return serverText::openFailed;
  }
  if (database.getUserCount() >= 2) {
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
  if (openDatabase(options) != nullptr) return 1;
  bool restored = BackupService(database).restore(archiveName);
  serverLog(restored ? serverText::restoreDone : serverText::restoreFailed);
  return restored ? 0 : 1;
}

bool HeadlessServer::start() {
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

  // The day's backup, when it is still missing (never on a first start) or
  // was cut short, after what a backup cut short left behind is gone.
  backups = std::make_unique<BackupService>(database);
  backups->ensureRecord();
  backups->removeUnfinishedFiles();
  backups->runDailyBackup();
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
  listenAddress = "localhost:" + std::to_string(listenPort);
  // The accept thread runs for the rest of the process.
  dbThread acceptThread;
  acceptThread.create(serverThread, const_cast<char*>(listenAddress.c_str()));
  acceptThread.detach();

  serverLog(serverText::serviceStarted);
  serverLog(localAddresses());
  // The download line names an address the workstations can reach.
  std::string downloadAddress = downloadHost() + ":" + std::to_string(listenPort);
  serverLog(std::string(serverText::downloadHead) + downloadAddress + serverText::downloadTail);
}
