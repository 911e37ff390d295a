// The font of a laid-out control as the label layouts store it: the 60
// bytes of a Windows LOGFONTA, read and written by our own codec (the
// bytes are the stored format, whatever platform shows the layout), and
// the mapping between that record and a QFont.
//
// Byte layout, little-endian: int32 height, width, escapement,
// orientation, weight; bytes italic, underline, strike-out, character set,
// output precision, clip precision, quality, pitch and family; a 32-byte
// face name in code page 950, NUL-padded (at most 31 bytes of name).
//
// A negative height is the character height in pixels (what the layouts
// hold), a positive one the cell height; both are taken as pixel sizes.
//
// Thread-safety: plain values and pure functions; QFont calls on the GUI
// thread.
#pragma once

#include <QFont>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct FontRecord {
  static constexpr size_t byteSize = 60;
  static constexpr size_t faceNameSize = 32;

  int32_t height = 0;
  int32_t width = 0;
  int32_t escapement = 0;
  int32_t orientation = 0;
  int32_t weight = 400;  // 400 normal, 700 bold
  uint8_t italic = 0;
  uint8_t underline = 0;
  uint8_t strikeOut = 0;
  uint8_t charSet = 1;  // DEFAULT_CHARSET
  uint8_t outPrecision = 0;
  uint8_t clipPrecision = 0;
  uint8_t quality = 0;
  uint8_t pitchAndFamily = 0;
  std::string faceName;  // code page 950 bytes, without the padding

  bool operator==(const FontRecord&) const = default;
};

// The 60 stored bytes of `font`. A face name longer than 31 bytes is cut
// at a character boundary (never inside a double-byte character).
std::string encodeFontRecord(const FontRecord& font);

// The record held by the first 60 bytes of `bytes`; nothing when there are
// fewer (a truncated record carries no usable font). Bytes past the 60th
// are ignored; the face name ends at its first NUL.
std::optional<FontRecord> decodeFontRecord(std::string_view bytes);

// The QFont a record describes: face, pixel size, weight, italic,
// underline and strike-out. Its family is the stored face; its further
// families draw Chinese characters in their Traditional Chinese forms
// (withChineseFaces, common/dialogs/traditional_chinese.h).
QFont fontFromRecord(const FontRecord& record);

// The record of `font`, with what a QFont does not carry (width,
// escapement, orientation, character set, precisions, quality, pitch and
// family) taken from `base`.
FontRecord fontRecordOf(const QFont& font, const FontRecord& base = FontRecord());
