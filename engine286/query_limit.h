// A bound on the query evaluation of one thread: a deadline and a stop
// question that the evaluator polls while it runs, so that a condition
// whose work grows without measure (EXISTS nested over long arrays, a scan
// of a large table) ends when its caller no longer wants the answer.
//
// The caller sets the bound with a dbQueryLimit for as long as it should
// hold; the evaluator polls it once per row it evaluates and once per
// EXISTS iteration, and looks at the clock and the stop question every
// dbQueryPollPeriod polls. Past the deadline, or once the stop question
// answers true, the poll throws dbQueryInterrupted, which leaves select()
// like any evaluation error (the selection holds the records added before
// it) and is no dbException: nothing is reported or printed, and code that
// handles the engine's errors lets it pass. What the interruption means is
// the caller's to say; the engine knows neither time-outs of commands nor
// servers.
//
// The parallel scan's helpers evaluate under the bound of the thread that
// selects (they adopt it for the scan's duration).
//
// Thread-safety: a bound belongs to the thread that set it; the stop
// question may be asked from any thread that adopted it, so it must be
// safe to call concurrently.
#pragma once

#include <chrono>
#include <exception>
#include <string>
#include <utility>

// Polls between two looks at the clock and the stop question: a look costs
// far more than an iteration of a tight EXISTS loop.
const unsigned dbQueryPollPeriod = 256;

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

  // Throws dbQueryInterrupted when the calling thread's bound is passed;
  // looks only every dbQueryPollPeriod calls. Nothing without a bound.
  static void poll() {
    if (active && --pollsLeft == 0) check();
  }

 private:
  static void check();

  static thread_local bool active;
  static thread_local unsigned pollsLeft;
  static thread_local Bound bound;
  Bound previous;
};
