// The real HalvenorServer --headless, started and stopped by a benchmark
// that times its start (cold_start_bench, history_bench): the process, a
// session that logs in as the administrator, and the list it asks for.
// A failure ends the benchmark with a message (exit status 1).
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/free_port.h"
#include "tests/support/wire_client.h"

namespace bench {

[[noreturn]] inline void failWith(const char* program, const std::string& what) {
  fprintf(stderr, "%s: %s\n", program, what.c_str());
  exit(1);
}

class HeadlessServer {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts `program` --headless on the database `databaseName` in `folder`,
  // its output appended to folder/server.log.
  HeadlessServer(const char* benchmark, const std::string& program, const std::string& folder,
                 const std::string& databaseName)
      : benchmark_(benchmark), databaseName_(databaseName), port_(halvenor_test::freePort()) {
    int log = open((folder + "/server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    pid_ = halvenor_test::startProgram(
        folder, {program, "--headless", "--database", databaseName, "--port", std::to_string(port_)},
        halvenor_test::environmentWith({}), log, true);
    if (log >= 0) close(log);
    if (pid_ < 0) failWith(benchmark_, "cannot start the server");
  }
  // Stops the server the way a service manager does (it commits on its way
  // out) and removes what it leaves in shared memory.
  ~HeadlessServer() {
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
    halvenor_test::removeSharedObjects(databaseName_);
  }
  HeadlessServer(const HeadlessServer&) = delete;
  HeadlessServer& operator=(const HeadlessServer&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }

  // A socket connected to the server, asked every 2 ms until it listens.
  int connectWhenListening() const {
    auto giveUp = Clock::now() + std::chrono::seconds(300);
    while (Clock::now() < giveUp) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address = {};
      address.sin_family = AF_INET;
      address.sin_port = htons(uint16_t(port_));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
      close(fd);
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) failWith(benchmark_, "the server ended at its start");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    failWith(benchmark_, "the server did not listen within 300 s");
  }

  // A field of /proc/<pid>/status in KiB ("VmRSS", "RssAnon"); -1 when
  // it cannot be read.
  long statusKb(const std::string& field) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string key;
    long value;
    std::string unit;
    while (status >> key) {
      if (key == field + ":" && status >> value >> unit) return value;
      status.ignore(1 << 20, '\n');
    }
    return -1;
  }

 private:
  const char* benchmark_;
  std::string databaseName_;
  int port_;
  pid_t pid_ = -1;
};

// One session of the administrator.
class AdminSession {
 public:
  explicit AdminSession(const HeadlessServer& server) : probe_(server.connectWhenListening()), client_(server.port()) {
    // The probe only waited for the listening socket.
    close(probe_);
  }
  bool login() {
    halvenor_test::Bytes body, reply;
    halvenor_test::Writer(body).i32(13).i32(0).s("ADMIN").s("TAKOR");
    return client_.call(1, body, reply) && reply.size() > 4 && halvenor_test::Reader(reply).int32() > 0;
  }
  // The first page of the patient list of `condition`; the count it
  // answers, -1 on failure.
  int32_t listPatients(const char* condition) {
    halvenor_test::Bytes body, reply;
    halvenor_test::Writer(body).s("Patient").s(condition).i32(0);
    if (!client_.call(9, body, reply) || reply.size() < 4) return -1;
    return halvenor_test::Reader(reply).int32();
  }

 private:
  int probe_;
  halvenor_test::BlockingClient client_;
};

}  // namespace bench
