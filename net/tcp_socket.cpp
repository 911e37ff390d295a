// win_socket: the system's TCP socket over BSD sockets (see tcp_socket.h).
#include "net/tcp_socket.h"

#include <arpa/inet.h>
#include <assert.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "net/socket_deadline.h"

namespace {

// Host names must be shorter than this.
const size_t MAX_HOST_NAME = 256;
// Linger time of accepted connections, in seconds.
const int LINGER_TIME_SEC = 10;
// Send buffer of the listening socket after an accept.
const int LISTENER_SEND_BUFFER = 1024 * 1024;

// Splits "host:port" at its first ':'. False when there is no ':', the
// port is not a decimal unsigned 16-bit number or the host is too long.
bool split_address(const char* address, std::string& host, unsigned short& port) {
  const char* colon = strchr(address, ':');
  if (colon == nullptr) return false;
  const char* digits = colon + 1;
  if (*digits == '\0') return false;
  unsigned long value = 0;
  for (const char* p = digits; *p != '\0'; p++) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    if (value > 0xFFFF) return false;
  }
  if (size_t(colon - address) >= MAX_HOST_NAME) return false;
  host.assign(address, colon - address);
  port = (unsigned short)value;
  return true;
}

// The IPv4 addresses of `host`, in the resolver's order, with `port` set.
std::vector<sockaddr_in> lookup_host(const std::string& host, unsigned short port) {
  std::vector<sockaddr_in> found;
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return found;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET) continue;
    sockaddr_in addr;
    memcpy(&addr, ai->ai_addr, sizeof addr);
    addr.sin_port = htons(port);
    found.push_back(addr);
  }
  freeaddrinfo(list);
  return found;
}

bool set_int_option(socket_handle_t fd, int level, int name, int value) {
  return setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// Network errors that accept() passes on from a connection that failed
// while it waited in the queue; they concern that connection only, so
// accept() waits for the next one (see accept(2)).
bool is_queued_connection_error(int error) {
  switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

void sleep_seconds(time_t seconds) {
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

}  // namespace

win_socket::win_socket(const char* address)
    : handle(-1),
      errcode(ok),
      address(nullptr),
      pause(sleep_seconds),
      connect_timeout(CONNECT_TIMEOUT_SEC),
      receive_wait_sec(0) {
  assert(address != nullptr);
  this->address = new char[strlen(address) + 1];
  strcpy(this->address, address);
}

win_socket::win_socket(socket_handle_t accepted)
    : handle(accepted),
      errcode(ok),
      address(nullptr),
      pause(sleep_seconds),
      connect_timeout(CONNECT_TIMEOUT_SEC),
      receive_wait_sec(0) {
  assert(accepted >= 0);
  state = ss_open;
}

win_socket::~win_socket() {
  close();
  delete[] address;
}

void win_socket::set_pause_function(pause_function pause) {
  assert(pause);
  this->pause = pause;
}

void win_socket::set_connect_timeout(int seconds) {
  assert(seconds >= 0);
  connect_timeout = seconds;
}

bool win_socket::restart_at_address(std::string& host, unsigned short& port) {
  assert(address != nullptr);
  close();
  if (!split_address(address, host, port)) {
    errcode = bad_address;
    return false;
  }
  return true;
}

bool win_socket::opened_with(socket_handle_t fd) {
  handle = fd;
  receive_wait_sec = 0;  // a new descriptor has no receive time-out
  state = ss_open;
  errcode = ok;
  return true;
}

bool win_socket::open(int listen_queue_size) {
  std::string host;
  unsigned short port;
  if (!restart_at_address(host, port)) return false;
  socket_handle_t fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    errcode = errno;
    return false;
  }
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (host.empty() || strcasecmp(host.c_str(), "localhost") == 0) {
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
  } else {
    std::vector<sockaddr_in> found = lookup_host(host, port);
    if (found.empty()) {
      ::close(fd);
      errcode = bad_address;
      return false;
    }
    addr = found[0];
  }
  if (!set_int_option(fd, SOL_SOCKET, SO_REUSEADDR, 1) ||
      bind(fd, (sockaddr*)&addr, sizeof addr) != 0 || listen(fd, listen_queue_size) != 0) {
    errcode = errno;
    ::close(fd);
    return false;
  }
  return opened_with(fd);
}

int win_socket::connect_once(socket_handle_t fd, const sockaddr_in& addr) {
  // Non-blocking so that a host that never answers costs at most
  // connect_timeout; the descriptor is made blocking again afterwards.
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
  if (::connect(fd, (const sockaddr*)&addr, sizeof addr) != 0) {
    // An interrupted connect goes on in the background, like one in progress.
    if (errno != EINPROGRESS && errno != EINTR) return errno;
    dbSocketDeadline deadline(connect_timeout);
    pollfd pfd = {fd, POLLOUT, 0};
    int ready;
    do {
      ready = poll(&pfd, 1, deadline.remaining_msec());
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return errno;
    if (ready == 0) return ETIMEDOUT;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    if (error != 0) return error;
  }
  if (fcntl(fd, F_SETFL, flags) < 0) return errno;
  return 0;
}

bool win_socket::connect(int max_attempts, time_t timeout) {
  std::string host;
  unsigned short port;
  if (!restart_at_address(host, port)) return false;
  std::vector<sockaddr_in> found = lookup_host(host, port);
  if (found.empty()) {
    errcode = bad_address;
    return false;
  }
  for (int round = 0; round < max_attempts; round++) {
    if (round > 0) pause(timeout);
    for (const sockaddr_in& addr : found) {
      socket_handle_t fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) {
        errcode = errno;
        return false;
      }
      int error = connect_once(fd, addr);
      if (error == 0 && !set_int_option(fd, IPPROTO_TCP, TCP_NODELAY, 1)) error = errno;
      if (error == 0) return opened_with(fd);
      ::close(fd);
      if (error != ECONNREFUSED) {
        errcode = error;
        return false;
      }
    }
  }
  errcode = connection_failed;
  return false;
}

bool win_socket::bound_receive_wait(int msec) {
  // Whole seconds, never more than the time left; a value set before still
  // serves while it is close enough below that (a wait cut short only
  // loops), so a session's reads of equal time-outs set it once.
  long wanted = 0;
  if (msec >= 0) {
    wanted = msec / 1000;
    if (wanted < 1) return false;
    if (receive_wait_sec >= 1 && receive_wait_sec <= wanted &&
        wanted - receive_wait_sec <= 1 + wanted / 8) {
      return true;
    }
  } else if (receive_wait_sec == 0) {
    return true;
  }
  timeval limit = {wanted, 0};
  if (setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) return false;
  receive_wait_sec = wanted;
  return true;
}

int win_socket::receive(char* buf, size_t min_size, size_t max_size,
                        const dbSocketDeadline& deadline) {
  assert(min_size <= max_size);
  if (state != ss_open) {
    errcode = not_opened;
    return -1;
  }
  // The count is returned as an int.
  if (max_size > INT_MAX) max_size = INT_MAX;
  if (min_size > max_size) min_size = max_size;
  socket_handle_t fd = handle;
  size_t received = 0;
  for (;;) {
    // A blocking receive takes what has arrived at once and otherwise waits
    // within the receive time-out: one system call either way. Only the
    // last second of a deadline is waited for with poll().
    bool may_block = bound_receive_wait(deadline.remaining_msec());
    ssize_t n = recv(fd, buf + received, max_size - received, may_block ? 0 : MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Nothing yet (or the receive time-out ran out): wait for the rest of
      // the deadline.
      int msec = deadline.remaining_msec();
      if (msec == 0) return int(received);  // time-out: what arrived so far
      if (may_block) continue;
      pollfd pfd = {fd, POLLIN, 0};
      int ready = poll(&pfd, 1, msec);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) {
        errcode = errno;
        return -1;
      }
      if (ready == 0) return int(received);
      continue;
    }
    if (n < 0) {
      errcode = errno;
      return -1;
    }
    if (n == 0) {
      errcode = broken_pipe;
      return -1;
    }
    received += size_t(n);
    if (received >= min_size) return int(received);
  }
}

int win_socket::read(void* buf, size_t min_size, size_t max_size, time_t timeout) {
  dbSocketDeadline deadline(timeout);
  return receive((char*)buf, min_size, max_size, deadline);
}

bool win_socket::read_string(char* buf, size_t buf_size, time_t timeout) {
  // One byte at a time: nothing after the NUL may be taken from the stream.
  dbSocketDeadline deadline(timeout);
  for (size_t i = 0; i < buf_size; i++) {
    if (receive(buf + i, 1, 1, deadline) != 1) {
      buf[i] = '\0';
      return false;
    }
    if (buf[i] == '\0') return true;
  }
  // Too long for the buffer: keep the cut text and fail.
  if (buf_size > 0) buf[buf_size - 1] = '\0';
  errcode = EMSGSIZE;
  return false;
}

bool win_socket::write(const void* buf, size_t size, time_t timeout) {
  iovec part = {const_cast<void*>(buf), size};
  dbSocketDeadline deadline(timeout);
  return send_parts(&part, 1, deadline);
}

bool win_socket::write_joined(const void* head, size_t head_size, const void* buf, size_t size,
                              time_t timeout) {
  iovec parts[2] = {{const_cast<void*>(head), head_size}, {const_cast<void*>(buf), size}};
  dbSocketDeadline deadline(timeout);
  return send_parts(parts, 2, deadline);
}

bool win_socket::send_parts(iovec* parts, int count, const dbSocketDeadline& deadline) {
  if (state != ss_open) {
    errcode = not_opened;
    return false;
  }
  // MSG_NOSIGNAL: a peer that has gone gives EPIPE, not a SIGPIPE that
  // would end the process. With a deadline, a send never blocks: poll()
  // waits for room instead, so a peer that stops reading costs at most the
  // time-out.
  int flags = MSG_NOSIGNAL | (deadline.is_unlimited() ? 0 : MSG_DONTWAIT);
  socket_handle_t fd = handle;
  for (;;) {
    // Past the pieces already sent.
    while (count > 0 && parts->iov_len == 0) {
      parts++;
      count--;
    }
    if (count == 0) return true;
    msghdr message = {};
    message.msg_iov = parts;
    message.msg_iovlen = size_t(count);
    ssize_t n = sendmsg(fd, &message, flags);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !deadline.is_unlimited()) {
      int msec = deadline.remaining_msec();
      pollfd pfd = {fd, POLLOUT, 0};
      int ready = msec > 0 ? poll(&pfd, 1, msec) : 0;
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) {
        errcode = errno;
        return false;
      }
      if (ready == 0) {
        errcode = timeout_expired;
        return false;
      }
      continue;
    }
    if (n < 0) {
      errcode = errno;
      return false;
    }
    if (n == 0) {
      errcode = broken_pipe;
      return false;
    }
    for (size_t sent = size_t(n); sent > 0;) {
      size_t step = std::min(sent, parts->iov_len);
      parts->iov_base = static_cast<char*>(parts->iov_base) + step;
      parts->iov_len -= step;
      sent -= step;
      if (parts->iov_len == 0 && sent > 0) {
        parts++;
        count--;
      }
    }
  }
}

bool win_socket::write_string(const char* str) {
  // The bytes on the wire are the same as sending them one by one.
  return write(str, strlen(str) + 1);
}

bool win_socket::is_ok() {
  return errcode == ok;
}

void win_socket::get_error_text(char* buf, size_t buf_size) {
  error_text(errcode, buf, buf_size);
}

socket_t* win_socket::accept() {
  if (state != ss_open) {
    errcode = not_opened;
    return nullptr;
  }
  socket_handle_t listener = handle;
  socket_handle_t fd;
  do {
    fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && is_queued_connection_error(errno) && state == ss_open);
  if (fd < 0) {
    errcode = errno;
    return nullptr;
  }
  linger lingering = {1, LINGER_TIME_SEC};
  if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &lingering, sizeof lingering) != 0 ||
      !set_int_option(fd, IPPROTO_TCP, TCP_NODELAY, 1)) {
    errcode = errno;
    ::close(fd);
    return nullptr;
  }
  set_int_option(listener, SOL_SOCKET, SO_SNDBUF, LISTENER_SEND_BUFFER);
  return new win_socket(fd);
}

bool win_socket::cancel_accept() {
  state = ss_close;
  socket_handle_t fd = handle.exchange(-1);
  if (fd < 0) return true;
  // Closing alone does not wake a thread blocked in accept() on Linux; a
  // listening socket that is shut down does.
  ::shutdown(fd, SHUT_RDWR);
  int result = ::close(fd);
  int error = errno;
  if (address != nullptr) {
    // The classic way to wake accept(): connect to it once.
    win_socket self(address);
    self.connect(1, 0);
  }
  if (result != 0) {
    errcode = error;
    return false;
  }
  errcode = ok;
  return true;
}

bool win_socket::shutdown() {
  if (state != ss_open) {
    errcode = not_opened;
    return false;
  }
  state = ss_shutdown;
  if (::shutdown(handle, SHUT_RDWR) != 0) {
    errcode = errno;
    return false;
  }
  errcode = ok;
  return true;
}

bool win_socket::close() {
  if (state == ss_close) return true;
  state = ss_close;
  socket_handle_t fd = handle.exchange(-1);
  if (fd >= 0 && ::close(fd) != 0) {
    errcode = errno;
    return false;
  }
  errcode = ok;
  return true;
}

bool win_socket::abort() {
  if (state == ss_close) return true;
  linger dropping = {1, 0};
  setsockopt(handle, SOL_SOCKET, SO_LINGER, &dropping, sizeof dropping);
  return close();
}

char* win_socket::get_peer_name() {
  if (state != ss_open) {
    errcode = not_opened;
    return nullptr;
  }
  sockaddr_in addr = {};
  socklen_t length = sizeof addr;
  if (getpeername(handle, (sockaddr*)&addr, &length) != 0) {
    errcode = errno;
    return nullptr;
  }
  char text[INET_ADDRSTRLEN];
  if (inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text) == nullptr) {
    errcode = errno;
    return nullptr;
  }
  char* name = new char[strlen(text) + 1];
  strcpy(name, text);
  return name;
}

socket_handle_t win_socket::get_handle() {
  return handle;
}
