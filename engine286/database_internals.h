// dbDatabaseInternals: the engine's own side of an open database.
//
// Engine files only: the service, the client and the backup hold a
// dbDatabase (database.h), which derives privately from this class and
// shows only its public operations; an engine file reaches the rest of a
// dbDatabase through dbInternals() (database.h).
//
// It owns the mapped data file (file_format.h lays out its bytes), the
// named objects it shares with every other process that opens a database of
// the same name (the shared monitor, the lock semaphores) and the error
// reporting. It is the facade of the engine's components, each with its
// own header: dbSpaceAllocator (space_allocator.h), where new objects and
// ids go; dbRecordStore (record_store.h), the rows with their indices and
// inverse references; dbQueryExecutor (query_executor.h), selecting and
// sorting; dbTransactionManager (transaction_manager.h), the thread
// contexts and the admission of this process's transactions. None of them
// is its friend: besides its public operations they reach only what they
// are handed, the root view (root_view.h; the allocator grows the working
// index in it) and the lock objects (dbLockObjects, the transaction
// manager's). Its own operations fall into these files:
//   database.cpp        construction, open, close, detaching threads, errors
//   transaction.cpp     beginning and ending transactions, commit, rollback,
//                       recovery, following growth, the delayed commit
//   allocator.cpp       copy-on-write, index objects, growth of the file
//   format.cpp          formatting a new file and checking an existing one
//   open_checks.cpp     checking an existing file's committed state at open
//   schema_loader.cpp   loading the schema at open (the table layer's)
//   row_tables.cpp      which table a row belongs to
//   damaged_record.cpp  checking what the file tells the readers, and the
//                       errors that name a damaged record
//   evaluate.cpp        evaluating a compiled condition against a row
//
// Every access to the database happens inside a transaction of the calling
// thread; every thread that uses it must be attached (open attaches the
// opening thread). Stored objects are reached through their object ids:
// getPos() is an id's entry in the working object index, get() and
// getRow() give an object's bytes for reading, put() and putRow() a
// writable copy (copy-on-write: an object the committed state still uses is
// never written in place). All of the allocation operations must be called
// inside the calling thread's exclusive transaction.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine286/exception.h"
#include "engine286/file_format.h"
#include "engine286/mapped_file.h"
#include "engine286/monitor.h"
#include "engine286/query_executor.h"
#include "engine286/record_store.h"
#include "engine286/root_view.h"
#include "engine286/row_table_map.h"
#include "engine286/space_allocator.h"
#include "engine286/sync_w32.h"
#include "engine286/transaction_manager.h"
#include "platform/file_use_lock.h"

class dbTableDescriptor;  // the table layer's descriptor of a table
class dbFieldDescriptor;  // ... and of a field
class dbAnyReference;
class dbDatabaseInternals;
class dbDatabase;
// The query layer (expression.h, evaluate.h) and the cursor layer.
class dbExprNode;
struct dbInheritedAttribute;
struct dbExprValue;
class dbAnyCursor;
// The cursor layer's query execution (select.cpp, sort_selection.cpp).
class dbQuery;
struct dbOrderByNode;
class dbSelection;
class dbSortKeyCopies;
struct dbSelectWindow;

// The ending of the name of a database's initialisation lock: "<name>.in".
// Whoever holds that lock decides alone about the data file: the first
// opener while it formats, checks and recovers it, and a dbDatabaseHold.
const char dbInitMutexSuffix[] = ".in";

class dbDatabaseInternals {
 public:
  enum dbAccessType {
    dbReadOnly = 0,
    dbAllAccess = 1,
    dbConcurrentRead = 2,    // reads the committed state while others write
    dbConcurrentUpdate = 3   // writers serialise on a second shared section
  };
  enum dbLockType {
    dbSharedLock = 0,
    dbExclusiveLock = 1,
    dbCommitLock = 2  // exclusive, taken inside extension or commit by a mutator
  };
  enum dbDetachFlags { dbCommitOnDetach = 1, dbDestroyContextOnDetach = 2 };

  typedef void (*dbErrorHandler)(int error, char const* msg, int msgarg);

  // Stores the settings: access type, initial file size (0 = 1 MiB),
  // minimum growth of the file, initial object index size and the number
  // of threads for parallel scans (0 = one per processor, at most 64).
  // Nothing is opened.
  dbDatabaseInternals(dbAccessType type = dbAllAccess, size_t dbInitSize = 0,
             size_t dbExtensionQuantum = dbDefaultExtensionQuantum,
             size_t dbInitIndexSize = dbDefaultInitIndexSize, int nThreads = 1);
  // Does not close the database (an open one stays as its last commit left
  // it), but first waits, like close(), until no other thread of this
  // process is inside a transaction, and turns new ones away; then frees
  // this process's memory of it. No thread may call it afterwards.
  virtual ~dbDatabaseInternals();

  // Reports an error of class `error` (a dbErrorClass): calls the error
  // handler, prints the class's text to the standard error stream, and
  // throws dbException {error, msg, arg} for dbArithmeticError,
  // dbIndexOutOfRange, dbFileError, dbOutOfMemory, dbDeadlock,
  // dbNullReference, dbLockRevoked and dbReadOnlyModification; returns for
  // the others.
  virtual void reportError(int error, char const* msg = nullptr, int arg = 0);
  void handleError(dbErrorClass error, char const* msg = nullptr, int arg = 0) {
    reportError(error, msg, arg);
  }
  // Sets the handler called before anything is printed; returns the old one.
  dbErrorHandler setErrorHandler(dbErrorHandler handler);

  // Opens the database `name` with the data file `fileName` ("<name>.fdb"
  // when null), creating and formatting a missing or empty file. True when
  // the database is open; false after an open error (dbOpenError) has been
  // reported, with everything the attempt took released again. A file
  // that is neither empty, our own half-formatted file (one whose first
  // format was cut short: nothing in it but what that format writes), nor
  // a sound data file is refused and left as it is, never formatted.
  // `waitLockTimeout` is in milliseconds (INFINITE_TIMEOUT: wait without
  // limit); `commitDelay` in seconds, 0 = commit at once.
  bool open(char const* name, char const* fileName = nullptr,
            unsigned waitLockTimeout = INFINITE_TIMEOUT, unsigned commitDelay = 0);
  // Commits the calling thread's transaction and closes. Transactions of
  // other threads of this process that are under way are waited for (their
  // own commit or rollback ends them); new ones are refused from the start
  // of the close on (beginTransaction gives false after an open error
  // "Database is not open"). The file is marked clean when nothing
  // uncommitted is left in it. The calling thread's context is freed; the
  // other threads stay attached (detachThread frees their contexts, and
  // they work again after a new open). Nothing when the database is not
  // open.
  void close();
  bool isOpen() const { return opened; }

  // The checks an open makes of an existing data file before anything uses
  // it (its header, its committed state, its metatable row and, for a file
  // closed cleanly, its size), made on the file's `size` bytes at `image`
  // without opening anything; `fileName` only names the file in the text.
  // "" when an open would take the file as it stands, else why not. Unlike
  // an open, a file that was never formatted (empty, or all an interrupted
  // first format left) is refused too: it holds no database.
  static std::string checkDataFileImage(void const* image, size_t size, char const* fileName);
  // The object index's unused end in the committed state of the data file
  // `fileName` (not open): every id given out in it lies below. When the
  // file's header says nothing sound, the most ids a file of its length
  // can have given out, with `problem` saying why; 0 when there is no such
  // file (or its length cannot be read: `problem` says so).
  static size_t idHighWater(char const* fileName, std::string* problem);
  // Makes every id below `highWater` one that has been given out: ids from
  // the index's unused end up to it are put at the end of the free list
  // (rule I6 of space_allocator.h), so that none comes back before the
  // ids freed already. A restore calls it with the replaced file's
  // idHighWater. Inside the calling thread's exclusive transaction, which
  // it takes when needed.
  void retireIdsBelow(size_t highWater);

  // Gives the calling thread its context (nothing when it has one).
  void attachThread() { transactions.attachThread(); }
  // dbCommitOnDetach commits the thread's transaction, otherwise its locks
  // are released and its changes left for the next commit; then
  // dbDestroyContextOnDetach frees the context.
  void detachThread(int flags = dbCommitOnDetach | dbDestroyContextOnDetach);

  // Takes the lock for the calling thread's transaction (exclusive locks
  // asked while the shared one is held are upgrades). False, after an open
  // error (dbOpenError) has been reported, when the database is not open or is
  // being closed, or when the file could not be mapped after another
  // process grew it (a file that could not be mapped again reports class
  // 5, which throws).
  bool beginTransaction(dbLockType type);
  bool lock() { return beginTransaction(dbExclusiveLock); }
  // beginTransaction for operations that cannot go on without their
  // transaction: its refusal is thrown as a dbException of dbOpenError with
  // the reported message. Gives the calling thread's context, which holds
  // the lock (callers need not look it up again).
  dbDatabaseThreadContext* requireTransaction(dbLockType type);
  // Throws (after reporting it) the open error "Database is not open"
  // (dbOpenError) when the database is not open.
  void requireOpen();
  // Makes the calling thread's transaction durable and releases its locks.
  void commit();
  // Releases the thread's locks without committing; its changes stay in the
  // working state for the next commit of any thread.
  void precommit();
  // Discards the changes since the last commit and releases the locks.
  void rollback();

  // Whether a commit's flush failed at its commit point (after the roots
  // switched): that commit may or may not be on the disk, and from then on
  // every transaction is refused (dbFileError, "Database must be reopened
  // after a failed flush") until the database is closed and opened again.
  // A commit that throws while this is true is that commit: its outcome is
  // unknown. One that throws while it is false stored nothing.
  bool refusesWorkUntilReopened() const { return flushFailure != 0; }

  // Processes that have the database open (this one included).
  int getUserCount();
  // Makes this the only user of the database and of its data file until
  // close() or the end of the process, however it ends. From then on every
  // other open of the name, and every open of the same file under any
  // other name or through any link, in any process (or by another object
  // of this one), is refused at once with an open error that says so:
  // nothing else can take the database's lock and die holding it, nor
  // change the file beside it. The server claims its database this way.
  // False, with nothing changed, when another user has it open too.
  bool claimSoleUse();
  // Whether the last open() was refused because the database or its data
  // file is in use elsewhere in a way that excludes this open: another
  // user claimed it for itself alone, or the file is open under another
  // database name (two names would share no locks).
  bool openRefusedAsInUse() const { return refusedAsInUse; }
  // The name given to the last open() (null before the first) and the data
  // file's name; both stay after close(). (vexlaDatabase::databaseName is
  // the same name, cut to its 82 characters.)
  char const* getName() const { return openedName; }
  char const* getFileName() const { return fileName; }
  // A limit on the file's size (0 = none): growth past it reports class
  // 10, which neither prints nor throws.
  void setFileSizeLimit(size_t limit) { dbFileSizeLimit = limit; }
  // How many freed ids must wait before the first of them is given again
  // (rules I1 to I5 of space_allocator.h): dbDefaultIdReuseMargin unless
  // set, as the programs leave it; tests set small ones. Before open or
  // under the exclusive lock.
  // Gives the margin before.
  size_t setIdReuseMargin(size_t margin) {
    size_t before = space.getReuseMargin();
    space.setReuseMargin(margin);
    return before;
  }

  // ---- Objects and space (inside the caller's exclusive transaction) ----

  // Base of the mapping: every stored offset counts from here (null while
  // nothing is mapped). The index layers write their objects through it.
  byte* baseAddress() const { return baseAddr; }

  // Ids that exist in the calling thread's transaction: 0 .. getIndexSize() - 1.
  size_t getIndexSize() const { return rootView.currIndexSize; }

  // An id's working index entry (offset | kind bits; the top bit set means
  // free).
  offs_t getPos(oid_t oid) {
    dbCheck(oid < rootView.currIndexSize);
    return rootView.currIndex[oid];
  }
  // Sets an id's working index entry and marks its index page dirty (C5).
  void setPos(oid_t oid, offs_t pos) {
    dbCheck(oid < rootView.currIndexSize);
    rootView.markDirtyPage(oid);
    rootView.currIndex[oid] = pos;
  }
  // An object's bytes for reading.
  byte* get(oid_t oid) {
    offs_t pos = getPos(oid);
    dbCheck(!dbIsFreeEntry(pos));
    return baseAddr + (pos & ~dbFlagsMask);
  }
  // A record for reading; the internal check fails unless `oid` is a used
  // record. Its index entry and its size word come from the file: a record
  // that does not lie inside the file is damaged (dbDamagedRecord), and
  // what lies inside it is read through stored_record.h. Inline: every key
  // comparison of an index comes through here.
  dbRecord* getRow(oid_t oid) {
    offs_t pos = getPos(oid);
    dbCheck(!dbIsFreeEntry(pos) && (pos & dbFlagsMask) == 0 && pos != 0);
    if (!isRecordInsideFile(pos)) throwRowOutsideFile(oid);
    return reinterpret_cast<dbRecord*>(baseAddr + pos);
  }
  // A stored object of kind `kind` (an index's header, node, item or
  // page) for reading, reached through an id that an index stores: unless
  // the id's entry is a used object of that kind lying inside the file,
  // the index is damaged (dbDamagedRecord).
  byte const* getObject(oid_t oid, dbInternalObject kind) {
    offs_t pos = oid < rootView.currIndexSize ? rootView.currIndex[oid] : dbFreeHandleMarker;
    if ((pos & (dbFreeHandleMarker | dbFlagsMask)) != offs_t(kind) || pos < dbPageSize ||
        size_t(pos & ~dbFlagsMask) + internalObjectSize[kind] > file.getSize()) {
      throwObjectDamaged(oid, kind);
    }
    return baseAddr + (pos & ~dbFlagsMask);
  }
  // The row after record `oid` in its table's chain, or with `backward`
  // the row before it; 0 at the chain's end. The neighbour must link back
  // to `oid`: a link damaged in the file would otherwise lead into another
  // table or round in a loop (dbDamagedRecord).
  oid_t neighbourRow(oid_t oid, bool backward = false) {
    dbRecord const* row = getRow(oid);
    oid_t neighbour = backward ? row->prev : row->next;
    if (neighbour != 0) requireBackLink(neighbour, oid, backward);
    return neighbour;
  }
  // A walk along a row chain passes each row once: one of more steps than
  // there are ids runs in a loop that damaged links made (dbDamagedRecord,
  // for row `oid`, where the walk is).
  void requireChainSteps(size_t steps, oid_t oid) {
    if (steps > rootView.currIndexSize) throwDamaged(oid, 0, -1, "its table's row chain runs in a loop");
  }
  // Row `oid`, reached from row `from` through from's `next` (or with
  // `backward` its `prev`), must be a record and link back to `from`: the
  // link comes from the file and may name any id.
  void requireBackLink(oid_t oid, oid_t from, bool backward = false) {
    if (!isUsedRecord(oid)) throwBrokenChain(oid, from, backward);
    dbRecord const* row = getRow(oid);
    if ((backward ? row->next : row->prev) != from) throwBrokenChain(oid, from, backward);
  }

  // Throws dbException of class dbDamagedRecord for stored object `oid`:
  // a record (`kind` 0), named with its table, or an index object of
  // `kind`. `field` is the stored offset of the record's field that is
  // damaged (-1: the record as a whole); `why` says what is wrong.
  [[noreturn]] void throwDamaged(oid_t oid, int kind, long field, std::string const& why);
  // The open database whose mapping holds `address`, or null.
  static dbDatabaseInternals* holdingAddress(void const* address);
  // The id whose working index entry is the record at `record` (inside
  // this database's mapping); 0 when none is.
  oid_t idOfRecordAt(byte const* record);
  // Asks memory for the bytes of object `oid`, which a walk is likely to
  // need soon. Only a hint: an id past the index or a free one is ignored,
  // and a wrong guess costs a little bandwidth.
  void prefetchObject(oid_t oid) const {
    byte const* p = prefetchAddress(oid);
    if (p == nullptr) return;
    // The header and the start of the record's varying part.
    __builtin_prefetch(p);
    __builtin_prefetch(p + 64);
  }
  // A walk of a row chain waits for each row's header before it knows the
  // next row. Rows inserted one after another have consecutive ids, so the
  // row some ids past `oid` is prefetched.
  void prefetchAhead(oid_t oid) const { prefetchObject(oid + 48); }
  // The same for a table scan, which reads the header, the fixed fields
  // and short texts of most rows: only the row's first cache line. Asking
  // for a second line of every row slowed the scan down (memory bandwidth
  // is what bounds it).
  void prefetchRowStartAhead(oid_t oid) const {
    byte const* p = prefetchAddress(oid + 48);
    if (p != nullptr) __builtin_prefetch(p);
  }
  // Where object `oid` starts, for a prefetch: null for an id past the
  // index or a free one.
  byte const* prefetchAddress(oid_t oid) const {
    if (oid >= rootView.currIndexSize) return nullptr;
    offs_t pos = rootView.currIndex[oid];
    if (dbIsFreeEntry(pos)) return nullptr;
    return baseAddr + (pos & ~dbFlagsMask);
  }
  // The size of object `oid`, which must lie inside the file (else it is
  // damaged): for copying or freeing it.
  size_t checkedObjectSize(oid_t oid);
  // A writable object of a kind other than 0 (copied first when the
  // committed state still uses it).
  byte* put(oid_t oid);
  byte* getWritableObject(oid_t oid) { return put(oid); }
  // A writable record, copied with the size from its header when the
  // committed state still uses it.
  dbRecord* putRow(oid_t oid);

  // Space and ids, from the database's dbSpaceAllocator (space_allocator.h
  // says what each does).
  offs_t allocate(size_t size, oid_t oid = 0) { return space.allocate(size, oid); }
  void deallocate(offs_t pos, size_t size) { space.deallocate(pos, size); }
  void cloneBitmap(offs_t pos, size_t size) { space.cloneBitmap(pos, size); }
  oid_t allocateId(int n = 1) { return space.allocateId(n); }
  oid_t allocateRowId() { return space.allocateRowId(); }
  void freeId(oid_t oid, int n = 1) { space.freeId(oid, n); }
  // A new id with new space of the kind's size.
  oid_t allocateObject(dbInternalObject kind);
  // Frees an object's space (later, at commit, when the committed state
  // still uses it) and its id.
  void freeObject(oid_t oid);
  // Makes the file at least `size` bytes long.
  void extendFile(size_t size);
  // Marks the file dirty before its first change, and this process
  // modified.
  void setDirty();

  // ---- Records, from the database's dbRecordStore (record_store.h says
  // what each does); each takes the exclusive transaction itself ----

  void insertRecord(dbTableDescriptor* table, dbAnyReference* ref, void const* record) {
    records.insertRecord(table, ref, record);
  }
  void updateRecord(oid_t oid, dbTableDescriptor* table, void const* record) {
    records.updateRecord(oid, table, record);
  }
  void removeRecord(dbTableDescriptor* table, oid_t oid) { records.removeRecord(table, oid); }
  void deleteTableRows(dbTableDescriptor* table) { records.deleteTableRows(table); }

  // What record storage tells the database and asks of it, inside the
  // calling thread's exclusive transaction.
  //
  // This process changed something in the running transaction (`modified`).
  // Only its first store in a transaction changes anything; the later ones
  // are skipped, since every store of an atomic flag here is a full fence
  // that waits for all the stores before it (the new rows among them) to
  // leave the processor. The holder of the exclusive lock is the only
  // writer until its own commit or rollback clears the flag, so its plain
  // read sees its own store.
  void markModified() {
    if (!modified.load(std::memory_order_relaxed)) modified = true;
  }
  // Does the committed state still use object `oid` (so that it must not be
  // written in place or freed before the commit: C1, C2)?
  bool isShared(oid_t oid) const {
    return oid < rootView.committedIndexSize &&
           rootView.index[rootView.monitor->committedRoot][oid] == rootView.currIndex[oid];
  }
  // Row `oid` was appended to the chain of table `tableId`, or unlinked
  // from its chain: the map of rows to tables follows.
  void rowAppended(oid_t oid, oid_t tableId) { rowTables.rowAdded(oid, tableId); }
  void rowUnlinked(oid_t oid) { rowTables.rowRemoved(oid); }

  // What the transaction manager asks of the database while it takes a
  // lock (transaction.cpp).
  //
  // Opened for reading only (dbReadOnly, dbConcurrentRead): no exclusive
  // lock is ever taken.
  bool isReadOnlyAccess() const { return accessType == dbReadOnly || accessType == dbConcurrentRead; }
  // Inside the shared section: the exclusive lock's holder has not let go
  // within the time-out and is taken for dead; its changes are thrown
  // away (L9).
  void takeOverDeadWriter();

  // ---- Which table a row belongs to (row_tables.cpp), inside any transaction ----

  // True when `oid` is a live row of the table whose metatable row is
  // `tableId` in the calling thread's transaction: a record in use that is
  // linked into that table's row chain. Constant time from this process's
  // map of rows to tables, which is built again (once, in time linear in
  // the rows) after another process changed the rows. A database opened
  // for concurrent reading, whose transactions read the committed state,
  // walks the row chain instead.
  bool isRowOfTable(oid_t oid, oid_t tableId);
  // The same for the table that `table` describes (its descriptor
  // attached to this database); false when the table is not attached.
  bool isRowOfTable(oid_t oid, dbTableDescriptor const* table);

  // ---- Tables (schema_loader.cpp) ----

  // Binds a descriptor to its stored table (the metatable row `tableId`).
  void linkTable(dbTableDescriptor* table, oid_t tableId);
  // Unbinds every table descriptor from this database.
  void detachTables();
  // Gives the stored table `tableId` the definition of `table` and converts
  // its rows; "" when done, else why a row could not be converted (the
  // transaction then holds part of the work: roll it back).
  std::string reformatTable(oid_t tableId, dbTableDescriptor* table);
  bool updateIndices(dbTableDescriptor* table, bool initializing);

  // ---- Query evaluation (evaluate.cpp) ----

  // True when row `oid` satisfies condition `expr`. `table` is the row's
  // table record (for "first" and "last"); `cursor` is the selecting cursor
  // (may be null): parameters are read at their address plus its parameter
  // base, as the index searches read their keys (base 0 without a cursor).
  // Arithmetic, index and null-reference errors throw dbException, after
  // reportError() unless `reportErrors` is false (the parallel scan reports
  // only the error the calling thread throws); a path through a reference
  // that names no live row of its table makes the condition false. Safe to
  // call from several threads at once inside one thread's transaction: it
  // only reads.
  bool evaluate(dbExprNode* expr, oid_t oid, dbTable* table, dbAnyCursor* cursor,
                bool reportErrors = true);
  // Computes `expr` in the context `iattr` into `sattr` (conditions and
  // ORDER BY expression keys).
  void evaluateNode(dbExprNode* expr, dbInheritedAttribute& iattr, dbExprValue& sattr);

  // ---- Query execution and ordering, from the database's dbQueryExecutor
  // (query_executor.h) ----

  // Compiles `query` for `table` when it is not compiled for that table
  // under the current schema yet, as select() does (under the query's
  // mutex), without selecting anything. False when it does not compile
  // (reported as a query error). A select of the query for the same table
  // afterwards runs this compiled form, so what the caller inspects in it
  // is what runs.
  bool prepare(dbTableDescriptor* table, dbQuery& query) { return queries.prepare(table, query); }
  // Runs `query` for `cursor` (already reset): compiles it when needed,
  // begins the transaction for the cursor's kind and fills its selection,
  // from an index where the condition allows, in ORDER BY order. A query
  // that does not compile selects nothing. With `window`, a select whose
  // order comes from walking a T-tree selects only the window's records
  // and says so in it (dbSelectWindow); any other select fills the whole
  // selection as without one.
  void select(dbAnyCursor* cursor, dbQuery& query, dbSelectWindow* window = nullptr) {
    queries.select(cursor, query, window);
  }
  // Puts `cursor` into all-records mode over its table.
  void selectAll(dbAnyCursor* cursor) { queries.selectAll(cursor); }
  // Compares two stored records by an ORDER BY list: negative, zero or
  // positive (reals: NaN after every number).
  // Parameters in expression keys are read at their address plus `paramBase`.
  int compareRecords(dbRecord const* a, dbRecord const* b, dbOrderByNode const* order,
                     size_t paramBase = 0) {
    return queries.compareRecords(a, b, order, paramBase);
  }
  // Brings `selection` into the order of `order`. `copies`, when not null,
  // may hold the keys of `order` copied from the selection's rows in its
  // order as they were selected (select.cpp); they are used when they
  // cover the whole selection.
  void sortSelection(dbSelection& selection, dbOrderByNode const* order, size_t paramBase = 0,
                     dbSortKeyCopies* copies = nullptr) {
    queries.sortSelection(selection, order, paramBase, copies);
  }

  // ---- The tables (schema_loader.cpp) ----

  // The first of the table descriptors attached to this database (linked
  // through nextDbTable); null when none is.
  dbTableDescriptor* attachedTables() const { return tables; }
  // Lets the next open drop stored fields that a table's descriptor no
  // longer declares when it converts the table's rows (schema evolution);
  // without it such a table is an internal error. Set before open.
  void permitFieldRemoval(bool permitted = true) { allowFieldRemoval = permitted; }

  // Ends the thread's transaction: resets its cursors, releases its locks.
  void endTransaction(dbDatabaseThreadContext* ctx);
  dbDatabaseThreadContext* getThreadContext() { return transactions.ownContext(); }

  // Protected rather than private only so that dbDatabase's using-declarations
  // may name overload sets that include some of these (commit); dbDatabase
  // derives privately, so nothing outside the engine reaches them.
 protected:
  // Restores the working state from the committed one (open and lock
  // take-over after a crash).
  void recover();
  // With transactionsMutex held by a thread that may load the root view:
  // maps the file again when another process has grown it, then loads the
  // roots. 0, or the system's error code of that mapping.
  int loadRootView();
  // Mapping the file failed with `rc` under the thread's new lock: releases
  // its locks and reports (dbFileError, which throws, when the file was mapped
  // before; else dbOpenError).
  void mappingFailed(dbDatabaseThreadContext* ctx, int rc);
  // Maps the file as mapping `version` has it: again at the header's size
  // when this process has mapped it before, else opening it (and checking
  // it is the file the other users have). 0 or the system's error code.
  int mapVersion(int version);
  // Loads the stored schema at open; false after it reported an open error.
  bool loadSchema(bool initializing);

  // The data file, mapped at baseAddr.
  dbMappedFile file;
  byte* baseAddr = nullptr;
  // The roots as this process sees them in the mapping (root_view.h),
  // shared with the space allocator.
  dbRootView rootView{file};

  // Reports why mapping the data file at `size` bytes failed with the
  // system's error `rc`, as an error of class `error` whose message names
  // what was done (`what`), the file and the size; dbFileError prints the
  // system's text after it, other classes carry it in the message.
  void reportMappingFailure(dbErrorClass error, char const* what, size_t size, int rc);
  // "<what> (<file>, <size> bytes)", and with `withReason` ": <the
  // system's text for rc>".
  std::string mappingFailureText(char const* what, size_t size, int rc, bool withReason);

  friend class dbDatabaseTestAccess;

  // ---- settings ----
  dbAccessType accessType;
  size_t initSize;
  size_t initIndexSize;
  bool allowFieldRemoval = false;  // see permitFieldRemoval

  // The named objects the locks are taken with (transaction_manager.h),
  // opened and closed with the database's other shared objects and
  // handed to its transaction manager; the commit, the allocation and the
  // map of rows to tables enter the monitor's section in it too.
  dbLockObjects locks;

  // ---- the components ----
  dbSpaceAllocator space;   // where new objects and ids go
  dbRecordStore records;    // the rows of the tables
  dbQueryExecutor queries;  // selects and sorts
  // This process's thread contexts, the admission of its transactions and
  // the users of the root view.
  dbTransactionManager transactions;

  dbTableDescriptor* tables = nullptr;  // attached tables, through nextDbTable


  // ---- the mapped state ----

  // This process changed something in the running transaction. Written by
  // the exclusive lock's holder, read by any thread's commit or rollback
  // (to see whether there is anything to do), so atomic.
  std::atomic<bool> modified{false};

  char* openedName = nullptr;  // see getName
  size_t openedNameLen = 0;
  char* fileName = nullptr;

  int mappedVersion = 0;     // the mapping version this process has mapped, 0 = none
  size_t initMappedSize = 0; // size to map when first mapping (0 = the file's)


  size_t dbFileSizeLimit = 0;

  dbSharedMemory shm;

  dbInitMutex initMutex;
  dbEvent backupCompletedEvent;

  dbFileIdentity* sharedFileIdentity = nullptr;

  std::atomic<bool> opened{false};

  // ---- delayed commit (transaction.cpp) ----
  //
  // Its thread runs the commit of a transaction handed to it
  // (commitTransaction) and its events are named objects of the open
  // database, so it stays with the commit rather than the transaction
  // manager; it frees a detached thread's context through the manager,
  // holding delayedCommitStopTimerMutex before the manager's list mutex.
  unsigned commitDelay = 0;        // milliseconds, 0 = off
  unsigned commitTimerDelay = 0;   // what is left of the delay for the handed transaction
  unsigned commitTimerStarted = 0; // tick when the handed transaction began waiting
  dbMutex delayedCommitStartTimerMutex;
  dbMutex delayedCommitStopTimerMutex;
  dbEvent delayedCommitStartTimerEvent;
  dbEvent delayedCommitStopTimerEvent;  // the named "<db>.dce"
  dbEvent commitThreadSyncEvent;
  dbThread commitThread;
  std::atomic<bool> stopDelayedCommitThread{false};
  dbDatabaseThreadContext* delayedCommitContext = nullptr;
  int32_t lastContextToken = 0;

  dbErrorHandler errorHandler = nullptr;

  // ---- beginning and ending transactions (transaction.cpp) ----
  //
  // The admission of the thread, its lock and its entry into the root view
  // (dbTransactionManager's header says what each is) change together: a
  // transaction's begin and end take the manager's transactionsMutex as
  // few times as they can. A read that need not wait is admitted, locked
  // and joined to the view in one hold (beginReadAtOnce); the end of a
  // transaction leaves the view, releases the lock and ends the admission
  // in one (in two when it hands the lock to a waiter, whom it wakes
  // between them, outside every hold: dbHandOver in
  // transaction_manager.h); a thread inside the view (so admitted) that
  // asks for the lock it holds, or ends a read without changes, needs no
  // visit. The locks
  // are taken by the manager, the roots loaded here: both work on the
  // shared monitor inside its critical section (`locks.cs`), which commit,
  // allocation and the map of rows to tables share, and the mutex is taken
  // before that section, never the other way round.
  using dbVisit = dbTransactionManager::dbVisit;
  using dbHold = dbTransactionManager::dbHold;
  //
  // The message of the refusal, or null when the transaction began; `ctx`
  // becomes the calling thread's context (null when the database is not
  // open).
  char const* startTransaction(dbLockType type, dbDatabaseThreadContext*& ctx);
  // Does the thread hold the lock `type` asks for, inside the view, so
  // that there is nothing to take? (Without delayed commits; a revoked
  // exclusive lock is reported.)
  bool holdsAlready(dbDatabaseThreadContext* ctx, dbLockType type);
  // The common read: admits the thread, takes the shared lock when no
  // writer holds it or waits for it, and joins the root view (loading it
  // inside the monitor section that took the lock when nobody else of the
  // process reads through it), all in one hold of the mutex. False, having
  // changed nothing, when the ordinary way must go: the reader would wait,
  // the file must be mapped again, the thread holds a lock already, or it
  // would be refused or told of a failure.
  bool beginReadAtOnce(dbDatabaseThreadContext* ctx);
  // With the lock just taken: maps the file again when needed and loads
  // the roots, or reads through the view others hold; then ends `visit`
  // in the same hold. 0, or the error code of a failed mapping (nothing
  // reported, the lock still held, the visit not ended).
  int joinRootView(dbDatabaseThreadContext* ctx, dbVisit& visit);
  // endTransaction that also ends `visit` (may be null), the caller's
  // visit, in the hold that settles the admission.
  void endTransaction(dbDatabaseThreadContext* ctx, dbVisit* visit);
  // The calling thread's context, or null when it has none or the
  // database is destroyed.
  dbDatabaseThreadContext* currentContext() { return transactions.currentContext(); }

  // ---- damaged stored objects (damaged_record.cpp) ----
  //
  // The checks of what the file tells the readers, and the names of what
  // they found wrong (out of line: they run only on a damaged file).
  // (No object lies in the header's page, which rows are written in place
  // as much as read.)
  bool isRecordInsideFile(offs_t pos) const {
    size_t fileSize = file.getSize();
    if (pos < dbPageSize || size_t(pos) + sizeof(dbRecord) > fileSize) return false;
    int32_t size = reinterpret_cast<dbRecord const*>(baseAddr + pos)->size;
    return size >= int32_t(sizeof(dbRecord)) && size_t(size) <= fileSize - pos;
  }
  // Whether the object at a used index entry lies inside the file, by its
  // kind's size (a record's by its size word).
  bool isObjectInsideFile(offs_t entry) const {
    int kind = int(entry & dbFlagsMask);
    if (kind == 0) return isRecordInsideFile(entry);
    return kind < dbInternalObjectKinds && entry >= dbPageSize &&
           size_t(entry & ~dbFlagsMask) + internalObjectSize[kind] <= file.getSize();
  }
  [[noreturn]] void throwRowOutsideFile(oid_t oid);
  [[noreturn]] void throwObjectDamaged(oid_t oid, dbInternalObject kind);
  [[noreturn]] void throwBrokenChain(oid_t oid, oid_t from, bool backward);
  // The header of record `oid` when its entry is a used record whose
  // header lies inside the file, else null; nothing thrown (the walks that
  // build the row map and name a damaged record's table).
  dbRecord* rowHeader(oid_t oid) const {
    if (!isUsedRecord(oid) || rootView.currIndex[oid] < dbPageSize ||
        size_t(rootView.currIndex[oid]) + sizeof(dbRecord) > file.getSize()) {
      return nullptr;
    }
    return reinterpret_cast<dbRecord*>(baseAddr + rootView.currIndex[oid]);
  }
  // The same for a table's row in the metatable, whose fixed part must lie
  // inside the file too.
  dbTable* tableRowHeader(oid_t oid) const {
    dbRecord* row = rowHeader(oid);
    if (row == nullptr || size_t(rootView.currIndex[oid]) + sizeof(dbTable) > file.getSize()) return nullptr;
    return reinterpret_cast<dbTable*>(row);
  }
  // Whether the row chain of the table whose metatable row is `tableId`
  // holds record `oid` (as far as the chain can be read).
  bool isInRowChain(oid_t tableId, oid_t oid);
  // The attached table whose row chain holds record `oid`; null when none
  // does.
  dbTableDescriptor const* tableOfRow(oid_t oid);
  // Enters this database's mapping into the list holdingAddress()
  // searches, or takes it out.
  void rememberMapping();
  void forgetMapping();

  // ---- rows to tables (row_tables.cpp) ----
  dbRowTableMap rowTables;
  // Fills `tables` from the row chains of the working state.
  dbRowTableMap::dbBuildResult collectRowTables(std::vector<oid_t>& tables);
  // The chain walk that answers isRowOfTable without the map.
  bool isRowOfTableByChain(oid_t oid, oid_t tableId);
  // Is `oid` an id of the working state whose entry is a record in use?
  bool isUsedRecord(oid_t oid) const {
    return oid != 0 && oid < rootView.currIndexSize && !dbIsFreeEntry(rootView.currIndex[oid]) &&
           (rootView.currIndex[oid] & dbFlagsMask) == 0 && rootView.currIndex[oid] != 0;
  }

  // ---- this platform's sound-behaviour state ----
  // Error of a flush after a root switch; refuses work until reopened.
  // Atomic: threads let in by that commit read it while it is set.
  std::atomic<int> flushFailure{0};
  bool foreignFile = false;   // another file of this name is open elsewhere: never mapped
  bool ownsInitMutex = false; // between dbInitMutex::open giving 2 and release
  bool refusedAsInUse = false;  // see openRefusedAsInUse
  // This process's use of the data file, whatever name reaches it; held
  // from open to close (none for a foreign file).
  platform::FileUseLock fileUse;

  // ---- database.cpp ----
  void buildName(char const* suffix);   // "<name><suffix>" into nameBuffer
  void buildMappingName(int version);   // "<name>.<version>" into nameBuffer
  char* nameBuffer = nullptr;
  bool openFailed(char const* msg);
  // openFailed for a named object that could not be opened: the message
  // goes on with the file of it that was refused and why.
  bool sharedObjectFailed(char const* msg);
  void releaseSharedObjects();
  void closeAfterFailedOpen();
  bool initializeAsFirstUser();
  bool joinOtherUsers();
  // Refuses the open: the data file is in use by another name's users, or
  // by one that holds it alone (openRefusedAsInUse).
  bool refuseFileInUse();
  // 0 when the file use lock is held on the file `id`, EXDEV when on
  // another (the name was taken by another file in between), else the
  // error that kept us from knowing; fileUseFailed fails the open so.
  int checkUseOf(dbFileIdentity const& id) const;
  bool fileUseFailed(int rc);

  // ---- format.cpp ----
  bool formatOrCheckFile();
  // "" when the file holds nothing but what an interrupted first format
  // writes, else where it holds more.
  std::string firstFormatProblem();
  int formatFile();
  // The first bytes of a file: long enough for a header, with a root
  // index of 0 or 1; null when so, else the refusal's text.
  static char const* checkFileStart(byte const* base, uint64_t fileSize);
  static char const* checkHeader(byte const* base, uint64_t fileSize);
  static char const* checkRoot(dbRoot const& root, bool withShadow, uint64_t fileSize);
  // The metatable's row as `index` (of `indexSize` entries) names it.
  static char const* checkMetatableRow(byte const* base, uint64_t fileSize, offs_t const* index,
                                       size_t indexSize);

  // ---- open_checks.cpp ----
  // The committed state of an existing file that open relies on, checked
  // after checkHeader and before recovery: "" when sound, else the
  // refusal's text, naming the file `fileName` and what is wrong.
  static std::string checkStoredState(byte const* base, uint64_t fileSize, char const* fileName);
  // Everything the first opener checks of a file marked formatted before
  // it recovers or uses it (checkHeader, checkStoredState and the size of
  // a clean file): "" when sound, else the refusal's text.
  static std::string checkFormattedFile(byte const* base, uint64_t fileSize, char const* fileName);

  // ---- transaction.cpp ----
  void commit(dbDatabaseThreadContext* ctx);
  void commitTransaction(dbDatabaseThreadContext* ctx);
  void freeReplacedObjects();
  // Clears the dirty-page bits of ids from page `fromPage` up to `ids`.
  void clearDirtyPages(size_t ids, size_t fromPage = 0);
  void restoreWorkingState();
  void repairRowChains();
  // Sets the root view (currIndex, index[], the sizes) from the monitor and
  // the header; inside the monitor section, the file mapped as it is.
  void loadRootsInSection();
  void delayedCommit(dbDatabaseThreadContext* ctx);
  void takeBackDelayedCommit(dbDatabaseThreadContext* ctx);
  void startCommitThread();
  void stopCommitThread();
  static void delayedCommitProc(void* arg);
  void delayedCommitLoop();

  // ---- allocator.cpp ----
  // The size of the object at index entry `entry` (a record's from its
  // size word).
  size_t objectSize(offs_t entry);
  byte* putObject(oid_t oid, size_t size);
};
