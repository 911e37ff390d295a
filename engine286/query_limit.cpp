// The per-thread bound on query evaluation (see query_limit.h).
#include "engine286/query_limit.h"

const char* dbQueryInterrupted::what() const noexcept {
  return cause == deadlinePassed ? "the query ran past its deadline" : "the query was stopped";
}

thread_local bool dbQueryLimit::active = false;
thread_local int64_t dbQueryLimit::stepsLeft = dbQueryPollPeriod;
thread_local dbQueryLimit::Bound dbQueryLimit::bound;

dbQueryLimit::dbQueryLimit(Clock::time_point deadline, bool (*stopAsked)())
    : dbQueryLimit(Bound{true, deadline, stopAsked}) {}

dbQueryLimit::dbQueryLimit(const Bound& next) : previous(bound) {
  bound = next;
  active = next.active;
  // The first poll looks at once: a bound already passed stops at the
  // first row rather than after a period of work.
  stepsLeft = 1;
}

dbQueryLimit::~dbQueryLimit() {
  bound = previous;
  active = previous.active;
  stepsLeft = 1;
}

dbQueryLimit::Bound dbQueryLimit::current() { return bound; }

void dbQueryLimit::check() {
  stepsLeft = dbQueryPollPeriod;
  if (bound.stopAsked != nullptr && bound.stopAsked()) throw dbQueryInterrupted(dbQueryInterrupted::stopAsked);
  if (Clock::now() >= bound.deadline) throw dbQueryInterrupted(dbQueryInterrupted::deadlinePassed);
}
