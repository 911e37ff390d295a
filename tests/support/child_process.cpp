// Child processes for cross-process tests: see child_process.h.
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

namespace halvenor_test {
namespace {

// The child's ends of the two pipes are always these descriptors.
constexpr int kReportFd = 3;
// Descriptor 4 carries the lines the parent writes with send() to childAwait(); descriptor 3
// carries childReport() lines back to waitFor().
constexpr int kAwaitFd = 4;
constexpr const char* kChildFlag = "--halvenor-child=";

// A function-local static, so ChildRegistration objects constructed during static initialization
// in other files find the map already built.
std::map<std::string, ChildMain>& registry() {
  static std::map<std::string, ChildMain> routines;
  return routines;
}

}  // namespace

ChildRegistration::ChildRegistration(const char* name, ChildMain routine) {
  registry()[name] = routine;
}

// Returns -1 when argv[1] lacks the flag, so the caller goes on normally, and 125 for an unknown
// name. For example, {exe, "--halvenor-child=x", "a"} calls routine x with argc 2 and argv {exe,
// "a"}.
int runChildIfRequested(int argc, char** argv) {
  if (argc < 2 || std::strncmp(argv[1], kChildFlag, std::strlen(kChildFlag)) != 0) return -1;
  std::string name = argv[1] + std::strlen(kChildFlag);
  auto it = registry().find(name);
  if (it == registry().end()) {
    std::fprintf(stderr, "unknown child routine %s\n", name.c_str());
    return 125;
  }
  // argv[0] of the routine is its name; its arguments follow.
  argv[1] = argv[0];
  return it->second(argc - 1, argv + 1);
}

// Retries on EINTR and short writes; any other failure drops the rest of the line without a sign.
void childReport(const std::string& line) {
  std::string text = line + "\n";
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(kReportFd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= size_t(n);
  }
}

// Reads a byte at a time so nothing past the newline is taken from the pipe. End of file or an
// error returns the text read so far, possibly empty.
std::string childAwait() {
  std::string line;
  char c;
  for (;;) {
    ssize_t n = ::read(kAwaitFd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') return line;
    line += c;
  }
}

// Both pipes are close-on-exec, so in the child only the copies made at 3 and 4 survive execv. The
// child runs this same binary through /proc/self/exe with the flag that runChildIfRequested
// dispatches on.
ChildProcess::ChildProcess(const std::string& name, const std::vector<std::string>& args) {
  int report[2], await[2];
  if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(await, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  std::string self(4096, '\0');
  ssize_t len = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (len <= 0) throw std::runtime_error("readlink /proc/self/exe failed");
  self.resize(size_t(len));
  std::vector<std::string> argvText{self, kChildFlag + name};
  argvText.insert(argvText.end(), args.begin(), args.end());

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // dup2 clears close-on-exec on the new descriptors.
    ::dup2(report[1], kReportFd);
    ::dup2(await[0], kAwaitFd);
    std::vector<char*> argvPtrs;
    for (auto& a : argvText) argvPtrs.push_back(a.data());
    argvPtrs.push_back(nullptr);
    ::execv(self.c_str(), argvPtrs.data());
    ::_exit(127);
  }
  ::close(report[1]);
  ::close(await[0]);
  fromChild_ = report[0];
  toChild_ = await[1];
}

// An unreaped child is killed and then waited for, so no zombie remains.
ChildProcess::~ChildProcess() {
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait();
  }
  if (fromChild_ >= 0) ::close(fromChild_);
  if (toChild_ >= 0) ::close(toChild_);
}

// Lines before the match are discarded, and a partial line stays in pending_ for the next call.
// Returns false on the deadline, a poll error, or the child closing its end.
bool ChildProcess::waitFor(const std::string& line, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    size_t eol;
    while ((eol = pending_.find('\n')) != std::string::npos) {
      std::string got = pending_.substr(0, eol);
      pending_.erase(0, eol + 1);
      if (got == line) return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    pollfd pfd{fromChild_, POLLIN, 0};
    int rc = ::poll(&pfd, 1, int(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    char buf[256];
    ssize_t n = ::read(fromChild_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pending_.append(buf, size_t(n));
  }
}

void ChildProcess::send(const std::string& line) {
  std::string text = line + "\n";
  // A child that has already ended makes this fail quietly; wait() tells.
  signal(SIGPIPE, SIG_IGN);
  // SIGPIPE is ignored for the whole process, so writing to an ended child returns an error
  // instead of killing the test.
  [[maybe_unused]] ssize_t n = ::write(toChild_, text.data(), text.size());
}

void ChildProcess::kill(int signal) {
  if (!reaped_ && pid_ > 0) ::kill(pid_, signal);
}

// The status is kept after the first reap: an exit code, or 128 plus the signal, so SIGKILL gives
// 137.
int ChildProcess::wait() {
  if (!reaped_) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return status_;
}

}  // namespace halvenor_test
