// The parts of socket_t shared by all sockets: the texts of the error codes
// and the factory functions that pick the kind of socket.
#include "net/sockio.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "net/local_socket.h"
#include "net/tcp_socket.h"

void socket_t::error_text(int code, char* buf, size_t buf_size) {
  if (buf_size == 0) return;
  char unknown[64];
  const char* text;
  switch (code) {
    case ok: text = "ok"; break;
    case not_opened: text = "socket not opened"; break;
    case bad_address: text = "bad address"; break;
    case connection_failed: text = "exceed limit of attempts of connection to server"; break;
    case broken_pipe: text = "connection is broken"; break;
    case invalid_access_mode: text = "invalid access mode"; break;
    case timeout_expired: text = "connection timeout expired"; break;
    default:
      // strerrordesc_np gives null for codes the system does not know.
      text = code > 0 ? strerrordesc_np(code) : nullptr;
      if (text == nullptr) {
        snprintf(unknown, sizeof unknown, "unknown error code %u", unsigned(code));
        text = unknown;
      }
  }
  snprintf(buf, buf_size, "%s", text);
}

bool socket_t::write_joined(const void* head, size_t head_size, const void* buf, size_t size,
                            time_t timeout) {
  return write(head, head_size, timeout) && write(buf, size, timeout);
}

namespace {

// A new socket of kind S listening on `address`.
template <class S>
socket_t* new_listening(const char* address, int listen_queue_size) {
  S* sock = new S(address);
  sock->open(listen_queue_size);
  return sock;
}

// A new socket of kind S connected to `address`.
template <class S>
socket_t* new_connected(const char* address, int max_attempts, time_t timeout) {
  S* sock = new S(address);
  sock->connect(max_attempts, timeout);
  return sock;
}

}  // namespace

socket_t* socket_t::create_global(const char* address, int listen_queue_size) {
  return new_listening<win_socket>(address, listen_queue_size);
}

socket_t* socket_t::create_local(const char* address, int listen_queue_size) {
  return new_listening<local_win_socket>(address, listen_queue_size);
}

socket_t* socket_t::connect(const char* address, socket_domain domain, int max_attempts,
                            time_t timeout) {
  if (domain == sock_any_domain) {
    const char* colon = strchr(address, ':');
    bool same_machine = colon == nullptr ||
                        (colon - address == 9 && strncasecmp(address, "localhost", 9) == 0);
    domain = same_machine ? sock_local_domain : sock_global_domain;
  }
  if (domain == sock_local_domain) {
    return new_connected<local_win_socket>(address, max_attempts, timeout);
  }
  return new_connected<win_socket>(address, max_attempts, timeout);
}
