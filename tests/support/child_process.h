// Real child processes for cross-process tests.
//
// A test program re-executes itself (fork + exec of /proc/self/exe) with
// "--halvenor-child=<name> args...", and the test main then runs the child
// routine registered under <name> instead of the tests. The parent talks to
// the child over two pipes: the child reports progress lines with
// childReport() and reads the parent's lines with childAwait(); the parent
// uses ChildProcess::waitFor() and ChildProcess::send().
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace halvenor_test {

using ChildMain = int (*)(int argc, char** argv);

// Registers a child routine at static initialisation; see HALVENOR_CHILD.
struct ChildRegistration {
  ChildRegistration(const char* name, ChildMain routine);
};

// Runs the child named by argv when argv asks for one; returns -1 otherwise.
int runChildIfRequested(int argc, char** argv);

// In the child: write one line to the parent (flushed at once).
void childReport(const std::string& line);
// In the child: block until the parent sends one line; returns it ("" at EOF).
std::string childAwait();

class ChildProcess {
 public:
  // Starts the registered routine `name` with `args` in a new process.
  ChildProcess(const std::string& name, const std::vector<std::string>& args = {});
  ~ChildProcess();  // kills the child with SIGKILL when it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Waits up to `timeoutMs` for the child to report `line`; false on
  // time-out or when the child ends first.
  bool waitFor(const std::string& line, int timeoutMs = 30000);
  // Sends one line to the child's childAwait().
  void send(const std::string& line);
  void kill(int signal);
  // Waits for the end of the child: its exit code, or 128 + signal.
  int wait();

 private:
  pid_t pid_ = -1;
  int fromChild_ = -1;
  int toChild_ = -1;
  std::string pending_;
  bool reaped_ = false;
  int status_ = 0;
};

}  // namespace halvenor_test

#define HALVENOR_CHILD_CONCAT2(a, b) a##b
#define HALVENOR_CHILD_CONCAT(a, b) HALVENOR_CHILD_CONCAT2(a, b)
// Defines a child routine: HALVENOR_CHILD(name) { ... return exitCode; }
// with argc/argv holding the arguments given by the parent.
#define HALVENOR_CHILD(name)                                                   \
  static int HALVENOR_CHILD_CONCAT(halvenorChild_, name)(int argc, char** argv); \
  static ::halvenor_test::ChildRegistration HALVENOR_CHILD_CONCAT(              \
      halvenorChildReg_, name)(#name, HALVENOR_CHILD_CONCAT(halvenorChild_, name)); \
  static int HALVENOR_CHILD_CONCAT(halvenorChild_, name)([[maybe_unused]] int argc, \
                                                         [[maybe_unused]] char** argv)
