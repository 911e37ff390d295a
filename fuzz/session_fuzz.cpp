// Fuzz target for the command server's request decoding and dispatch: each
// input is the whole byte stream a client sends on one connection (command
// codes, length blocks, bodies), served in-process by the real command
// table over a real database. Whatever arrives, the session must end
// without a crash, a leak or undefined behaviour, and what its requests
// committed must leave the data file sound.
//
// The stream reaches the server through a socket pair: the input is
// written into one end, which is then shut down, and the other end is the
// session's socket.
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "database/vexla_database.h"
#include "engine286/consistency_checker.h"
#include "engine286/typed_cursor.h"
#include "net/tcp_socket.h"
#include "service/command_server.h"
#include "service/login_throttle.h"
#include "service/schema.h"
#include "service/www_connection.h"

namespace {

// The largest input that fits the socket pair's buffer at once.
constexpr size_t maxInput = 60000;

// Opens the database once, its data file in a scratch directory, with an employee to log
// in as ("ADMIN" / "TAKOR", as a first start creates it) and the backup
// settings row.
void openDatabase() {
  static bool opened = false;
  if (opened) return;
  opened = true;
  // The working directory stays: the fuzzer reads its corpus relative to
  // it. The pid keeps fuzzers that run side by side apart (databases of
  // one name share their locks).
  static char folder[] = "/tmp/halvenor_session_fuzz_XXXXXX";
  if (mkdtemp(folder) == nullptr) abort();
  static std::string name = "SessionFuzz" + std::to_string(getpid());
  static std::string file = std::string(folder) + "/" + name + ".quor";
  registerServerSchema(database);
  if (!database.open(name.c_str(), file.c_str())) abort();
  atexit([] {
    database.close();
    unlink(file.c_str());
    rmdir(folder);
  });
  database.lock();
  Employee admin;
  admin.id = "ADMIN";
  admin.name = "Adminstrator";
  admin.password = "TAKOR";
  admin.permission = admin.insertPermission = admin.updatePermission = admin.deletePermission =
      0x1FFFF;
  insert(admin);
  BackupRecord backup;
  backup.totalBackup = 7;
  insert(backup);
  database.commit();
  // Refused logins cost no wait here: the fuzzer makes thousands of them.
  LoginThrottle::Settings noWait;
  noWait.maxDelayMs = 0;
  loginThrottle.configure(noWait);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  if (size > maxInput) return 0;
  openDatabase();
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  // Room for the whole input, so the write never waits for the server.
  int room = int(maxInput) + 4096;
  setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  if (size > 0 && write(pair[0], data, size) != ssize_t(size)) {
    close(pair[0]);
    close(pair[1]);
    return 0;
  }
  shutdown(pair[0], SHUT_WR);

  WWWconnection con;
  con.setReadTimeout(1);
  con.setSocket(new win_socket(pair[1]));
  serverApi.readTimeout = 1;
  // Before login the server reads no request itself: the waiting room
  // gathers each one into the connection's read-ahead and hands it back.
  // Here all of the input has arrived, so it is gathered at once and the
  // session is served until it ends or nothing is left.
  for (;;) {
    if (con.aheadSize() == 0 && con.gatherAhead(maxInput) <= 0) break;
    if (!serverApi.serve(con) || con.getSocket() == nullptr) break;
  }
  // A session that ended with a reply half-sent leaves nothing behind.
  dbReference<Employee>* employee = con.getSessionEmployee();
  if (employee != nullptr) abort();  // the end of a session always logs out
  close(pair[0]);
  // Damage that no request notices is still damage.
  std::vector<std::string> problems = dbConsistencyChecker::checkDatabase(dbInternals(database));
  for (std::string const& problem : problems) {
    fprintf(stderr, "session_fuzz: the data file is damaged after the session: %s\n", problem.c_str());
  }
  if (!problems.empty()) abort();
  return 0;
}
