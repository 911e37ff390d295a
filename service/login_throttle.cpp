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

LoginThrottle::Failures* LoginThrottle::find(Table& table, std::string const& key, int64_t now) {
  auto found = table.find(keyOf(key));
  if (found == table.end() || now - found->second.lastMs > limits.forgetAfterMs) return nullptr;
  return &found->second;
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

int64_t LoginThrottle::waitFor(std::string const& id, std::string const& address, int64_t waitedMs,
                               int64_t now) {
  Failures const* byAddress = find(addresses, address, now);
  int64_t idWait = waitOf(find(ids, id, now), now);
  if (byAddress == nullptr) {
    // Nothing has failed from this workstation: the right user may be at
    // it, and waits for the id no longer than the cap from arrival.
    idWait = std::min(idWait, std::max<int64_t>(limits.maxDelayMs - waitedMs, 0));
  }
  return std::max(idWait, waitOf(byAddress, now));
}

int64_t LoginThrottle::delayBefore(std::string const& id, std::string const& address,
                                   int64_t waitedMs) {
  std::lock_guard<std::mutex> guard(mutex);
  return waitFor(id, address, waitedMs, clock());
}

int64_t LoginThrottle::takeTurn(std::string const& id, std::string const& address,
                                int64_t waitedMs) {
  std::lock_guard<std::mutex> guard(mutex);
  int64_t now = clock();
  int64_t wait = waitFor(id, address, waitedMs, now);
  if (wait > 0) return wait;
  for (Failures* failures : {find(ids, id, now), find(addresses, address, now)}) {
    if (failures != nullptr) failures->nextTurnMs = now + delayOf(failures);
  }
  return 0;
}

LoginThrottle::Failures& LoginThrottle::entry(Table& table, std::string const& key, int64_t now) {
  auto found = table.find(key);
  if (found != table.end()) {
    if (now - found->second.lastMs > limits.forgetAfterMs) found->second = Failures();
    return found->second;
  }
  if (table.size() >= limits.maxKeys) {
    std::erase_if(table, [&](auto const& e) { return now - e.second.lastMs > limits.forgetAfterMs; });
  }
  if (!table.empty() && table.size() >= limits.maxKeys) {
    // Still full of live keys: the one quiet longest makes room.
    auto oldest = std::min_element(table.begin(), table.end(), [](auto const& a, auto const& b) {
      return a.second.lastMs < b.second.lastMs;
    });
    table.erase(oldest);
  }
  return table[key];
}

bool LoginThrottle::recordFailure(std::string const& id, std::string const& address) {
  std::lock_guard<std::mutex> guard(mutex);
  int64_t now = clock();
  Failures& byId = entry(ids, keyOf(id), now);
  bool opensBurst = byId.count == 0;
  byId.count++;
  byId.lastMs = now;
  Failures& byAddress = entry(addresses, keyOf(address), now);
  byAddress.count++;
  byAddress.lastMs = now;
  return opensBurst;
}

void LoginThrottle::recordSuccess(std::string const& id) {
  std::lock_guard<std::mutex> guard(mutex);
  ids.erase(keyOf(id));
}

void LoginThrottle::clear() {
  std::lock_guard<std::mutex> guard(mutex);
  ids.clear();
  addresses.clear();
}

size_t LoginThrottle::idCount() const {
  std::lock_guard<std::mutex> guard(mutex);
  return ids.size();
}

size_t LoginThrottle::addressCount() const {
  std::lock_guard<std::mutex> guard(mutex);
  return addresses.size();
}
