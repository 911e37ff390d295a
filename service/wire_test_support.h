// Test support for tests that drive a WWWconnection over the wire: a real
// TCP connection over 127.0.0.1, and the byte layout of an int32 on the
// wire.
#pragma once

#include <stdint.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "net/sockio.h"
#include "net/tcp_socket.h"

namespace service_test {

// The four little-endian bytes of `value`, as every int32 travels.
inline std::string le32(int32_t value) {
  uint32_t bits = uint32_t(value);
  char bytes[4] = {char(bits), char(bits >> 8), char(bits >> 16), char(bits >> 24)};
  return std::string(bytes, 4);
}

// Both ends of one TCP connection over 127.0.0.1. The caller takes the
// client and accepted sockets (a WWWconnection takes one with setSocket);
// the listener stays open as long as this object does.
struct LoopbackConnection {
  std::unique_ptr<win_socket> listener;
  std::unique_ptr<win_socket> client;
  std::unique_ptr<socket_t> accepted;
};

// Opens a listener on a free port of 127.0.0.1, connects a new client
// socket to it and accepts that connection. A step that fails fails the
// test fatally (call it under ASSERT_NO_FATAL_FAILURE or in SetUp).
inline void connectLoopback(LoopbackConnection& ends) {
  ends.listener = std::make_unique<win_socket>("127.0.0.1:0");
  ASSERT_TRUE(ends.listener->open(5));
  sockaddr_in name = {};
  socklen_t length = sizeof name;
  ASSERT_EQ(0, getsockname(ends.listener->get_handle(), (sockaddr*)&name, &length));
  std::string address = "127.0.0.1:" + std::to_string(ntohs(name.sin_port));
  ends.client = std::make_unique<win_socket>(address.c_str());
  ASSERT_TRUE(ends.client->connect(1, 0));
  ends.accepted.reset(ends.listener->accept());
  ASSERT_NE(nullptr, ends.accepted);
}

}  // namespace service_test
