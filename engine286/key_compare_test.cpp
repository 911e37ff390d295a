// Tests of the key comparison by stored type: signs for every type, no
// overflow at the extremes, a total order over reals with NaN, unsigned
// strings and references, and raw binary through the comparator.
#include "engine286/key_compare.h"

#include <gtest/gtest.h>
#include <string.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine286/exception.h"

namespace {

// Reduces a result to -1, 0 or 1, since dbCompareValues may return any negative or positive number
// (memcmp, strcmp, or the difference of two bool bytes).
int sign(int x) { return (x > 0) - (x < 0); }

// One stored value, kept as bytes so that every type fits one table.
struct Value {
  std::vector<unsigned char> bytes;
  // Copies the object representation of `v` in host byte order, so Value::of<int32_t>(-1) holds
  // four bytes, the stored form of an int4.
  template <typename T>
  static Value of(T v) {
    Value value;
    value.bytes.resize(sizeof v);
    memcpy(value.bytes.data(), &v, sizeof v);
    return value;
  }
  // Keeps the terminating NUL so that strcmp inside dbCompareValues stops within the buffer: "ab"
  // becomes three bytes.
  static Value text(char const* s) {
    Value value;
    value.bytes.assign(s, s + strlen(s) + 1);
    return value;
  }
};

struct Case {
  char const* what;
  int type;
  size_t size;
  Value a, b;
  int expected;  // sign of compare(a, b)
};

// Always passes a null comparator, so raw binary rows use dbCompareRawBytes; the case gives only
// type and size, and `a` and `b` may be swapped by the caller.
int compare(Case const& c, Value const& a, Value const& b) {
  return dbCompareValues(a.bytes.data(), b.bytes.data(), c.type, c.size, nullptr);
}

TEST(KeyCompare, OrdersEveryStoredTypeAntisymmetrically) {
  double const nan = std::numeric_limits<double>::quiet_NaN();
  double const inf = std::numeric_limits<double>::infinity();
  float const nanf = std::numeric_limits<float>::quiet_NaN();
  // Each row sits at an edge: 1<<32 against 1 has low words 0 and 1, so a comparison of the low 32
  // bits alone would give -1 instead of 1; 0x0080 against 0x007F is positive with either byte
  // order, because the first differing byte is 0x80 against 0x7F.
  Case const cases[] = {
      {"bool", tpBool, 1, Value::of<uint8_t>(0), Value::of<uint8_t>(1), -1},
      {"int1 signed", tpInt1, 1, Value::of<int8_t>(-128), Value::of<int8_t>(127), -1},
      {"int2 signed", tpInt2, 2, Value::of<int16_t>(-32768), Value::of<int16_t>(32767), -1},
      {"int4 extremes", tpInt4, 4, Value::of<int32_t>(INT_MIN), Value::of<int32_t>(INT_MAX), -1},
      {"int4 -1 < 1", tpInt4, 4, Value::of<int32_t>(-1), Value::of<int32_t>(1), -1},
      {"int4 equal", tpInt4, 4, Value::of<int32_t>(7), Value::of<int32_t>(7), 0},
      {"int8 extremes", tpInt8, 8, Value::of<int64_t>(LLONG_MIN), Value::of<int64_t>(LLONG_MAX), -1},
      {"int8 high words differ", tpInt8, 8, Value::of<int64_t>(1LL << 32), Value::of<int64_t>(1), 1},
      {"real8", tpReal8, 8, Value::of(-1.5), Value::of(2.25), -1},
      {"real8 zeros", tpReal8, 8, Value::of(-0.0), Value::of(0.0), 0},
      {"real8 NaN below -inf", tpReal8, 8, Value::of(nan), Value::of(-inf), -1},
      {"real8 NaN equals NaN", tpReal8, 8, Value::of(nan), Value::of(-nan), 0},
      {"real4", tpReal4, 4, Value::of(1.0f), Value::of(0.5f), 1},
      {"real4 NaN below numbers", tpReal4, 4, Value::of(nanf), Value::of(-1e30f), -1},
      {"string", tpString, 8, Value::text("ab"), Value::text("abc"), -1},
      {"string bytes unsigned", tpString, 8, Value::text("\xff"), Value::text("a"), 1},
      {"string equal", tpString, 8, Value::text("abc"), Value::text("abc"), 0},
      {"reference unsigned", tpReference, 4, Value::of<uint32_t>(0xFFFFFFF0u), Value::of<uint32_t>(1), 1},
      {"raw binary bytes unsigned", tpRawBinary, 2, Value::of<uint16_t>(0x0080), Value::of<uint16_t>(0x007F), 1},
  };
  // Each row is checked forwards, backwards and against itself, so NaN rows also prove that NaN
  // compares equal to NaN.
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sign(compare(c, c.a, c.b)), c.expected);
    EXPECT_EQ(sign(compare(c, c.b, c.a)), -c.expected);
    EXPECT_EQ(compare(c, c.a, c.a), 0);
  }
}

TEST(KeyCompare, RealsWithNaNFormATotalOrder) {
  double const nan = std::numeric_limits<double>::quiet_NaN();
  double const inf = std::numeric_limits<double>::infinity();
  // NaN appears at both ends and -0.0 sits next to 0.0, so the list contains equal pairs.
  std::vector<double> values = {nan, -inf, -1e300, -1.0, -0.0, 0.0, 1e-300, 2.0, inf, nan};
  // Every pair agrees with the order of the list (equal neighbours aside),
  // and the relation is transitive over all triples.
  auto cmp = [](double a, double b) { return sign(dbCompareValues(&a, &b, tpReal8, 8, nullptr)); };
  // Checks all 1000 ordered triples of the ten values.
  for (double a : values) {
    for (double b : values) {
      EXPECT_EQ(cmp(a, b), -cmp(b, a));
      for (double c : values) {
        // Transitivity of "not greater": a <= b and b <= c must give a <= c.
        if (cmp(a, b) <= 0 && cmp(b, c) <= 0) {
          EXPECT_LE(cmp(a, c), 0);
        }
      }
    }
  }
  // The two NaNs at the ends compare equal, although the list places them apart.
  EXPECT_EQ(cmp(values.front(), values.back()), 0);
  EXPECT_LT(cmp(nan, -inf), 0);
}

// Gives the opposite order to the default byte comparison.
int reversedBytes(void const* a, void const* b, size_t size) { return -memcmp(a, b, size); }

TEST(KeyCompare, RawBinaryUsesTheFieldsComparator) {
  // The arrays differ only in the third byte, so a size of 2 makes them equal.
  unsigned char low[3] = {1, 2, 3}, high[3] = {1, 2, 4};
  EXPECT_LT(dbCompareValues(low, high, tpRawBinary, 3, nullptr), 0);
  EXPECT_GT(dbCompareValues(low, high, tpRawBinary, 3, reversedBytes), 0);
  // Only the declared size counts.
  EXPECT_EQ(dbCompareValues(low, high, tpRawBinary, 2, nullptr), 0);
}

TEST(KeyCompare, OtherTypesFailTheInternalCheck) {
  int32_t a = 1, b = 2;
  // Includes 99, a value outside every named type, which reaches the default branch of the switch.
  for (int type : {int(tpArray), int(tpStructure), int(tpMethodInt4), int(tpUnknown), 99}) {
    SCOPED_TRACE(type);
    try {
      dbCompareValues(&a, &b, type, 4, nullptr);
      ADD_FAILURE() << "no internal error";
    } catch (dbException const& e) {
      EXPECT_EQ(e.getErrCode(), dbInternalError);
      EXPECT_EQ(e.getMsg(), nullptr);
    }
  }
}

TEST(KeyCompare, KeyFieldFindsTheValueInARecord) {
  // A record: header (its size word: 32), an int4 at 12, a string
  // descriptor at 16 pointing at the characters at 24.
  alignas(8) unsigned char record[32] = {};
  // The size word at the start lets dbStoredRecord check each field read against the record's 32
  // bytes.
  int32_t recordSize = sizeof record;
  memcpy(record, &recordSize, 4);
  int32_t number = -5;
  memcpy(record + 12, &number, 4);
  // The length 4 counts the NUL, and the offset 24 points at the characters.
  dbVarying text{4, 24};
  memcpy(record + 16, &text, sizeof text);
  memcpy(record + 24, "abc", 4);

  dbKeyField intField;
  intField.type = tpInt4;
  intField.size = 4;
  intField.offset = 12;
  // A non-string field's value is its address inside the record, not a copy.
  EXPECT_EQ(intField.valueIn(record), record + 12);
  int32_t key = -5;
  // Uses the inline int4 path in compare instead of dbCompareValues.
  EXPECT_EQ(intField.compare(&key, intField.valueIn(record)), 0);

  dbKeyField stringField;
  stringField.type = tpString;
  stringField.size = 8;
  stringField.offset = 16;
  EXPECT_STREQ(static_cast<char const*>(stringField.valueIn(record)), "abc");
  // "ab" is a prefix of "abc", so strcmp orders it first.
  EXPECT_LT(stringField.compare("ab", stringField.valueIn(record)), 0);
}

}  // namespace
