// The child process of a file reader: posix_spawn, two pipes, poll.
#include "client/shell/reader_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

// Declared here so that posix_spawn can hand the child the client's own environment.
extern char** environ;

namespace {

// What of the program's standard error is kept for the log.
constexpr qsizetype kKeptErrors = 4096;
// How often the cancel flag is looked at while the program runs.
constexpr int kCancelCheckMs = 50;

// Closes a file descriptor on every way out.
struct Descriptor {
  int fd = -1;
  // close() sets fd to -1, so the destructor never closes a descriptor twice, and the read loop
  // can test fd >= 0 to see whether a pipe is still open.
  ~Descriptor() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// One read from `fd` appended to `into`; false at the end of the pipe.
bool readSome(int fd, QByteArray& into) {
  char chunk[65536];
  ssize_t n;
  do {
    n = ::read(fd, chunk, sizeof chunk);
  } while (n < 0 && errno == EINTR);
  // A return of 0 is the end of the pipe. Any other read error is treated the same way, so the
  // caller closes that pipe.
  if (n <= 0) return false;
  into.append(chunk, n);
  return true;
}

// Reaps the child and retries after signals, so no zombie is left behind.
int waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

ReaderRun runReaderProcess(const QString& program, const QStringList& arguments, int timeoutMs,
                           qint64 maxOutput, const std::atomic<bool>* cancel) {
  ReaderRun run;
  Descriptor outRead, outWrite, errRead, errWrite;
  int fds[2];
  // With O_CLOEXEC, the child keeps only its dup2'd copies on 1 and 2. Otherwise the child would
  // keep a write end open, and the parent's read would never see the end.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    run.startError = QString::fromLocal8Bit(std::strerror(errno));
    return run;
  }
  outRead.fd = fds[0];
  outWrite.fd = fds[1];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    run.startError = QString::fromLocal8Bit(std::strerror(errno));
    return run;
  }
  errRead.fd = fds[0];
  errWrite.fd = fds[1];

  std::vector<std::string> args{program.toStdString()};
  for (const QString& argument : arguments) args.push_back(argument.toStdString());
  std::vector<char*> argv;
  for (std::string& argument : args) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outWrite.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, errWrite.fd, 2);
  pid_t pid = 0;
  // posix_spawn (not posix_spawnp) does no PATH search, so `program` must be a path.
  int spawned = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    run.startError = QString::fromLocal8Bit(std::strerror(spawned));
    return run;
  }
  // The parent drops its write ends so that reading reaches the end once the child closes its own.
  outWrite.close();
  errWrite.close();

  using Clock = std::chrono::steady_clock;
  // One deadline bounds both the read loop and the wait after it.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  auto remainingMs = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
  };
  // SIGKILL and then a reap, so a stopped run never leaves a process. The output collected so far
  // stays in `run`.
  auto stop = [&](ReaderRun::Outcome why) {
    kill(pid, SIGKILL);
    waitFor(pid);
    run.outcome = why;
    return run;
  };
  auto cancelled = [cancel] { return cancel != nullptr && cancel->load(); };

  // Both pipes until the program closes them (it ends, as a rule).
  while (outRead.fd >= 0 || errRead.fd >= 0) {
    pollfd watched[2] = {{outRead.fd, POLLIN, 0}, {errRead.fd, POLLIN, 0}};
    if (cancelled()) return stop(ReaderRun::Outcome::Cancelled);
    int left = remainingMs();
    if (left == 0) return stop(ReaderRun::Outcome::TimedOut);
    // With a cancel flag, poll wakes at least every 50 ms. With 1000 ms left, it waits 50.
    int ready = poll(watched, 2, cancel != nullptr ? std::min(left, kCancelCheckMs) : left);
    if (ready < 0 && errno != EINTR) return stop(ReaderRun::Outcome::TimedOut);
    if (ready <= 0) continue;
    if (watched[0].revents != 0 && !readSome(outRead.fd, run.output)) outRead.close();
    // Checked after each read, so output can pass maxOutput by up to one 64 KiB chunk before the
    // kill.
    if (run.output.size() > maxOutput) return stop(ReaderRun::Outcome::TooMuchOutput);
    if (watched[1].revents != 0 && !readSome(errRead.fd, run.errors)) errRead.close();
    // Keeps the tail. For example, 5000 bytes of errors become their last 4096.
    if (run.errors.size() > kKeptErrors) run.errors = run.errors.right(kKeptErrors);
  }

  // The pipes are closed; the program ends now, or at the deadline.
  int status = 0;
  // The pipes may close before the program ends, so waitpid is polled every 10 ms, still honouring
  // cancel and the deadline.
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    if (cancelled()) return stop(ReaderRun::Outcome::Cancelled);
    if (remainingMs() == 0) return stop(ReaderRun::Outcome::TimedOut);
    usleep(10'000);
  }
  if (WIFSIGNALED(status)) {
    run.outcome = ReaderRun::Outcome::Killed;
    run.signal = WTERMSIG(status);
  } else {
    run.outcome = ReaderRun::Outcome::Exited;
    run.exitCode = WEXITSTATUS(status);
  }
  return run;
}
