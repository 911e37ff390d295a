// The real HalvenorServer --headless in a scratch folder, for the
// benchmarks that measure it over loopback. Its log goes to server.log in
// that folder; HALVENOR_SERVER_BIN names the program, $HALVENOR_SERVER
// another one when set (to compare two builds side by side).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "tests/support/free_port.h"
#include "tests/support/wire_client.h"

namespace load {

class BenchServer {
 public:
  // A new database named `namePrefix` and this process's id, served on a
  // free port with the options `extraArgs`.
  BenchServer(const std::string& namePrefix, std::vector<std::string> extraArgs) {
    if (dir_.path().empty()) {
      perror("mkdtemp");
      exit(1);
    }
    dbName_ = namePrefix + std::to_string(getpid());
    port_ = halvenor_test::freePort();
    const char* program = getenv("HALVENOR_SERVER");
    std::vector<std::string> args = {program != nullptr && *program ? program : HALVENOR_SERVER_BIN,
                                     "--headless", "--database", dbName_,
                                     "--port", std::to_string(port_)};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    int log = open(dir_.file("server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = halvenor_test::startProgram(dir_.path(), std::move(args),
                                       halvenor_test::environmentWith({}), log, true);
    if (log >= 0) close(log);
  }
  // Asks the server to stop (it backs up and commits on its way out), and
  // kills it when it takes too long; then removes what it left behind.
  ~BenchServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status;
      bool ended = false;
      for (int i = 0; i < 600 && !ended; i++) {
        ended = waitpid(pid_, &status, WNOHANG) == pid_;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (!ended) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
    // The database's shared objects outlive a server that was killed.
    halvenor_test::removeSharedObjects(dbName_);
  }
  BenchServer(const BenchServer&) = delete;
  BenchServer& operator=(const BenchServer&) = delete;

  int port() const { return port_; }

 private:
  // The scratch folder is where the other benchmarks keep their files.
  halvenor_test::TempDir dir_{bench::scratchPrefix("load")};
  std::string dbName_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace load
