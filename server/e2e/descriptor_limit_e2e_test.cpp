// End-to-end test of the server running out of file descriptors: the real
// HalvenorServer --headless, its descriptor limit lowered from outside
// (prlimit) to a few above what it holds, then more clients at once than
// that leaves room for. Accepting fails for want of a descriptor while
// they stay; once they are gone, new clients must be served again.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/syscall.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "server/e2e/test_client.h"
#include "tests/support/stalls.h"

namespace {

using namespace e2e;
using halvenor_test::Stall;

// The descriptors process `pid` has open.
int openDescriptors(pid_t pid) {
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') count++;
  }
  closedir(dir);
  return count;
}

// Waits until the main thread of process `pid` sleeps in poll(), where the
// server waits once its start-up is done (for a stop or the midnight
// tick); the start-up goes on after the first login is served and must
// not be cut short by the limit below.
bool startUpDone(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/syscall";
  auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < end) {
    std::ifstream in(path);
    std::string number;
    in >> number;
    if (number == std::to_string(SYS_poll) || number == std::to_string(SYS_ppoll)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class DescriptorLimitTest : public ServerFixture {};

TEST_F(DescriptorLimitTest, ClientsAreServedAgainOnceDescriptorsAreFree) {
  startServer();
  {
    Client first(port);
    ASSERT_GT(first.login("ADMIN", "TAKOR").size(), 4u) << "the server is up";
  }
  ASSERT_TRUE(startUpDone(server->pid()));
  // Room for a few more connections, far fewer than the clients below.
  int held = openDescriptors(server->pid());
  ASSERT_GT(held, 0);
  rlimit limit = {rlim_t(held + 6), rlim_t(held + 6)};
  ASSERT_EQ(prlimit(server->pid(), RLIMIT_NOFILE, &limit, nullptr), 0);

  {
    Stall crowd(port);
    // Connects that the server cannot take wait in its listen queue.
    for (int i = 0; i < 30; i++) crowd.open();
    // Accepting now fails again and again, told once.
    for (int waited = 0; waited < 10000 && server->countLines("accept failed") == 0; waited += 100) {
    }
    EXPECT_EQ(server->countLines("accept failed", 1000), 1)
        << "one line for the whole spell; the server said:\n" << server->output();
  }  // the crowd hangs up

  // Its connections go, and with them the shortage.
  Client later(port);
  ASSERT_TRUE(later.connected());
  EXPECT_GT(later.login("ADMIN", "TAKOR", 13, 0, 20000).size(), 4u)
      << "not served after the shortage; the server said:\n" << server->output();
  EXPECT_EQ(server->countLines("accepting again"), 1) << server->output();
}

}  // namespace
