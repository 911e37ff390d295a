// Process-ending assertions: see fatal_assert.h.
#include "engine286/fatal_assert.h"

#include <cstdio>
#include <cstdlib>

void dbAssertionFailed(const char* expression, const char* file, int line) {
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expression, file, line);
  // abort does not flush stdio streams, so the assertion line is pushed out first in case stderr
  // is buffered.
  std::fflush(stderr);
  std::abort();
}
