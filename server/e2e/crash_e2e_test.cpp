// The crash test: the real server takes inserts from several clients and is
// killed with SIGKILL at a random moment, several times. After each kill
// every insert the server answered must be in the data file, and the data
// file must be sound.
#include <netinet/tcp.h>

#include <atomic>
#include <mutex>
#include <random>
#include <set>

#include "engine286/test_data_folder.h"
#include "server/e2e/test_client.h"

namespace {

using namespace e2e;

constexpr int32_t kLogin = 1;
constexpr int32_t kInsert = 6;

// A client that takes the server's death as the end of its work, not as a
// failure: every call gives false once the connection is gone.
class InsertingClient {
 public:
  explicit InsertingClient(int port) {
    for (int i = 0; i < 500 && fd < 0; i++) {
      int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address = {};
      address.sin_family = AF_INET;
      address.sin_port = htons(uint16_t(port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        fd = s;
      } else {
        close(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }
  ~InsertingClient() {
    if (fd >= 0) close(fd);
  }

  bool login() {
    Bytes body;
    Client::putInt32(body, 13);
    Client::putInt32(body, 0);
    Client::putString(body, "ADMIN");
    Client::putString(body, "TAKOR");
    Bytes reply;
    return request(kLogin, body, reply) && reply.size() > 4;
  }

  // Inserts an illness; true when the server answered with its oid.
  bool insertIll(const std::string& name) {
    Bytes body;
    Client::putString(body, "Ill");
    Client::putInt32(body, 0);  // id
    Client::putString(body, name);
    Client::putString(body, "");  // description
    Client::putString(body, "");  // remark
    Client::putInt32(body, 0);    // price
    Client::putInt8(body, 0);     // version
    Client::putInt32(body, 0);    // no drugs
    Bytes reply;
    return request(kInsert, body, reply) && reply.size() == 4 && statusOf(reply) > 0;
  }

 private:
  bool request(int32_t code, const Bytes& body, Bytes& reply) {
    Bytes wire;
    Client::putInt32(wire, code);
    Client::putInt32(wire, int32_t(body.size()));
    wire.insert(wire.end(), body.begin(), body.end());
    if (fd < 0 || ::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL) != ssize_t(wire.size())) {
      return false;
    }
    Bytes length;
    if (!receive(length, 4)) return false;
    int32_t n = ReplyReader(length).int32();
    return n >= 0 && n < (1 << 20) && receive(reply, size_t(n));
  }
  bool receive(Bytes& out, size_t n) {
    out.assign(n, 0);
    for (size_t got = 0; got < n;) {
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) return false;
      ssize_t r = recv(fd, out.data() + got, n - got, 0);
      if (r <= 0) return false;
      got += size_t(r);
    }
    return true;
  }

  int fd = -1;
};

class CrashTest : public ServerFixture {};

TEST_F(CrashTest, EveryAnsweredInsertSurvivesAKill) {
  constexpr int kRounds = 4;
  constexpr int kClients = 3;
  std::random_device seedSource;
  unsigned seed = seedSource();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);

  std::set<std::string> answered;
  for (int round = 0; round < kRounds; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    startServer({"--max-client", std::to_string(kClients)});
    std::mutex lock;
    std::atomic<int> loggedIn{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; c++) {
      clients.emplace_back([&, c] {
        InsertingClient client(port);
        if (!client.login()) return;
        loggedIn++;
        for (int i = 0;; i++) {
          std::string name = "r" + std::to_string(round) + "c" + std::to_string(c) + "n" +
                             std::to_string(i);
          if (!client.insertIll(name)) return;
          std::lock_guard<std::mutex> guard(lock);
          answered.insert(name);
        }
      });
    }
    // Killed at a random moment once the clients are at work.
    for (int i = 0; i < 500 && loggedIn < kClients; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
    server->kill();
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(loggedIn, kClients);

    {
      DirectDatabase db(dir.path(), dbName);
      ASSERT_TRUE(db.opened());
      std::set<std::string> stored;
      dbCursor<Ill> ills;
      if (ills.select() > 0) {
        do stored.insert(ills->name);
        while (ills.next() != nullptr);
      }
      for (const std::string& name : answered) {
        EXPECT_TRUE(stored.count(name)) << name << " was answered but is lost";
      }
    }
    halvenor_test::expectSoundDataFile(dir.file(dbName + ".quor"));
  }
  EXPECT_GT(answered.size(), size_t(kRounds)) << "the clients got work done";
}

}  // namespace
