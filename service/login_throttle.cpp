// The login throttle: failures per id and per address, and the waits they
// cost (see login_throttle.h).
#include "service/login_throttle.h"

#include <algorithm>
#include <chrono>

LoginThrottle loginThrottle;

namespace {

// Ids longer than this share their entry with every id of the same start:
// the table's memory stays bounded whatever a client sends.
constexpr size_t maxKeyLength = 64;

std::string keyOf(std::string const& text) { return text.substr(0, maxKeyLength); }

}  // namespace

int64_t LoginThrottle::steadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

LoginThrottle::LoginThrottle(Clock clock) : clock(std::move(clock)) {}

void LoginThrottle::configure(Settings const& settings) {
  std::lock_guard<std::mutex> guard(mutex);
  limits = settings;
}

LoginThrottle::Settings LoginThrottle::settings() const {
  std::lock_guard<std::mutex> guard(mutex);
  return limits;
}

bool LoginThrottle::counted(Failures const& failures, int64_t now) const {
  return failures.count > 0 && now - failures.lastMs <= limits.forgetAfterMs;
}

LoginThrottle::Failures* LoginThrottle::find(Table& table, std::string const& key, int64_t now) {
  auto found = table.keys.find(keyOf(key));
  if (found != table.keys.end()) return counted(found->second, now) ? &found->second : nullptr;
  // A key the full table had no room for counts in the shared entry.
  if (table.keys.size() >= limits.maxKeys && counted(table.overflow, now)) return &table.overflow;
  return nullptr;
}

int64_t LoginThrottle::delayOf(Failures const* failures) const {
  if (failures == nullptr || failures->count < limits.freeFailures) return 0;
  int64_t delay = limits.firstDelayMs;
  for (int i = limits.freeFailures; i < failures->count && delay < limits.maxDelayMs; i++) {
    delay *= 2;
  }
  return std::min(delay, limits.maxDelayMs);
}

int64_t LoginThrottle::waitOf(Failures const* failures, int64_t now) const {
  int64_t delay = delayOf(failures);
  if (delay == 0) return 0;
  int64_t due = std::max(failures->lastMs + delay, failures->nextTurnMs);
  return std::clamp<int64_t>(due - now, 0, limits.maxDelayMs);
}

LoginThrottle::Standing LoginThrottle::standingOf(std::string const& id, std::string const& address,
                                                  int64_t waitedMs, int64_t now) {
  Standing standing;
  standing.address = find(addresses, address, now);
  auto workstation = workstations.find(keyOf(id) + '\0' + keyOf(address));
  if (workstation != workstations.end()) {
    // A known workstation of the id: only its own failures there slow it,
    // not the guessing elsewhere, nor what its address tried before the
    // success or at other ids.
    standing.known = true;
    standing.address = nullptr;
    Failures& own = workstation->second.failures;
    standing.pair = counted(own, now) ? &own : nullptr;
    standing.wait = waitOf(standing.pair, now);
    return standing;
  }
  standing.id = find(ids, id, now);
  // The entry ids share once the table is full holds the failures of
  // other ids: it slows only attempts from an address that has failed, so
  // that strangers filling the table do not slow the right user at a
  // workstation of their own.
  if (standing.id == &ids.overflow && standing.address == nullptr) standing.id = nullptr;
  int64_t idWait = waitOf(standing.id, now);
  if (idWait > 0 && standing.address == nullptr) {
    // Nothing has failed from this workstation: the right user may be at
    // it. The id's spare turn, once the attempt has waited the cap.
    int64_t spareWait = std::clamp<int64_t>(
        std::max(standing.id->nextSpareTurnMs - now, limits.maxDelayMs - waitedMs), 0,
        limits.maxDelayMs);
    if (spareWait < idWait) {
      idWait = spareWait;
      standing.spare = true;
    }
  }
  standing.wait = std::max(idWait, waitOf(standing.address, now));
  return standing;
}

int64_t LoginThrottle::delayBefore(std::string const& id, std::string const& address,
                                   int64_t waitedMs) {
  std::lock_guard<std::mutex> guard(mutex);
  return standingOf(id, address, waitedMs, clock()).wait;
}

int64_t LoginThrottle::takeTurn(std::string const& id, std::string const& address,
                                int64_t waitedMs) {
  std::lock_guard<std::mutex> guard(mutex);
  int64_t now = clock();
  Standing standing = standingOf(id, address, waitedMs, now);
  if (standing.wait > 0) return standing.wait;
  for (Failures* failures : {standing.address, standing.pair}) {
    if (failures != nullptr) failures->nextTurnMs = now + delayOf(failures);
  }
  if (standing.id != nullptr) {
    (standing.spare ? standing.id->nextSpareTurnMs : standing.id->nextTurnMs) =
        now + delayOf(standing.id);
  }
  return 0;
}

LoginThrottle::Failures& LoginThrottle::entry(Table& table, std::string const& key, int64_t now) {
  auto found = table.keys.find(key);
  if (found == table.keys.end() && table.keys.size() >= limits.maxKeys) {
    std::erase_if(table.keys, [&](auto const& e) { return !counted(e.second, now); });
    if (table.keys.size() >= limits.maxKeys) {
      // Every key is still counted: none is forgotten for this one.
      if (!counted(table.overflow, now)) table.overflow = Failures();
      return table.overflow;
    }
  }
  Failures& failures = table.keys[key];
  if (!counted(failures, now)) failures = Failures();
  return failures;
}

bool LoginThrottle::recordFailure(std::string const& id, std::string const& address) {
  std::lock_guard<std::mutex> guard(mutex);
  int64_t now = clock();
  Failures& byId = entry(ids, keyOf(id), now);
  bool opensBurst = !byId.inBurst;
  byId.inBurst = true;
  Failures& byAddress = entry(addresses, keyOf(address), now);
  auto workstation = workstations.find(keyOf(id) + '\0' + keyOf(address));
  for (Failures* failures : {&byId, &byAddress}) {
    failures->count++;
    failures->lastMs = now;
  }
  if (workstation != workstations.end()) {
    Failures& own = workstation->second.failures;
    if (!counted(own, now)) own = Failures();
    own.count++;
    own.lastMs = now;
    workstation->second.usedMs = now;
  }
  return opensBurst;
}

void LoginThrottle::recordSuccess(std::string const& id, std::string const& address) {
  std::lock_guard<std::mutex> guard(mutex);
  int64_t now = clock();
  std::string key = keyOf(id) + '\0' + keyOf(address);
  if (workstations.find(key) == workstations.end() && workstations.size() >= limits.maxKeys) {
    // Forgetting a workstation only makes its logins wait like any other's.
    workstations.erase(std::min_element(
        workstations.begin(), workstations.end(),
        [](auto const& a, auto const& b) { return a.second.usedMs < b.second.usedMs; }));
  }
  workstations[key] = Workstation{Failures(), now};
  auto byId = ids.keys.find(keyOf(id));
  if (byId != ids.keys.end()) byId->second.inBurst = false;
}

void LoginThrottle::clear() {
  std::lock_guard<std::mutex> guard(mutex);
  ids = Table();
  addresses = Table();
  workstations.clear();
}

size_t LoginThrottle::idCount() const {
  std::lock_guard<std::mutex> guard(mutex);
  return ids.keys.size();
}

size_t LoginThrottle::addressCount() const {
  std::lock_guard<std::mutex> guard(mutex);
  return addresses.keys.size();
}
