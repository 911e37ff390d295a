// win_socket: the system's TCP socket, an IPv4 stream socket over BSD
// sockets. The server listens and accepts with it, the connection object
// reads and writes through it with time-outs, and the client connects to
// the server with win_socket::connect.
//
// Sending never raises SIGPIPE: writing to a peer that has gone returns
// false. Every descriptor is close-on-exec. Time-outs run on the monotonic
// clock and interrupted system calls are resumed.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "net/sockio.h"

class dbSocketDeadline;
struct sockaddr_in;

class win_socket : public socket_t {
 public:
  // Default longest wait for one connection attempt to one address of the
  // host (a host that does not answer at all).
  static constexpr int CONNECT_TIMEOUT_SEC = 20;

  // A closed socket for "host:port" with error 0 and no descriptor; open()
  // or connect() makes it usable. `address` is copied.
  explicit win_socket(const char* address);
  // An open socket for the descriptor of an accepted connection; it has no
  // address and now owns the descriptor.
  explicit win_socket(socket_handle_t accepted);
  ~win_socket() override;  // closes the socket

  win_socket(const win_socket&) = delete;
  win_socket& operator=(const win_socket&) = delete;

  // Binds to the address and listens with a queue of `listen_queue_size`.
  // An empty host or "localhost" (any case) means all interfaces. True on
  // success; otherwise the error is bad_address (malformed address, host
  // of 256 characters or more, no IPv4 address for the host) or the
  // system's error.
  bool open(int listen_queue_size);

  // Connects to the address. Each round tries every IPv4 address of the
  // host in turn; a refused connection moves on, and after a round of
  // refusals the socket pauses `timeout` seconds before the next round
  // (no pause after the last). Any other failure, including an address
  // that gives no answer within the connect time-out (ETIMEDOUT), ends at
  // once with that error. After `max_attempts` rounds of refusals the error
  // is connection_failed. True when connected. The socket of every failed
  // attempt is closed.
  bool connect(int max_attempts, time_t timeout);

  // Changes the longest wait for one connection attempt (CONNECT_TIMEOUT_SEC
  // by default); for tests.
  void set_connect_timeout(int seconds);

  // The last error: ok, one of the error_code values (connection_failed
  // after rounds of refusals) or a system errno value.
  int get_error_code() const { return errcode; }

  // The pause between connect rounds; by default the calling thread sleeps
  // for the given seconds. Tests install a function that only records the
  // request.
  typedef std::function<void(time_t seconds)> pause_function;
  void set_pause_function(pause_function pause);

  bool read_string(char* buf, size_t buf_size, time_t timeout = WAIT_FOREVER) override;
  bool write_string(const char* str) override;
  // Bytes already arrived are taken in one system call; only when none
  // are there does the read wait, in a receive bounded by the socket's
  // receive time-out (SO_RCVTIMEO, set when the wait asked for changes),
  // so a read costs one system call whether or not it has to wait.
  int read(void* buf, size_t min_size, size_t max_size, time_t timeout = WAIT_FOREVER) override;
  // With a time-out the bytes are sent without blocking, waiting for room
  // at most until the deadline.
  bool write(const void* buf, size_t size, time_t timeout = WAIT_FOREVER) override;
  // Both pieces in one sendmsg() (more only when the system takes part).
  bool write_joined(const void* head, size_t head_size, const void* buf, size_t size,
                    time_t timeout = WAIT_FOREVER) override;
  bool is_ok() override;
  void get_error_text(char* buf, size_t buf_size) override;
  // On the accepted connection: SO_LINGER (on, 10 s) and TCP_NODELAY; the
  // listening socket's send buffer is then set to 1 MiB so that later
  // connections start with it. A connection that failed while it waited in
  // the queue (reset by its client, say) is skipped, not reported: it must
  // not stop a server that accepts until the first failure.
  socket_t* accept() override;
  // Shuts the listening socket down and closes it (which wakes a blocked
  // accept()), then makes one connection attempt to its own address.
  bool cancel_accept() override;
  bool shutdown() override;
  bool close() override;
  // Turns lingering off (SO_LINGER on with time 0) and closes: the kernel
  // resets the connection instead of keeping the close waiting.
  bool abort() override;
  char* get_peer_name() override;
  socket_handle_t get_handle() override;

 private:
  // Reads into `buf` until `min_size` bytes have arrived or `deadline`
  // passes; see socket_t::read.
  int receive(char* buf, size_t min_size, size_t max_size, const dbSocketDeadline& deadline);
  // Makes a blocking receive wait at most about `msec` milliseconds (-1:
  // forever) through SO_RCVTIMEO, never longer; the option is set again
  // only when its value no longer fits. False when a receive must not
  // block (less than a second is left, or the option cannot be set).
  bool bound_receive_wait(int msec);
  // Sends the pieces in `parts` (advanced as they go) by `deadline`.
  bool send_parts(struct iovec* parts, int count, const dbSocketDeadline& deadline);
  // One bounded connection attempt of descriptor `fd` to `addr`: 0 when
  // connected, else the errno value of the failure.
  int connect_once(socket_handle_t fd, const sockaddr_in& addr);
  // The start of open() and connect(): closes what the socket has open and
  // splits its address into host and port; false, with errcode
  // bad_address, when the address is not one.
  bool restart_at_address(std::string& host, unsigned short& port);
  // The end of a successful open() or connect(): the socket now uses `fd`.
  bool opened_with(socket_handle_t fd);

  // The handle and the error are atomic because cancel_accept() may run on
  // another thread while accept() waits.
  std::atomic<socket_handle_t> handle;
  std::atomic<int> errcode;
  char* address;  // owned copy; null for an accepted connection
  pause_function pause;
  int connect_timeout;  // seconds
  // The receive time-out now set on the descriptor, in seconds; 0: none
  // (a blocking receive waits as long as it takes).
  long receive_wait_sec;
};
