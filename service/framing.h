// The byte layout of the client/server protocol: the block size of chunked
// transfers, the text that a failed receive leaves behind, and the coding of
// numbers on the wire.
//
// Every number on the wire is little-endian (two's complement for integers,
// IEEE 754 for reals) whatever the host's byte order, so numbers are always
// coded through the functions below, never copied from memory as they are.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <bit>

// Blocks longer than this travel in pieces of this size, each acknowledged
// by the receiver with one byte.
constexpr size_t wireChunkSize = 65536;

// The value of the acknowledgement byte (the sender does not look at it).
constexpr unsigned char wireAcknowledgement = 1;

// What the incoming buffer holds after a message could not be received:
// the int32 status "failed" followed by this text and its NUL, so that a
// caller that reads on sees an ordinary refusal.
constexpr int32_t wireDisconnectedStatus = -2;
constexpr char wireDisconnectedText[] = "Server disconnected.";

// Little-endian coding of the numbers of a record or a frame. `p` points to
// at least sizeof(value) bytes.
inline void wirePutInt32(unsigned char* p, int32_t value) {
  uint32_t bits = uint32_t(value);
  p[0] = (unsigned char)(bits);
  p[1] = (unsigned char)(bits >> 8);
  p[2] = (unsigned char)(bits >> 16);
  p[3] = (unsigned char)(bits >> 24);
}

inline int32_t wireGetInt32(const unsigned char* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                 uint32_t(p[3]) << 24);
}

inline void wirePutInt64(unsigned char* p, int64_t value) {
  uint64_t bits = uint64_t(value);
  wirePutInt32(p, int32_t(uint32_t(bits)));
  wirePutInt32(p + 4, int32_t(uint32_t(bits >> 32)));
}

inline int64_t wireGetInt64(const unsigned char* p) {
  return int64_t(uint64_t(uint32_t(wireGetInt32(p))) |
                 uint64_t(uint32_t(wireGetInt32(p + 4))) << 32);
}

inline void wirePutFloat32(unsigned char* p, float value) {
  wirePutInt32(p, std::bit_cast<int32_t>(value));
}

inline float wireGetFloat32(const unsigned char* p) {
  return std::bit_cast<float>(wireGetInt32(p));
}

inline void wirePutFloat64(unsigned char* p, double value) {
  wirePutInt64(p, std::bit_cast<int64_t>(value));
}

inline double wireGetFloat64(const unsigned char* p) {
  return std::bit_cast<double>(wireGetInt64(p));
}
