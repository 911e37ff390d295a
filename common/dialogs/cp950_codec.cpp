// QString <-> code page 950 on top of the toolkit-free conversion.
#include "common/dialogs/cp950_codec.h"

#include "common/text/cp950.h"

namespace {
// U+FFFD REPLACEMENT CHARACTER in UTF-8.
constexpr char replacementCharacter[] = "\xef\xbf\xbd";

// Code page 950 shares the ASCII bytes with Latin-1 and UTF-16: the ids,
// numbers and English names of the grids need no conversion.
bool isAscii(std::string_view bytes) {
  for (char c : bytes) {
    if ((unsigned char)c >= 0x80) return false;
  }
  return true;
}

QString fromCp950WithConverter(std::string_view bytes) {
  std::string utf8 = cp950ToUtf8(bytes, replacementCharacter);
  return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

bool isAscii(const QString& text) {
  for (QChar c : text) {
    if (c.unicode() >= 0x80) return false;
  }
  return true;
}

// Decodes `bytes` into `text` by the table of pairs; false (`text` then
// undefined) where some byte needs the converter's own treatment: a byte
// alone above 0x7F, an invalid pair, a cut-off one.
bool decodeByPairs(std::string_view bytes, QString& text) {
  // No more units than bytes; a cell refilled with as many keeps its size.
  if (text.size() != qsizetype(bytes.size())) text.resize(qsizetype(bytes.size()));
  QChar* out = text.data();
  qsizetype length = 0;
  for (size_t i = 0; i < bytes.size(); i++) {
    unsigned char byte = (unsigned char)bytes[i];
    if (byte < 0x80) {
      out[length++] = QChar(char16_t(byte));
      continue;
    }
    if (i + 1 == bytes.size()) return false;
    char16_t unit = cp950PairToUtf16(byte, (unsigned char)bytes[i + 1]);
    if (unit == 0) return false;
    out[length++] = QChar(unit);
    i++;
  }
  if (length != text.size()) text.resize(length);
  return true;
}

}  // namespace

QString fromCp950(std::string_view bytes) {
  if (isAscii(bytes)) return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
  QString text;
  assignFromCp950(text, bytes);
  return text;
}

void assignFromCp950(QString& text, std::string_view bytes) {
  if (!decodeByPairs(bytes, text)) text = fromCp950WithConverter(bytes);
}

bool toCp950(const QString& text, std::string& out) {
  if (isAscii(text)) {
    out.resize(size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); i++) out[size_t(i)] = char(text.at(i).unicode());
    return true;
  }
  QByteArray utf8 = text.toUtf8();
  return utf8ToCp950(std::string_view(utf8.constData(), size_t(utf8.size())), out);
}

int cp950Length(const QString& text) {
  int length = 0;
  std::string bytes;
  // Character by character, so that one character without a code page 950
  // form does not spoil the count of the others.
  for (qsizetype i = 0; i < text.size(); i++) {
    qsizetype width = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    if (toCp950(text.mid(i, width), bytes)) {
      length += int(bytes.size());
    } else {
      length += 2;
    }
    i += width - 1;
  }
  return length;
}

QString Cp950Text::load(std::string_view bytes) {
  original.assign(bytes);
  loaded = fromCp950(bytes);
  return loaded;
}

bool Cp950Text::store(const QString& shown, std::string& out) const {
  if (shown == loaded) {
    out = original;
    return true;
  }
  return toCp950(shown, out);
}
