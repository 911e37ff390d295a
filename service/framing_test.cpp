// Tests of the wire coding of numbers: fixed little-endian bytes whatever
// the host's byte order.
#include "service/framing.h"

#include <stdint.h>
#include <string.h>

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace {

// Wraps n raw bytes as a std::string, so EXPECT_EQ compares them byte for byte, zero bytes
// included, and prints both sides on a mismatch.
std::string bytesOf(const unsigned char* p, size_t n) { return std::string((const char*)p, n); }

TEST(WireCoding, Int32IsLittleEndianTwosComplement) {
  struct Case {
    int32_t value;
    const char* bytes;
  } cases[] = {
      {0, "\x00\x00\x00\x00"},
      {1, "\x01\x00\x00\x00"},
      {-1, "\xFF\xFF\xFF\xFF"},
      {-2, "\xFE\xFF\xFF\xFF"},
      {65537, "\x01\x00\x01\x00"},
      {0x12345678, "\x78\x56\x34\x12"},
      {std::numeric_limits<int32_t>::max(), "\xFF\xFF\xFF\x7F"},
      {std::numeric_limits<int32_t>::min(), "\x00\x00\x00\x80"},
  };
  // Each case is checked both ways: the coded bytes must match the expected ones exactly, and
  // decoding them must give the value back.
  for (const Case& c : cases) {
    unsigned char coded[4];
    wirePutInt32(coded, c.value);
    // std::string(c.bytes, 4) takes all four bytes instead of stopping at the first zero byte.
    EXPECT_EQ(std::string(c.bytes, 4), bytesOf(coded, 4)) << c.value;
    EXPECT_EQ(c.value, wireGetInt32(coded)) << c.value;
  }
}

TEST(WireCoding, RealsAreLittleEndianIeee) {
  struct Case {
    double value;
    const char* bytes;
  } cases[] = {
      {0.0, "\x00\x00\x00\x00\x00\x00\x00\x00"},
      {1.5, "\x00\x00\x00\x00\x00\x00\xF8\x3F"},
      {-2.0, "\x00\x00\x00\x00\x00\x00\x00\xC0"},
      // A TDateTime stamp: 2024-01-01 12:00.
      {45292.5, "\x00\x00\x00\x00\x90\x1D\xE6\x40"},
  };
  // The same round trip for doubles, which wirePutFloat64 codes as their bit pattern through
  // wirePutInt64, low int32 half first.
  for (const Case& c : cases) {
    unsigned char coded[8];
    wirePutFloat64(coded, c.value);
    EXPECT_EQ(std::string(c.bytes, 8), bytesOf(coded, 8)) << c.value;
    EXPECT_EQ(c.value, wireGetFloat64(coded)) << c.value;
  }

  unsigned char coded[4];
  wirePutFloat32(coded, 0.5f);
  EXPECT_EQ(std::string("\x00\x00\x00\x3F", 4), bytesOf(coded, 4));
  wirePutFloat32(coded, -1.25f);
  EXPECT_EQ(std::string("\x00\x00\xA0\xBF", 4), bytesOf(coded, 4));
  EXPECT_EQ(-1.25f, wireGetFloat32(coded));
  // NaN is only checked to stay NaN after the round trip, since EXPECT_EQ fails on NaN, which
  // never equals itself.
  wirePutFloat32(coded, std::numeric_limits<float>::quiet_NaN());
  EXPECT_TRUE(std::isnan(wireGetFloat32(coded)));
}

}  // namespace
