// End-to-end tests of the guard against password guessing, against the real
// server program: a connection ends after its third refused login, a burst
// of refusals is logged once, the right user still gets in during an
// attack, and a login that is made to wait holds up no other session.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "server/test_client.h"

namespace {

using namespace e2e;

// " 登入失敗: " as the UTF-8 log shows it.
const std::string loginFailedLog = " \xe7\x99\xbb\xe5\x85\xa5\xe5\xa4\xb1\xe6\x95\x97: ";

constexpr int32_t cmdGet = 5;

class LoginGuardTest : public ServerFixture {
 protected:
  // Guesses ADMIN's password on connections of its own until stopped,
  // connecting again whenever the server closes one.
  class Guesser {
   public:
    explicit Guesser(int port)
        : thread([this, port] {
            auto client = std::make_unique<Client>(port);
            for (int i = 0; !stopped; i++) {
              Bytes reply = client->login("ADMIN", "GUESS" + std::to_string(i));
              if (reply.empty()) {  // closed after its refusals
                client = std::make_unique<Client>(port);
                continue;
              }
              EXPECT_EQ(statusOf(reply), -2);
              std::lock_guard<std::mutex> guard(mutex);
              refused++;
              changed.notify_all();
            }
          }) {}
    ~Guesser() {
      stopped = true;
      thread.join();
    }
    // Waits up to 60 s until `n` guesses were refused.
    bool reaches(int n) {
      std::unique_lock<std::mutex> lock(mutex);
      return changed.wait_for(lock, std::chrono::seconds(60), [&] { return refused >= n; });
    }

   private:
    std::atomic<bool> stopped{false};
    std::mutex mutex;
    std::condition_variable changed;
    int refused = 0;
    std::thread thread;  // last: starts once the rest is built
  };
};

TEST_F(LoginGuardTest, AConnectionEndsAfterItsThirdRefusedLogin) {
  startServer();
  Client client(port);
  EXPECT_EQ(statusOf(client.login("ADMIN", "ONE")), -2);
  EXPECT_EQ(statusOf(client.login("NOBODY", "TWO")), -2) << "unknown ids count too";
  EXPECT_EQ(statusOf(client.login("ADMIN", "TAKOR", 12)), -3) << "another version does not";
  EXPECT_TRUE(client.silentFor(100)) << "still open";
  EXPECT_EQ(statusOf(client.login("ADMIN", "THREE")), -2);
  EXPECT_TRUE(client.closedWithoutReply());
}

TEST_F(LoginGuardTest, AnAttackIsLoggedOnceAndTheRightUserStillGetsIn) {
  startServer();
  Guesser guesser(port);
  ASSERT_TRUE(guesser.reaches(8));
  EXPECT_EQ(server->countLines(loginFailedLog + "ADMIN IP: 127.0.0.1"), 1);
  // The guesses go on; the right password is let in after a wait: held
  // until the last guess's wait is over, and once more when a guess was
  // refused meanwhile, at most twice the 2 s cap.
  Client user(port);
  Bytes reply = user.login("ADMIN", "TAKOR", 13, 0, 10000);
  EXPECT_GT(reply.size(), 4u) << "the right user is let in";
}

TEST_F(LoginGuardTest, ALoginThatWaitsHoldsUpNoOtherSession) {
  startServer();
  Client admin(port);
  Bytes login = admin.login("ADMIN", "TAKOR");
  ASSERT_GT(login.size(), 4u);
  int32_t adminOid = ReplyReader(login).int32();

  // Seven refusals: the next attempt waits two seconds.
  for (int refused = 0; refused < 7;) {
    Client guesser(port);
    for (int i = 0; i < 3 && refused < 7; i++, refused++) {
      ASSERT_EQ(statusOf(guesser.login("ADMIN", "WRONG")), -2);
    }
  }
  Client waiting(port);
  Bytes body;
  Client::putInt32(body, 13);
  Client::putInt32(body, 0);
  Client::putString(body, "ADMIN");
  Client::putString(body, "WRONG");
  waiting.send(1, &body);

  // Meanwhile the logged-in session is served: its reply comes while the
  // waiting login has none yet.
  Bytes get;
  Client::putString(get, "Employee");
  Client::putInt32(get, adminOid);
  admin.send(cmdGet, &get);
  Bytes reply;
  ASSERT_TRUE(admin.receiveReply(reply));
  EXPECT_EQ(ReplyReader(reply).int32(), -1);
  EXPECT_TRUE(waiting.silentFor(0)) << "the login is still waiting";
  EXPECT_EQ(statusOf([&] {
              Bytes late;
              waiting.receiveReply(late, 10000);
              return late;
            }()),
            -2);
}

}  // namespace
