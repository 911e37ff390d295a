// The command server: the listening socket, the session loop with its
// commit / rollback rules and failure log, and the pool of workers.
#include "service/command_server.h"

#include <stdio.h>

#include <algorithm>
#include <string>

#include "engine286/exception.h"
#include "engine286/sockio.h"
#include "engine286/typed_cursor.h"
#include "engine286/vexla_database.h"
#include "engine286/vexla_exception.h"
#include "service/list_command.h"
#include "service/record_commands.h"
#include "service/report_command.h"
#include "service/session_commands.h"
#include "service/www_connection.h"

VexlaHandler commandTable[commandCount] = {
    handleClientProgram,  // 0
    handleLogin,          // 1
    handleLatestBackup,   // 2
    nullptr,              // 3: no command
    nullptr,              // 4: no command
    handleGet,            // 5
    handleInsert,         // 6
    handleUpdate,         // 7
    handleDelete,         // 8
    handleList,           // 9
    handleReport,         // 10
    handleLogout,         // 11, also the end-of-session handler
};

VexlaServiceSettings serviceSettings;
std::atomic<int32_t> listPageSize{25};

VexlaServerApi serverApi(database, commandCount, commandTable);

namespace {

// Commands a client may send before it has logged in. Everything else
// (above all the newest-backup download, which hands out the whole
// database) needs a logged-in employee.
bool allowedWithoutLogin(int32_t code) {
  return code == cmdClientProgram || code == cmdLogin || code == cmdLogout;
}

// The record commands: their replies start with a status, so a failure to
// store their work can be answered in the reply's own terms.
bool repliesWithStatus(int32_t code) {
  return code == cmdGet || code == cmdInsert || code == cmdUpdate || code == cmdDelete;
}

// The engine could not store the work (the disk is full or failing, or the
// file would pass its largest size): nothing is wrong with the request.
bool isStorageFailure(const dbException& e) {
  return e.getErrCode() == dbFileError || e.getErrCode() == dbOutOfMemory;
}

}  // namespace

// ---------------------------------------------------------------------------
// VexlaServerApi

VexlaServerApi::VexlaServerApi(dbDatabase& db, int nHandlers, VexlaHandler const* handlers)
    : db(db), handlers(handlers), nHandlers(nHandlers) {
  dbCheck(nHandlers > 0);
}

VexlaServerApi::~VexlaServerApi() { close(); }

bool VexlaServerApi::open(const char* listenAddress, int kind, int listenQueue) {
  delete listener;
  address = listenAddress;
  listener = kind == 2 ? socket_t::create_global(address.c_str(), listenQueue)
                       : socket_t::create_local(address.c_str(), listenQueue);
  cancelled = false;
  if (listener->is_ok()) return true;
  char text[64];
  listener->get_error_text(text, sizeof text);
  fprintf(stderr, "WWWapi::open: create socket failed: %s\n", text);
  return false;
}

bool VexlaServerApi::connect(WWWconnection& con) {
  if (listener == nullptr) return false;
  con.reset();
  con.deleteSocket();
  socket_t* accepted = listener->accept();
  if (accepted == nullptr) {
    if (!cancelled) {
      char text[64];
      listener->get_error_text(text, sizeof text);
      fprintf(stderr, "WWWapi::connect: accept failed: %s\n", text);
    }
    return false;
  }
  con.setSocket(accepted);
  con.setServerAddress(address.c_str());
  return true;
}

void VexlaServerApi::cancel() {
  cancelled = true;
  if (listener != nullptr) listener->cancel_accept();
}

void VexlaServerApi::close() {
  delete listener;
  listener = nullptr;
  address.clear();
}

bool VexlaServerApi::serve(WWWconnection& con) {
  con.updatePeerName();
  bool keep = true;
  while (keep) {
    con.reset();
    int32_t code = 0;
    if (!con.receiveCommandCode(&code, readTimeout)) {
      // Silence or a dropped connection: what the session did stays.
      endSession(con, true);
      return true;
    }
    if (code < 0 || code >= nHandlers || handlers[code] == nullptr ||
        (!allowedWithoutLogin(code) && con.getSessionEmployee() == nullptr)) {
      endSession(con, false);
      return true;
    }
    if (!db.isOpen()) {  // a restore closed it
      con.deleteSocket();
      return true;
    }
    bool failed = false;
    try {
      keep = handlers[code](con);
      // A handler that read past its request worked on made-up zeros.
      failed = con.isMalformed();
      if (!failed) {
        db.commit();
        if (con.outgoingSize() != 0) con.flushOutput();
      }
    } catch (const dbException& e) {
      if (repliesWithStatus(code) && isStorageFailure(e)) {
        answerStorageFailure(con, code);
      } else {
        failed = true;
      }
    } catch (...) {
      failed = true;
    }
    if (failed) {
      if (db.isOpen()) logFailure(con, code);
      keep = false;
    }
  }
  endSession(con, false);
  return true;
}

void VexlaServerApi::endSession(WWWconnection& con, bool commitWork) {
  try {
    handlers[nHandlers - 1](con);
    if (db.isOpen()) {
      if (commitWork) {
        db.commit();
      } else {
        db.rollback();
      }
    }
  } catch (...) {
    // The session ends whatever happens; its work is dropped.
    try {
      if (db.isOpen()) db.rollback();
    } catch (...) {
    }
  }
  con.deleteSocket();
}

void VexlaServerApi::answerStorageFailure(WWWconnection& con, int32_t code) {
  if (db.isOpen()) logFailure(con, code);
  // Whatever reply the handler built was for work that is not stored.
  con.reset();
  con.appendInt32(statusFailed);
  con.flushOutput();
}

void VexlaServerApi::logFailure(WWWconnection& con, int32_t code) {
  try {
    db.rollback();
    db.lock();
    // Bounded copies: the row must not grow with whatever a client sent.
    std::string text(con.messageText());
    if (text.size() > maxLoggedRequestText) text.resize(maxLoggedRequestText);
    size_t readBytes = std::min({con.readPosition(), con.messageSize(), maxLoggedRequestBytes});
    VexlaException row;
    row.transDate = dbDateTime::current();
    row.command = code;
    row.errMsg = text.c_str();
    dbArray<int1>::attachStorage(&row.errBuf, const_cast<char*>(con.incomingData()), readBytes);
    insert(row);
    db.commit();
  } catch (...) {
    // The log is best effort: its failure must not take the worker down.
    try {
      db.rollback();
    } catch (...) {
    }
  }
}

// ---------------------------------------------------------------------------
// VexlaQueueManager

VexlaQueueManager::VexlaQueueManager(VexlaServerApi& server, dbDatabase& db, int nWorkers,
                                     int poolSize)
    : nWorkers(nWorkers), poolSize(poolSize), server(&server), db(db) {
  dbCheck(nWorkers > 0 && poolSize >= 1);
  dbCheck(go.open(nullptr, 0));
  dbCheck(done.open(nullptr, false));
  // The pool exists before the first worker can look at it.
  pool = new WWWconnection[poolSize];
  for (int i = 0; i < poolSize; i++) {
    pool[i].setReadTimeout(serviceSettings.readTimeout);
    pool[i].next = i + 1 < poolSize ? &pool[i + 1] : nullptr;
  }
  freeList = &pool[0];
  workers = new dbThread[nWorkers];
  for (int i = 0; i < nWorkers; i++) workers[i].create(&VexlaQueueManager::workerLoop, this);
}

VexlaQueueManager::~VexlaQueueManager() {
  stop();
  for (int i = 0; i < nWorkers; i++) {
    if (workers[i].isValid()) workers[i].join();
  }
  delete[] workers;
  delete[] pool;
  go.close();
  done.close();
}

void VexlaQueueManager::start() {
  mutex.lock();
  while (server != nullptr) {
    while (freeList == nullptr && server != nullptr) {
      done.reset();
      done.wait(mutex);
    }
    if (server == nullptr) break;
    WWWconnection* con = freeList;
    freeList = con->next;
    VexlaServerApi* api = server;
    mutex.unlock();

    bool accepted = api->connect(*con);

    mutex.lock();
    if (!accepted || server == nullptr) {
      con->next = freeList;  // back to the pool; its socket goes with it
      freeList = con;
      break;
    }
    con->next = waitingList;
    waitingList = con;
    go.signal();
  }
  mutex.unlock();
}

void VexlaQueueManager::stop() {
  dbCriticalSection guard(mutex);
  if (server == nullptr) return;
  VexlaServerApi* api = server;
  server = nullptr;
  api->cancel();
  go.signal(nWorkers);
  done.signal();
}

void VexlaQueueManager::workerLoop(void* arg) {
  VexlaQueueManager* self = static_cast<VexlaQueueManager*>(arg);
  self->db.attachThread();
  self->mutex.lock();
  while (true) {
    self->go.wait(self->mutex);
    if (self->server == nullptr) break;
    WWWconnection* con = self->waitingList;
    dbCheck(con != nullptr);
    self->waitingList = con->next;
    VexlaServerApi* api = self->server;
    self->mutex.unlock();

    if (!api->serve(*con)) self->stop();

    self->mutex.lock();
    if (self->freeList == nullptr) self->done.signal();
    con->next = self->freeList;
    self->freeList = con;
  }
  self->mutex.unlock();
  self->db.detachThread(dbDatabase::dbCommitOnDetach | dbDatabase::dbDestroyContextOnDetach);
}

// ---------------------------------------------------------------------------
// The accept thread

void serverThread(void* arg) {
  const char* address = arg != nullptr ? static_cast<const char*>(arg) : defaultListenAddress;
  if (!serverApi.open(address, listenSocketKind, serviceSettings.listenQueue)) return;
  serverApi.readTimeout = serviceSettings.commandTimeout;
  int maxClient = std::max(serviceSettings.maxClient, 1);
  VexlaQueueManager manager(serverApi, database, maxClient, maxClient);
  manager.start();
  // The accept loop has ended: the manager's destructor lets the sessions
  // still being served finish before their connections go.
}
