// QString <-> code page 950 on top of the toolkit-free conversion.
#include "common/dialogs/cp950_codec.h"

#include "common/text/cp950.h"

namespace {
// U+FFFD REPLACEMENT CHARACTER in UTF-8.
constexpr char replacementCharacter[] = "\xef\xbf\xbd";
}  // namespace

QString fromCp950(std::string_view bytes) {
  std::string utf8 = cp950ToUtf8(bytes, replacementCharacter);
  return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

bool toCp950(const QString& text, std::string& out) {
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
