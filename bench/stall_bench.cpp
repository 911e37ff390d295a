// Availability benchmark: the real HalvenorServer --headless with one
// worker (--max-client 1) and its default time-outs (login 10 s, stall
// 10 s, command 60 s, read 180 s), stalled on purpose by the clients of
// tests/support/stalls.h; for each stall, how long a well-behaved client
// waits from its connect to the answer of its login. Then the memory of a
// large list page: 25 patients with remarks of the longest text the server
// stores, so that the page reaches its byte bound, stored over the wire,
// the page listed by two sessions, and the server's resident memory before,
// during and after (all sessions closed).
//
//   stall_bench [--server PATH]   (another server program to measure)
// The server's folders go under $HALVENOR_BENCH_DIR, else $TMPDIR, else /tmp.
// Prints a table; the exit code is 0 only when every step worked. Nothing
// is asserted about speed.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "net/sockio.h"
#include "service/protocol.h"
#include "service/www_connection.h"
#include "tests/support/free_port.h"
#include "tests/support/stalls.h"
#include "tests/support/wire_client.h"

namespace {

using namespace halvenor_test;
using Clock = std::chrono::steady_clock;

std::string serverProgram = HALVENOR_SERVER_BIN;

std::string scratchPrefix() { return bench::scratchPrefix("stall"); }

// The server program in a scratch folder of its own, killed at the end.
class Server {
 public:
  explicit Server(const std::string& name) : dbName(name + std::to_string(getpid())) {}
  ~Server() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    removeSharedObjects(dbName);
  }

  // Starts it with `extra` options; true once it answers on its port.
  bool start(std::vector<std::string> extra) {
    port = freePort();
    std::vector<std::string> args = {serverProgram, "--headless", "--database", dbName,
                                     "--port", std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    int log = open(dir.file("server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    pid = startProgram(dir.path(), std::move(args), environmentWith({}), log, true);
    if (log >= 0) close(log);
    int fd = connectLoopback(port, 20000);
    if (fd < 0) return false;
    close(fd);
    return true;
  }
  // A line of /proc/<pid>/status, e.g. "VmRSS", in KiB; -1 when missing.
  long statusKb(const std::string& field) const {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind(field + ":", 0) == 0) return strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
    return -1;
  }

  TempDir dir{scratchPrefix()};
  const std::string dbName;
  int port = 0;
  pid_t pid = -1;
};

// The milliseconds from a new client's connect to the answer of its
// login; -1 when it was not answered within 300 s.
double goodClientWaitMs(int port) {
  auto start = Clock::now();
  BlockingClient client(port);
  Bytes body, reply;
  Writer(body).i32(13).i32(0).s("ADMIN").s("TAKOR");
  if (!client.call(1, body, reply) || reply.size() <= 4) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The benchmark takes any reply whole, however large.
constexpr size_t largestReply = size_t(512) << 20;

// A session through the server's own framing, which chunks large bodies
// and acknowledges large replies as the client program does.
class Session {
 public:
  explicit Session(int port)
      : sock(socket_t::connect(("127.0.0.1:" + std::to_string(port)).c_str(),
                               socket_t::sock_global_domain, 5, 1)),
        con(largestReply) {
    ok = sock->is_ok();
    con.setSocket(sock);
    con.appendInt32(13);
    con.appendInt32(0);
    con.appendString("ADMIN");
    con.appendString("TAKOR");
    ok = ok && con.sendCommand(1) && con.receiveMessage() && con.readInt32() > 0;
  }
  // A patient numbered `id` with a remark of `remarkBytes`; true when stored.
  bool insertPatient(int32_t id, size_t remarkBytes) {
    std::string remark(remarkBytes, 'r');
    con.appendString("Patient");
    con.appendInt32(id);
    for (int i = 0; i < 8; i++) con.appendString("");  // names, hkid, address, phones, contact
    con.appendInt32(-1);                                // regDate
    con.appendFloat64(-1.0);                            // birthDate
    con.appendInt8(0);                                  // sex
    con.appendString(remark.c_str());
    con.appendInt8(0);   // version
    con.appendInt32(0);  // no illnesses
    return con.sendCommand(6) && con.receiveMessage() && con.readInt32() > 0;
  }
  // The first page of patients; its size in bytes, -1 when it failed.
  long patientPage() {
    con.appendString("Patient");
    con.appendString("");
    con.appendInt32(0);
    if (!con.sendCommand(9) || !con.receiveMessage()) return -1;
    return long(con.messageSize());
  }

  // 25 patients with the longest remarks stored, numbered from 1001: a
  // page of them reaches the list page's byte bound.
  bool insertLargePage() {
    for (int i = 0; i < 25; i++) {
      if (!insertPatient(1001 + i, largestStoredText)) return false;
    }
    return true;
  }

  bool ok = false;

 private:
  socket_t* sock;  // owned by the connection
  WWWconnection con;
};

constexpr off_t hugeDownload = off_t(64) << 20;

bool sparseFile(const std::string& path, off_t size) {
  int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
  bool made = fd >= 0 && ftruncate(fd, size) == 0;
  if (fd >= 0) close(fd);
  return made;
}

struct StallRun {
  const char* name;
  std::function<bool(Server&)> prepare;  // after the start
  std::function<bool(Stall&)> start;
};

bool nothing(Server&) { return true; }

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    if (std::string(argv[i]) == "--server" && i + 1 < argc) serverProgram = argv[++i];
  }
  bool allWorked = true;

  const StallRun runs[] = {
      {"no stall", nothing, [](Stall&) { return true; }},
      {"200 idle sockets", nothing, [](Stall& s) { return idleSockets(s, 200); }},
      {"2 logins trickled 1 byte/s", nothing, [](Stall& s) { return loginsTrickled(s, 2, 1000); }},
      {"2 half-sent login frames", nothing, [](Stall& s) { return halfSentLogins(s, 2); }},
      {"2 client-program downloads never read",
       [](Server& srv) { return sparseFile(srv.dir.file("HalvenorClient"), hugeDownload); },
       [](Stall& s) { return unreadClientProgramDownloads(s, 2); }},
      {"logged-in half-sent request", nothing, loggedInHalfSentGet},
      {"logged-in backup download never read",
       [](Server& srv) { return sparseFile(srv.dir.file(srv.dbName + "6.qbf"), hugeDownload); },
       loggedInUnreadBackupDownload},
      {"logged-in full list page never read",
       [](Server& srv) {
         Session writer(srv.port);
         return writer.ok && writer.insertLargePage();
       },
       loggedInUnreadPatientPage},
  };
  printf("| stall (--max-client 1) | good client's wait |\n|---|---:|\n");
  for (const StallRun& run : runs) {
    Server server("Stall");
    Stall* stall = nullptr;
    double waited = -1;
    if (server.start({"--max-client", "1"}) && run.prepare(server)) {
      stall = new Stall(server.port);
      if (run.start(*stall)) {
        // Let the stall take hold (a download fill the socket buffers, a
        // request reach its worker) before the good client comes.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        waited = goodClientWaitMs(server.port);
      }
    }
    delete stall;
    if (waited < 0) allWorked = false;
    printf("| %s | %s |\n", run.name,
           waited < 0 ? "failed" : (std::to_string(long(waited + 0.5)) + " ms").c_str());
    fflush(stdout);
  }

  // Memory of a large page.
  Server server("Page");
  if (!server.start({"--max-client", "2"})) return 1;
  auto rss = [&](const char* when) {
    printf("| %s | %ld MiB | %ld MiB |\n", when, server.statusKb("VmRSS") / 1024,
           server.statusKb("RssAnon") / 1024);
    fflush(stdout);
  };
  printf("\n| full page (25 patients x %zu-byte remarks) | RSS | of it anonymous |\n|---|---:|---:|\n",
         largestStoredText);
  rss("started");
  {
    Session writer(server.port);
    if (!writer.ok || !writer.insertLargePage()) allWorked = false;
  }
  rss("25 patients stored, session closed");
  {
    Session first(server.port), second(server.port);
    long a = first.ok ? first.patientPage() : -1;
    long b = second.ok ? second.patientPage() : -1;
    if (a < 0 || b < 0) allWorked = false;
    printf("| (page of %ld bytes) | | |\n", a);
    // The worker gives its buffers back before it waits for the next
    // command; give it a moment to get there.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    rss("page listed by 2 sessions, still open");
  }
  // The sessions end when the server sees the connections close.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  rss("all sessions closed");
  return allWorked ? 0 : 1;
}
