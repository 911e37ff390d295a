// SIGTERM and SIGINT handed over to the main thread by a self-pipe.
#include "server/program/stop_signal.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

int pipeEnds[2] = {-1, -1};

void onStopSignal(int) {
  int saved = errno;
  char byte = 1;
  // A full pipe already tells the main thread; nothing more to do.
  ssize_t written = write(pipeEnds[1], &byte, 1);
  (void)written;
  errno = saved;
}

}  // namespace

bool installStopSignals() {
  if (pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action = {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  return true;
}

int stopSignalFd() { return pipeEnds[0]; }
