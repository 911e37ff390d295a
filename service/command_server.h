// The command server: one accept thread hands connections to a fixed pool
// of worker threads, and each worker serves one session at a time, one
// command at a time: read the 4-byte command code, run the handler that the
// code selects, commit, send the reply.
//
// Handler contract: a handler takes the service's context (service_context.h:
// the database, settings, sessions, login throttle, clinic name, which it
// reaches only through it) and the session's connection, reads its
// request body with receiveMessage() when the command has one, begins the
// exclusive transaction (dbDatabase::lock) before its first database
// access, appends its reply and returns true to keep the session or false
// to end it. It never commits: the worker commits and only then sends the
// reply, so a client sees a reply only for committed work. A handler that
// appends nothing sends no reply.
//
// A handler that throws, or reads past the end of its request (a malformed
// request), is rolled back and the session ends without a reply. The
// failure goes to the server log (the error's class and text, the
// command, the client's address) and, for a logged-in session, to a row of
// the failure log VexlaException, which keeps only its newest rows.
//
// Waiting costs no worker: a client that has not logged in waits in the
// waiting room (waiting_room.h) until a whole request of it is in hand and
// must log in within the login time-out; only a logged-in session keeps
// its worker between commands. A login waits in the room, too, until a
// worker is free for it; when the logged-in sessions hold every worker
// (the server's limit of sessions at once, maxClient) and none comes free
// within busyLoginGraceMs, the login is turned away unchecked: answered
// statusFailed with a text that says the limit is reached and how to raise
// it (LoginRefusalReason), and logged with the client's address. A login slowed after failed ones
// (login_throttle.h) is held in the waiting room too. A request must
// arrive whole within the command time-out of its first byte; a request
// that stalls, or a reply that the client does not take, ends the session
// after the stall time-out. The client-program download asked for before
// login is served by a thread of its own, so that clients that ask for it
// and never read it keep no worker from the logins.
//
// Accepting goes on through a shortage: when accept() fails for want of
// descriptors or memory, the accept loop pauses briefly and tries again,
// and says so once in the server log for the whole spell.
//
// A command's queries together may evaluate for serviceSettings.queryTimeout
// (dbQueryLimit, engine286/query_limit.h): past it the command is rolled
// back, logged with its employee and query, and answered with its failure
// reply (statusFailed; a list's count of statusFailed and no rows; an empty
// report), and the session goes on. A stop asked for meanwhile ends the
// evaluation at once and the command is given up as at its next step.
//
// The exceptions to ending the session: when the engine cannot store a
// record command's work (a full or failing disk), the client is answered
// statusFailed and the session goes on, so that it learns its work was not
// stored and can try again later. When the data file could not be written
// at a command's commit point, its work may be stored or not: no reply may
// say which, so the session ends without one, and the engine refuses all work from then on until
// the database is reopened; every later command that has a failure reply
// (login, get, insert, update, delete, list, report) is answered with it,
// reads and logins included, and the session goes on. And when a command reads a record that is
// damaged in the data file (dbDamagedRecord: the log line names its table
// and id and what is wrong), the command is answered as failed - statusFailed
// for a login or a record command, a count of statusFailed and no rows for
// a list, an empty report - and the session goes on: the other records
// stay readable.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <string>
#include <vector>

#include "engine286/engine.h"
#include "service/protocol.h"
#include "service/service_context.h"
#include "service/service_settings.h"
#include "service/service_stop.h"
#include "service/waiting_room.h"

class WWWconnection;
class dbDatabase;
class socket_t;

// A command handler: true keeps the session, false ends it.
typedef bool (*VexlaHandler)(ServiceContext& context, WWWconnection& con);

// The handler table: slots indexed by command code; empty slots (3 and 4,
// and commands not built into this program) count as unknown codes. The
// last slot, handleLogout, is also the end-of-session handler.
constexpr int commandCount = 12;
extern VexlaHandler commandTable[commandCount];
// How long the accept loop pauses after an accept that failed for a
// passing shortage, before it tries again.
constexpr int acceptRetryPauseMs = 100;
// Accept failures less than this apart belong to one spell of shortage,
// which the server log tells once, however often accepting works in
// between (a shortage comes and goes as sessions end and others start).
constexpr int acceptSpellGapMs = 10000;
// How long a login waits for a worker while the logged-in sessions hold
// them all, before it is turned away: long enough for a session that is
// logging out (a workstation reconnecting) to give its worker back.
constexpr int64_t busyLoginGraceMs = 2000;
// The text (code page 950) a login turned away at the limit of
// `maxClient` sessions at once is answered with.
std::string sessionLimitText(int maxClient);
// The longest failure-log excerpt kept of a request's bytes.
constexpr size_t maxLoggedRequestBytes = 4096;
// The longest failure-log text kept of the start of a request.
constexpr size_t maxLoggedRequestText = 1024;
// The failure log keeps this many newest rows (about 10 MB at most with
// the excerpts above); older rows go in the transaction that adds one.
constexpr size_t maxFailureLogRows = 2000;

// The failure as the server log tells it: the error class and name and
// the message of an engine error (with the source place of an internal
// check when it carries one), the text of another exception.
std::string describeFailure(std::exception_ptr failure);

// The employee logged in on `con` and where from, for the server log:
// "employee ID (oid N) IP: address". Reads the employee's record, so it
// runs inside a transaction.
std::string describeSession(WWWconnection& con);

// Removes the oldest rows of the failure log until at most `keepRows`
// remain, inside the caller's exclusive transaction.
void trimFailureLog(size_t keepRows);

// The listening side and the session loop.
class VexlaServerApi {
 public:
  // No socket, no address, read time-out -1. `handlers` has `nHandlers`
  // slots; the last one is the end-of-session handler. Each handler is
  // given `context`, whose database the sessions use.
  VexlaServerApi(ServiceContext& context, int nHandlers, VexlaHandler const* handlers);
  virtual ~VexlaServerApi();
  VexlaServerApi(const VexlaServerApi&) = delete;
  VexlaServerApi& operator=(const VexlaServerApi&) = delete;

  // Closes a previous listening socket and listens on `address` ("host:port";
  // host "localhost" binds every interface) with a socket of `kind` (2 =
  // TCP, else same-machine). False, with a line on the error stream, when
  // the socket cannot be opened.
  bool open(const char* address, int kind, int listenQueue);
  // Waits for the next client and gives its socket to `con`. A failure
  // that passes (descriptors, buffers or memory short, a connection
  // aborted while queued) is waited out, acceptRetryPauseMs at a time;
  // the server log tells the start of each spell of them and the first
  // accept that works again. False when accepting failed otherwise
  // (silently when cancelled).
  virtual bool connect(WWWconnection& con);
  // True when a client waits in the listen queue (connect() would not
  // wait); false for a listener that cannot tell.
  bool hasWaitingClient();
  // Makes a waiting connect() return false; safe from any thread.
  void cancel();
  // Deletes the listening socket and the address.
  void close();
  // Serves the session on `con`, starting with the request its read-ahead
  // holds (or, logged in, the next one to come). Returns when the session
  // ends (its socket then deleted) or when nobody is logged in and the
  // request in hand has been served: the socket is kept and the
  // connection goes back to wait without a worker for the next one. Always
  // true.
  virtual bool serve(WWWconnection& con);

  // What the handlers are given.
  ServiceContext& context() const { return serviceContext; }

  // Longest wait for a command code, and longest time for a whole request
  // to arrive from its first byte, in seconds; -1 = none.
  time_t readTimeout = -1;

 private:
  // Ends a session: the end-of-session handler, then commit or roll back,
  // then the socket goes.
  void endSession(WWWconnection& con, bool commitWork);
  // Rolls back the failed command, logs it, and for a logged-in session
  // stores its row in the failure log.
  void logFailure(WWWconnection& con, int32_t code, const std::string& failure);
  // A command whose work was dropped because the server is stopping.
  void giveUpForStop(int32_t code);
  // A command whose queries ran past the query time-out: rolled back (the
  // lock released first), logged with the employee and the query, and
  // answered with the command's failure reply; the session goes on.
  void answerTimeOut(WWWconnection& con, int32_t code, const std::string& query);
  // A command that failed as a whole (see the top of this file): logged
  // and rolled back as a failure, and answered with the command's failure
  // reply in place of its own.
  void answerFailure(WWWconnection& con, int32_t code, const std::string& failure);
  // Commits the command's work. False when the commit failed at its
  // commit point, so that the work may or may not be stored: logged, the
  // reply dropped, and the session is to end without one. A commit that
  // failed before it stored nothing and throws.
  bool commitCommand(WWWconnection& con, int32_t code);
  // A command refused because the database refuses all work until it is
  // reopened: logged and answered with the command's failure reply; the
  // session goes on.
  void answerRefusedUntilRestart(WWWconnection& con, int32_t code, const std::string& failure);

  std::atomic<bool> cancelled{false};
  // The spell of accept failures for a passing shortage: how many so far
  // (0: none yet), when the last was, and whether the log has told that
  // accepting works again.
  long failedAccepts = 0;
  std::chrono::steady_clock::time_point lastFailedAccept;
  bool acceptResumeLogged = false;
  std::string address;
  ServiceContext& serviceContext;
  dbDatabase& db;
  VexlaHandler const* handlers;
  int nHandlers;
  socket_t* listener = nullptr;
};

// The pool: `nWorkers` worker threads, one download thread and `poolSize`
// connections (those in sessions and those in the waiting room). The
// accept loop admits each new client to the waiting room; the room hands a
// connection with a whole request to a ready queue: a client-program
// download to the download thread's, anything else to the workers', each
// served in arrival order (logins ahead of the rest in the workers'); a
// worker gives a connection whose client has not logged in back to the
// room, and an ended session's connection to the free list. The free list
// (a stack) and the ready queues are linked through WWWconnection::next
// and guarded by the mutex.
class VexlaQueueManager {
 public:
  // Starts the workers and the download thread (each attaches to `db`)
  // and the waiting room's thread at once; all connections are free. The
  // connections' time-outs and the login time-out come from the settings
  // of the server's context. Internal checks: nWorkers > 0, poolSize >= 1.
  VexlaQueueManager(VexlaServerApi& server, dbDatabase& db, int nWorkers, int poolSize);
  // Stops the manager when still running and waits for every thread, so
  // no connection is freed while a thread serves it.
  ~VexlaQueueManager();
  VexlaQueueManager(const VexlaQueueManager&) = delete;
  VexlaQueueManager& operator=(const VexlaQueueManager&) = delete;

  // The accept loop, on the calling thread, until an accept fails or the
  // manager is stopped. A client is accepted only when a connection is
  // free; when none is, the waiting room drops its longest-waiting client
  // to make one.
  void start();
  // Stops accepting, drops the waiting clients and lets the workers end
  // after their current session.
  void stop();

 private:
  using Clock = std::chrono::steady_clock;

  // Connections with a whole request, waiting for a thread to serve them.
  // Logins go after the logins already waiting, the rest at the end: a
  // request that holds its thread long (a download its client does not
  // read) must not keep logins waiting behind it.
  struct ReadyQueue {
    WWWconnection* first = nullptr;
    WWWconnection* last = nullptr;
    WWWconnection* lastLogin = nullptr;
    dbSemaphore go;  // counts the connections in the queue
    // Queues `con` (under the manager's mutex); the caller then posts `go`.
    void push(WWWconnection& con, bool login);
    WWWconnection* pop();  // null when empty
  };

  static void workerLoop(void* manager);
  static void downloadLoop(void* manager);
  static void roomLoop(void* manager);
  // A serving thread's life: attached to the database, it serves what
  // `queue` brings until the manager stops.
  void serveFrom(ReadyQueue& queue);
  // The room's exits: to a ready queue, back to the free list, and turned
  // away (a login at the limit of sessions: answered, then released).
  void toWorker(WWWconnection& con);
  void release(WWWconnection& con);
  void turnAway(WWWconnection& con);
  // How long the whole request in `con` must still wait in the room (the
  // room's Hold): a login until a worker is free for it and the login
  // throttle gives it its turn, or turnAway.
  int64_t holdFor(WWWconnection& con, int64_t waitedMs);
  // The end of the time `con`'s client has to log in.
  Clock::time_point& loginDeadline(WWWconnection& con);

  dbMutex mutex;
  dbEvent done;     // a connection came back to an empty free list
  WWWconnection* pool;
  std::vector<Clock::time_point> deadlines;  // of each pooled connection's login
  // Workers of the ready queue not serving nor promised a connection
  // (below 0 while more wait than there are workers), and which pooled
  // connections a worker was promised to in the room.
  int freeWorkers;
  std::vector<char> workerPromised;
  ServiceContext& serviceContext;
  WWWconnection* freeList = nullptr;
  ReadyQueue ready;      // for the workers
  ReadyQueue downloads;  // client-program downloads before login
  VexlaWaitingRoom room;
  dbThread roomThread;
  dbThread downloadThread;
  dbThread* workers;
  int nWorkers;
  int poolSize;
  time_t loginTimeout;
  VexlaServerApi* server;  // null once stopped
  dbDatabase& db;
};

// The server's one command server, over the program's context.
extern VexlaServerApi serverApi;

// The accept thread's procedure: listens on `address` (a char const*, or
// null for defaultListenAddress) and runs the pool the settings of
// serverApi's context ask for until
// accepting fails. On a socket failure it ends at once (the message is on
// the error stream only).
void serverThread(void* address);
