// Tests of the strict text-to-integer conversion.
#include "platform/str_to_int.h"

#include <gtest/gtest.h>

namespace {

TEST(StrToIntTest, AcceptsWholeNumbersOnly) {
  // Every case starts from 777, so each refused text also proves that a failed conversion leaves
  // the value alone.
  const struct {
    const char* text;
    int value;
  } accepted[] = {
      {"0", 0},        {"12", 12},   {"09", 9},    {" 9", 9},
      {"  42", 42},    {"+5", 5},    {"-1", -1},   {"$A", 10},
      {"$ff", 255},    {"0x1F", 31}, {"x10", 16},  {"-$10", -16},
      {"$FFFFFFFF", -1},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
  };
  for (const auto& c : accepted) {
    int value = 777;
    EXPECT_TRUE(TryStrToInt(c.text, value)) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }

  // Boundaries: "2147483648" is one past INT32_MAX and refused, while "$FFFFFFFF" uses all 32 bits
  // and is accepted; "$100000000" needs 33 bits; "1 " and "\t1" fail on the trailing blank and the
  // tab.
  const char* refused[] = {"",   " ",  "+",   "-",   "3x",         "9:",          "1 ",
                           "\t1", "1.5", "$",  "0x",  "2147483648", "-2147483649", "$100000000",
                           "$G",  "--1", "a1"};
  for (const char* text : refused) {
    int value = 777;
    EXPECT_FALSE(TryStrToInt(text, value)) << '"' << text << '"';
    EXPECT_EQ(value, 777) << text;
  }
}

}  // namespace
