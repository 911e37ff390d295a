// The string arena.
#include "client/shell/vexla_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(VexlaBufferTest, CopiesLiveUntilRewindAndBigTextsGetTheirOwnBlock) {
  vexlaBuffer buffer;
  EXPECT_EQ(buffer.currentBlockSize(), 512u);
  char* empty = buffer.add("");
  EXPECT_EQ(buffer.add(nullptr), empty);
  EXPECT_STREQ(empty, "");

  std::string text511(511, 'x');
  char* big = buffer.add(text511.c_str());
  // 511 + 1 bytes do not fit below 512, so the text gets a new block of 511 + 1026 = 1537 bytes.
  EXPECT_EQ(buffer.currentBlockSize(), 1537u) << "511 + 1 is not below 512";
  EXPECT_EQ(text511, big);

  // Many copies of many lengths: each keeps its own bytes.
  std::vector<std::string> texts;
  std::vector<char const*> copies;
  // The lengths run from 1 to 900 plus the digits of i, so the copies fill many blocks of
  // different sizes.
  for (int i = 0; i < 3000; i++) {
    texts.push_back(std::string(1 + (i * 7919) % 900, static_cast<char>('a' + i % 26)) +
                    std::to_string(i));
    copies.push_back(buffer.add(texts.back().c_str()));
  }
  for (size_t i = 0; i < texts.size(); i++) ASSERT_EQ(texts[i], copies[i]) << i;
  EXPECT_EQ(text511, big);

  buffer.rewind();
  EXPECT_EQ(buffer.currentBlockSize(), 512u);
  char* first = buffer.add("abc");
  EXPECT_STREQ(first, "abc");
  // "abc" takes 4 bytes of the first block, the 511-byte text no longer fits there, and it lands
  // at offset 0 of the second block, where `big` was.
  EXPECT_EQ(buffer.add(text511.c_str()), big) << "the second block is used again";
}

}  // namespace
