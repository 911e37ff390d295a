// Fuzz target for data files: each input is a whole data file (the seed,
// fuzz/corpus/datafile, is a small real one made by make_datafile_seed),
// which the server's database opens and the real command table then serves
// one session over: a login, every list, gets of every table with child
// rows, every report, a logout. However the file is damaged, the open must
// fail cleanly or the session must end without a crash, a leak or
// undefined behaviour: what the engine cannot read answers as a failure.
//
// The file's zeros at its end may be cut off (the seed has them cut): the
// file is given back the length its header says, up to maxFileSize.
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "database/vexla_database.h"
#include "engine286/exception.h"
#include "net/tcp_socket.h"
#include "service/command_server.h"
#include "service/login_throttle.h"
#include "service/schema.h"
#include "service/www_connection.h"

namespace {

// Inputs and the files they make stay small enough for many runs a second.
constexpr size_t maxInput = 1 << 20;
constexpr size_t maxFileSize = 4 << 20;

// The ids the seed's records have, and a few past them.
constexpr int32_t firstId = 8194;
constexpr int32_t lastId = 8260;

std::string folder;
std::string databaseName;
std::string dataFile;

// ---- The session's requests, as the client program frames them ----

struct Request {
  std::string bytes;

  Request& int32(int32_t v) {
    uint32_t u = uint32_t(v);
    char b[4] = {char(u), char(u >> 8), char(u >> 16), char(u >> 24)};
    bytes.append(b, 4);
    return *this;
  }
  Request& text(std::string const& s) {
    bytes += s;
    bytes += '\0';
    return *this;
  }
};

void addRequest(std::string& stream, int32_t code, Request const& body) {
  Request framed;
  framed.int32(code).int32(int32_t(body.bytes.size()));
  stream += framed.bytes + body.bytes;
}

std::string sessionRequests() {
  std::string stream;
  addRequest(stream, cmdLogin, Request().int32(protocolVersion).int32(0).text("ADMIN").text("TAKOR"));
  constexpr int32_t from = 0, to = INT32_MAX;
  addRequest(stream, cmdList, Request().text("Employee").text(""));
  for (char const* table : {"Drug", "Label", "Ill"}) {
    addRequest(stream, cmdList, Request().text(table).text("").int32(0));
  }
  addRequest(stream, cmdList, Request().text("IllName"));
  addRequest(stream, cmdList, Request().text("Patient").text("").int32(0));
  addRequest(stream, cmdList, Request().text("Patient").text("engName like '%A%' order by chiName").int32(0));
  addRequest(stream, cmdList, Request().text("Booking").int32(from).int32(to).text("").int32(0));
  addRequest(stream, cmdList, Request().text("Checking").int32(from).int32(to).text("").int32(0));
  Request messages;  // the administrator's own, from and to everybody
  messages.text("EmpMsg").int32(firstId).int32(from).int32(to).text("").int32(0);
  addRequest(stream, cmdList, messages);
  for (int32_t oid = firstId; oid <= lastId; oid++) {
    for (char const* table : {"Patient", "Checking", "Booking", "Ill", "Drug"}) {
      addRequest(stream, cmdGet, Request().text(table).int32(oid));
    }
  }
  for (char const* report : {"Booking", "Checking", "Drug", "Ill", "Patient"}) {
    addRequest(stream, cmdReport, Request().text(report).int32(from).int32(to));
  }
  addRequest(stream, cmdReport, Request().text("PatientIll").int32(from).int32(to).int32(firstId + 20));
  Request logout;
  stream += logout.int32(cmdLogout).bytes;
  return stream;
}

void removeFolder() { std::filesystem::remove_all(folder); }

void setUpOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  // A folder in memory when there is one: every run writes a file.
  std::string pattern = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/halvenor-datafile-fuzz-XXXXXX"
                                                                  : "/tmp/halvenor-datafile-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) abort();
  folder = pattern;
  // Databases of one name share their locks: the pid keeps fuzzers that
  // run side by side apart.
  databaseName = "DatafileFuzz" + std::to_string(getpid());
  dataFile = folder + "/" + databaseName + ".quor";
  atexit(removeFolder);
  registerServerSchema(database);
  // Refused logins cost no wait here.
  LoginThrottle::Settings noWait;
  noWait.maxDelayMs = 0;
  loginThrottle.configure(noWait);
  serverApi.readTimeout = 1;
}

// Writes the input as the data file, given back the length its header
// says (its first word) when that is longer, up to maxFileSize. The
// file's length; 0 when it could not be written.
uint64_t writeDataFile(const uint8_t* data, size_t size) {
  int fd = ::open(dataFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  size_t length = size;
  bool ok = ::write(fd, data, size) == ssize_t(size);
  int32_t stated;
  std::memcpy(&stated, data, sizeof stated);
  if (ok && stated > 0 && size_t(stated) > size && size_t(stated) <= maxFileSize) {
    ok = ftruncate(fd, off_t(stated)) == 0;
    length = size_t(stated);
  }
  ::close(fd);
  return ok ? length : 0;
}

// Serves the session's requests on one end of a socket pair. The requests
// are there before the session starts, gathered as the waiting room
// gathers a client's request; the replies are read off the other end as
// they come, so that no reply waits. The session starts logged in as the
// seed's administrator, so that a login the damage refuses still leaves
// the rest of the requests to serve.
void serveSession() {
  static const std::string requests = sessionRequests();
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
  if (::send(pair[0], requests.data(), requests.size(), MSG_NOSIGNAL) != ssize_t(requests.size())) {
    ::close(pair[0]);
    ::close(pair[1]);
    return;
  }
  shutdown(pair[0], SHUT_WR);
  std::thread client([fd = pair[0]] {
    char sink[65536];
    while (recv(fd, sink, sizeof sink, 0) > 0) {
    }
  });
  WWWconnection con;
  con.setReadTimeout(1);
  con.setSocket(new win_socket(pair[1]));
  while (con.aheadSize() < requests.size() && con.gatherAhead(requests.size() - con.aheadSize()) > 0) {
  }
  con.setSessionEmployee(new dbReference<Employee>(oid_t(firstId)), {});
  serverApi.serve(con);
  // The end of a session always logs out and lets the socket go.
  if (con.getSessionEmployee() != nullptr || con.getSocket() != nullptr) abort();
  client.join();
  ::close(pair[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < sizeof(int32_t) || size > maxInput) return 0;
  setUpOnce();
  if (writeDataFile(data, size) == 0) {
    unlink(dataFile.c_str());
    return 0;
  }
  // However damaged, the file is refused by an open error: an exception,
  // even of a failed internal check, never leaves the open.
  bool opened = database.open(databaseName.c_str(), dataFile.c_str());
  if (opened) {
    serveSession();
    database.close();
  }
  unlink(dataFile.c_str());
  return 0;
}
