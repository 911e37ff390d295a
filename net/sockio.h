// The engine's socket interface: one abstract stream socket, `socket_t`,
// with a TCP implementation (`win_socket`, tcp_socket.h) and a same-machine
// implementation (`local_win_socket`, local_socket.h).
//
// Addresses are text of the form "host:port". Nothing here throws: every
// failure is kept in the socket as its last error, the operation returns
// false, -1 or null, and the caller reads the error back as text with
// get_error_text().
#pragma once

#include <stddef.h>
#include <time.h>

#include <atomic>

typedef int socket_handle_t;  // a file descriptor; -1 = none

class socket_t {
 public:
  // Time-out value meaning "wait as long as it takes".
  static constexpr time_t WAIT_FOREVER = -1;

  // Last-error codes of the sockets. Positive codes are system (errno)
  // values; get_error_text() gives the system's message for them.
  enum error_code {
    ok = 0,
    not_opened = -1,
    bad_address = -2,
    connection_failed = -3,
    broken_pipe = -4,
    invalid_access_mode = -5,
    timeout_expired = -6,  // a write not taken in time; same-machine reads
  };

  // How socket_t::connect chooses the kind of socket.
  enum socket_domain {
    sock_any_domain = 0,     // same-machine when the address has no ':' or its
                             // host is "localhost", else TCP
    sock_local_domain = 1,   // same-machine (local_win_socket)
    sock_global_domain = 2,  // TCP (win_socket)
  };

  // Reads one NUL-terminated string, NUL included, into `buf` of `buf_size`
  // bytes. False when the peer fails, the time-out (in seconds, for the
  // whole string) runs out first, or the string does not fit: then `buf`
  // holds what arrived, cut and NUL-terminated when buf_size > 0.
  virtual bool read_string(char* buf, size_t buf_size, time_t timeout = WAIT_FOREVER) = 0;
  // Sends `str` and its terminating NUL.
  virtual bool write_string(const char* str) = 0;
  // Reads at least `min_size` and at most `max_size` bytes into `buf`.
  // Returns the number of bytes read; when the time-out (in seconds) runs
  // out first, the bytes read so far, possibly fewer than `min_size`.
  // Returns -1 on failure, including a peer that closed the connection.
  virtual int read(void* buf, size_t min_size, size_t max_size, time_t timeout = WAIT_FOREVER) = 0;
  // Sends all `size` bytes; false on failure. With a time-out (in
  // seconds, for the whole write) a peer that does not take the bytes in
  // time fails the write too: the socket then records timeout_expired and
  // is left to be dropped, since part of the bytes may be on their way.
  virtual bool write(const void* buf, size_t size, time_t timeout = WAIT_FOREVER) = 0;
  // Sends `head_size` bytes of `head` and then `size` bytes of `buf`, as
  // two writes would put them on the wire. The default makes the two
  // writes, each within the time-out; a socket that can hand both to the
  // system at once does so, within one time-out for both (one system call
  // for a frame's length and body).
  virtual bool write_joined(const void* head, size_t head_size, const void* buf, size_t size,
                            time_t timeout = WAIT_FOREVER);
  // True when the last operation left no error.
  virtual bool is_ok() = 0;
  // Copies the text of the last error into `buf`, cut to `buf_size` bytes
  // (NUL included).
  virtual void get_error_text(char* buf, size_t buf_size) = 0;
  // Waits for a connection on a listening socket. Returns a new connected
  // socket owned by the caller, or null on failure (also after
  // cancel_accept()).
  virtual socket_t* accept() = 0;
  // Stops the listening socket and releases a thread waiting in accept().
  // The one operation that may run while another thread uses the socket.
  virtual bool cancel_accept() = 0;
  // Shuts both directions of an open socket down; the socket stays
  // allocated until close().
  virtual bool shutdown() = 0;
  // Releases the connection; nothing happens when already closed.
  virtual bool close() = 0;
  // Releases the connection at once, dropping whatever was not yet
  // delivered (a TCP peer sees a reset), instead of lingering until it is:
  // for a peer that stopped reading or is cut off. Nothing happens when
  // already closed.
  virtual bool abort() = 0;
  // The peer's IPv4 address in dotted form, allocated with new[] and owned
  // by the caller; null on failure.
  virtual char* get_peer_name() = 0;
  // The underlying descriptor, -1 when there is none.
  virtual socket_handle_t get_handle() = 0;
  virtual ~socket_t() {}

  // A new TCP socket listening on `address` with a queue of
  // `listen_queue_size`. Always returns an object owned by the caller, who
  // tests is_ok().
  static socket_t* create_global(const char* address, int listen_queue_size);
  // The same for a same-machine socket.
  static socket_t* create_local(const char* address, int listen_queue_size);
  // A new socket connected to `address`, trying up to `max_attempts` rounds
  // with `timeout` seconds between rounds (see win_socket::connect). Always
  // returns an object owned by the caller, who tests is_ok().
  static socket_t* connect(const char* address, socket_domain domain, int max_attempts,
                           time_t timeout);

  // Copies the text of error `code` into `buf`, cut to `buf_size` bytes
  // (NUL included): the table above, the system's message for a known
  // errno value, else "unknown error code %u".
  static void error_text(int code, char* buf, size_t buf_size);

 protected:
  enum socket_state { ss_open = 0, ss_shutdown = 1, ss_close = 2 };

  socket_t() : state(ss_close) {}

  // Atomic because cancel_accept() may change it while accept() waits.
  std::atomic<int> state;
};
