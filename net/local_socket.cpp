// local_win_socket: the same-machine socket through named shared memory
// and named events (see local_socket.h).
#include "net/local_socket.h"

#include <assert.h>
#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "net/socket_deadline.h"

namespace {

const size_t BLOCK_SIZE = 16 * 1024;
// Each ring takes half of the block after its 16-byte header, its two
// positions included.
const uint32_t RING_DATA = (BLOCK_SIZE - 16) / 2 - 8;
// How often a waiting accept() looks for a connector, in milliseconds.
const unsigned ACCEPT_POLL_MSEC = 20;

// The connection on an address, kept in the block.
enum link_state : uint32_t {
  link_free = 0,        // nobody listens (a fresh block is zero-filled)
  link_listening = 1,   // a listener waits for a connector
  link_connecting = 2,  // a connector waits for accept()
  link_connected = 3,   // both ends are open, or were until they left
};

std::atomic_ref<uint32_t> shared(uint32_t& word) {
  return std::atomic_ref<uint32_t>(word);
}

}  // namespace

// One direction of the connection: its writer owns writePos, its reader
// readPos; both stay below RING_DATA, and one byte stays free so that
// equal positions mean "empty".
struct dbLocalRing {
  uint32_t readPos;
  uint32_t writePos;
  char data[RING_DATA];

  uint32_t available() { return (shared(writePos).load() + RING_DATA - shared(readPos).load()) % RING_DATA; }
  uint32_t room() { return RING_DATA - 1 - available(); }

  // Takes `n` <= available() bytes.
  void take(char* dst, uint32_t n) {
    uint32_t pos = shared(readPos).load();
    uint32_t first = n < RING_DATA - pos ? n : RING_DATA - pos;
    memcpy(dst, data + pos, first);
    memcpy(dst + first, data, n - first);
    shared(readPos).store((pos + n) % RING_DATA);
  }
  // Adds `n` <= room() bytes.
  void put(const char* src, uint32_t n) {
    uint32_t pos = shared(writePos).load();
    uint32_t first = n < RING_DATA - pos ? n : RING_DATA - pos;
    memcpy(data + pos, src, first);
    memcpy(data, src + first, n - first);
    shared(writePos).store((pos + n) % RING_DATA);
  }
};

// The shared block "<address>.shr". Ring i is written by end i (0 the
// accepted end, 1 the connecting end); gone[i] is set when end i leaves.
struct dbLocalBlock {
  uint32_t link;
  uint32_t gone[2];
  uint32_t unused;
  dbLocalRing rings[2];

  // Takes the address for a new listener when it is in state `from`, and
  // makes the rings empty for the coming connection.
  bool claim(uint32_t from) {
    if (!shared(link).compare_exchange_strong(from, link_listening)) return false;
    for (int end = 0; end < 2; end++) {
      shared(gone[end]).store(0);
      shared(rings[end].readPos).store(0);
      shared(rings[end].writePos).store(0);
    }
    return true;
  }
  bool both_gone() { return shared(gone[0]).load() && shared(gone[1]).load(); }
};

static_assert(sizeof(dbLocalBlock) == BLOCK_SIZE, "two 8 KiB rings fill the block");

local_win_socket::local_win_socket(const char* address)
    : address(nullptr), role(role_none), block(nullptr), errcode(ok), cancelled(false) {
  assert(address != nullptr);
  this->address = new char[strlen(address) + 1];
  strcpy(this->address, address);
}

local_win_socket::~local_win_socket() {
  close();
  delete[] address;
}

bool local_win_socket::attach() {
  assert(block == nullptr);
  std::string name = address;
  errno = 0;
  if (!memory.open((name + ".shr").c_str(), BLOCK_SIZE)) {
    errcode = errno != 0 ? errno : EINVAL;
    return false;
  }
  block = (dbLocalBlock*)memory.get();
  for (int i = 0; i < event_count; i++) {
    errno = 0;
    if (!events[i].open((name + "." + std::to_string(i)).c_str())) {
      errcode = errno != 0 ? errno : EINVAL;
      detach();
      return false;
    }
  }
  return true;
}

void local_win_socket::detach() {
  for (dbEvent& event : events) event.close();
  if (block != nullptr) memory.close();
  block = nullptr;
}

bool local_win_socket::open(int /*listen_queue_size*/) {
  close();
  role = role_listener;
  cancelled = false;
  if (!attach()) return false;
  // Free, or left by both ends of the last connection.
  if (!block->claim(link_free) && !(block->both_gone() && block->claim(link_connected))) {
    errcode = EADDRINUSE;
    detach();
    return false;
  }
  wake.open();
  state = ss_open;
  errcode = ok;
  return true;
}

bool local_win_socket::connect(int max_attempts, time_t timeout) {
  close();
  role = role_connector;
  if (!attach()) return false;
  for (int round = 0; round < max_attempts; round++) {
    if (round > 0) std::this_thread::sleep_for(std::chrono::seconds(timeout));
    uint32_t expected = link_listening;
    if (!shared(block->link).compare_exchange_strong(expected, link_connecting)) continue;
    // Wait for the listener's accept().
    dbSocketDeadline deadline(ACCEPT_WAIT_SEC);
    for (;;) {
      readable(my_end()).reset();
      uint32_t link = shared(block->link).load();
      if (link == link_connected) {
        state = ss_open;
        errcode = ok;
        return true;
      }
      if (link != link_connecting) break;  // the listener closed: try again
      int msec = deadline.remaining_msec();
      if (msec == 0) {
        expected = link_connecting;
        if (!shared(block->link).compare_exchange_strong(expected, link_listening)) continue;
        errcode = timeout_expired;
        detach();
        return false;
      }
      readable(my_end()).wait(unsigned(msec));
    }
  }
  errcode = connection_failed;
  detach();
  return false;
}

socket_t* local_win_socket::accept() {
  if (role != role_listener || state != ss_open) {
    errcode = not_opened;
    return nullptr;
  }
  for (;;) {
    if (cancelled) {
      errcode = not_opened;
      return nullptr;
    }
    uint32_t link = shared(block->link).load();
    if (link == link_connected && block->both_gone()) {
      block->claim(link_connected);  // the last connection is over
    } else if (link == link_connecting) {
      local_win_socket* end = new local_win_socket(address);
      end->role = role_acceptor;
      if (!end->attach()) {
        errcode = int(end->errcode);
        delete end;
        return nullptr;
      }
      uint32_t expected = link_connecting;
      if (shared(block->link).compare_exchange_strong(expected, link_connected)) {
        end->state = ss_open;
        readable(1).signal();  // the connector waits for this
        return end;
      }
      delete end;  // the connector gave up just now
    } else {
      // Connectors cannot signal this process's wake event; look again soon.
      wake.wait(ACCEPT_POLL_MSEC);
    }
  }
}

bool local_win_socket::cancel_accept() {
  cancelled = true;
  state = ss_close;
  wake.signal();
  errcode = ok;
  return true;
}

int local_win_socket::read(void* buf, size_t min_size, size_t max_size, time_t timeout) {
  assert(min_size <= max_size);
  if (state != ss_open || block == nullptr) {
    errcode = not_opened;
    return -1;
  }
  if (max_size > INT32_MAX) max_size = INT32_MAX;
  if (min_size > max_size) min_size = max_size;
  if (max_size == 0) return 0;
  dbSocketDeadline deadline(timeout);
  dbLocalRing& ring = block->rings[peer_end()];
  size_t received = 0;
  for (;;) {
    // Reset before looking, so that a signal after the look is not lost.
    readable(my_end()).reset();
    uint32_t n = ring.available();
    if (n > max_size - received) n = uint32_t(max_size - received);
    if (n > 0) {
      ring.take((char*)buf + received, n);
      writable(peer_end()).signal();
      received += n;
      if (received >= min_size) return int(received);
      continue;
    }
    if (shared(block->gone[peer_end()]).load()) {
      errcode = broken_pipe;
      return -1;
    }
    int msec = deadline.remaining_msec();
    if (msec == 0) {
      errcode = timeout_expired;
      return int(received);
    }
    readable(my_end()).wait(msec < 0 ? INFINITE_TIMEOUT : unsigned(msec));
  }
}

bool local_win_socket::write(const void* buf, size_t size, time_t timeout) {
  if (state != ss_open || block == nullptr) {
    errcode = not_opened;
    return false;
  }
  dbSocketDeadline deadline(timeout);
  dbLocalRing& ring = block->rings[my_end()];
  const char* p = (const char*)buf;
  while (size > 0) {
    writable(my_end()).reset();
    if (shared(block->gone[peer_end()]).load()) {
      errcode = broken_pipe;
      return false;
    }
    uint32_t n = ring.room();
    if (n == 0) {
      int msec = deadline.remaining_msec();
      if (msec == 0) {
        errcode = timeout_expired;
        return false;
      }
      writable(my_end()).wait(msec < 0 ? INFINITE_TIMEOUT : unsigned(msec));
      continue;
    }
    if (n > size) n = uint32_t(size);
    ring.put(p, n);
    readable(peer_end()).signal();
    p += n;
    size -= n;
  }
  return true;
}

bool local_win_socket::read_string(char* buf, size_t buf_size, time_t /*timeout*/) {
  if (buf_size > 0) buf[0] = '\0';
  errcode = invalid_access_mode;
  return false;
}

bool local_win_socket::write_string(const char* /*str*/) {
  errcode = invalid_access_mode;
  return false;
}

bool local_win_socket::is_ok() {
  return errcode == ok;
}

void local_win_socket::get_error_text(char* buf, size_t buf_size) {
  error_text(errcode, buf, buf_size);
}

void local_win_socket::leave_connection() {
  shared(block->gone[my_end()]).store(1);
  readable(peer_end()).signal();
  writable(peer_end()).signal();
}

bool local_win_socket::shutdown() {
  if (state != ss_open || block == nullptr) {
    errcode = not_opened;
    return false;
  }
  state = ss_shutdown;
  if (role != role_listener) leave_connection();
  errcode = ok;
  return true;
}

bool local_win_socket::close() {
  if (block != nullptr) {
    if (role == role_listener) {
      // Give the address up; a connector still waiting sees it and moves on.
      uint32_t expected = link_listening;
      if (!shared(block->link).compare_exchange_strong(expected, link_free)) {
        expected = link_connecting;
        shared(block->link).compare_exchange_strong(expected, link_free);
      }
      readable(1).signal();
      wake.close();
    } else {
      leave_connection();
    }
    detach();
    errcode = ok;
  }
  state = ss_close;
  role = role_none;
  return true;
}

bool local_win_socket::abort() { return close(); }

char* local_win_socket::get_peer_name() {
  if (state != ss_open) {
    errcode = not_opened;
    return nullptr;
  }
  char* name = new char[sizeof "127.0.0.1"];
  strcpy(name, "127.0.0.1");
  return name;
}

socket_handle_t local_win_socket::get_handle() {
  return -1;
}
