// A bound on the query evaluation of one thread: a deadline and a stop
// question that the evaluator and the sort look at while they run, so that
// a query whose work grows without measure (EXISTS nested over long arrays,
// a LIKE over long texts, a scan of a large table, an ORDER BY whose keys
// are costly to evaluate) ends when its caller no longer wants the answer.
//
// The caller sets the bound with a dbQueryLimit for as long as it should
// hold. The work is counted in steps wherever it is done: a row scanned or
// evaluated, an EXISTS iteration, a comparison of a sort, a selected row's
// keys copied, and dbQueryStepBytes bytes of string work inside a single
// evaluation (a LIKE, a search in a text, a temporary string, a comparison
// of long strings). Every dbQueryPollPeriod steps the clock and the stop
// question are looked at. A step is at most a few microseconds of work, so
// the bound is looked at within milliseconds however costly one row or one
// comparison is. Past the deadline, or once the stop question answers
// true, the poll throws dbQueryInterrupted, which leaves select() like any
// evaluation error (the selection holds the records added before it) and is
// no dbException: nothing is reported or printed, and code that handles the
// engine's errors lets it pass. A selection sorted on demand (pending_sort.h)
// sorts as the cursor moves, so a move may throw it too; the selection then
// still holds every id and the next move under no bound goes on sorting.
// What the interruption means is the caller's to say; the engine knows
// neither time-outs of commands nor servers.
//
// The parallel scan's helpers evaluate under the bound of the thread that
// selects (they adopt it for the scan's duration).
//
// Thread-safety: a bound belongs to the thread that set it; the stop
// question may be asked from any thread that adopted it, so it must be
// safe to call concurrently.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>

// Steps of work between two looks at the clock and the stop question: a
// look costs far more than an iteration of a tight EXISTS loop.
const unsigned dbQueryPollPeriod = 256;
// Bytes of string work that count as one step.
const size_t dbQueryStepBytes = 64;

// Thrown by dbQueryLimit::poll().
class dbQueryInterrupted : public std::exception {
 public:
  enum Cause { deadlinePassed, stopAsked };
  explicit dbQueryInterrupted(Cause cause) : cause(cause) {}

  Cause getCause() const { return cause; }
  // The text of the query that was running (its parameters as "?"), set
  // by select(); "" when the interruption came from elsewhere.
  const std::string& getQuery() const { return query; }
  void setQuery(std::string text) { query = std::move(text); }

  const char* what() const noexcept override;

 private:
  Cause cause;
  std::string query;
};

class dbQueryLimit {
 public:
  using Clock = std::chrono::steady_clock;
  // The bound as a value, to hand to another thread; `active` false = none.
  struct Bound {
    bool active = false;
    Clock::time_point deadline;
    bool (*stopAsked)() = nullptr;  // null: only the deadline counts
  };

  // Bounds the calling thread's evaluation until destroyed: past
  // `deadline`, or once `stopAsked` (may be null) answers true. Replaces
  // the bound set before, which the destructor puts back.
  dbQueryLimit(Clock::time_point deadline, bool (*stopAsked)());
  // Puts `bound` on the calling thread (none when it is not active).
  explicit dbQueryLimit(const Bound& bound);
  ~dbQueryLimit();
  dbQueryLimit(const dbQueryLimit&) = delete;
  dbQueryLimit& operator=(const dbQueryLimit&) = delete;

  // The bound on the calling thread now.
  static Bound current();

  // Counts `steps` steps of work and throws dbQueryInterrupted when the
  // calling thread's bound is passed; looks only every dbQueryPollPeriod
  // steps. Nothing without a bound.
  static void poll(size_t steps = 1) {
    if (active && (stepsLeft -= static_cast<int64_t>(steps)) <= 0) check();
  }
  // Counts `bytes` bytes of string work (poll()).
  static void pollBytes(size_t bytes) { poll(bytes / dbQueryStepBytes + 1); }

 private:
  static void check();

  static thread_local bool active;
  static thread_local int64_t stepsLeft;
  static thread_local Bound bound;
  Bound previous;
};
