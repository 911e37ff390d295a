// The engine's errors: the error classes, the exception that carries one,
// and the internal consistency check.
//
// Every engine error goes through dbDatabase::reportError (database.h),
// which decides per class whether to print, return or throw. The internal
// consistency check is different: it throws at once, with dbInternalError, no
// message and argument 0, and neither prints nor calls the error handler;
// the exception carries the source file and line of the failed check, for
// the log. The check is for invariants only: what can happen in ordinary
// use (a refused transaction, a failed open, a record that is not there)
// answers as that operation's failure instead.
//
// A damaged stored object (dbDamagedRecord) is thrown at once as well: the
// readers that find one (stored_record.h) may run on any thread, the
// parallel scan's helpers too, so nothing is printed and no handler runs;
// whoever catches it logs it.
#pragma once

#include <exception>

// What went wrong. The numbers are part of the programs' expectations
// (handlers and callers compare them), so they never change.
enum dbErrorClass {
  dbInternalError = 0,                 // internal check failed
  dbQueryError = 1,                    // returns: the query selects nothing
  dbArithmeticError = 2,
  dbIndexOutOfRange = 3,
  dbOpenError = 4,                     // returns: open gives false
  dbFileError = 5,
  dbOutOfMemory = 6,                   // also: the file would pass its size limit
  dbDeadlock = 7,                      // shared locks upgraded at once
  dbNullReference = 8,
  dbLockRevoked = 9,
  dbFileSizeLimitReached = 10,         // returns, prints nothing
  dbInconsistentInverseReference = 11, // returns
  dbReadOnlyModification = 12,
  // A stored record (or index object) holds an offset, length, size or id
  // that leads outside itself: the data file was damaged. Thrown at once
  // (see above); the message names the table, the record's id, the field
  // and what is wrong, the argument is the object's id.
  dbDamagedRecord = 13
};

// An engine error thrown to the caller: {error class, message, argument}.
// The message is the caller's text as given to reportError (an owned copy),
// or null; the argument is the class's number (a position, a size, an
// operating system error code...). A failed internal check also names
// where it failed.
class dbException : public std::exception {
 public:
  explicit dbException(int errCode, const char* msg = nullptr, int arg = 0);
  // The failed internal check at `file` (a string literal) and `line`:
  // dbInternalError, no message, argument 0.
  dbException(const char* file, int line);
  dbException(const dbException& other);
  dbException& operator=(const dbException& other);
  ~dbException() override;

  int getErrCode() const { return errCode; }
  const char* getMsg() const { return msg; }  // null when none
  int getArg() const { return arg; }
  // Where a failed internal check is, as "folder/file.cpp" and its line;
  // null and 0 for every other error.
  const char* getFile() const { return file; }
  int getLine() const { return line; }

  // The message, or for a failed internal check "Internal check failed at
  // <file>:<line>", or "".
  const char* what() const noexcept override;

 private:
  int errCode;
  char* msg;
  int arg;
  const char* file = nullptr;
  int line = 0;
  char* location = nullptr;  // what() of a failed internal check
};

// Throws the failed internal check's exception for `file` and `line`; kept
// out of line so the check itself stays small.
[[noreturn]] void dbThrowInternalErrorAt(const char* file, int line);

// Throws the internal check's exception for the place it is written.
#define dbThrowInternalError() ::dbThrowInternalErrorAt(__FILE__, __LINE__)

// The engine's internal consistency check: when `cond` is false, throws
// dbException of dbInternalError with no message and argument 0 and the check's
// file and line, without calling the error handler and without printing.
#define dbCheck(cond)                                            \
  do {                                                           \
    if (!(cond)) ::dbThrowInternalErrorAt(__FILE__, __LINE__);   \
  } while (0)
