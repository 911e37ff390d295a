// Slowing down password guessing.
//
// Every refused login counts against its login id and against the address
// it came from. The first few failures of a key cost nothing (a user who
// mistypes); after them, an attempt of that id or from that address waits
// before its password is even looked at, for a delay that doubles with each
// further failure up to a fixed cap. A key that stays quiet for a while is
// forgotten. The tables of keys are bounded, but a key whose failures are
// still counted is never pushed out for a newer one: once a table is full
// of them, every further key counts against one shared entry of that table
// (so an attacker cannot make the server forget an id by failing with
// many others). The ids' shared entry holds other ids' failures: it slows
// only attempts from an address that has failed itself, so a correct
// password from a workstation that never failed is not slowed by
// strangers filling the id table. (A guesser thus gets one such attempt
// per fresh address, after which the address has failed. Once the
// address table is full as well, a fresh address counts in the addresses'
// shared entry, has failed as far as the throttle can tell, and waits with
// the guessers.)
//
// A successful login clears only its own (id, address) pair's standing and
// makes that pair a known workstation of the id: the id's failures stay
// counted for everyone else, so one person's login elsewhere does not
// unslow guessers. From a known workstation an attempt of that id skips
// the id's and the address's turns (below); only the failures of that id
// there slow it.
//
// Turns: an attempt is checked only once the throttle gives it its turn
// (takeTurn), and a slowed key gives one turn per delay, however many
// attempts wait for it at once; so guessers are held to one try of an id
// per delay whatever number of connections and addresses they use. Beside
// that turn, a slowed id keeps one spare turn per delay for attempts from
// an address that has not failed (the right user at a workstation of their
// own): such an attempt is checked at the id's next turn or at its spare
// turn once it has waited the cap since it arrived, whichever comes first.
// So a slowed id is checked at most twice per delay from unknown
// workstations, and the right user at a workstation that has not failed
// waits about the cap while the guessers' addresses have failed. Guessers
// at fresh addresses compete for the spare turn too: the right user is
// then sure of the cap only at a known workstation.
//
// The wait is returned, not slept: the server holds a waiting attempt in
// its waiting room, so it holds neither a worker, the database nor any
// other session. Attempts are checked after the wait, whatever their
// outcome, so giving up early tells a guesser nothing.
//
// Failures come in bursts; recordFailure() says which failure opens one
// (the first of an id, or the first after a success or a quiet spell), so
// that the log shows each burst once rather than every try.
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
    size_t maxKeys = 4096;            // per kind (ids, addresses, known workstations)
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
  // longest of the waits of its keys, each never above the cap.
  int64_t delayBefore(std::string const& id, std::string const& address, int64_t waitedMs = 0);

  // As delayBefore(); when that is 0, the attempt has its turn and is to
  // be checked now: each slowed key of it gives its next turn only a delay
  // later.
  int64_t takeTurn(std::string const& id, std::string const& address, int64_t waitedMs);

  // Counts a refused attempt. True when it opens a burst of failures of
  // `id`.
  bool recordFailure(std::string const& id, std::string const& address);

  // After a successful login of `id` from `address`: that pair's failures
  // are forgotten and it becomes a known workstation of the id. The id's
  // and the address's counts stay, so guessing elsewhere, and guessing at
  // other accounts from the same address, stays slowed; the id's next
  // failure opens a new burst.
  void recordSuccess(std::string const& id, std::string const& address);

  // Forgets everything.
  void clear();

  // How many ids and how many addresses are being counted.
  size_t idCount() const;
  size_t addressCount() const;

 private:
  struct Failures {
    int count = 0;
    int64_t lastMs = 0;         // time of the latest failure
    int64_t nextTurnMs = 0;     // no attempt is checked before this...
    int64_t nextSpareTurnMs = 0;  // ...but at an id's spare turn (see above)
    bool inBurst = false;       // an id's failures since its last success
  };
  // The keys of one kind, and the entry that every further key shares
  // while the table is full of counted ones.
  struct Table {
    std::map<std::string, Failures> keys;
    Failures overflow;
  };
  // A known workstation of an id: its own failures there, and when it was
  // last used (the least recently used one makes room).
  struct Workstation {
    Failures failures;
    int64_t usedMs = 0;
  };
  // The keys of an attempt, as far as they are counted, and its wait.
  struct Standing {
    Failures* id = nullptr;
    Failures* address = nullptr;
    Failures* pair = nullptr;  // the failures at a known workstation
    bool known = false;        // from a known workstation of the id
    bool spare = false;        // its turn is the id's spare turn
    int64_t wait = 0;
  };

  // Whether `failures` still count at `now` (not quiet long enough).
  bool counted(Failures const& failures, int64_t now) const;
  // The entry of `key` to count a failure in: started afresh when it was
  // quiet long enough; the table's shared one when it is full.
  Failures& entry(Table& table, std::string const& key, int64_t now);
  // The entry that counts for `key` when it is still counted, else null.
  Failures* find(Table& table, std::string const& key, int64_t now);
  // The delay that `failures` cost an attempt (0 for the free ones).
  int64_t delayOf(Failures const* failures) const;
  // The wait still due for `failures` at `now`.
  int64_t waitOf(Failures const* failures, int64_t now) const;
  // The standing of an attempt, with the lock held.
  Standing standingOf(std::string const& id, std::string const& address, int64_t waitedMs,
                      int64_t now);

  mutable std::mutex mutex;
  Clock clock;
  Settings limits;
  Table ids;
  Table addresses;
  std::map<std::string, Workstation> workstations;  // by id and address
};

// The server's one throttle, used by the login command.
extern LoginThrottle loginThrottle;
