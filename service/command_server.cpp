// The command server: the listening socket, the session loop with its
// commit / rollback rules and failure log, and the pool of workers.
#include "service/command_server.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <string>
#include <thread>

#include "common/text/cp950.h"
#include "database/vexla_database.h"
#include "engine286/engine.h"
#include "net/sockio.h"
#include "service/framing.h"
#include "service/list_command.h"
#include "service/login_throttle.h"
#include "service/record_commands.h"
#include "service/report_command.h"
#include "service/server_log.h"
#include "service/session_commands.h"
#include "service/session_registry.h"
#include "service/table_rules.h"
#include "service/vexla_exception.h"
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

ServiceContext& programServiceContext() {
  static ServiceContext context{database, serviceSettings, listPageSize, sessionRegistry, loginThrottle,
                                loginClinicName};
  return context;
}

VexlaServerApi serverApi(programServiceContext(), commandCount, commandTable);

namespace {


// While every pooled connection is taken, how often the accept loop looks
// for a new client in the listen queue (milliseconds).
constexpr int knockCheckMs = 100;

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

// The commands that have a reply for failing as a whole (appendFailureReply).
bool hasFailureReply(int32_t code) {
  return repliesWithStatus(code) || code == cmdLogin || code == cmdList || code == cmdReport;
}

// Appends the reply of command `code` (hasFailureReply) that failed as a
// whole.
void appendFailureReply(int32_t code, WWWconnection& con) {
  if (code == cmdReport) {  // a report carries no status: an empty one
    con.appendString("");
    return;
  }
  con.appendInt32(statusFailed);
  if (code != cmdList) return;
  con.appendString("");  // a count no list has, and no rows
  // The staff-message list ends with the logged-in staff: none.
  if (strcmp(con.messageText(), "EmpMsg") == 0) con.appendString("");
}

// The failures a command is answered for, the session going on: the work
// could not be stored, or a record it read is damaged in the data file
// (nothing is wrong with the request or the session, and the other
// records stay readable).
bool isAnsweredFailure(int32_t code, const dbException& e) {
  if (isStorageFailure(e)) return repliesWithStatus(code);
  return e.getErrCode() == dbDamagedRecord && hasFailureReply(code);
}

// The command code of the request in `con`'s read-ahead; -1 when not even
// the code is in hand.
int32_t codeInHand(const WWWconnection& con) {
  if (con.aheadSize() < 4) return -1;
  return wireGetInt32(reinterpret_cast<const unsigned char*>(con.aheadData()));
}

// Accept failures that pass with time: the process or the system is short
// of descriptors, buffers or memory, or a queued connection was aborted.
bool isPassingAcceptError(int error) {
  switch (error) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
      return true;
    default:
      return false;
  }
}

// The engine's error classes by number, for the server log.
const char* errorClassName(int errorClass) {
  static const char* const names[] = {
      "internal check",   "query",          "arithmetic",        "index out of range",
      "open",             "file",           "out of memory",     "deadlock",
      "null reference",   "lock revoked",   "file size limit",   "inverse reference",
      "read-only modification", "damaged record",
  };
  if (errorClass < 0 || errorClass >= int(sizeof names / sizeof names[0])) return "unknown";
  return names[errorClass];
}

}  // namespace

std::string sessionLimitText(int maxClient) {
  std::string text;
  utf8ToCp950("伺服器已達同時連線客戶端數量的上限 (" + std::to_string(maxClient) +
                  " 個), 請稍後再試. 要讓更多客戶端同時連線, 請在伺服器的 [伺服器設定] 提高 "
                  "\"同時連線客戶端數量\" (或以 --max-client 啟動伺服器).",
              text);
  return text;
}

std::string describeFailure(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const dbException& e) {
    std::string text = "engine error class " + std::to_string(e.getErrCode()) + " (" +
                       errorClassName(e.getErrCode()) + ")";
    if (*e.what() != '\0') text += ": " + std::string(e.what());
    if (e.getArg() != 0) text += " [" + std::to_string(e.getArg()) + "]";
    return text;
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& e) {
    return std::string("exception: ") + e.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

std::string describeSession(WWWconnection& con) {
  dbReference<Employee>* who = con.getSessionEmployee();
  int32_t oid = who != nullptr ? int32_t(who->getOid()) : 0;
  dbCursor<Employee> employee;
  std::string id = oid != 0 && findRecord(employee, oid) ? employee->id : "(nobody)";
  return "employee " + id + " (oid " + std::to_string(oid) + ") IP: " + con.peerName();
}

void trimFailureLog(size_t keepRows) {
  // Rows are kept in the order they were added: the first are the oldest.
  dbCursor<VexlaException> rows(dbCursorForUpdate);
  size_t count = size_t(rows.select());
  for (; count > keepRows; count--) rows.removeCurrent();
}

// ---------------------------------------------------------------------------
// VexlaServerApi

VexlaServerApi::VexlaServerApi(ServiceContext& context, int nHandlers, VexlaHandler const* handlers)
    : serviceContext(context), db(context.db), handlers(handlers), nHandlers(nHandlers) {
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
  socket_t* accepted;
  while ((accepted = listener->accept()) == nullptr) {
    int error = errno;  // as the failed call left it
    if (cancelled) return false;
    char text[64];
    listener->get_error_text(text, sizeof text);
    if (!isPassingAcceptError(error)) {
      fprintf(stderr, "WWWapi::connect: accept failed: %s\n", text);
      return false;
    }
    auto now = std::chrono::steady_clock::now();
    if (failedAccepts == 0 || now - lastFailedAccept > std::chrono::milliseconds(acceptSpellGapMs)) {
      // A new spell, told once: the client it concerns stays in the
      // listen queue meanwhile.
      failedAccepts = 0;
      acceptResumeLogged = false;
      fprintf(stderr, "WWWapi::connect: accept failed: %s\n", text);
      serverLog(localDateTimeText() + " accept failed on " + address + ": " + text +
                "; new clients wait until it passes");
    }
    failedAccepts++;
    lastFailedAccept = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(acceptRetryPauseMs));
  }
  if (failedAccepts > 0 && !acceptResumeLogged) {
    serverLog(localDateTimeText() + " accepting again after " + std::to_string(failedAccepts) +
              " failed accepts");
    acceptResumeLogged = true;
  }
  con.setSocket(accepted);
  con.setServerAddress(address.c_str());
  con.updatePeerName();
  return true;
}

bool VexlaServerApi::hasWaitingClient() {
  socket_handle_t handle = listener != nullptr ? listener->get_handle() : -1;
  if (handle < 0) return false;
  pollfd knock = {handle, POLLIN, 0};
  return poll(&knock, 1, 0) > 0;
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
  bool keep = true;
  for (bool first = true; keep; first = false) {
    // Whatever the last command needed, a session keeps only small buffers.
    con.shrinkBuffers();
    // Nobody logged in: each request after the one in hand waits in the
    // waiting room, without a worker, until it is whole and due (a socket
    // that cannot be watched is waited for here).
    bool watchable = con.getSocket() != nullptr && con.getSocket()->get_handle() >= 0;
    if (con.getSessionEmployee() == nullptr && watchable && (!first || con.aheadSize() == 0)) {
      return true;
    }
    int32_t code = 0;
    if (!con.receiveCommandCode(&code, readTimeout, readTimeout)) {
      // Silence or a dropped connection: what the session did stays.
      endSession(con, true);
      return true;
    }
    if (code < 0 || code >= nHandlers || handlers[code] == nullptr ||
        (!allowedWithoutLogin(code) && con.getSessionEmployee() == nullptr) ||
        serviceStopRequested()) {
      endSession(con, false);
      return true;
    }
    if (!db.isOpen()) {  // a restore closed it
      con.deleteSocket();
      return true;
    }
    std::string failure;
    try {
      // The command's queries, all together, are bounded in time; a stop
      // ends them at once.
      dbQueryLimit limit(dbQueryLimit::Clock::now() + serviceContext.settings.queryTimeout, serviceStopRequested);
      keep = handlers[code](serviceContext, con);
      // A handler that read past its request worked on made-up zeros.
      if (con.isMalformed()) {
        failure = "malformed request: it ends before what the command reads";
      } else if (commitCommand(con, code)) {
        if (con.outgoingSize() != 0) con.flushOutput();
      } else {
        keep = false;
      }
    } catch (const dbException& e) {
      if (db.refusesWorkUntilReopened() && hasFailureReply(code)) {
        answerRefusedUntilRestart(con, code, describeFailure(std::current_exception()));
      } else if (isAnsweredFailure(code, e)) {
        answerFailure(con, code, describeFailure(std::current_exception()));
      } else {
        failure = describeFailure(std::current_exception());
      }
    } catch (const VexlaServiceStopping&) {
      giveUpForStop(code);
      keep = false;
    } catch (const dbQueryInterrupted& e) {
      if (e.getCause() == dbQueryInterrupted::stopAsked) {
        giveUpForStop(code);
        keep = false;
      } else {
        answerTimeOut(con, code, e.getQuery());
      }
    } catch (...) {
      failure = describeFailure(std::current_exception());
      if (failure.empty()) failure = "unknown failure";
    }
    if (!failure.empty()) {
      if (db.isOpen()) logFailure(con, code, failure);
      keep = false;
    }
  }
  endSession(con, false);
  return true;
}

bool VexlaServerApi::commitCommand(WWWconnection& con, int32_t code) {
  try {
    db.commit();
    return true;
  } catch (const dbException&) {
    // Failed before the commit point: nothing is stored, and the failure
    // is answered as any other.
    if (!db.refusesWorkUntilReopened()) throw;
    // Failed at the commit point: the work may be on the disk or not. No
    // answer may say either; without one the client cannot take the work
    // for stored nor for lost.
    serverLog(localDateTimeText() + " command " + std::to_string(code) + " of " + con.peerName() +
              ": the data file could not be written at the commit point (" +
              describeFailure(std::current_exception()) + "), so its work may or may not be stored; " +
              "the session ends without a reply. The database refuses all work until the server is "
              "restarted.");
    con.reset();
    return false;
  }
}

void VexlaServerApi::answerRefusedUntilRestart(WWWconnection& con, int32_t code, const std::string& failure) {
  try {
    db.rollback();
  } catch (...) {
  }
  serverLog(localDateTimeText() + " command " + std::to_string(code) + " of " + con.peerName() +
            " refused: " + failure + "; the server must be restarted");
  con.reset();
  appendFailureReply(code, con);
  con.flushOutput();
}

void VexlaServerApi::endSession(WWWconnection& con, bool commitWork) {
  try {
    handlers[nHandlers - 1](serviceContext, con);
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
  con.shrinkBuffers();
}

void VexlaServerApi::giveUpForStop(int32_t code) {
  // Not a failure of the request: the work is dropped, nothing stored.
  serverLog(localDateTimeText() + " command " + std::to_string(code) + " given up: the server is stopping");
  try {
    if (db.isOpen()) db.rollback();
  } catch (...) {
  }
}

void VexlaServerApi::answerTimeOut(WWWconnection& con, int32_t code, const std::string& query) {
  std::string who = "(unknown)";
  try {
    db.rollback();  // the lock goes before anything else
    db.lock();
    who = describeSession(con);
    db.rollback();
  } catch (...) {
    try {
      if (db.isOpen()) db.rollback();
    } catch (...) {
    }
  }
  std::string condition = query.substr(0, maxLoggedRequestText);
  serverLog(localDateTimeText() + " command " + std::to_string(code) + " given up: its queries ran past " +
            std::to_string(serviceContext.settings.queryTimeout.count()) + " ms; " + who + "; table " +
            con.messageText() + ", condition: " + condition);
  con.reset();
  if (hasFailureReply(code)) {
    appendFailureReply(code, con);
    con.flushOutput();
  }
}

void VexlaServerApi::answerFailure(WWWconnection& con, int32_t code, const std::string& failure) {
  if (db.isOpen()) logFailure(con, code, failure);
  // Whatever reply the handler built was for work that is not stored.
  con.reset();
  appendFailureReply(code, con);
  con.flushOutput();
}

void VexlaServerApi::logFailure(WWWconnection& con, int32_t code, const std::string& failure) {
  bool loggedIn = con.getSessionEmployee() != nullptr;
  serverLog(localDateTimeText() + " command " + std::to_string(code) + " failed: " + failure +
            " IP: " + con.peerName());
  try {
    db.rollback();
    // A client that has not logged in leaves nothing in the database: it
    // could otherwise fill the data file with failing requests.
    if (!loggedIn) return;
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
    trimFailureLog(maxFailureLogRows);
    db.commit();
  } catch (...) {
    // The log is best effort: its failure must not take the worker down.
    serverLog("failure log row not stored: " + describeFailure(std::current_exception()));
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
    : freeWorkers(nWorkers),
      workerPromised(size_t(std::max(poolSize, 0)), 0),
      serviceContext(server.context()),
      room([this](WWWconnection& con) { toWorker(con); },
           [this](WWWconnection& con) { release(con); },
           // A login waits in the room, holding no worker.
           [this](WWWconnection& con, int64_t waitedMs) { return holdFor(con, waitedMs); },
           [this](WWWconnection& con) { turnAway(con); }),
      nWorkers(nWorkers),
      poolSize(poolSize),
      loginTimeout(server.context().settings.loginTimeout),
      server(&server),
      db(db) {
  dbCheck(nWorkers > 0 && poolSize >= 1);
  dbCheck(ready.go.open(nullptr, 0));
  dbCheck(downloads.go.open(nullptr, 0));
  dbCheck(done.open(nullptr, false));
  // The pool exists before the first worker can look at it.
  pool = new WWWconnection[poolSize];
  deadlines.resize(size_t(poolSize));
  for (int i = 0; i < poolSize; i++) {
    pool[i].setReadTimeout(server.context().settings.readTimeout);
    pool[i].setStallTimeout(server.context().settings.stallTimeout);
    pool[i].setSendTimeout(server.context().settings.stallTimeout);
    pool[i].next = i + 1 < poolSize ? &pool[i + 1] : nullptr;
  }
  freeList = &pool[0];
  roomThread.create(&VexlaQueueManager::roomLoop, this);
  downloadThread.create(&VexlaQueueManager::downloadLoop, this);
  workers = new dbThread[nWorkers];
  for (int i = 0; i < nWorkers; i++) workers[i].create(&VexlaQueueManager::workerLoop, this);
}

VexlaQueueManager::~VexlaQueueManager() {
  stop();
  for (int i = 0; i < nWorkers; i++) {
    if (workers[i].isValid()) workers[i].join();
  }
  if (downloadThread.isValid()) downloadThread.join();
  if (roomThread.isValid()) roomThread.join();
  delete[] workers;
  delete[] pool;
  ready.go.close();
  downloads.go.close();
  done.close();
}

void VexlaQueueManager::start() {
  mutex.lock();
  while (server != nullptr) {
    while (freeList == nullptr && server != nullptr) {
      // Every connection is taken. A new client that knocks makes the one
      // that has waited longest without logging in make way for it at
      // once: a flood of idle connects must not slow the accepting to one
      // per look, or the queue overflows and a real login's connect waits
      // for its retries.
      done.reset();
      VexlaServerApi* api = server;
      mutex.unlock();
      if (api->hasWaitingClient()) room.makeRoom();
      done.wait(unsigned(knockCheckMs));
      mutex.lock();
    }
    if (server == nullptr) break;
    WWWconnection* con = freeList;
    freeList = con->next;
    VexlaServerApi* api = server;
    mutex.unlock();

    bool accepted = api->connect(*con);

    mutex.lock();
    if (!accepted || server == nullptr) {
      con->deleteSocket();
      con->next = freeList;  // back to the pool
      freeList = con;
      break;
    }
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(loginTimeout);
    loginDeadline(*con) = deadline;
    mutex.unlock();
    room.admit(*con, deadline);
    mutex.lock();
  }
  mutex.unlock();
}

void VexlaQueueManager::stop() {
  dbCriticalSection guard(mutex);
  if (server == nullptr) return;
  VexlaServerApi* api = server;
  server = nullptr;
  api->cancel();
  room.stop();
  ready.go.signal(nWorkers);
  downloads.go.signal();
  done.signal();
}

void VexlaQueueManager::ReadyQueue::push(WWWconnection& con, bool login) {
  WWWconnection** link = &first;
  if (!login) {
    link = last != nullptr ? &last->next : &first;
  } else if (lastLogin != nullptr) {
    link = &lastLogin->next;
  }
  con.next = *link;
  *link = &con;
  if (con.next == nullptr) last = &con;
  if (login) lastLogin = &con;
}

WWWconnection* VexlaQueueManager::ReadyQueue::pop() {
  WWWconnection* con = first;
  if (con == nullptr) return nullptr;
  first = con->next;
  if (first == nullptr) last = nullptr;
  if (lastLogin == con) lastLogin = nullptr;
  return con;
}

void VexlaQueueManager::toWorker(WWWconnection& con) {
  ReadyQueue* queue;
  {
    dbCriticalSection guard(mutex);
    int32_t code = codeInHand(con);
    queue = code == cmdClientProgram ? &downloads : &ready;
    queue->push(con, code == cmdLogin);
    if (queue == &ready) {
      // A login was promised its worker in the room; anything else takes one now.
      char& promised = workerPromised[size_t(&con - pool)];
      if (!promised) freeWorkers--;
      promised = 0;
    }
  }
  // Outside the mutex: the woken thread takes it first thing.
  queue->go.signal();
}

void VexlaQueueManager::release(WWWconnection& con) {
  dbCriticalSection guard(mutex);
  con.deleteSocket();
  if (freeList == nullptr) done.signal();
  con.next = freeList;
  freeList = &con;
}

int64_t VexlaQueueManager::holdFor(WWWconnection& con, int64_t waitedMs) {
  if (codeInHand(con) != cmdLogin) return 0;
  {
    dbCriticalSection guard(mutex);
    // While the logged-in sessions hold every worker, none may come free
    // before somebody logs out: the login waits a short grace in the room
    // (recheck() comes when a worker is free), then the client is told
    // so. A worker busy otherwise is soon free: the login queues for it,
    // ahead of other requests.
    if (freeWorkers <= 0 && serviceContext.sessions.count() >= size_t(nWorkers)) {
      if (waitedMs >= busyLoginGraceMs) return VexlaWaitingRoom::turnAway;
      return busyLoginGraceMs - waitedMs;
    }
  }
  // A slowed login waits for its turn, and is promised a worker only then.
  int64_t turnMs = loginTurnMs(serviceContext, con, waitedMs);
  if (turnMs > 0) return turnMs;
  dbCriticalSection guard(mutex);
  freeWorkers--;
  workerPromised[size_t(&con - pool)] = 1;
  return 0;
}

void VexlaQueueManager::turnAway(WWWconnection& con) {
  serverLog(localDateTimeText() + " login from IP: " + con.peerName() + " turned away: the " +
            std::to_string(serviceContext.sessions.count()) + " logged-in sessions hold every one of the " +
            std::to_string(nWorkers) +
            " sessions the server serves at once (maxClient; raise it in the server setup or with "
            "--max-client)");
  con.reset();
  encode(LoginResult{statusFailed, {}, {}}, con);
  encode(LoginRefusalReason{sessionLimitText(nWorkers)}, con);
  // The request was read whole: closing sends the answer and an orderly end.
  con.flushOutput();
  release(con);
}

VexlaQueueManager::Clock::time_point& VexlaQueueManager::loginDeadline(WWWconnection& con) {
  return deadlines[size_t(&con - pool)];
}

void VexlaQueueManager::roomLoop(void* arg) { static_cast<VexlaQueueManager*>(arg)->room.run(); }

void VexlaQueueManager::workerLoop(void* arg) {
  VexlaQueueManager* self = static_cast<VexlaQueueManager*>(arg);
  self->serveFrom(self->ready);
}

void VexlaQueueManager::downloadLoop(void* arg) {
  VexlaQueueManager* self = static_cast<VexlaQueueManager*>(arg);
  self->serveFrom(self->downloads);
}

void VexlaQueueManager::serveFrom(ReadyQueue& queue) {
  db.attachThread();
  mutex.lock();
  while (true) {
    queue.go.wait(mutex);
    if (server == nullptr) break;
    WWWconnection* con = queue.pop();
    dbCheck(con != nullptr);
    VexlaServerApi* api = server;
    mutex.unlock();

    if (!api->serve(*con)) stop();
    if (&queue == &ready) {
      // The worker is free again: a login held for one may go on.
      mutex.lock();
      freeWorkers++;
      mutex.unlock();
      room.recheck();
    }

    if (con->getSocket() != nullptr) {
      // A client that has not logged in waits for its next request in
      // the room, within the time it was given at its connect.
      mutex.lock();
      Clock::time_point deadline = loginDeadline(*con);
      mutex.unlock();
      room.admit(*con, deadline);
    } else {
      release(*con);
    }
    mutex.lock();
  }
  mutex.unlock();
  db.detachThread(dbDatabase::dbCommitOnDetach | dbDatabase::dbDestroyContextOnDetach);
}

// ---------------------------------------------------------------------------
// The accept thread

void serverThread(void* arg) {
  const char* address = arg != nullptr ? static_cast<const char*>(arg) : defaultListenAddress;
  ServiceContext& context = serverApi.context();
  const VexlaServiceSettings& settings = context.settings;
  if (!serverApi.open(address, listenSocketKind, settings.listenQueue)) return;
  serverApi.readTimeout = settings.commandTimeout;
  int maxClient = std::max(settings.maxClient, 1);
  int maxWaiting = std::max(settings.maxWaiting, 1);
  VexlaQueueManager manager(serverApi, context.db, maxClient, maxClient + maxWaiting);
  manager.start();
  // The accept loop has ended: the manager's destructor lets the sessions
  // still being served finish before their connections go.
}
