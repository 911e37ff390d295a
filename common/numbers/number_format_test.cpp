// Tests of the number-to-text helpers: the documented examples, the
// boundaries of the tolerances and of the amount limit, signs, rounding at
// the half hundredth, values that cannot be shown, and the strict reading of
// number texts. Amounts built from whole cents and thousandths are checked
// against texts computed in integer arithmetic, which catches binary
// representation error that a handful of examples would miss.
#include "common/numbers/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <locale>
#include <string>

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct RealCase {
  double value;
  const char* expected;
};

TEST(NumberFormatTest, FormatNumberWritesAmounts) {
  const RealCase cases[] = {
      // The documented examples.
      {1234, "1,234"},
      {1234.5, "1,234.50"},
      {-1234.5, "-1,234.50"},
      {0.00005, "0"},
      {2e14, "NAN"},
      {99999.999, "100,000"},
      // Zero and the tolerance around it.
      {0, "0"},
      {-0.0, "0"},
      {0.0000999, "0"},
      {-0.0000999, "0"},
      {0.0001, "0"},
      // Rounding half up at the hundredth, on both sides of zero.
      {0.004, "0"},
      {0.005, "0.01"},
      {-0.005, "-0.01"},
      {1.005, "1.01"},
      {2.675, "2.68"},
      {1.1, "1.10"},
      {0.1, "0.10"},
      {999.995, "1,000"},
      {999.994, "999.99"},
      // A negative amount that rounds to zero carries no sign.
      {-0.004, "0"},
      {-0.0001, "0"},
      // Grouping of the whole part only.
      {999, "999"},
      {1000, "1,000"},
      {-1000, "-1,000"},
      {123456789.12, "123,456,789.12"},
      {1234567.891, "1,234,567.89"},
      // The amount limit is 1e14 inclusive.
      {1e14, "100,000,000,000,000"},
      {-1e14, "-100,000,000,000,000"},
      {std::nextafter(1e14, kInf), "NAN"},
      {std::nextafter(-1e14, -kInf), "NAN"},
      {-2e14, "NAN"},
      {1e300, "NAN"},
      // Values no amount can be.
      {kNan, "NAN"},
      {kInf, "NAN"},
      {-kInf, "NAN"},
  };
  for (const RealCase& c : cases) {
    EXPECT_EQ(formatNumber(c.value, true, -1), c.expected) << "value " << c.value;
  }
}

TEST(NumberFormatTest, FormatNumberWithoutHundredthsWritesTwoDecimals) {
  // The regrouping rewrites the decimals with the default precision, so a
  // precision asked for is lost; no caller asks for one.
  const struct {
    double value;
    int decimals;
    const char* expected;
  } cases[] = {
      {1234, -1, "1,234.00"},
      {1234.5, -1, "1,234.50"},
      {-1234.567, -1, "-1,234.57"},
      {1234.5678, 4, "1,234.57"},
      // The regrouping reads "0.00" back as zero, which is written "0".
      {0.004, -1, "0"},
      {-0.004, -1, "0"},
      {0.00005, -1, "0"},
      {2e14, -1, "NAN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatNumber(c.value, false, c.decimals), c.expected)
        << "value " << c.value << " decimals " << c.decimals;
  }
}

TEST(NumberFormatTest, FormatHundredthsRoundsWithoutGrouping) {
  const RealCase cases[] = {
      // The documented examples.
      {0.004, "0"},
      {0.005, "0.01"},
      {2.999, "3"},
      {1.105, "1.11"},
      {1.1, "1.10"},
      // Decimals kept, dropped or carried.
      {0.05, "0.05"},
      {0.995, "1"},
      {12.3, "12.30"},
      {1234567.891, "1234567.89"},
      {1e14, "100000000000000"},
      // Signs and the tolerance.
      {-1.1, "-1.10"},
      {-2.999, "-3"},
      {-0.004, "0"},
      {0.0000999, "0"},
      // Whole parts beyond 1e14 in their exact plain digits.
      {1e20, "100000000000000000000"},
      {-1e20, "-100000000000000000000"},
      {std::ldexp(1.0, 60), "1152921504606846976"},
      {kNan, "NAN"},
      {kInf, "NAN"},
      {-kInf, "NAN"},
  };
  for (const RealCase& c : cases) {
    EXPECT_EQ(formatHundredths(c.value), c.expected) << "value " << c.value;
  }
}

TEST(NumberFormatTest, FormatHundredthsWritesTheLargestRealInFull) {
  std::string text = formatHundredths(std::numeric_limits<double>::max());
  EXPECT_EQ(text.size(), 309u);
  EXPECT_EQ(text.substr(0, 4), "1797");
  EXPECT_EQ(text.find_first_not_of("0123456789"), std::string::npos);
}

TEST(NumberFormatTest, FormatDecimalsWritesTwoDecimalsByDefault) {
  const RealCase cases[] = {
      // The documented examples.
      {12, "12.00"},
      {0.0000005, "0"},
      {2.996, "3.00"},
      // The tolerance is a millionth, inclusive bounds fall outside it.
      {0.000001, "0.00"},
      {-0.0000009, "0"},
      {0.001, "0.00"},
      {-0.001, "0.00"},
      // Rounding half up, carry into the whole part, no grouping.
      {0.005, "0.01"},
      {1.105, "1.11"},
      {0.05, "0.05"},
      {99.999, "100.00"},
      {-2.5, "-2.50"},
      {1234567.5, "1234567.50"},
      {1e20, "100000000000000000000.00"},
      {kNan, "Nan"},
      {kInf, "Nan"},
      {-kInf, "Nan"},
  };
  for (const RealCase& c : cases) {
    EXPECT_EQ(formatDecimals(c.value, -1), c.expected) << "value " << c.value;
    EXPECT_EQ(formatDecimals(c.value, 2), c.expected) << "value " << c.value;
  }
}

TEST(NumberFormatTest, FormatDecimalsOtherPrecisions) {
  const struct {
    double value;
    int decimals;
    const char* expected;
  } cases[] = {
      {2.5, 0, "3"},      {2.4, 0, "2"},          {-2.5, 0, "-3"},
      {1.25, 1, "1.3"},   {1.24, 1, "1.2"},       {1.0005, 3, "1.001"},
      {1.23456, 4, "1.2346"}, {0.00001, 4, "0.0000"}, {1.000005, 5, "1.00001"},
      {0.9999996, 6, "1.000000"}, {1.5, 7, "0"},  {-1.5, 7, "0"},
      {1.5, -2, "0"},     {kNan, 9, "Nan"},       {0.0000005, 6, "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatDecimals(c.value, c.decimals), c.expected)
        << "value " << c.value << " decimals " << c.decimals;
  }
}

TEST(NumberFormatTest, GroupThousandsSeparatesGroupsOfThree) {
  const struct {
    const char* digits;
    const char* expected;
  } cases[] = {
      {"1234567", "1,234,567"}, {"999", "999"},     {"", ""},
      {"7", "7"},               {"1000", "1,000"},  {"100000", "100,000"},
      {"123456789012345", "123,456,789,012,345"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(groupThousands(c.digits), c.expected) << "digits " << c.digits;
  }
}

struct TextCase {
  const char* text;
  const char* expected;
};

TEST(NumberFormatTest, GroupNumberTextNormalisesThenGroups) {
  const TextCase cases[] = {
      {"1234.5", "1,234.50"},     {"-1234.5", "-1,234.50"},   {"1,234", "1,234.00"},
      {"1234567.891", "1,234,567.89"}, {"-1,234,567", "-1,234,567.00"}, {"12", "12.00"},
      {"0", "0"},                 {"-0.001", "0.00"},         {"+5", "5.00"},
      {".5", "0.50"},             {"1e3", "1,000.00"},        {"999.999", "1,000.00"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(groupNumberText(c.text), c.expected) << "text " << c.text;
  }
}

TEST(NumberFormatTest, NormalizeNumberTextDropsCommasAndRewrites) {
  const TextCase cases[] = {
      {"1,234.5", "1234.50"}, {"1,2,3", "123.00"}, {"-7", "-7.00"},
      {"0.0000001", "0"},     {"5.", "5.00"},      {"2.996", "3.00"},
      {"1E2", "100.00"},      {"1e+2", "100.00"},  {"150e-2", "1.50"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(normalizeNumberText(c.text), c.expected) << "text " << c.text;
  }
}

TEST(NumberFormatTest, TextsThatAreNoNumberAreRefused) {
  const char* const texts[] = {
      "",   ",",   "-",    "+",     ".",   "abc", "1.2.3", " 5",  "5 ",  "nan", "inf",
      "Nan", "1e", "1e+",  "1e400", "--5", "+-5", "0x10",  "1,2a", "e5",  "5-",
  };
  for (const char* text : texts) {
    EXPECT_THROW(normalizeNumberText(text), NumberTextError) << "text '" << text << "'";
    EXPECT_THROW(groupNumberText(text), NumberTextError) << "text '" << text << "'";
  }
  try {
    normalizeNumberText("1,2.3.4");
    FAIL() << "no error";
  } catch (const NumberTextError& error) {
    // The message names the text the conversion was given, commas removed.
    EXPECT_STREQ(error.what(), "'12.3.4' 不是有效的數值.");
  }
}

// The text of an amount of `cents`, computed in integers: the whole part,
// grouped when asked, and two decimals unless they are zero.
std::string centsText(int64_t cents, bool grouped) {
  if (cents < 0) {
    return "-" + centsText(-cents, grouped);
  }
  std::string whole = std::to_string(cents / 100);
  std::string text = grouped ? groupThousands(whole) : whole;
  if (cents % 100 != 0) {
    std::string decimals = std::to_string(cents % 100);
    text += "." + std::string(2 - decimals.size(), '0') + decimals;
  }
  return text;
}

TEST(NumberFormatTest, EveryAmountOfWholeCentsIsWrittenExactly) {
  // Every cent up to 1,000.00, then every cent around some larger sizes, then
  // a thin spread up to 2^46, beyond which a real no longer keeps the nearest
  // hundredth to within half a hundredth: cents/100.0 is never exact in binary.
  auto check = [](int64_t cents) {
    double value = static_cast<double>(cents) / 100.0;
    ASSERT_EQ(formatNumber(value, true, -1), centsText(cents, true)) << "cents " << cents;
    ASSERT_EQ(formatNumber(-value, true, -1), centsText(-cents, true)) << "cents " << cents;
  };
  for (int64_t cents = 1; cents <= 100000; ++cents) check(cents);
  for (int64_t base : {int64_t{100000000}, int64_t{12345678900}, int64_t{99999999900}}) {
    for (int64_t cents = base - 500; cents <= base + 500; ++cents) check(cents);
  }
  for (int64_t cents = 1; cents < (int64_t{100} << 46); cents = cents * 3 + 7) check(cents);
}

TEST(NumberFormatTest, HalfHundredthsRoundUp) {
  // For every thousandth up to 200: the text formatHundredths must give,
  // rounding half up, from the integer count of thousandths.
  for (int64_t thousandths = 1; thousandths <= 200000; ++thousandths) {
    double value = static_cast<double>(thousandths) / 1000.0;
    int64_t cents = (thousandths + 5) / 10;
    ASSERT_EQ(formatHundredths(value), centsText(cents, false)) << "thousandths " << thousandths;
  }
}

// A locale that writes reals the continental way: "1.234,5".
class CommaDecimals : public std::numpunct<char> {
 protected:
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

TEST(NumberFormatTest, TextsIgnoreTheProcessLocale) {
  std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimals));
  std::string amount = formatNumber(1234567.5, true, -1);
  std::string decimals = formatDecimals(0.5, -1);
  std::string normal = normalizeNumberText("1,234.5");
  std::locale::global(previous);
  EXPECT_EQ(amount, "1,234,567.50");
  EXPECT_EQ(decimals, "0.50");
  EXPECT_EQ(normal, "1234.50");
}

}  // namespace
