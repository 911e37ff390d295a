// The server program's start-up: database, first-start rows, settings and
// the command service.
#include "server/program/server_startup.h"

#include <string.h>

#include <string>

#include "engine286/sync_w32.h"
#include "engine286/typed_cursor.h"
#include "engine286/vexla_cursor.h"
#include "engine286/vexla_database.h"
#include "server/program/local_addresses.h"
#include "server/program/server_texts.h"
#include "service/command_server.h"
#include "service/schema.h"
#include "service/server_log.h"

namespace {

// The first-start values of the settings row.
constexpr int defaultPort = 8001;
constexpr int defaultMaxCount = 25;
constexpr int defaultMaxClient = 2;
// Every permission bit of the administrator.
constexpr int4 allPermissions = 0x1FFFF;

void logMaxClients(int maxClient) {
  serverLog(std::string(serverText::maxClientsHead) + std::to_string(maxClient) +
            serverText::maxClientsTail);
}

// A root folder ending in "db" (a database folder) keeps fewer backups.
int firstTotalBackup(const char* rootPath) {
  size_t length = strlen(rootPath);
  return length >= 2 && strcmp(rootPath + length - 2, "db") == 0 ? 3 : 7;
}

}  // namespace

bool HeadlessServer::start() {
  if (database.isOpen()) return true;
  // Stored fields the classes no longer declare are dropped, not refused.
  database.allowFieldRemoval = true;
  if (!database.open(options.databaseName.c_str())) {
    serverLog(serverText::openFailed);
    return false;
  }
  if (database.getUserCount() >= 2) {
    database.close();
    serverLog(serverText::alreadyOpen);
    return false;
  }
  database.commit();

  // The exclusive lock taken here is held until the start-up is done, so
  // no command runs before it, even when the service has started.
  vexlaCursor<ServerSetup> setup(dbCursorForUpdate);
  database.lock();
  if (setup.select() > 0) {
    readSettings(*setup.get());
  } else {
    createFirstStartRows();
  }
  createBackupRecord();
  database.commit();
  return true;
}

void HeadlessServer::readSettings(const ServerSetup& setup) {
  listPageSize = setup.maxCount;
  port = setup.port;
  maxClient = setup.maxClient;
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
  settings.maxClient = defaultMaxClient;
  insert(settings);
  port = defaultPort;
  maxClient = defaultMaxClient;
  listPageSize = defaultMaxCount;

  logMaxClients(maxClient);
  serverLog(serverText::setUpLater);
  startServer();
}

void HeadlessServer::createBackupRecord() {
  vexlaCursor<BackupRecord> backup(dbCursorViewOnly);
  if (backup.select() > 0) return;
  BackupRecord first;
  first.lastBackupDate = dbDateTime::currentDate();
  first.everytime = false;
  first.everyday = true;
  first.lastBackup = 0;
  first.totalBackup = int1(firstTotalBackup(database.rootPath));
  first.path = "";
  first.path2 = "";
  first.backupPath = first.backupPath2 = false;
  first.everyhour = false;
  first.hour = 1;
  first.isEveryTime = false;
  insert(first);
}

void HeadlessServer::startServer() {
  if (serverRunning) return;
  serverRunning = true;
  int listenPort = options.port != 0 ? options.port : port;
  serviceSettings.maxClient = options.maxClient != 0 ? options.maxClient : maxClient;
  serviceSettings.commandTimeout = options.commandTimeout;
  serviceSettings.readTimeout = options.readTimeout;
  listenAddress = "localhost:" + std::to_string(listenPort);
  // The accept thread runs for the rest of the process.
  dbThread acceptThread;
  acceptThread.create(serverThread, const_cast<char*>(listenAddress.c_str()));
  acceptThread.detach();

  serverLog(serverText::serviceStarted);
  serverLog(localAddresses());
  serverLog(std::string(serverText::downloadHead) + listenAddress + serverText::downloadTail);
}
