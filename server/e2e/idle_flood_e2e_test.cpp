// End-to-end test of the server program under a flood of idle connects:
// clients that connect and never send a byte, 60 a second, more than the
// waiting room holds. The right user's login still goes through; how long
// it takes is measured in bench/idle_flood_bench.cpp.
#include <atomic>
#include <deque>
#include <string>
#include <thread>

#include "server/e2e/test_client.h"

namespace {

using namespace e2e;

// Connects 60 times a second from `source`, sending nothing, until
// stopped; a connection is closed after 12 s (the server cuts it off
// sooner, or drops it for a newer client).
class IdleFlood {
 public:
  IdleFlood(int port, const char* source) {
    thread = std::thread([this, port, source] {
      std::deque<std::pair<Clock::time_point, int>> open;
      auto next = Clock::now();
      while (!stopped) {
        next += std::chrono::microseconds(1000000 / 60);
        std::this_thread::sleep_until(next);
        int fd = halvenor_test::connectLoopback(port, 0, source);
        if (fd >= 0) {
          open.emplace_back(Clock::now(), fd);
          connects++;
        }
        while (!open.empty() && Clock::now() - open.front().first > std::chrono::seconds(12)) {
          close(open.front().second);
          open.pop_front();
        }
      }
      for (auto& [since, fd] : open) close(fd);
    });
  }
  ~IdleFlood() {
    stopped = true;
    thread.join();
  }
  int connected() const { return connects; }

 private:
  std::atomic<bool> stopped{false};
  std::atomic<int> connects{0};
  std::thread thread;
};

class IdleFloodTest : public ServerFixture {};

// The flood fills the waiting room in about 4 s; the logins start once it
// has been full for a while. A server that accepts only one new client per
// look at the listen queue lets that queue overflow, and the right user's
// connects are dropped and retried for many seconds.
TEST_F(IdleFloodTest, TheRightUserLogsInWhileIdleClientsFloodTheServer) {
  startServer();
  {
    Client first(port);
    ASSERT_GT(first.login("ADMIN", "TAKOR").size(), 4u) << "the server is up";
  }
  IdleFlood flood(port, "127.0.0.50");
  std::this_thread::sleep_for(std::chrono::seconds(8));
  EXPECT_GT(flood.connected(), 300) << "the flood could not keep up: the test shows nothing";
  for (int round = 0; round < 3; round++) {
    // Generous bounds: a login that only has to wait its turn among the
    // connects gets in well within them on a loaded machine; one whose
    // connect is dropped with the overflowing queue does not.
    Client user(port, 5000, "127.0.0.60");
    ASSERT_TRUE(user.connected()) << "round " << round;
    EXPECT_GT(user.login("ADMIN", "TAKOR", 13, 0, 5000).size(), 4u) << "round " << round;
  }
}

}  // namespace
