// The 60-byte font record codec and its mapping to QFont.
#include "client/printing/font_record.h"

#include <cstdlib>

#include "common/dialogs/cp950_codec.h"
#include "common/dialogs/traditional_chinese.h"

namespace {

void putInt32(std::string& out, int32_t value) {
  uint32_t bits = static_cast<uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((bits >> shift) & 0xFF));
}

int32_t int32At(std::string_view bytes, size_t offset) {
  uint32_t bits = 0;
  for (int i = 3; i >= 0; --i) bits = (bits << 8) | static_cast<uint8_t>(bytes[offset + i]);
  return static_cast<int32_t>(bits);
}

// The longest prefix of `name` of at most `limit` bytes that does not end
// inside a double-byte character of code page 950.
size_t faceNameLength(const std::string& name, size_t limit) {
  size_t length = 0;
  while (length < name.size()) {
    size_t step = static_cast<uint8_t>(name[length]) >= 0x81 && length + 1 < name.size() ? 2 : 1;
    if (length + step > limit) break;
    length += step;
  }
  return length;
}

}  // namespace

std::string encodeFontRecord(const FontRecord& font) {
  std::string out;
  out.reserve(FontRecord::byteSize);
  for (int32_t value : {font.height, font.width, font.escapement, font.orientation, font.weight}) {
    putInt32(out, value);
  }
  for (uint8_t value : {font.italic, font.underline, font.strikeOut, font.charSet, font.outPrecision,
                        font.clipPrecision, font.quality, font.pitchAndFamily}) {
    out.push_back(static_cast<char>(value));
  }
  // One byte stays for the terminating NUL.
  out.append(font.faceName, 0, faceNameLength(font.faceName, FontRecord::faceNameSize - 1));
  out.resize(FontRecord::byteSize, '\0');
  return out;
}

std::optional<FontRecord> decodeFontRecord(std::string_view bytes) {
  if (bytes.size() < FontRecord::byteSize) return std::nullopt;
  FontRecord font;
  font.height = int32At(bytes, 0);
  font.width = int32At(bytes, 4);
  font.escapement = int32At(bytes, 8);
  font.orientation = int32At(bytes, 12);
  font.weight = int32At(bytes, 16);
  uint8_t* flags[] = {&font.italic, &font.underline, &font.strikeOut, &font.charSet,
                      &font.outPrecision, &font.clipPrecision, &font.quality, &font.pitchAndFamily};
  for (size_t i = 0; i < 8; ++i) *flags[i] = static_cast<uint8_t>(bytes[20 + i]);
  std::string_view face = bytes.substr(28, FontRecord::faceNameSize);
  font.faceName = std::string(face.substr(0, face.find('\0')));
  return font;
}

QFont fontFromRecord(const FontRecord& record) {
  // The stored face stays the font's family (fontRecordOf gives it back);
  // Chinese characters take the Traditional Chinese face, also where the
  // stored face (新細明體, Times New Roman ...) is not installed.
  QFont font = withChineseFaces(QFont(fromCp950(record.faceName)));
  if (record.height != 0) font.setPixelSize(std::abs(record.height));
  // Windows weights run from 1 to 1000 like Qt's; 0 means "any" (normal).
  int weight = record.weight <= 0 ? 400 : std::min(record.weight, 1000);
  font.setWeight(static_cast<QFont::Weight>(weight));
  font.setItalic(record.italic != 0);
  font.setUnderline(record.underline != 0);
  font.setStrikeOut(record.strikeOut != 0);
  return font;
}

FontRecord fontRecordOf(const QFont& font, const FontRecord& base) {
  FontRecord record = base;
  std::string face;
  // A face with no code page 950 form keeps the one the base had.
  if (toCp950(font.family(), face)) record.faceName = face;
  if (font.pixelSize() > 0) {
    record.height = -font.pixelSize();
  } else if (font.pointSizeF() > 0) {
    record.height = -qRound(font.pointSizeF() * 96.0 / 72.0);  // layouts are in 1/96-inch pixels
  }
  record.weight = static_cast<int32_t>(font.weight());
  record.italic = font.italic() ? 1 : 0;
  record.underline = font.underline() ? 1 : 0;
  record.strikeOut = font.strikeOut() ? 1 : 0;
  return record;
}
