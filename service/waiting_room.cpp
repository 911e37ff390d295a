// The waiting room of the command server (see waiting_room.h).
#include "service/waiting_room.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "net/sockio.h"
#include "service/framing.h"
#include "service/protocol.h"
#include "service/www_connection.h"

namespace {

int32_t int32At(const char* p) { return wireGetInt32(reinterpret_cast<const unsigned char*>(p)); }

// The handle poll() watches; -1 when there is none to watch.
int handleOf(WWWconnection& con) {
  return con.getSocket() != nullptr ? con.getSocket()->get_handle() : -1;
}

}  // namespace

VexlaWaitingRoom::VexlaWaitingRoom(Exit requestInHand, Exit dropped, Hold holdFor, Exit turnedAway)
    : requestInHand(std::move(requestInHand)),
      dropped(std::move(dropped)),
      holdFor(std::move(holdFor)),
      turnedAway(std::move(turnedAway)) {
  if (pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) wakeFds[0] = wakeFds[1] = -1;
}

VexlaWaitingRoom::~VexlaWaitingRoom() {
  if (wakeFds[0] >= 0) {
    close(wakeFds[0]);
    close(wakeFds[1]);
  }
}

void VexlaWaitingRoom::admit(WWWconnection& con, Clock::time_point deadline) {
  if (!canWatch() || handleOf(con) < 0) {
    requestInHand(con);  // nothing can watch it: a worker waits for it
    return;
  }
  {
    std::lock_guard<std::mutex> guard(mutex);
    if (!stopping) {
      intake.push_back({&con, deadline});
      wake();
      return;
    }
  }
  con.abandonStream();
  con.deleteSocket();
  dropped(con);
}

void VexlaWaitingRoom::makeRoom() {
  std::lock_guard<std::mutex> guard(mutex);
  roomWanted = true;
  wake();
}

void VexlaWaitingRoom::recheck() {
  std::lock_guard<std::mutex> guard(mutex);
  recheckWanted = true;
  wake();
}

void VexlaWaitingRoom::stop() {
  std::lock_guard<std::mutex> guard(mutex);
  stopping = true;
  wake();
}

void VexlaWaitingRoom::wake() {
  char byte = 1;
  // A full pipe wakes the room just as well.
  ssize_t written = write(wakeFds[1], &byte, 1);
  (void)written;
}

VexlaWaitingRoom::Progress VexlaWaitingRoom::gather(WWWconnection& con) {
  for (;;) {
    size_t have = con.aheadSize();
    const char* bytes = con.aheadData();
    size_t want = 4;  // the command code
    if (have >= 4) {
      if (int32At(bytes) != cmdLogin) return whole;
      want = 8;  // and the body's length
      if (have >= 8) {
        int32_t length = int32At(bytes + 4);
        if (length < 0 || size_t(length) > maxRequestBeforeLogin) return refused;
        want = 8 + size_t(length);
        if (have >= want) return whole;
      }
    }
    int got = con.gatherAhead(want - have);
    if (got < 0) return refused;  // the client hung up or the socket failed
    if (size_t(got) < want - have) return incomplete;
  }
}

void VexlaWaitingRoom::leave(const Guest& guest, Fate fate) {
  WWWconnection& con = *guest.con;
  if (fate == goesOn) {
    requestInHand(con);
  } else if (fate == isTurnedAway && turnedAway) {
    turnedAway(con);
  } else if (fate != stays) {
    // Nothing the client has not read is worth waiting for.
    con.abandonStream();
    con.deleteSocket();
    dropped(con);
  }
}

VexlaWaitingRoom::Fate VexlaWaitingRoom::release(Guest& guest, Clock::time_point now) {
  if (!guest.whole) {
    guest.whole = true;
    guest.wholeSince = now;
  }
  int64_t waitedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - guest.wholeSince).count();
  int64_t waitMs = holdFor ? holdFor(*guest.con, waitedMs) : 0;
  if (waitMs == turnAway) return isTurnedAway;
  if (waitMs <= 0) return goesOn;
  guest.notBefore = now + std::chrono::milliseconds(waitMs);
  return stays;
}

VexlaWaitingRoom::Fate VexlaWaitingRoom::look(Guest& guest, short events, Clock::time_point now) {
  Fate fate = stays;
  if (guest.whole) {
    if ((events & (POLLHUP | POLLERR | POLLNVAL)) != 0) return isDropped;
    if (guest.notBefore <= now) fate = release(guest, now);
  } else if (events != 0) {
    switch (gather(*guest.con)) {
      case whole: fate = release(guest, now); break;
      case refused: return isDropped;
      case incomplete: break;
    }
  }
  return fate == stays && guest.deadline <= now ? isDropped : fate;
}

void VexlaWaitingRoom::takeIntake() {
  std::vector<Guest> arrived;
  bool dropOldest;
  bool askAgain;
  {
    std::lock_guard<std::mutex> guard(mutex);
    arrived.swap(intake);
    dropOldest = roomWanted;
    roomWanted = false;
    askAgain = recheckWanted;
    recheckWanted = false;
  }
  Clock::time_point now = Clock::now();
  if (askAgain) {
    // Due now: the loop's look asks `holdFor` about them.
    for (Guest& guest : guests) {
      if (guest.whole) guest.notBefore = now;
    }
  }
  for (Guest& guest : arrived) {
    // A connection that comes back may already hold its next request.
    Fate fate = stays;
    switch (gather(*guest.con)) {
      case whole: fate = release(guest, now); break;
      case refused: fate = isDropped; break;
      case incomplete: break;
    }
    if (fate == stays) {
      guests.push_back(guest);
    } else {
      leave(guest, fate);
    }
  }
  if (dropOldest && !guests.empty()) {
    // A client that has sent nothing goes before one whose login waits
    // for its turn (which may be the right user's).
    auto oldest = std::min_element(guests.begin(), guests.end(), [](const Guest& a, const Guest& b) {
      return std::pair(a.whole, a.deadline) < std::pair(b.whole, b.deadline);
    });
    Guest guest = *oldest;
    guests.erase(oldest);
    leave(guest, isDropped);
  }
}

void VexlaWaitingRoom::run() {
  std::vector<pollfd> watched;
  std::vector<Guest> staying;
  std::vector<std::pair<Guest, Fate>> leaving;
  for (;;) {
    takeIntake();
    {
      std::lock_guard<std::mutex> guard(mutex);
      if (stopping) break;
    }
    // Wait for bytes, a wake-up, or the nearest deadline.
    Clock::time_point now = Clock::now();
    int waitMs = -1;
    for (const Guest& guest : guests) {
      Clock::time_point next = guest.whole ? std::min(guest.deadline, guest.notBefore) : guest.deadline;
      auto left = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
      int ms = int(std::clamp<long long>(left, 0, 3600 * 1000));
      if (waitMs < 0 || ms < waitMs) waitMs = ms;
    }
    // A held request needs no more bytes: only a hang-up is watched for.
    watched.assign(1, pollfd{wakeFds[0], POLLIN, 0});
    for (const Guest& guest : guests) {
      watched.push_back({handleOf(*guest.con), short(guest.whole ? 0 : POLLIN), 0});
    }
    int ready = poll(watched.data(), watched.size(), waitMs);
    if (ready < 0) continue;  // interrupted: look again
    if (watched[0].revents != 0) {
      char drain[64];
      while (read(wakeFds[0], drain, sizeof drain) > 0) {
      }
    }
    // Oldest first, so that of the requests due at once those that came
    // first go first; the exits once the room is settled.
    now = Clock::now();
    staying.clear();
    leaving.clear();
    for (size_t i = 0; i < guests.size(); i++) {
      Fate fate = look(guests[i], watched[i + 1].revents, now);
      if (fate == stays) {
        staying.push_back(guests[i]);
      } else {
        leaving.emplace_back(guests[i], fate);
      }
    }
    guests.swap(staying);
    for (const auto& [guest, fate] : leaving) leave(guest, fate);
  }
  // Stopped: admissions after this are dropped by admit() itself.
  {
    std::lock_guard<std::mutex> guard(mutex);
    guests.insert(guests.end(), intake.begin(), intake.end());
    intake.clear();
  }
  for (const Guest& guest : guests) leave(guest, isDropped);
  guests.clear();
}
