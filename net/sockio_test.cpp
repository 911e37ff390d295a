// Tests of the sockets on 127.0.0.1: addresses, connecting, reading with
// time-outs, broken connections, accept and its cancellation, and the
// same-machine socket. Ports are chosen free at run time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/local_socket.h"
#include "net/sockio.h"
#include "net/tcp_socket.h"
#include "tests/support/child_process.h"

namespace {

// Reads the socket's last error back as text through a 256-byte buffer, so any longer message
// would come back cut.
std::string errorText(socket_t& sock) {
  char text[256];
  sock.get_error_text(text, sizeof text);
  return text;
}

// Asks the kernel for the address a descriptor is bound to; if getsockname fails, the test is
// marked failed and the zero-filled address is returned.
sockaddr_in localName(socket_handle_t fd) {
  sockaddr_in addr = {};
  socklen_t length = sizeof addr;
  EXPECT_EQ(0, getsockname(fd, (sockaddr*)&addr, &length));
  return addr;
}

// The port the kernel picked for a TCP socket opened on port 0, turned from network to host order.
// It is only useful for TCP sockets: a same-machine socket has no descriptor (-1), so getsockname
// would fail.
unsigned short portOf(socket_t& sock) {
  return ntohs(localName(sock.get_handle()).sin_port);
}

// Reads an int socket option. The -1 start value stays only if getsockopt fails, and that failure
// is also recorded in the test.
int intOption(socket_handle_t fd, int level, int name) {
  int value = -1;
  socklen_t length = sizeof value;
  EXPECT_EQ(0, getsockopt(fd, level, name, &value, &length));
  return value;
}

// True when FD_CLOEXEC is set, so a program started with exec does not inherit the descriptor.
bool closeOnExec(socket_handle_t fd) {
  return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

// A port that is bound but does not listen, so every connection to
// 127.0.0.1 on it is refused until release(). It is bound on every
// address, as the listener that takes it over will be: bound on loopback
// only, another test's socket bound to 127.0.0.2 could be given the same
// port meanwhile and the listener's bind would then fail. (Being bound,
// it is never picked as the local end of a connection to itself.)
class RefusingPort {
 public:
  // Binding to port 0 without calling listen() makes the kernel pick a free port and refuse every
  // connection to it. portNumber is read back from the bound address.
  RefusingPort() : fd(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    EXPECT_EQ(0, bind(fd, (sockaddr*)&addr, sizeof addr));
    portNumber = ntohs(localName(fd).sin_port);
  }
  ~RefusingPort() { release(); }
  // Can be called more than once: fd becomes -1, so a later call and the destructor do nothing.
  // After this, a listener can bind the same port.
  void release() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  std::string port() const { return std::to_string(portNumber); }
  std::string address() const { return "127.0.0.1:" + port(); }

 private:
  int fd;
  unsigned short portNumber;
};

// A listening socket on a free port and a connection to it: `client` made
// by win_socket::connect and `server` by accept.
class SocketPairTest : public testing::Test {
 protected:
  void SetUp() override {
    listener = std::make_unique<win_socket>("localhost:0");
    ASSERT_TRUE(listener->open(5)) << errorText(*listener);
    address = "127.0.0.1:" + std::to_string(portOf(*listener));
    client = std::make_unique<win_socket>(address.c_str());
    ASSERT_TRUE(client->connect(1, 0)) << errorText(*client);
    server.reset(listener->accept());
    ASSERT_NE(nullptr, server) << errorText(*listener);
  }

  // Members are destroyed in reverse order: server, then client, then listener.
  std::unique_ptr<win_socket> listener;
  std::string address;
  std::unique_ptr<win_socket> client;
  std::unique_ptr<socket_t> server;
};

// Negative codes that are not in the table are printed as unsigned 32-bit values: -77 becomes
// 4294967296 - 77 = 4294967219. Positive codes get the system's message, and 99999 has none, so it
// falls back to the unknown text.
TEST(SocketErrorText, CodesGiveTheirTextsCutToTheBuffer) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {socket_t::ok, "ok"},
      {socket_t::not_opened, "socket not opened"},
      {socket_t::bad_address, "bad address"},
      {socket_t::connection_failed, "exceed limit of attempts of connection to server"},
      {socket_t::broken_pipe, "connection is broken"},
      {socket_t::invalid_access_mode, "invalid access mode"},
      {socket_t::timeout_expired, "connection timeout expired"},
      {ECONNREFUSED, "Connection refused"},
      {EPIPE, "Broken pipe"},
      {99999, "unknown error code 99999"},
      {-77, "unknown error code 4294967219"},
  };
  for (const Case& c : cases) {
    char text[100];
    socket_t::error_text(c.code, text, sizeof text);
    EXPECT_STREQ(c.text, text) << "code " << c.code;
  }
  // The buffer is filled with 'x' first, so a missing NUL would show. snprintf fits the 3 letters
  // and the space of "bad " and then the NUL into 5 bytes.
  char cut[5];
  memset(cut, 'x', sizeof cut);
  socket_t::error_text(socket_t::bad_address, cut, sizeof cut);
  EXPECT_STREQ("bad ", cut);
  // With buf_size 0, error_text returns before it writes anything, so even a one-byte buffer is
  // left untouched.
  char untouched = 'x';
  socket_t::error_text(socket_t::bad_address, &untouched, 0);
  EXPECT_EQ('x', untouched);
}

// Each address must fail both open() and connect() with bad_address and leave no descriptor. The
// cases cover no colon, a missing port, a port above 16 bits, a sign, a stray letter or space, a
// host in the reserved .invalid domain, which never resolves, and a 256-character host.
TEST(SocketAddress, MalformedOrUnknownAddressesAreRefused) {
  const std::string longHost(256, 'a');
  const char* bad[] = {
      "8001",                  // no colon
      "localhost:",            // no port
      "localhost:65536",       // beyond 16 bits
      "localhost:99999999999999999999",
      "localhost:80a",
      "localhost:-1",
      "localhost: 80",
      "nosuchhost.invalid:0",  // unresolvable
  };
  std::vector<std::string> addresses(std::begin(bad), std::end(bad));
  addresses.push_back(longHost + ":0");
  for (const std::string& address : addresses) {
    win_socket listening(address.c_str());
    EXPECT_FALSE(listening.open(5)) << address;
    EXPECT_FALSE(listening.is_ok()) << address;
    EXPECT_EQ("bad address", errorText(listening)) << address;
    EXPECT_EQ(-1, listening.get_handle()) << address;

    win_socket connecting(address.c_str());
    EXPECT_FALSE(connecting.connect(1, 0)) << address;
    EXPECT_EQ("bad address", errorText(connecting)) << address;
  }
}

TEST(SocketAddress, LocalhostAndEmptyHostListenOnAllInterfaces) {
  struct Case {
    const char* address;
    in_addr_t bound;
  } cases[] = {
      {"localhost:0", INADDR_ANY},
      {"LocalHost:0", INADDR_ANY},
      {":0", INADDR_ANY},
      {"127.0.0.1:0", INADDR_LOOPBACK},
  };
  for (const Case& c : cases) {
    win_socket listening(c.address);
    ASSERT_TRUE(listening.open(5)) << c.address << ": " << errorText(listening);
    EXPECT_EQ("ok", errorText(listening));
    EXPECT_EQ(htonl(c.bound), localName(listening.get_handle()).sin_addr.s_addr) << c.address;
    EXPECT_TRUE(closeOnExec(listening.get_handle()));

    std::string target = "127.0.0.1:" + std::to_string(portOf(listening));
    win_socket client(target.c_str());
    EXPECT_TRUE(client.connect(1, 0)) << c.address << ": " << errorText(client);
    std::unique_ptr<socket_t> accepted(listening.accept());
    EXPECT_NE(nullptr, accepted) << c.address;
  }
}

// The pause function takes the place of the sleep between rounds and records each pause. With 4
// refused rounds there are 3 pauses of 7 seconds, and one round has none. The test returns at once
// instead of waiting 21 seconds.
TEST(SocketConnect, RefusedRoundsPauseBetweenThemThenGiveUp) {
  RefusingPort closed;
  for (int rounds : {1, 4}) {
    win_socket sock(closed.address().c_str());
    std::vector<time_t> pauses;
    sock.set_pause_function([&](time_t seconds) { pauses.push_back(seconds); });
    EXPECT_FALSE(sock.connect(rounds, 7));
    EXPECT_EQ("exceed limit of attempts of connection to server", errorText(sock));
    EXPECT_EQ(std::vector<time_t>(rounds - 1, 7), pauses) << rounds << " rounds";
    EXPECT_EQ(-1, sock.get_handle());
  }
}

// Counts the descriptors from 0 to 4095 that F_GETFD accepts; higher descriptors are not seen.
int openDescriptors() {
  int count = 0;
  for (int fd = 0; fd < 4096; fd++) {
    if (fcntl(fd, F_GETFD) != -1) count++;
  }
  return count;
}

// Three refused rounds must close the socket of each attempt, so the count of open descriptors
// does not change.
TEST(SocketConnect, FailedAttemptsLeaveNoDescriptorBehind) {
  RefusingPort closed;
  int before = openDescriptors();
  win_socket sock(closed.address().c_str());
  sock.set_pause_function([](time_t) {});
  EXPECT_FALSE(sock.connect(3, 0));
  EXPECT_EQ(before, openDescriptors());
}

// With a backlog of 0, the kernel soon stops answering new connection requests. The sockets that
// did connect are kept in `queued` so the queue stays full. The first connect left unanswered must
// fail after its 1-second connect time-out, on its first round and without pausing. The early
// return ends the test there; if 8 connects all succeed, the test fails.
TEST(SocketConnect, AnAddressThatNeverAnswersIsGivenUpAfterTheConnectTimeOut) {
  // A listener with a full queue drops new connection requests unanswered.
  win_socket listening("127.0.0.1:0");
  ASSERT_TRUE(listening.open(0));
  std::string address = "127.0.0.1:" + std::to_string(portOf(listening));
  std::vector<std::unique_ptr<win_socket>> queued;
  for (int i = 0; i < 8; i++) {
    auto sock = std::make_unique<win_socket>(address.c_str());
    sock->set_connect_timeout(1);
    int pauses = 0;
    sock->set_pause_function([&](time_t) { pauses++; });
    int before = openDescriptors();
    if (!sock->connect(3, 0)) {
      // Ends at the first attempt: no answer is not a refusal.
      EXPECT_EQ("Connection timed out", errorText(*sock));
      EXPECT_EQ(0, pauses);
      EXPECT_EQ(before, openDescriptors());
      return;
    }
    queued.push_back(std::move(sock));
  }
  FAIL() << "the listen queue never filled up";
}

// On the second pause, the refusing port is released and a listener takes the same port, so the
// third round connects. Both the refusing port and the listener bind every interface, which lets
// the listener's bind succeed. The connected client must have TCP_NODELAY and close-on-exec set.
TEST(SocketConnect, ListenerAppearingBetweenRoundsIsReached) {
  RefusingPort port;
  win_socket listening(("localhost:" + port.port()).c_str());
  win_socket client(port.address().c_str());
  int pauses = 0;
  client.set_pause_function([&](time_t) {
    if (++pauses == 2) {
      port.release();
      ASSERT_TRUE(listening.open(5)) << errorText(listening);
    }
  });
  ASSERT_TRUE(client.connect(5, 1)) << errorText(client);
  EXPECT_EQ(2, pauses);
  EXPECT_EQ(1, intOption(client.get_handle(), IPPROTO_TCP, TCP_NODELAY));
  EXPECT_TRUE(closeOnExec(client.get_handle()));
}

// Every operation on a socket that was never opened fails with not_opened. The calls in `cases`
// run in order while the array is built, and the error text is checked after the last one.
TEST(SocketUnopened, OperationsFailWithSocketNotOpened) {
  win_socket sock("127.0.0.1:1");
  char buf[4];
  EXPECT_EQ(-1, sock.read(buf, 1, sizeof buf, 1));
  EXPECT_EQ("socket not opened", errorText(sock));
  struct Case {
    const char* name;
    bool succeeded;
  } cases[] = {
      {"write", sock.write("x", 1)},
      {"write_string", sock.write_string("x")},
      {"read_string", sock.read_string(buf, sizeof buf, 1)},
      {"accept", sock.accept() != nullptr},
      {"get_peer_name", sock.get_peer_name() != nullptr},
      {"shutdown", sock.shutdown()},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.succeeded) << c.name;
  }
  EXPECT_EQ("socket not opened", errorText(sock));
  EXPECT_TRUE(sock.close());  // closing a closed socket does nothing
}

// An accepted socket must linger on close for 10 seconds, send without delay (TCP_NODELAY) and be
// closed on exec. The listener's send buffer is at least 1 MiB.
TEST_F(SocketPairTest, AcceptedAndListeningSocketsGetTheirOptions) {
  socket_handle_t fd = server->get_handle();
  linger lingering = {};
  socklen_t length = sizeof lingering;
  ASSERT_EQ(0, getsockopt(fd, SOL_SOCKET, SO_LINGER, &lingering, &length));
  EXPECT_EQ(1, lingering.l_onoff);
  EXPECT_EQ(10, lingering.l_linger);
  EXPECT_EQ(1, intOption(fd, IPPROTO_TCP, TCP_NODELAY));
  EXPECT_TRUE(closeOnExec(fd));
  // The kernel may round the size up, never down.
  EXPECT_GE(intOption(listener->get_handle(), SOL_SOCKET, SO_SNDBUF), 1024 * 1024);
}

// The first read needs exactly 6 bytes. It takes "abc", waits about 50 ms for the thread's write
// and takes "def" from it, leaving "ghij" in the stream. The next read, with no time-out,
// therefore finds data at once and returns 1 or 2 bytes.
TEST_F(SocketPairTest, ReadGathersTheMinimumAndStopsAtTheMaximum) {
  ASSERT_TRUE(client->write("abc", 3));
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    client->write("defghij", 7);
  });
  char buf[16] = {};
  EXPECT_EQ(6, server->read(buf, 6, 6, 5));
  later.join();
  EXPECT_EQ("abcdef", std::string(buf, 6));
  int n = server->read(buf, 1, 2);
  EXPECT_GE(n, 1);
  EXPECT_LE(n, 2);
  EXPECT_TRUE(server->is_ok());
}

// A TCP read that runs out of time returns what it has, here 3 of the 10 bytes asked for, and
// still reports no error. A time-out of 0 with nothing waiting returns 0.
TEST_F(SocketPairTest, ReadReturnsWhatArrivedWhenTheTimeOutRunsOut) {
  ASSERT_TRUE(client->write("abc", 3));
  char buf[10];
  EXPECT_EQ(3, server->read(buf, sizeof buf, sizeof buf, 1));
  EXPECT_EQ("abc", std::string(buf, 3));
  EXPECT_TRUE(server->is_ok());
  EXPECT_EQ(0, server->read(buf, 1, sizeof buf, 0));  // nothing waiting
  // The connection still works afterwards.
  ASSERT_TRUE(client->write("de", 2));
  EXPECT_EQ(2, server->read(buf, 2, sizeof buf, 5));
}

// Destroying the client closes its end. The server's read then sees the end of the stream and
// fails with broken_pipe, with a time-out and without one.
TEST_F(SocketPairTest, ReadAfterThePeerClosedIsABrokenConnection) {
  client.reset();
  char buf[4];
  EXPECT_EQ(-1, server->read(buf, 1, sizeof buf, 5));
  EXPECT_FALSE(server->is_ok());
  EXPECT_EQ("connection is broken", errorText(*server));
  EXPECT_EQ(-1, server->read(buf, 1, sizeof buf));  // without a time-out as well
}

// Writes blocks of 64 KiB up to 100 times, 10 ms apart, until one fails. If a write to the closed
// peer raised SIGPIPE, it would kill the test process.
TEST_F(SocketPairTest, WriteToAClosedPeerFailsAndTheProcessLives) {
  client.reset();
  std::vector<char> block(64 * 1024, 'x');
  bool written = true;
  // The first sends may still be accepted locally; the peer's reset makes a
  // later one fail (with EPIPE, which must not raise SIGPIPE).
  for (int i = 0; i < 100 && written; i++) {
    written = server->write(block.data(), block.size());
    if (written) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(written);
  EXPECT_FALSE(server->is_ok());
  std::string text = errorText(*server);
  EXPECT_TRUE(text == "Broken pipe" || text == "Connection reset by peer") << text;
}

// The stream holds "hello", NUL, NUL, "after", NUL. The expectations show that reading "after"
// into 4 bytes uses up "afte", keeps "aft" plus a NUL, and fails with EMSGSIZE, so the next read
// gets only "r".
TEST_F(SocketPairTest, StringsTravelWithTheirNul) {
  ASSERT_TRUE(client->write_string("hello"));
  ASSERT_TRUE(client->write_string(""));
  ASSERT_TRUE(client->write_string("after"));
  char buf[16];
  ASSERT_TRUE(server->read_string(buf, sizeof buf, 5));
  EXPECT_STREQ("hello", buf);
  ASSERT_TRUE(server->read_string(buf, sizeof buf, 5));
  EXPECT_STREQ("", buf);
  // A string longer than the buffer fails, cut and terminated.
  char small[4];
  EXPECT_FALSE(server->read_string(small, sizeof small, 5));
  EXPECT_STREQ("aft", small);
  EXPECT_EQ("Message too long", errorText(*server));
  ASSERT_TRUE(server->read_string(buf, sizeof buf, 5));  // the rest stays in the stream
  EXPECT_STREQ("r", buf);
  // A string that does not end in time fails.
  ASSERT_TRUE(client->write("xy", 2));
  // "xy" has no NUL, so with a time-out of 0 the string never ends and read_string fails.
  EXPECT_FALSE(server->read_string(buf, sizeof buf, 0));
}

// The cast gives both pointers the same type, so they can share one initializer list.
TEST_F(SocketPairTest, PeerNamesAreDottedLoopback) {
  for (socket_t* sock : {(socket_t*)client.get(), server.get()}) {
    std::unique_ptr<char[]> name(sock->get_peer_name());
    ASSERT_NE(nullptr, name);
    EXPECT_STREQ("127.0.0.1", name.get());
  }
}

// A second shutdown() fails because the socket is no longer open. After shutdown() the server's
// read fails with broken_pipe. close() works on a shut-down socket and again on a closed one, and
// it clears the descriptor.
TEST_F(SocketPairTest, ShutdownEndsTheConnectionForThePeer) {
  EXPECT_TRUE(client->shutdown());
  EXPECT_FALSE(client->shutdown());  // only once
  char buf[4];
  EXPECT_EQ(-1, server->read(buf, 1, sizeof buf, 5));
  EXPECT_EQ("connection is broken", errorText(*server));
  EXPECT_TRUE(client->close());
  EXPECT_EQ(-1, client->get_handle());
  EXPECT_TRUE(client->close());
}

// The promise shows that the accepting thread has started, and the 100 ms sleep gives accept()
// time to block. cancel_accept() must make it return null within 5 seconds. After that the
// listener has no descriptor, and a further accept() fails with not_opened.
TEST(SocketAccept, CancelAcceptReleasesABlockedAccept) {
  for (const char* address : {"localhost:0", ":0", "127.0.0.1:0"}) {
    win_socket listening(address);
    ASSERT_TRUE(listening.open(5)) << errorText(listening);
    std::promise<void> started;
    std::future<socket_t*> accepted = std::async(std::launch::async, [&] {
      started.set_value();
      return listening.accept();
    });
    started.get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let accept block
    EXPECT_TRUE(listening.cancel_accept());
    // A generous bound: without the release the thread would wait forever.
    ASSERT_EQ(std::future_status::ready, accepted.wait_for(std::chrono::seconds(5))) << address;
    EXPECT_EQ(nullptr, accepted.get()) << address;
    EXPECT_EQ(-1, listening.get_handle());
    EXPECT_EQ(nullptr, listening.accept());
    EXPECT_EQ("socket not opened", errorText(listening));
  }
}

TEST(SocketFactory, CreateGlobalAndConnectMakeTcpSockets) {
  std::unique_ptr<socket_t> listening(socket_t::create_global("localhost:0", 5));
  ASSERT_TRUE(listening->is_ok()) << errorText(*listening);
  std::string address = "127.0.0.1:" + std::to_string(portOf(*listening));
  for (socket_t::socket_domain domain : {socket_t::sock_any_domain, socket_t::sock_global_domain}) {
    std::unique_ptr<socket_t> client(socket_t::connect(address.c_str(), domain, 1, 0));
    ASSERT_TRUE(client->is_ok()) << errorText(*client);
    EXPECT_GE(client->get_handle(), 0);
    std::unique_ptr<socket_t> server(listening->accept());
    ASSERT_NE(nullptr, server);
    ASSERT_TRUE(client->write("ping", 4));
    char buf[4];
    EXPECT_EQ(4, server->read(buf, 4, 4, 5));
  }
  std::unique_ptr<socket_t> failed(socket_t::create_global("8001", 5));
  EXPECT_FALSE(failed->is_ok());
  EXPECT_EQ("bad address", errorText(*failed));
}

// A same-machine address of this test process alone.
std::string localAddress(const char* what) {
  // Putting the process id in the name keeps test runs that happen at the same time from sharing
  // the named memory and events.
  return std::string("sockio-test.") + std::to_string(getpid()) + "." + what;
}

// Connects to the listener at `address` on another thread while this one
// accepts; both ends are returned. The address takes a new connector only
// once the listener's accept has seen the last connection over, which may
// come after the connector's first try: it tries again a second later.
void connectLocal(socket_t& listening, const std::string& address,
                  std::unique_ptr<socket_t>& client, std::unique_ptr<socket_t>& server) {
  // The address has no ':', so sock_any_domain picks the same-machine socket. connect() runs on
  // another thread before accept() starts here, and it tries up to 10 rounds, 1 second apart.
  std::future<socket_t*> connected = std::async(std::launch::async, [&] {
    return socket_t::connect(address.c_str(), socket_t::sock_any_domain, 10, 1);
  });
  server.reset(listening.accept());
  client.reset(connected.get());
}

// Sends 100000 bytes. A ring's data area is (16384 - 16) / 2 - 8 = 8176 bytes, and one byte is
// always left free, so a ring holds at most 8175 bytes. The writer therefore waits for the reader
// about a dozen times.
TEST(LocalSocket, BytesCrossBothWaysThroughTheRings) {
  std::string address = localAddress("roundtrip");
  std::unique_ptr<socket_t> listening(socket_t::create_local(address.c_str(), 5));
  ASSERT_TRUE(listening->is_ok()) << errorText(*listening);
  std::unique_ptr<socket_t> client, server;
  connectLocal(*listening, address, client, server);
  ASSERT_NE(nullptr, server) << errorText(*listening);
  ASSERT_TRUE(client->is_ok()) << errorText(*client);
  EXPECT_EQ(-1, client->get_handle());

  // Far more than one ring holds, so both sides wait for each other.
  std::vector<char> sent(100000);
  // The pattern adds i / 251 to i * 7, so it does not repeat every 256 bytes, and a piece put in
  // the wrong place in a ring would not match.
  for (size_t i = 0; i < sent.size(); i++) sent[i] = char(i * 7 + i / 251);
  std::thread writer([&] { EXPECT_TRUE(client->write(sent.data(), sent.size())); });
  std::vector<char> got(sent.size());
  size_t total = 0;
  while (total < got.size()) {
    int n = server->read(got.data() + total, 1, got.size() - total, 5);
    ASSERT_GT(n, 0) << errorText(*server);
    total += size_t(n);
  }
  writer.join();
  EXPECT_EQ(sent, got);

  ASSERT_TRUE(server->write("pong", 4));
  char buf[8];
  EXPECT_EQ(4, client->read(buf, 4, sizeof buf, 5));
  EXPECT_EQ("pong", std::string(buf, 4));

  std::unique_ptr<char[]> name(server->get_peer_name());
  EXPECT_STREQ("127.0.0.1", name.get());
  EXPECT_FALSE(client->write_string("x"));
  EXPECT_EQ("invalid access mode", errorText(*client));
  EXPECT_FALSE(server->read_string(buf, sizeof buf, 0));
  EXPECT_EQ("invalid access mode", errorText(*server));
}

// A second listener on a taken address gets EADDRINUSE. The loop runs twice to show that the
// address carries a new connection once both ends of the last one are gone. While a connection is
// open, a connector's single round finds the link not listening and fails with connection_failed.
// Unlike TCP, a same-machine read that runs out of time reports timeout_expired, here with the 2
// bytes it got.
TEST(LocalSocket, TimeOutsBrokenConnectionsAndTheNextConnection) {
  std::string address = localAddress("lifecycle");
  local_win_socket listening(address.c_str());
  ASSERT_TRUE(listening.open(5)) << errorText(listening);
  local_win_socket second(address.c_str());
  EXPECT_FALSE(second.open(5));  // the address is taken
  EXPECT_EQ("Address already in use", errorText(second));

  for (int connection = 0; connection < 2; connection++) {
    std::unique_ptr<socket_t> client, server;
    connectLocal(listening, address, client, server);
    ASSERT_NE(nullptr, server) << errorText(listening);
    ASSERT_TRUE(client->is_ok()) << errorText(*client);

    // A busy address refuses further connectors.
    local_win_socket extra(address.c_str());
    EXPECT_FALSE(extra.connect(1, 0));
    EXPECT_EQ("exceed limit of attempts of connection to server", errorText(extra));

    ASSERT_TRUE(client->write("ab", 2));
    char buf[8];
    EXPECT_EQ(2, server->read(buf, 4, sizeof buf, 0));
    EXPECT_EQ("connection timeout expired", errorText(*server));

    // Closing the client marks its end gone, so the server's read and write fail. When `server`
    // goes out of scope at the end of the loop, its end is marked gone too, and the next accept()
    // takes the address back.
    client.reset();
    EXPECT_EQ(-1, server->read(buf, 1, sizeof buf, 5));
    EXPECT_EQ("connection is broken", errorText(*server));
    EXPECT_FALSE(server->write("x", 1));
  }
}

// With nobody listening, the link cannot move from listening to connecting, so one round ends in
// connection_failed. accept() checks for a connector every 20 ms on its wake event, and
// cancel_accept() signals that event and sets the cancelled flag.
TEST(LocalSocket, NobodyListeningAndCancelledAccept) {
  std::string address = localAddress("cancel");
  local_win_socket lonely(address.c_str());
  EXPECT_FALSE(lonely.connect(1, 0));
  EXPECT_EQ("exceed limit of attempts of connection to server", errorText(lonely));

  local_win_socket listening(address.c_str());
  ASSERT_TRUE(listening.open(5)) << errorText(listening);
  std::future<socket_t*> accepted = std::async(std::launch::async, [&] { return listening.accept(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(listening.cancel_accept());
  ASSERT_EQ(std::future_status::ready, accepted.wait_for(std::chrono::seconds(5)));
  EXPECT_EQ(nullptr, accepted.get());
}

// The child connects to the address given in argv[1] in a single round, echoes 5 bytes back and
// reports "done". Any failure along the way makes it return 1.
HALVENOR_CHILD(local_echo) {
  std::unique_ptr<socket_t> sock(
      socket_t::connect(argv[1], socket_t::sock_local_domain, 1, 0));
  char buf[5];
  if (!sock->is_ok() || sock->read(buf, 5, 5, 10) != 5 || !sock->write(buf, 5)) return 1;
  halvenor_test::childReport("done");
  return 0;
}

// The listener opens before the child starts, so the child's single round finds the address
// listening. The named memory and events then carry the bytes between the two processes.
TEST(LocalSocket, ConnectsAnotherProcess) {
  std::string address = localAddress("process");
  local_win_socket listening(address.c_str());
  ASSERT_TRUE(listening.open(5)) << errorText(listening);
  halvenor_test::ChildProcess child("local_echo", {address});
  std::unique_ptr<socket_t> server(listening.accept());
  ASSERT_NE(nullptr, server);
  ASSERT_TRUE(server->write("hello", 5));
  char buf[5];
  EXPECT_EQ(5, server->read(buf, 5, 5, 10));
  EXPECT_EQ("hello", std::string(buf, 5));
  EXPECT_TRUE(child.waitFor("done"));
  EXPECT_EQ(0, child.wait());
}

}  // namespace
