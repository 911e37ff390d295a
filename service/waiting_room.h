// The waiting room of the command server: the connections of clients that
// have not logged in, held by one thread while their next request is still
// arriving, so that idle or slow clients never hold a worker.
//
// The room watches every connection it holds with poll(), gathers the
// bytes of its next request into the connection's read-ahead
// (WWWconnection::gatherAhead) as they come, and hands the connection on
// as soon as one whole request is in hand; the worker then reads it as if
// it came straight from the socket, so the bytes on the wire are the same.
// Before login only the client-program download (0), login (1) and logout
// (11) are served, and only login carries a body; any other code is whole
// at once (the worker ends that session). A login body longer than
// maxRequestBeforeLogin is refused, so nothing before login is ever
// chunked.
//
// A whole request may still have to wait (a login slowed after failed
// ones, or one that waits for a worker to be free): the room asks
// `holdFor` how long, and holds it that long before it asks again, or
// until recheck() is called, so that the wait costs no worker either. Once
// `holdFor` says 0 the request goes on at once; when it says turnAway, the
// request leaves by the turned-away exit (the owner answers it there). The
// room asks for the requests due in the order their connections came into
// the room, the longest there first.
//
// A connection leaves the room by one of three exits: with a request in
// hand (to a worker), turned away with its request in hand, or dropped
// (its socket aborted and deleted) when its
// deadline passes, its client hangs up or sends what cannot be a request,
// the room makes space for a newer client, or the room stops. The deadline
// is given on admission: the server counts it from the accept, so a client
// has that long to log in however often it comes back unlogged.
//
// Thread-safety: admit(), makeRoom() and stop() may be called from any
// thread; run() runs on the room's own thread, which alone touches the
// connections while they are in the room. The exits are called on that
// thread, without the room's lock held.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

class WWWconnection;

// The longest request body a client may send before it has logged in.
constexpr size_t maxRequestBeforeLogin = 65536;

class VexlaWaitingRoom {
 public:
  using Clock = std::chrono::steady_clock;
  using Exit = std::function<void(WWWconnection& con)>;
  // Milliseconds the whole request in `con`'s read-ahead must still wait,
  // having waited `waitedMs` since it was whole; 0 sends it on now.
  using Hold = std::function<int64_t(WWWconnection& con, int64_t waitedMs)>;
  // What `holdFor` says of a request that is not to be served at all.
  static constexpr int64_t turnAway = -1;

  // `requestInHand` receives a connection whose read-ahead holds one
  // whole request; `dropped` one whose socket the room has deleted;
  // `holdFor` (may be empty: no request waits) says how long a whole
  // request waits first; `turnedAway` (needed when `holdFor` may say
  // turnAway) receives a connection, with its socket and its request in
  // hand, that `holdFor` turned away.
  VexlaWaitingRoom(Exit requestInHand, Exit dropped, Hold holdFor = nullptr, Exit turnedAway = nullptr);
  ~VexlaWaitingRoom();
  VexlaWaitingRoom(const VexlaWaitingRoom&) = delete;
  VexlaWaitingRoom& operator=(const VexlaWaitingRoom&) = delete;

  // False when the room's wake-up pipe could not be made; it then hands
  // every admitted connection on at once, and workers wait for them.
  bool canWatch() const { return wakeFds[0] >= 0; }

  // Takes `con` (with its socket, and nobody logged in) until it holds a
  // whole request or `deadline` passes. A connection whose socket poll()
  // cannot watch goes on at once. After stop(), `con` is dropped.
  void admit(WWWconnection& con, Clock::time_point deadline);
  // Asks the room to drop the connection that has waited longest, to let
  // a new client in (one without a whole request before one whose request
  // waits for its turn); nothing when the room is empty.
  void makeRoom();
  // Asks `holdFor` again at once about every whole request held (what it
  // waited for may have come: a worker is free).
  void recheck();
  // The room's loop, until stop(); then every connection still held is
  // dropped.
  void run();
  void stop();

 private:
  struct Guest {
    WWWconnection* con;
    Clock::time_point deadline;
    bool whole = false;            // its request is in hand, since...
    Clock::time_point wholeSince{};
    Clock::time_point notBefore{};  // ...and held until then
  };
  // What a look at a guest's bytes found.
  enum Progress { incomplete, whole, refused };
  // Where a guest goes after a look.
  enum Fate { stays, goesOn, isTurnedAway, isDropped };

  // Reads what has arrived of the next request, without waiting.
  static Progress gather(WWWconnection& con);
  // Moves the admitted connections in; drops the oldest when asked.
  void takeIntake();
  // What becomes of `guest` after a look at it; `events` are its poll()
  // results.
  Fate look(Guest& guest, short events, Clock::time_point now);
  // `guest` holds a whole request: on to a worker, unless it must wait.
  Fate release(Guest& guest, Clock::time_point now);
  // Sends a guest that left the room to its exit.
  void leave(const Guest& guest, Fate fate);
  void wake();

  Exit requestInHand;
  Exit dropped;
  Hold holdFor;
  Exit turnedAway;

  std::mutex mutex;  // guards intake, roomWanted, recheckWanted and stopping
  std::vector<Guest> intake;
  bool roomWanted = false;
  bool recheckWanted = false;
  bool stopping = false;

  std::vector<Guest> guests;  // the room thread's own
  int wakeFds[2] = {-1, -1};
};
