// The command server: one accept thread hands connections to a fixed pool
// of worker threads, and each worker serves one session at a time, one
// command at a time: read the 4-byte command code, run the handler that the
// code selects, commit, send the reply.
//
// Handler contract: a handler takes the session's connection, reads its
// request body with receiveMessage() when the command has one, begins the
// exclusive transaction (dbDatabase::lock) before its first database
// access, appends its reply and returns true to keep the session or false
// to end it. It never commits: the worker commits and only then sends the
// reply, so a client sees a reply only for committed work. A handler that
// appends nothing sends no reply.
//
// A handler that throws, or reads past the end of its request (a malformed
// request), is rolled back and leaves one row in the failure log
// VexlaException; the session then ends without a reply. The one exception:
// when the engine cannot store a record command's work (a full or failing
// disk), the client is answered statusFailed and the session goes on, so
// that it learns its work was not stored and can try again later.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <atomic>
#include <string>

#include "engine286/sync_w32.h"

class WWWconnection;
class dbDatabase;
class socket_t;

// Command codes: the first block of every request.
enum VexlaCommand : int32_t {
  cmdClientProgram = 0,
  cmdLogin = 1,
  cmdLatestBackup = 2,
  cmdGet = 5,
  cmdInsert = 6,
  cmdUpdate = 7,
  cmdDelete = 8,
  cmdList = 9,
  cmdReport = 10,
  cmdLogout = 11,
};

// Reply statuses: the first int32 of most replies.
enum VexlaStatus : int32_t {
  statusOk = -1,
  statusFailed = -2,           // not found, refused, login refused, or not stored
  statusVersionMismatch = -3,  // record changed since read, or wrong protocol
  statusNotFound = -4,         // the record to update does not exist
};

// The protocol version a login must carry.
constexpr int32_t protocolVersion = 13;

// A command handler: true keeps the session, false ends it.
typedef bool (*VexlaHandler)(WWWconnection& con);

// The handler table: slots indexed by command code; empty slots (3 and 4,
// and commands not built into this program) count as unknown codes. The
// last slot, handleLogout, is also the end-of-session handler.
constexpr int commandCount = 12;
extern VexlaHandler commandTable[commandCount];
// The listen address when none is given, and the socket kind (2 = TCP).
constexpr char defaultListenAddress[] = "localhost:8125";
constexpr int listenSocketKind = 2;
// The longest failure-log excerpt kept of a request's bytes.
constexpr size_t maxLoggedRequestBytes = 4096;
// The longest failure-log text kept of the start of a request.
constexpr size_t maxLoggedRequestText = 1024;

// Settings of the service, read when it starts (serverThread); the server
// program sets them from ServerSetup and its options, tests lower the
// time-outs.
struct VexlaServiceSettings {
  int maxClient = 2;            // workers and pooled connections
  time_t commandTimeout = 60;   // longest wait for a command code, seconds
  time_t readTimeout = 180;     // longest wait for one block of a body
  int listenQueue = 5;
};
extern VexlaServiceSettings serviceSettings;

// Rows per page of the list command: the server's copy of
// ServerSetup.maxCount, set at start-up and when the setup is saved.
extern std::atomic<int32_t> listPageSize;

// The listening side and the session loop.
class VexlaServerApi {
 public:
  // No socket, no address, read time-out -1. `handlers` has `nHandlers`
  // slots; the last one is the end-of-session handler.
  VexlaServerApi(dbDatabase& db, int nHandlers, VexlaHandler const* handlers);
  virtual ~VexlaServerApi();
  VexlaServerApi(const VexlaServerApi&) = delete;
  VexlaServerApi& operator=(const VexlaServerApi&) = delete;

  // Closes a previous listening socket and listens on `address` ("host:port";
  // host "localhost" binds every interface) with a socket of `kind` (2 =
  // TCP, else same-machine). False, with a line on the error stream, when
  // the socket cannot be opened.
  bool open(const char* address, int kind, int listenQueue);
  // Waits for the next client and gives its socket to `con`. False when
  // accepting failed (silently when cancelled).
  virtual bool connect(WWWconnection& con);
  // Makes a waiting connect() return false; safe from any thread.
  void cancel();
  // Deletes the listening socket and the address.
  void close();
  // Runs one session on `con` to its end and deletes its socket; always
  // true.
  virtual bool serve(WWWconnection& con);

  // Longest wait for a command code, in seconds; -1 = none.
  time_t readTimeout = -1;

 private:
  // Ends a session: the end-of-session handler, then commit or roll back,
  // then the socket goes.
  void endSession(WWWconnection& con, bool commitWork);
  // Rolls back the failed command and stores its row in the failure log.
  void logFailure(WWWconnection& con, int32_t code);
  // A record command whose work could not be stored: logged and rolled
  // back as a failure, and answered statusFailed in place of its reply.
  void answerStorageFailure(WWWconnection& con, int32_t code);

  std::atomic<bool> cancelled{false};
  std::string address;
  dbDatabase& db;
  VexlaHandler const* handlers;
  int nHandlers;
  socket_t* listener = nullptr;
};

// The pool: `nWorkers` worker threads and `poolSize` connections, handed
// from the accept loop to the workers through a waiting list. Free and
// waiting lists are stacks linked through WWWconnection::next and guarded
// by the mutex.
class VexlaQueueManager {
 public:
  // Starts the workers at once (each attaches to `db`); all connections
  // are free. Internal checks: nWorkers > 0, poolSize >= 1.
  VexlaQueueManager(VexlaServerApi& server, dbDatabase& db, int nWorkers, int poolSize);
  // Stops the manager when still running and waits for every worker, so
  // no connection is freed while a worker serves it.
  ~VexlaQueueManager();
  VexlaQueueManager(const VexlaQueueManager&) = delete;
  VexlaQueueManager& operator=(const VexlaQueueManager&) = delete;

  // The accept loop, on the calling thread, until an accept fails or the
  // manager is stopped. A client is accepted only when a connection is
  // free.
  void start();
  // Stops accepting and lets the workers end after their current session.
  void stop();

 private:
  static void workerLoop(void* manager);

  dbMutex mutex;
  dbSemaphore go;   // connections waiting for a worker
  dbEvent done;     // a connection came back to an empty free list
  WWWconnection* pool;
  WWWconnection* freeList = nullptr;
  WWWconnection* waitingList = nullptr;
  dbThread* workers;
  int nWorkers;
  int poolSize;
  VexlaServerApi* server;  // null once stopped
  dbDatabase& db;
};

// The server's one command server, over the program's global database.
extern VexlaServerApi serverApi;

// The accept thread's procedure: listens on `address` (a char const*, or
// null for defaultListenAddress) and runs the pool of serviceSettings until
// accepting fails. On a socket failure it ends at once (the message is on
// the error stream only).
void serverThread(void* address);
