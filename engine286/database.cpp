// dbDatabaseInternals: construction, open, close, detaching threads, and the
// reporting of errors. Transactions are in transaction.cpp, objects and
// space in allocator.cpp and space_allocator.cpp, formatting and checking
// the file in format.cpp.
#include "engine286/database.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "platform/object_names.h"

namespace {

const int dbMaxParallelScanThreads = 64;
// Room after the database name for every suffix of a named object and the
// mapping version: ".mcs", ".dce", ".4294967295".
const size_t dbNameSuffixRoom = 16;
// The file the use lock was taken on is not the one opened: another took
// its name in between.
char const* const dbFileReplacedMessage = "Database file was replaced while it was being opened";

char* copyText(char const* text) {
  size_t len = std::strlen(text) + 1;
  char* copy = new char[len];
  std::memcpy(copy, text, len);
  return copy;
}

char const* textOrEmpty(char const* text) { return text != nullptr ? text : ""; }

// The threads a parallel scan uses for the constructor's `nThreads`.
int scanThreadsFor(int nThreads) {
  int n = nThreads != 0 ? nThreads : dbThread::numberOfProcessors();
  return n > dbMaxParallelScanThreads ? dbMaxParallelScanThreads : n;
}

}  // namespace

dbDatabaseInternals::dbDatabaseInternals(dbAccessType type, size_t dbInitSize, size_t dbExtensionQuantum,
                       size_t dbInitIndexSize, int nThreads)
    : accessType(type),
      initSize(dbInitSize),
      initIndexSize(dbInitIndexSize),
      space(*this, rootView, dbExtensionQuantum),
      records(*this),
      queries(*this, scanThreadsFor(nThreads)),
      transactions(*this, rootView, locks) {}

dbDatabaseInternals::~dbDatabaseInternals() {
  // Not a close: an open database stays as its last commit left it (and
  // dirty, so the next opener recovers). Only this process's memory goes,
  // once no other thread is inside a transaction; later calls are refused.
  if (!transactions.isClosed()) transactions.shutOutTransactions(transactions.ownContext());
  transactions.markDestroyed();
  forgetMapping();
  transactions.deleteThreadContexts();
  delete[] openedName;
  delete[] nameBuffer;
  delete[] fileName;
}

// ---------------------------------------------------------------------------
// Errors

dbDatabaseInternals::dbErrorHandler dbDatabaseInternals::setErrorHandler(dbErrorHandler handler) {
  dbErrorHandler old = errorHandler;
  errorHandler = handler;
  return old;
}

void dbDatabaseInternals::reportError(int error, char const* msg, int arg) {
  if (errorHandler != nullptr) errorHandler(error, msg, arg);
  switch (error) {
    case dbQueryError:
      std::fprintf(stderr, "%s in position %d\n", textOrEmpty(msg), arg);
      return;
    case dbArithmeticError:
      std::fprintf(stderr, "%s\n", textOrEmpty(msg));
      break;
    case dbIndexOutOfRange:
      std::fprintf(stderr, "Index %d is out of range\n", arg);
      break;
    case dbOpenError:
      std::fprintf(stderr, "%s\n", textOrEmpty(msg));
      return;
    case dbFileError: {
      char text[256];
      dbMappedFile::errorText(arg, text, sizeof text);
      std::fprintf(stderr, "%s: %s\n", textOrEmpty(msg), text);
      break;
    }
    case dbOutOfMemory:
      std::fprintf(stderr, "Not enough memory: failed to allocate %d bytes\n", arg);
      break;
    case dbDeadlock:
      std::fputs("Deadlock is caused by upgrading shared locks to exclusive", stderr);
      break;
    case dbNullReference:
      std::fputs("Null object reference is accessed\n", stderr);
      break;
    case dbLockRevoked:
      std::fputs("Lock is revoked by some other client", stderr);
      break;
    case dbInconsistentInverseReference:
      std::fprintf(stderr, "%s\n", textOrEmpty(msg));
      return;
    case dbReadOnlyModification:
      std::fputs("Attempt to modify readonly database", stderr);
      break;
    default:  // internal check, file size limit: nothing printed, nothing thrown
      return;
  }
  throw dbException(error, msg, arg);
}

std::string dbDatabaseInternals::mappingFailureText(char const* what, size_t size, int rc, bool withReason) {
  std::string text = std::string(what) + " (" + textOrEmpty(fileName) + ", " + std::to_string(size) + " bytes)";
  if (withReason) {
    char reason[256];
    if (rc == EXDEV) {
      std::snprintf(reason, sizeof reason, "not the data file the other users of the database have open");
    } else {
      dbMappedFile::errorText(rc, reason, sizeof reason);
    }
    text += ": ";
    text += reason;
  }
  return text;
}

void dbDatabaseInternals::reportMappingFailure(dbErrorClass error, char const* what, size_t size, int rc) {
  handleError(error, mappingFailureText(what, size, rc, error != dbFileError).c_str(), rc);
}

// ---------------------------------------------------------------------------
// Threads

void dbDatabaseInternals::detachThread(int flags) {
  dbDatabaseThreadContext* ctx = currentContext();
  if (ctx == nullptr) return;
  if (flags & dbCommitOnDetach) {
    commit(ctx);
  } else {
    precommit();
  }
  if (flags & dbDestroyContextOnDetach) {
    transactions.forgetOwnContext();
    // The delayed-commit thread may still have to commit for this context;
    // it frees the context itself then.
    dbCriticalSection delayed(delayedCommitStopTimerMutex);
    if (ctx->commitDelayed) {
      ctx->removeContext = true;
    } else {
      transactions.freeContext(ctx);
    }
  }
}

bool dbDatabaseInternals::claimSoleUse() {
  // The file first: while we hold it alone no other name's user can come
  // in; then the name, whose other users the file's lock cannot tell.
  if (!opened || !fileUse.claimSole()) return false;
  if (initMutex.claimSole()) return true;
  fileUse.shareAgain();
  return false;
}

bool dbDatabaseInternals::refuseFileInUse() {
  refusedAsInUse = true;
  return openFailed((std::string("Database file ") + fileName +
                     " is in use by another process, under another database name or by a server that "
                     "lets no other process open it")
                        .c_str());
}

int dbDatabaseInternals::checkUseOf(dbFileIdentity const& id) const {
  platform::FileIdentity held;
  if (int rc = fileUse.identity(&held)) return rc;
  return held.device == id.device && held.inode == id.inode ? 0 : EXDEV;
}

bool dbDatabaseInternals::fileUseFailed(int rc) {
  if (rc == EXDEV) return openFailed(dbFileReplacedMessage);
  char reason[256];
  dbMappedFile::errorText(rc, reason, sizeof reason);
  return openFailed((std::string("Failed to open database file (") + fileName + "): " + reason).c_str());
}

int dbDatabaseInternals::getUserCount() {
  if (rootView.monitor == nullptr) return 0;
  locks.cs.enter();
  int users = rootView.monitor->users;
  locks.cs.leave();
  return users;
}

// ---------------------------------------------------------------------------
// Open

void dbDatabaseInternals::buildName(char const* suffix) {
  std::snprintf(nameBuffer, openedNameLen + dbNameSuffixRoom, "%s%s", openedName, suffix);
}

void dbDatabaseInternals::buildMappingName(int version) {
  std::snprintf(nameBuffer, openedNameLen + dbNameSuffixRoom, "%s.%d", openedName, version);
}

void dbDatabaseInternals::releaseSharedObjects() {
  forgetMapping();
  file.close();
  baseAddr = nullptr;
  rootView.header = nullptr;
  rootView.currIndex = rootView.index[0] = rootView.index[1] = nullptr;
  mappedVersion = 0;
  locks.cs.close();
  locks.mutatorCS.close();
  rowTables.detach();
  fileUse.close();
  shm.close();
  rootView.monitor = nullptr;
  sharedFileIdentity = nullptr;
  locks.writeSem.close();
  locks.readSem.close();
  locks.upgradeSem.close();
  backupCompletedEvent.close();
  delayedCommitStopTimerEvent.close();
  delayedCommitStartTimerEvent.close();
  commitThreadSyncEvent.close();
  // Closing the init mutex also releases it when this process still owns
  // it, so a retry (here or in another process) does not wait forever.
  initMutex.close();
  ownsInitMutex = false;
}

bool dbDatabaseInternals::openFailed(char const* msg) {
  handleError(dbOpenError, msg);
  closeAfterFailedOpen();
  return false;
}

bool dbDatabaseInternals::sharedObjectFailed(char const* msg) {
  std::string const& problem = platform::lastObjectFileProblem();
  if (problem.empty()) return openFailed(msg);
  return openFailed((std::string(msg) + ": " + problem).c_str());
}

void dbDatabaseInternals::closeAfterFailedOpen() {
  transactions.shutOutTransactions(transactions.ownContext());
  transactions.releaseThreadContexts();
  releaseSharedObjects();
  transactions.endOfOpen();
}

bool dbDatabaseInternals::open(char const* name, char const* dbFileName, unsigned timeout, unsigned delay) {
  dbCheck(transactions.isClosed());  // opened once at a time, never after destruction
  locks.waitLockTimeout = timeout;
  delete[] openedName;
  delete[] nameBuffer;
  delete[] fileName;
  openedName = copyText(name);
  openedNameLen = std::strlen(name);
  nameBuffer = new char[openedNameLen + dbNameSuffixRoom];
  if (dbFileName != nullptr) {
    fileName = copyText(dbFileName);
  } else {
    fileName = new char[openedNameLen + 5];
    std::snprintf(fileName, openedNameLen + 5, "%s.fdb", name);
  }
  commitDelay = delay * 1000;
  commitTimerDelay = commitDelay;
  delayedCommitContext = nullptr;
  stopDelayedCommitThread = false;
  opened = false;
  flushFailure = 0;
  foreignFile = false;
  modified = false;
  tables = nullptr;

  buildName(dbInitMutexSuffix);
  int initState = initMutex.open(nameBuffer);
  refusedAsInUse = initState == 3;
  if (refusedAsInUse) {
    return openFailed("Database is open in the server, which lets no other process open it while it runs");
  }
  if (initState == 0) return sharedObjectFailed("Failed to start database initialization");
  ownsInitMutex = initState == 2;

  buildName(".dm");
  if (!shm.open(nameBuffer, sizeof(dbSharedMonitorBlock))) {
    return sharedObjectFailed("Failed to open database monitor");
  }
  dbSharedMonitorBlock* block = reinterpret_cast<dbSharedMonitorBlock*>(shm.get());
  rootView.monitor = &block->monitor;
  sharedFileIdentity = &block->file;
  rowTables.attach(&block->rowSetGeneration);

  buildName(".ws");
  if (!locks.writeSem.open(nameBuffer, 0)) return sharedObjectFailed("Failed to initialize database writers semaphore");
  buildName(".rs");
  if (!locks.readSem.open(nameBuffer, 0)) return sharedObjectFailed("Failed to initialize database readers semaphore");
  buildName(".us");
  if (!locks.upgradeSem.open(nameBuffer, 0)) return sharedObjectFailed("Failed to initialize database upgrade semaphore");
  buildName(".bce");
  if (!backupCompletedEvent.open(nameBuffer, false)) {
    return sharedObjectFailed("Failed to initialize database backup completed event");
  }
  if (commitDelay != 0) {
    buildName(".dce");
    if (!delayedCommitStopTimerEvent.open(nameBuffer, false) ||
        !delayedCommitStartTimerEvent.open(nullptr, false) || !commitThreadSyncEvent.open(nullptr, false)) {
      return sharedObjectFailed("Failed to initialize delayed commit event");
    }
  }

  size_t indexCapacity = dbFormattedIndexCapacity(initIndexSize);
  initMappedSize = dbFormattedFileSize(initSize, indexCapacity);
  space.reset();
  space.forgetFreeList();
  attachThread();
  transactions.openForTransactions();

  try {
    if (ownsInitMutex) {
      if (!initializeAsFirstUser()) return false;
    } else if (!joinOtherUsers()) {
      return false;
    }
  } catch (dbException const& e) {
    // Give everything back first. A file that failed while it was being
    // formatted or its schema stored (reported already, with its cause)
    // fails the open like any other open failure. A damaged record met
    // while the schema loads says which one; an internal check that fails
    // here failed on what the file holds, which passed the open's checks:
    // the file is refused as corrupted, naming the check.
    closeAfterFailedOpen();
    std::string text = e.getErrCode() == dbDamagedRecord ? e.what()
                       : e.getErrCode() == dbInternalError
                           ? std::string("Database file was corrupted: ") + e.what() + " (file " + fileName + ")"
                           : "Failed to initialize database file";
    handleError(dbOpenError, text.c_str());
    return false;
  } catch (...) {
    closeAfterFailedOpen();
    throw;
  }

  locks.cs.enter();
  rootView.monitor->users += 1;
  locks.cs.leave();
  opened = true;
  if (commitDelay != 0) startCommitThread();
  return true;
}

bool dbDatabaseInternals::initializeAsFirstUser() {
  buildName(".cs");
  if (!locks.cs.create(nameBuffer, &rootView.monitor->sharedSectionCounter)) {
    return sharedObjectFailed("Failed to initialize database monitor");
  }
  if (accessType == dbConcurrentUpdate) {
    buildName(".mcs");
    if (!locks.mutatorCS.create(nameBuffer, &rootView.monitor->mutatorSectionCounter)) {
      return sharedObjectFailed("Failed to initialize database monitor");
    }
  }
  // Nobody else has the database open: start the shared state afresh.
  locks.readSem.drain();
  locks.writeSem.drain();
  locks.upgradeSem.drain();
  int32_t sharedSection = rootView.monitor->sharedSectionCounter;
  int32_t mutatorSection = rootView.monitor->mutatorSectionCounter;
  std::memset(static_cast<void*>(shm.get()), 0, sizeof(dbSharedMonitorBlock));
  rootView.monitor->sharedSectionCounter = sharedSection;
  rootView.monitor->mutatorSectionCounter = mutatorSection;
  rootView.monitor->mappingVersion = 1;
  rootView.monitor->commitNumber = 1;
  mappedVersion = 1;

  // No other name's users may have the file: they share no locks with us.
  // Taken before the file is touched, and created here when missing.
  if (int useRc = fileUse.open(fileName, isReadOnlyAccess(), !isReadOnlyAccess(),
                               platform::FileUseLock::Join::alone)) {
    if (useRc == EBUSY) return refuseFileInUse();
    return openFailed(mappingFailureText("Failed to create database file", initMappedSize, useRc, true).c_str());
  }
  buildMappingName(1);
  int rc = file.open(fileName, nameBuffer, isReadOnlyAccess(), initMappedSize, true);
  if (rc != 0) {
    if (rc == EFBIG) return openFailed("Database file was corrupted: file is larger than 2 GiB");
    return openFailed(mappingFailureText("Failed to create database file", initMappedSize, rc, true).c_str());
  }
  if (int idRc = file.identity(sharedFileIdentity)) {
    return openFailed(mappingFailureText("Failed to create database file", file.getSize(), idRc, true).c_str());
  }
  if (int useRc = checkUseOf(*sharedFileIdentity)) return fileUseFailed(useRc);
  baseAddr = file.getAddress();
  rootView.header = reinterpret_cast<dbHeader*>(baseAddr);
  rememberMapping();

  if (!formatOrCheckFile()) return false;
  if (!loadSchema(true)) {
    closeAfterFailedOpen();
    return false;
  }
  initMutex.release();
  ownsInitMutex = false;
  return true;
}

bool dbDatabaseInternals::joinOtherUsers() {
  buildName(".cs");
  if (!locks.cs.open(nameBuffer, &rootView.monitor->sharedSectionCounter)) {
    return sharedObjectFailed("Failed to open shared semaphore");
  }
  if (accessType == dbConcurrentUpdate) {
    buildName(".mcs");
    if (!locks.mutatorCS.open(nameBuffer, &rootView.monitor->mutatorSectionCounter)) {
      return sharedObjectFailed("Failed to open shared semaphore");
    }
  }
  // The file is mapped by the first transaction.
  mappedVersion = 0;
  // A database of the same name opened from another folder: this process
  // counts as a user but never works on the others' monitor with its file.
  dbFileIdentity mine;
  if (dbMappedFile::identityOf(fileName, &mine) != 0 || !(mine == *sharedFileIdentity)) {
    foreignFile = true;
    return true;
  }
  if (int useRc = fileUse.open(fileName, isReadOnlyAccess(), false, platform::FileUseLock::Join::shared)) {
    if (useRc == EBUSY) return refuseFileInUse();
    return fileUseFailed(useRc);
  }
  if (int useRc = checkUseOf(mine)) return fileUseFailed(useRc);
  if (!loadSchema(false)) {
    closeAfterFailedOpen();
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Close

void dbDatabaseInternals::close() {
  if (!opened || !transactions.isOpenForTransactions()) return;
  std::exception_ptr failure;
  dbDatabaseThreadContext* ctx = transactions.ownContext();
  try {
    if (ctx != nullptr) commit(ctx);
  } catch (...) {
    failure = std::current_exception();
  }
  if (commitDelay != 0) stopCommitThread();

  // Nothing below may go while another thread of this process is inside
  // a transaction: wait for those to end, refusing new ones meanwhile.
  attachThread();
  ctx = transactions.ownContext();
  transactions.shutOutTransactions(ctx);

  // The dirty mark is cleared under the exclusive lock, so no other thread
  // or process can be half-way through a change meanwhile (C7).
  bool locked = false;
  if (!isReadOnlyAccess() && mappedVersion != 0 && !foreignFile && flushFailure == 0) {
    try {
      locked = beginTransaction(dbExclusiveLock);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  locks.cs.enter();
  rootView.monitor->users -= 1;
  if (locked && rootView.header->dirty && !modified && rootView.monitor->uncommittedChanges == 0) {
    if (file.flush() == 0) {
      rootView.header->dirty = 0;
      file.flush();
    }
  }
  locks.cs.leave();
  if (locked) endTransaction(ctx);

  transactions.releaseThreadContexts();
  detachTables();
  opened = false;
  releaseSharedObjects();
  transactions.endOfOpen();
  if (failure) std::rethrow_exception(failure);
}
