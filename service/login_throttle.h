// Slowing down password guessing.
//
// Every refused login counts against its login id and against the address
// it came from. The first few failures of a key cost nothing (a user who
// mistypes); after them, an attempt of that id or from that address waits
// before its password is even looked at, for a delay that doubles with each
// further failure up to a fixed cap. A successful login forgets its id's
// failures; a key that stays quiet for a while is forgotten too, and the
// table of keys is bounded.
//
// Turns: an attempt is checked only once the throttle gives it its turn
// (takeTurn), and a slowed key gives one turn per delay, however many
// attempts wait for it at once; so a guesser is held to one try per delay
// whatever number of connections it uses. Only the right user's attempt
// is spared the queue of a crowd: an attempt from an address that has not
// failed waits for its id no longer than the cap from when it arrived,
// whatever guesses elsewhere keep the id slowed. A crowd of guessers from
// many addresses gets one such try per address, then queues like any
// other.
//
// The wait is returned, not slept: the server holds a waiting attempt in
// its waiting room, so it holds neither a worker, the database nor any
// other session. Attempts are checked after the wait, whatever their
// outcome, so giving up early tells a guesser nothing.
//
// Failures come in bursts; recordFailure() says which failure opens one,
// so that the log shows each burst once rather than every try.
//
// All members are safe to call from any thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>

class LoginThrottle {
 public:
  struct Settings {
    int freeFailures = 3;             // failures of one key before any wait
    int64_t firstDelayMs = 250;       // the wait after the first failure beyond them
    int64_t maxDelayMs = 2000;        // doubling up to this cap
    int64_t forgetAfterMs = 600000;   // a key quiet this long starts afresh
    size_t maxKeys = 4096;            // per kind (ids, addresses)
  };
  // Milliseconds of a steady clock; tests give their own.
  using Clock = std::function<int64_t()>;
  static int64_t steadyMilliseconds();

  explicit LoginThrottle(Clock clock = steadyMilliseconds);

  // Replaces the settings; what was counted stays.
  void configure(Settings const& settings);
  Settings settings() const;

  // How long (ms) an attempt for `id` from `address`, which has waited
  // `waitedMs` since it arrived, must still wait before it is checked: the
  // longer of the two keys' waits, each never above the cap (the id's
  // counted from the attempt's arrival when the address has not failed).
  int64_t delayBefore(std::string const& id, std::string const& address, int64_t waitedMs = 0);

  // As delayBefore(); when that is 0, the attempt has its turn and is to
  // be checked now: each slowed key of it gives its next turn only a delay
  // later.
  int64_t takeTurn(std::string const& id, std::string const& address, int64_t waitedMs);

  // Counts a refused attempt. True when it opens a burst of failures of
  // `id` (the id had none, or they were forgotten).
  bool recordFailure(std::string const& id, std::string const& address);

  // After a successful login: the id's failures are forgotten. Its
  // address keeps its count, so logging in to one account does not let
  // the same address guess at others unslowed.
  void recordSuccess(std::string const& id);

  // Forgets everything.
  void clear();

  // How many ids and how many addresses are being counted.
  size_t idCount() const;
  size_t addressCount() const;

 private:
  struct Failures {
    int count = 0;
    int64_t lastMs = 0;      // time of the latest failure
    int64_t nextTurnMs = 0;  // no attempt is checked before this
  };
  using Table = std::map<std::string, Failures>;

  // The entry of `key`, started afresh when it was quiet long enough;
  // makes room when the table is full.
  Failures& entry(Table& table, std::string const& key, int64_t now);
  // The delay that `failures` cost an attempt (0 for the free ones).
  int64_t delayOf(Failures const* failures) const;
  // The wait still due for `failures` at `now`.
  int64_t waitOf(Failures const* failures, int64_t now) const;
  // The entry of `key` when it is still counted, else null.
  Failures* find(Table& table, std::string const& key, int64_t now);
  // delayBefore() with the lock held.
  int64_t waitFor(std::string const& id, std::string const& address, int64_t waitedMs, int64_t now);

  mutable std::mutex mutex;
  Clock clock;
  Settings limits;
  Table ids;
  Table addresses;
};

// The server's one throttle, used by the login command.
extern LoginThrottle loginThrottle;
