// local_win_socket: a same-machine socket between processes (or threads)
// of the same user, without the network. The system itself always uses TCP
// (win_socket); this one is reached only through socket_t::create_local and
// socket_t::connect with the same-machine domain.
//
// The two ends share a 16 KiB block of named memory, "<address>.shr",
// holding one 8 KiB ring buffer per direction, and wake each other with
// four named events "<address>.0" to "<address>.3". An address carries one
// connection at a time: while it lasts, further connectors are refused (and
// retried by connect's rounds); when both ends have closed, the listening
// socket accepts the next one.
//
// String operations are not supported (they fail with invalid_access_mode),
// the peer name is always "127.0.0.1" and there is no descriptor (-1).
#pragma once

#include <atomic>

#include "engine286/sync_w32.h"
#include "net/sockio.h"

struct dbLocalBlock;

class local_win_socket : public socket_t {
 public:
  // Longest wait of a connector for the listener's accept(), in seconds;
  // when it runs out, connect() fails with timeout_expired.
  static constexpr int ACCEPT_WAIT_SEC = 20;

  // A closed socket for `address` (any text; it names the shared objects).
  explicit local_win_socket(const char* address);
  ~local_win_socket() override;  // closes the socket

  local_win_socket(const local_win_socket&) = delete;
  local_win_socket& operator=(const local_win_socket&) = delete;

  // Starts listening on the address; the queue length is not used (one
  // connection at a time). Fails with EADDRINUSE while another socket
  // listens on the address or a connection on it is still open.
  bool open(int listen_queue_size);
  // Connects to the socket listening on the address: up to `max_attempts`
  // rounds, `timeout` seconds apart, while nobody listens or the address is
  // taken; then connection_failed.
  bool connect(int max_attempts, time_t timeout);

  bool read_string(char* buf, size_t buf_size, time_t timeout = WAIT_FOREVER) override;
  bool write_string(const char* str) override;
  // As socket_t::read; a time-out also records timeout_expired.
  int read(void* buf, size_t min_size, size_t max_size, time_t timeout = WAIT_FOREVER) override;
  bool write(const void* buf, size_t size, time_t timeout = WAIT_FOREVER) override;
  bool is_ok() override;
  void get_error_text(char* buf, size_t buf_size) override;
  socket_t* accept() override;
  bool cancel_accept() override;
  bool shutdown() override;
  bool close() override;
  // Nothing lingers here: the same as close().
  bool abort() override;
  char* get_peer_name() override;
  socket_handle_t get_handle() override;

 private:
  // What this object is on its address.
  enum role_t { role_none, role_listener, role_acceptor, role_connector };
  // The shared events, by their number in the name.
  enum { event_count = 4 };

  // Opens the shared block and the four events; false (with the system's
  // error) on failure.
  bool attach();
  // Closes them again.
  void detach();
  // The two ends: the accepted one writes ring 0 and is woken by events 0
  // (data or an end to read) and 1 (room to write); the connecting one
  // writes ring 1 and uses events 2 and 3.
  int my_end() const { return role == role_connector ? 1 : 0; }
  int peer_end() const { return 1 - my_end(); }
  dbEvent& readable(int end) { return events[2 * end]; }
  dbEvent& writable(int end) { return events[2 * end + 1]; }
  // Marks this end as gone and wakes everything that may wait for it.
  void leave_connection();

  char* address;  // owned copy
  role_t role;
  dbSharedMemory memory;
  dbLocalBlock* block;  // in `memory`; null when detached
  dbEvent events[event_count];
  dbEvent wake;  // a listener's own: cancel_accept() wakes accept() with it
  std::atomic<int> errcode;
  std::atomic<bool> cancelled;  // cancel_accept() was called
};
