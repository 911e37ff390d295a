// A free TCP port for tests that start a server on 127.0.0.1, and a
// socket listening on one for tests that play the server themselves.
//
// The port is chosen below the kernel's ephemeral range (32768 and up): a
// port from that range may meanwhile become the source port of a client
// socket of a test running beside this one, or even of the test's own
// client, which then connects to itself. The process id spreads parallel
// test programs over the range, and a bind proves the port free now.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace halvenor_test {

inline int freePort() {
  static unsigned next = 0;
  for (int attempt = 0; attempt < 1000; attempt++) {
    int port = 20000 + int((unsigned(getpid()) * 131u + next++) % 12000u);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    bool isFree = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (isFree) return port;
  }
  return 0;
}

// A socket listening on 127.0.0.1 at a free port, with a queue of
// `backlog`; its port goes to `*port`. -1 when no port could be had.
inline int listenOnFreePort(int backlog, int* port) {
  for (int attempt = 0; attempt < 100; attempt++) {
    int candidate = freePort();
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(candidate));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, backlog) == 0) {
      *port = candidate;
      return fd;
    }
    close(fd);
  }
  return -1;
}

}  // namespace halvenor_test
