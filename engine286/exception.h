// The engine's errors: the error classes, the exception that carries one,
// and the internal consistency check.
//
// Every engine error goes through dbDatabase::reportError (database.h),
// which decides per class whether to print, return or throw. The internal
// consistency check is different: it throws at once, with class 0, no
// message and argument 0, and neither prints nor calls the error handler.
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
  dbReadOnlyModification = 12
};

// An engine error thrown to the caller: {error class, message, argument}.
// The message is the caller's text as given to reportError (an owned copy),
// or null; the argument is the class's number (a position, a size, an
// operating system error code...).
class dbException : public std::exception {
 public:
  explicit dbException(int errCode, const char* msg = nullptr, int arg = 0);
  dbException(const dbException& other);
  dbException& operator=(const dbException& other);
  ~dbException() override;

  int getErrCode() const { return errCode; }
  const char* getMsg() const { return msg; }  // null when none
  int getArg() const { return arg; }

  // The message, or "" when there is none.
  const char* what() const noexcept override;

 private:
  int errCode;
  char* msg;
  int arg;
};

// Throws the internal check's exception; kept out of line so the check
// itself stays small.
[[noreturn]] void dbThrowInternalError();

// The engine's internal consistency check: when `cond` is false, throws
// dbException of class 0 with no message and argument 0, without calling
// the error handler and without printing.
#define dbCheck(cond)                          \
  do {                                         \
    if (!(cond)) ::dbThrowInternalError();     \
  } while (0)
