// Assertions that end the process, for the few places where the engine
// must not go on (a failed wait on a synchronisation object, for example).
// Unlike the engine's internal consistency check, which throws, these print
// the classic assertion line to the standard error stream and abort:
//     Assertion failed: rc == WAIT_OBJECT_0, file sync_w32.h, line 265
// They stay active in every build type.
#pragma once

// Prints the assertion line for `expression` at `file`:`line`, then aborts.
[[noreturn]] void dbAssertionFailed(const char* expression, const char* file, int line);

// Ends the process with the line given when `condition` is false. The text,
// file and line are the fixed ones the engine has always reported, so that
// logs and support notes keep matching.
#define dbFatalAssert(condition, expression, file, line) \
  ((condition) ? (void)0 : dbAssertionFailed(expression, file, line))
