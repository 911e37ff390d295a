// The 60-byte font record codec: the stored byte layout, round trips, and
// records too short to hold a font.
#include "client/printing/font_record.h"

#include <gtest/gtest.h>

namespace {

FontRecord sampleFont() {
  FontRecord font;
  font.height = -13;
  font.width = 7;
  font.escapement = -900;
  font.orientation = 1800;
  font.weight = 700;
  font.italic = 1;
  font.underline = 0;
  font.strikeOut = 1;
  font.charSet = 136;  // Chinese Big5
  font.outPrecision = 3;
  font.clipPrecision = 2;
  font.quality = 1;
  font.pitchAndFamily = 0x12;
  font.faceName = "\xb2\xd3\xa9\xfa\xc5\xe9";  // 細明體
  return font;
}

TEST(FontRecordTest, EncodesTheStoredByteLayout) {
  std::string bytes = encodeFontRecord(sampleFont());
  std::string expected(
      "\xf3\xff\xff\xff"    // height -13
      "\x07\x00\x00\x00"    // width
      "\x7c\xfc\xff\xff"    // escapement -900
      "\x08\x07\x00\x00"    // orientation 1800
      "\xbc\x02\x00\x00"    // weight 700
      "\x01\x00\x01\x88\x03\x02\x01\x12"
      "\xb2\xd3\xa9\xfa\xc5\xe9",
      34);
  expected.resize(60, '\0');
  EXPECT_EQ(bytes, expected);
}

TEST(FontRecordTest, DecodesWhatItEncodes) {
  FontRecord font = sampleFont();
  std::optional<FontRecord> back = decodeFontRecord(encodeFontRecord(font));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, font);
}

TEST(FontRecordTest, RecordsShorterThanSixtyBytesCarryNoFont) {
  std::string bytes = encodeFontRecord(sampleFont());
  for (size_t length : {size_t(0), size_t(1), size_t(28), size_t(59)}) {
    EXPECT_FALSE(decodeFontRecord(std::string_view(bytes).substr(0, length)).has_value()) << length;
  }
}

TEST(FontRecordTest, BytesPastTheRecordAreIgnored) {
  std::string bytes = encodeFontRecord(sampleFont()) + "trailing";
  std::optional<FontRecord> back = decodeFontRecord(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, sampleFont());
}

// A face without its NUL (32 name bytes) still ends at the record's end.
TEST(FontRecordTest, FaceNameEndsAtTheRecord) {
  std::string bytes = encodeFontRecord(sampleFont());
  bytes.replace(28, 32, std::string(32, 'A'));
  std::optional<FontRecord> back = decodeFontRecord(bytes + "BBBB");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->faceName, std::string(32, 'A'));
}

// Long faces keep their NUL and are never cut inside a double-byte
// character.
TEST(FontRecordTest, LongFaceNamesAreCutAtCharacterBoundaries) {
  struct Case {
    std::string face;
    std::string stored;
  };
  std::string big5Pair = "\xb2\xd3";  // 細
  Case cases[] = {
      {std::string(40, 'x'), std::string(31, 'x')},
      {std::string(30, 'x') + big5Pair, std::string(30, 'x')},
      {std::string(29, 'x') + big5Pair, std::string(29, 'x') + big5Pair},
      {std::string(31, 'x'), std::string(31, 'x')},
  };
  for (const Case& c : cases) {
    FontRecord font;
    font.faceName = c.face;
    std::string bytes = encodeFontRecord(font);
    ASSERT_EQ(bytes.size(), 60u);
    EXPECT_EQ(bytes[59], '\0');
    EXPECT_EQ(decodeFontRecord(bytes)->faceName, c.stored) << c.face;
  }
}

}  // namespace
