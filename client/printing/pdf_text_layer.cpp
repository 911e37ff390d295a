// Rewriting the /ToUnicode character maps of a PDF so that radicals read
// as the ideographs they look like.
#include "client/printing/pdf_text_layer.h"

#include <zlib.h>

#include <QChar>
#include <QRegularExpression>
#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

namespace {

// A character map is a few kilobytes; a stream that inflates past this is
// not one the writer made.
constexpr qsizetype kMaxCMapBytes = 16 << 20;

// The six PDF white-space bytes, NUL among them; together with the delimiters below they end a
// word token.
bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }
bool isDelimiter(char c) {
  return c == '<' || c == '>' || c == '[' || c == ']' || c == '(' || c == ')' || c == '/' || c == '{' ||
         c == '}' || c == '%';
}

// The two ranges of radical code points; the table below is built over exactly these, and a target
// that falls back inside them is refused.
bool inRadicalBlocks(char32_t c) { return (c >= 0x2E80 && c <= 0x2EF3) || (c >= 0x2F00 && c <= 0x2FD5); }

// Built once, on first use, from Qt's Unicode data: a radical maps to the single Han character of
// its compatibility decomposition. A radical without one has no entry, and ideographOfRadical then
// returns it unchanged.
const std::unordered_map<char32_t, char32_t>& radicalIdeographs() {
  static const std::unordered_map<char32_t, char32_t> table = [] {
    std::unordered_map<char32_t, char32_t> built;
    // The loop also walks the gap between the two ranges; the inRadicalBlocks test skips those
    // code points.
    for (char32_t c = 0x2E80; c <= 0x2FD5; ++c) {
      if (!inRadicalBlocks(c) || QChar::decompositionTag(c) != QChar::Compat) continue;
      const QList<uint> target = QChar::decomposition(c).toUcs4();
      // A decomposition into several characters, into another radical, or into a non-Han character
      // gives no entry.
      if (target.size() != 1 || inRadicalBlocks(target[0]) || QChar::script(target[0]) != QChar::Script_Han)
        continue;
      built.emplace(c, char32_t(target[0]));
    }
    return built;
  }();
  return table;
}

// ---------------------------------------------------------------------------
// The character map's mapping sections

struct Token {
  // Hex is an angle-bracketed hex string, Open and Close are array brackets, and Word is anything
  // else, counts and keywords alike; begin and end are a half-open byte range of the map.
  enum Kind { Hex, Open, Close, Word } kind;
  qsizetype begin, end;  // the token's bytes in the map
};

// Tokenizes only the syntax of the mapping sections. Names, literal strings, dictionaries and
// comments fail with `problem` rather than being misread. Tokens are appended to `tokens`, which
// can hold a partial list after a failure.
bool tokenize(const QByteArray& text, qsizetype from, qsizetype to, std::vector<Token>& tokens, QString& problem) {
  qsizetype at = from;
  while (at < to) {
    char c = text[at];
    if (isSpace(c)) {
      ++at;
    } else if (c == '<') {
      qsizetype close = text.indexOf('>', at);
      // `<<` opens a dictionary, not a hex string, and a `>` found at or past `to` lies beyond the
      // sections being read; both fail.
      if (close < 0 || close >= to || (at + 1 < to && text[at + 1] == '<')) {
        problem = QStringLiteral("a hex string at byte %1 of the character map does not close").arg(at);
        return false;
      }
      tokens.push_back({Token::Hex, at, close + 1});
      at = close + 1;
    } else if (c == '[' || c == ']') {
      tokens.push_back({c == '[' ? Token::Open : Token::Close, at, at + 1});
      ++at;
    } else if (isDelimiter(c)) {
      problem = QStringLiteral("'%1' at byte %2 of the character map is not read here").arg(QChar(c)).arg(at);
      return false;
    } else {
      // A word runs up to the next white space or delimiter, so "12 beginbfchar<0003>" gives the
      // words "12" and "beginbfchar" and then a hex token.
      qsizetype start = at;
      while (at < to && !isSpace(text[at]) && !isDelimiter(text[at])) ++at;
      tokens.push_back({Token::Word, start, at});
    }
  }
  return true;
}

// The bytes of a hex string token ("<2F3C>"); false for other digits.
bool hexBytes(const QByteArray& text, const Token& token, QByteArray& bytes) {
  // White space inside the brackets is skipped. An odd number of digits gets a trailing 0, so
  // "<2F3>" reads as the bytes 2F 30.
  QByteArray digits;
  for (qsizetype i = token.begin + 1; i < token.end - 1; ++i) {
    char c = text[i];
    if (isSpace(c)) continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits.append(c);
  }
  if (digits.size() % 2 != 0) digits.append('0');
  bytes = QByteArray::fromHex(digits);
  return true;
}

// Upper-case digits in angle brackets: the bytes 2F 3C give "<2F3C>".
QByteArray hexText(const QByteArray& bytes) { return '<' + bytes.toHex().toUpper() + '>'; }

// A destination (UTF-16BE code units) with its radicals replaced; false
// when nothing in it changes or it is not UTF-16.
bool mappedDestination(const QByteArray& bytes, QByteArray& mapped) {
  // The bytes are read as big-endian pairs. A valid surrogate pair is copied unchanged, since both
  // radical ranges lie below U+10000. Every other unit, a lone surrogate included, goes through
  // ideographOfRadical. An empty or odd-length destination is not read as UTF-16BE, so the caller
  // keeps it as it is.
  if (bytes.isEmpty() || bytes.size() % 2 != 0) return false;
  std::vector<char16_t> units;
  for (qsizetype i = 0; i < bytes.size(); i += 2)
    units.push_back(char16_t((uchar(bytes[i]) << 8) | uchar(bytes[i + 1])));
  bool changed = false;
  QByteArray out;
  auto put = [&out](char16_t unit) {
    out.append(char(unit >> 8));
    out.append(char(unit & 0xFF));
  };
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (QChar::isHighSurrogate(c) && i + 1 < units.size() && QChar::isLowSurrogate(units[i + 1])) {
      put(units[i]);
      put(units[++i]);
      continue;
    }
    char32_t ideograph = ideographOfRadical(c);
    if (ideograph != c) changed = true;
    // An ideograph above U+FFFF is written as a high and a low surrogate; any other one is written
    // as a single unit.
    if (QChar::requiresSurrogates(ideograph)) {
      put(QChar::highSurrogate(ideograph));
      put(QChar::lowSurrogate(ideograph));
    } else {
      put(char16_t(ideograph));
    }
  }
  // `mapped` is assigned only on a change, so a false return leaves the caller's array as it was.
  if (changed) mapped = out;
  return changed;
}

// Big-endian: the bytes 01 2C give 300, and no bytes give 0.
qint64 codeOf(const QByteArray& bytes) {
  qint64 code = 0;
  for (char b : bytes) code = (code << 8) | uchar(b);
  return code;
}

// Bytes begin to end of the original, a half-open range, are replaced by text.
struct Replacement {
  qsizetype begin, end;
  QByteArray text;
};

// Sorts by start, then copies the original bytes between replacements; the replacements must not
// overlap. For "abcdef" with {1, 3, "X"} the result is "aXdef".
QByteArray applied(const QByteArray& text, std::vector<Replacement> replacements) {
  std::sort(replacements.begin(), replacements.end(),
            [](const Replacement& a, const Replacement& b) { return a.begin < b.begin; });
  QByteArray out;
  qsizetype at = 0;
  for (const Replacement& r : replacements) {
    out += text.mid(at, r.begin - at);
    out += r.text;
    at = r.end;
  }
  out += text.mid(at);
  return out;
}

// Every entry of a map's mapping sections: source code -> destination
// (UTF-16BE bytes). False, with `problem`, when the sections cannot be read.
bool readEntries(const QByteArray& cmap, std::map<qint64, QByteArray>& entries, QString& problem) {
  // The sections are looked for between the first endcodespacerange and the last endcmap. For the
  // same code a later entry overwrites an earlier one. The result is a plain code-to-destination
  // table that withEntries can write back.
  qsizetype from = cmap.indexOf("endcodespacerange");
  qsizetype to = cmap.lastIndexOf("endcmap");
  if (from < 0 || to < from) {
    problem = QStringLiteral("the character map has no code space or no end");
    return false;
  }
  // sizeof of a string literal counts its terminating NUL, hence the minus one.
  from += qsizetype(sizeof "endcodespacerange") - 1;
  std::vector<Token> tokens;
  if (!tokenize(cmap, from, to, tokens, problem)) return false;
  auto word = [&cmap](const Token& token) { return cmap.mid(token.begin, token.end - token.begin); };
  // False past the last token, on a token that is not hex, or on non-hex digits.
  auto hex = [&](size_t at, QByteArray& bytes) {
    return at < tokens.size() && tokens[at].kind == Token::Hex && hexBytes(cmap, tokens[at], bytes);
  };
  size_t i = 0;
  // Each section is a count word followed by beginbfchar or beginbfrange. Anything else stops the
  // loop, and because it is left unread the check after the loop fails. For example, "2
  // beginbfchar <0003> <0041> <0004> <0042> endbfchar" gives 3 → 0041 and 4 → 0042.
  while (i + 1 < tokens.size()) {
    const bool isChar = word(tokens[i + 1]) == "beginbfchar";
    if (tokens[i].kind != Token::Word || !(isChar || word(tokens[i + 1]) == "beginbfrange")) break;
    const QByteArray ending = isChar ? "endbfchar" : "endbfrange";
    i += 2;
    while (i < tokens.size() && !(tokens[i].kind == Token::Word && word(tokens[i]) == ending)) {
      QByteArray low, high, destination;
      if (isChar) {
        // A bfchar entry is a source code and a destination, two hex tokens.
        if (!hex(i, low) || !hex(i + 1, destination)) break;
        entries[codeOf(low)] = destination;
        i += 2;
        continue;
      }
      if (!hex(i, low) || !hex(i + 1, high)) break;
      // From 1 to 65536 codes: <0010> <001F> gives 16.
      const qint64 first = codeOf(low), size = codeOf(high) - first + 1;
      if (size < 1 || size > 0x10000) break;
      i += 2;
      if (hex(i, destination)) {
        // Each further code adds one to the destination's last byte, which may not pass FF. <0041>
        // for three codes gives 0041, 0042 and 0043; a last byte of FE for three codes stops the
        // reading.
        if (destination.isEmpty() || uchar(destination.back()) + size - 1 > 0xFF) break;
        for (qint64 k = 0; k < size; ++k) {
          QByteArray one = destination;
          one.back() = char(uchar(destination.back()) + k);
          entries[first + k] = one;
        }
        ++i;
      } else if (i < tokens.size() && tokens[i].kind == Token::Open) {
        ++i;
        // The array's elements go to consecutive codes from `first` on, in the order they are
        // written.
        for (qint64 k = 0; hex(i, destination); ++k, ++i) entries[first + k] = destination;
        if (i >= tokens.size() || tokens[i].kind != Token::Close) break;
        ++i;
      } else {
        break;
      }
    }
    if (i >= tokens.size()) break;
    ++i;  // the section's end
  }
  // Stopping before the last token means a section could not be read; reaching the end means every
  // section was read.
  if (i < tokens.size()) {
    problem = QStringLiteral("a mapping section that cannot be read at byte %1 of the character map").arg(tokens[i].begin);
    return false;
  }
  return true;
}

// Big-endian bytes of the string's UTF-16 units, so a character above U+FFFF gives four bytes.
QByteArray utf16Bytes(const QString& text) {
  QByteArray bytes;
  for (QChar unit : text) {
    bytes.append(char(unit.unicode() >> 8));
    bytes.append(char(unit.unicode() & 0xFF));
  }
  return bytes;
}

// The map with `entries` as its mapping sections, its head and tail kept.
QByteArray withEntries(const QByteArray& cmap, const std::map<qint64, QByteArray>& entries) {
  // Everything between endcodespacerange and the last endcmap is replaced by bfchar sections, so
  // any bfrange entries come back as single codes. Its caller has already had readEntries find
  // both keywords. For example, 250 entries give sections of 100, 100 and 50.
  qsizetype head = cmap.indexOf("endcodespacerange") + qsizetype(sizeof "endcodespacerange") - 1;
  QByteArray out = cmap.left(head) + '\n';
  // At most 100 entries a section, as the CMap format asks.
  for (auto at = entries.begin(); at != entries.end();) {
    QByteArray section;
    int count = 0;
    for (; at != entries.end() && count < 100; ++at, ++count) {
      // Codes take at least four hex digits: 5 gives <0005>, and a longer code keeps all of its
      // digits.
      QByteArray code = QByteArray::number(at->first, 16).toUpper().rightJustified(4, '0');
      section += '<' + code + "> " + hexText(at->second) + '\n';
    }
    out += QByteArray::number(count) + " beginbfchar\n" + section + "endbfchar\n";
  }
  // The tail from the last endcmap on is kept byte for byte.
  return out + cmap.mid(cmap.lastIndexOf("endcmap"));
}

// The map of `face` with every glyph the pages drew named by the text it
// was drawn for; none, with `problem`, when the map does not name the
// glyphs the face's drawing says (its codes and the drawing disagree).
std::optional<QByteArray> completedCMap(const QByteArray& cmap, const DrawnFace& face, QString& problem) {
  // First it checks the writer's entries against the drawing, then it sets code k, from 1 on, to
  // the text drawn with face.glyphs[k-1], with every radical turned into its ideograph. A glyph
  // with no drawn text keeps whatever entry the writer gave its code.
  std::map<qint64, QByteArray> entries;
  if (!readEntries(cmap, entries, problem)) return std::nullopt;
  // Code k names the k-th glyph drawn; each destination the writer found
  // must be a character the face draws with that very glyph.
  for (const auto& [code, destination] : entries) {
    // Code 1 pairs with glyphs[0], so code 0 has no glyph to be checked against.
    if (code == 0) continue;
    QString decoded;
    for (qsizetype i = 0; i + 1 < destination.size(); i += 2)
      decoded.append(QChar(char16_t((uchar(destination[i]) << 8) | uchar(destination[i + 1]))));
    const QList<uint> points = decoded.toUcs4();
    // Code 3 must decode to exactly one character whose glyphOf is glyphs[2].first. A code past
    // the glyph count, or a destination of several characters, rejects the whole map.
    if (code > qint64(face.glyphs.size()) || points.size() != 1 ||
        face.glyphOf(char32_t(points[0])) != face.glyphs[size_t(code - 1)].first) {
      problem = QStringLiteral("code %1 of %2's map does not name the glyph drawn as that code")
                    .arg(code)
                    .arg(QString::fromLatin1(face.postscriptName));
      return std::nullopt;
    }
  }
  for (size_t k = 0; k < face.glyphs.size(); ++k) {
    const QString& drawn = face.glyphs[k].second;
    if (drawn.isEmpty()) continue;
    QString named;
    // A glyph drawn for several characters keeps all of them, each one passed through
    // ideographOfRadical.
    for (uint c : drawn.toUcs4()) {
      const char32_t ideograph = ideographOfRadical(c);
      named += QString::fromUcs4(&ideograph, 1);
    }
    // This overwrites the writer's destination, or adds the code when the writer gave none.
    entries[qint64(k + 1)] = utf16Bytes(named);
  }
  return withEntries(cmap, entries);
}

// ---------------------------------------------------------------------------
// The PDF file: cross-reference table, objects, streams

struct XrefEntry {
  // The byte offset for an entry in use, carried over as it stands for a free one.
  qint64 offset;
  int generation;
  char type;  // 'n' in use, 'f' free
};

struct XrefSection {
  int first;
  std::vector<XrefEntry> entries;
};

// The file keeps a reference to the bytes, not a copy, so the array must outlive it;
// withTextLayer's `pdf` does.
struct PdfFile {
  explicit PdfFile(const QByteArray& bytes) : bytes(bytes) {}
  const QByteArray& bytes;
  // The offsets of the "xref" keyword, of "trailer" and of the last "startxref".
  qsizetype xrefAt = 0;
  qsizetype trailerAt = 0;
  qsizetype startxrefAt = 0;
  std::vector<XrefSection> sections;
  std::map<int, qsizetype> objects;  // object number -> offset (in use)
  // Sorted so that objectSpan can find the next object by binary search.
  std::vector<qsizetype> starts;     // the objects' offsets, sorted
};

// Skips leading white space and reads at most 12 unsigned digits, so the value fits in a qint64.
// It is false when no digit follows. For "  12 0 obj" it reads 12 and leaves `at` on the space.
bool readNumber(const QByteArray& bytes, qsizetype& at, qsizetype to, qint64& value) {
  while (at < to && isSpace(bytes[at])) ++at;
  qsizetype start = at;
  value = 0;
  while (at < to && std::isdigit(static_cast<unsigned char>(bytes[at])) && at - start < 12)
    value = value * 10 + (bytes[at++] - '0');
  return at > start;
}

// Only one classic table is read. The last startxref must lie in the final 1024 bytes and point
// back at "xref", and the trailer must follow the table. A trailer with /Prev, /XRefStm or
// /Encrypt is refused. Each entry in use must lie before the table and point at its own heading.
bool readCrossReference(PdfFile& file, QString& problem) {
  const QByteArray& bytes = file.bytes;
  qsizetype tail = std::max<qsizetype>(0, bytes.size() - 1024);
  file.startxrefAt = bytes.lastIndexOf("startxref");
  // lastIndexOf gives -1 when the keyword is absent, which also falls below `tail`.
  if (file.startxrefAt < tail) {
    problem = QStringLiteral("no startxref near the end of the file");
    return false;
  }
  // Nine is the length of "startxref".
  qsizetype at = file.startxrefAt + 9;
  qint64 xref = 0;
  if (!readNumber(bytes, at, bytes.size(), xref) || xref <= 0 || xref >= file.startxrefAt ||
      bytes.mid(xref, 4) != "xref") {
    problem = QStringLiteral("startxref does not point at a cross-reference table");
    return false;
  }
  file.xrefAt = qsizetype(xref);
  file.trailerAt = bytes.indexOf("trailer", file.xrefAt);
  if (file.trailerAt < 0 || file.trailerAt > file.startxrefAt) {
    problem = QStringLiteral("the cross-reference table has no trailer");
    return false;
  }
  QByteArray trailer = bytes.mid(file.trailerAt, file.startxrefAt - file.trailerAt);
  for (const char* key : {"/Prev", "/XRefStm", "/Encrypt"}) {
    if (trailer.contains(key)) {
      problem = QStringLiteral("the trailer has %1, which is not read here").arg(QLatin1String(key));
      return false;
    }
  }
  at = file.xrefAt + 4;
  while (true) {
    while (at < file.trailerAt && isSpace(bytes[at])) ++at;
    if (at >= file.trailerAt) break;
    qint64 first = 0, count = 0;
    // The count is capped at one entry per 18 bytes left before the trailer: 90 bytes allow at
    // most 5 entries.
    if (!readNumber(bytes, at, file.trailerAt, first) || !readNumber(bytes, at, file.trailerAt, count) ||
        count > (file.trailerAt - at) / 18) {
      problem = QStringLiteral("a cross-reference subsection heading at byte %1 cannot be read").arg(at);
      return false;
    }
    XrefSection section{int(first), {}};
    for (qint64 i = 0; i < count; ++i) {
      qint64 offset = 0, generation = 0;
      // An entry is an offset, a generation, one space and n or f. Stepping over the space and the
      // type leaves the line end for the next readNumber to skip.
      if (!readNumber(bytes, at, file.trailerAt, offset) || !readNumber(bytes, at, file.trailerAt, generation) ||
          at + 1 >= file.trailerAt || bytes[at] != ' ' || (bytes[at + 1] != 'n' && bytes[at + 1] != 'f')) {
        problem = QStringLiteral("cross-reference entry %1 cannot be read").arg(first + i);
        return false;
      }
      char type = bytes[at + 1];
      at += 2;
      section.entries.push_back({offset, int(generation), type});
      // Free entries are kept so the table can be written out again, but they are not checked.
      if (type != 'n') continue;
      // Only the bytes before the table are rebuilt, and object spans end there, so every object
      // in use has to lie in that part.
      if (offset >= file.xrefAt) {
        problem = QStringLiteral("object %1 lies after the cross-reference table").arg(first + i);
        return false;
      }
      // The entry must point at the object's own heading.
      qsizetype heading = qsizetype(offset);
      qint64 number = 0, headingGeneration = 0;
      // Entry 7 with generation 0 must find "7 0 obj" at its offset.
      if (!readNumber(bytes, heading, file.xrefAt, number) || number != first + i ||
          !readNumber(bytes, heading, file.xrefAt, headingGeneration) || headingGeneration != generation ||
          bytes.mid(heading, 4) != " obj") {
        problem = QStringLiteral("the cross-reference entry of object %1 does not point at it").arg(first + i);
        return false;
      }
      file.objects[int(first + i)] = qsizetype(offset);
      file.starts.push_back(qsizetype(offset));
    }
    file.sections.push_back(std::move(section));
  }
  // Entries are read section by section, so their offsets need not come in file order.
  std::sort(file.starts.begin(), file.starts.end());
  return true;
}

// The bytes of object `number`, from its heading up to the next object (or
// the cross-reference table).
bool objectSpan(const PdfFile& file, int number, qsizetype& begin, qsizetype& end) {
  // The span ends where the next object in file order starts, or at the table for the last one, so
  // any bytes between objects count as part of the one before.
  auto found = file.objects.find(number);
  if (found == file.objects.end()) return false;
  begin = found->second;
  auto next = std::upper_bound(file.starts.begin(), file.starts.end(), begin);
  end = next == file.starts.end() ? file.xrefAt : *next;
  return true;
}

// The /ToUnicode maps the fonts name, each with the /BaseFont of the font
// that names it (empty when it names none).
std::map<int, QByteArray> characterMaps(const PdfFile& file) {
  // The key is the object number of the /ToUnicode map and the value is the /BaseFont from the
  // same dictionary. When two fonts name one map, the font with the higher object number wins,
  // since objects are read in number order.
  static const QRegularExpression reference(QStringLiteral("/ToUnicode\\s+(\\d+)\\s+\\d+\\s+R"));
  static const QRegularExpression baseFont(QStringLiteral("/BaseFont\\s*/([^\\s/<>\\[\\]()]+)"));
  std::map<int, QByteArray> maps;
  for (const auto& [number, offset] : file.objects) {
    qsizetype begin = 0, end = 0;
    objectSpan(file, number, begin, end);
    // Only the dictionary: stream data may hold any bytes.
    qsizetype stream = file.bytes.indexOf("stream", begin);
    // The first "stream" after the heading marks where the object's data begins.
    if (stream >= 0 && stream < end) end = stream;
    // Latin-1 keeps each byte as one character, so regex positions match byte offsets.
    QString dictionary = QString::fromLatin1(file.bytes.mid(begin, end - begin));
    auto font = baseFont.match(dictionary);
    for (auto match = reference.globalMatch(dictionary); match.hasNext();)
      maps[match.next().captured(1).toInt()] = font.hasMatch() ? font.captured(1).toLatin1() : QByteArray();
  }
  return maps;
}

// Output is appended to `out`. Inflating fails once `out` passes kMaxCMapBytes (16 MiB), or when
// the input runs out before the stream ends. `problem` carries zlib's status code.
bool inflated(const QByteArray& data, QByteArray& out, QString& problem) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) {
    problem = QStringLiteral("zlib cannot start");
    return false;
  }
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
  z.avail_in = uInt(data.size());
  char chunk[16384];
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    status = inflate(&z, Z_NO_FLUSH);
    out.append(chunk, qsizetype(sizeof chunk - z.avail_out));
    if (out.size() > kMaxCMapBytes) status = Z_MEM_ERROR;
    // The input is used up while output room remains and no end has come: the stream is cut short,
    // and further calls would make no progress.
    if (status == Z_OK && z.avail_in == 0 && z.avail_out != 0) status = Z_DATA_ERROR;
  }
  inflateEnd(&z);
  if (status != Z_STREAM_END) {
    problem = QStringLiteral("a compressed character map does not inflate (zlib %1)").arg(status);
    return false;
  }
  return true;
}

QByteArray deflated(const QByteArray& data) {
  // compressBound is zlib's worst-case size; `out` shrinks to the real size afterwards. An empty
  // result means failure, and the caller reports it.
  uLongf size = compressBound(uLong(data.size()));
  QByteArray out(qsizetype(size), '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.constData()),
                uLong(data.size()), Z_BEST_COMPRESSION) != Z_OK)
    return {};
  out.resize(qsizetype(size));
  return out;
}

// The value of an indirect /Length: object `number` holding one integer.
bool indirectLength(const PdfFile& file, int number, qint64& length) {
  // The object may hold nothing but one integer between obj and endobj: "12 0 obj 345 endobj"
  // gives 345.
  qsizetype begin = 0, end = 0;
  if (!objectSpan(file, number, begin, end)) return false;
  static const QRegularExpression body(QStringLiteral("^\\d+\\s+\\d+\\s+obj\\s*(\\d+)\\s*endobj"));
  auto match = body.match(QString::fromLatin1(file.bytes.mid(begin, end - begin)));
  if (!match.hasMatch()) return false;
  length = match.captured(1).toLongLong();
  return true;
}

// Object `number`, a character map stream, rewritten; `changed` false
// when it names no radical.
bool rewrittenMap(const PdfFile& file, int number, const DrawnFace* face, Replacement& replacement, bool& changed,
                  bool& completed, QString& problem) {
  // Only a stream whose dictionary holds /Length, direct or indirect, and optionally /Filter
  // /FlateDecode is accepted. /Length must land on endstream, which endobj must follow.
  // `replacement` is set only when `changed`. It then spans from the heading to the end of endobj
  // and carries a freshly deflated map with a direct /Length.
  const QByteArray& bytes = file.bytes;
  qsizetype begin = 0, end = 0;
  if (!objectSpan(file, number, begin, end)) {
    problem = QStringLiteral("character map object %1 is not in the cross-reference table").arg(number);
    return false;
  }
  const QString where = QStringLiteral("character map object %1").arg(number);
  // The first dictionary after the heading, and the first "stream" after that dictionary, belong
  // to this object only when they lie inside its span.
  qsizetype open = bytes.indexOf("<<", begin);
  qsizetype close = open < 0 ? -1 : bytes.indexOf(">>", open + 2);
  qsizetype stream = close < 0 ? -1 : bytes.indexOf("stream", close);
  if (open < 0 || close < 0 || stream < 0 || stream >= end) {
    problem = where + QStringLiteral(": no stream");
    return false;
  }
  QString dictionary = QString::fromLatin1(bytes.mid(open + 2, close - open - 2));
  // "/Length 12 0 R" captures 12 and 0 and is read as indirect; "/Length 345" captures only 345.
  // The lookahead stops "/Length 12" from matching a prefix of a longer number.
  static const QRegularExpression lengthKey(QStringLiteral("/Length\\s+(\\d+)(?:\\s+(\\d+)\\s+R)?(?!\\d)"));
  static const QRegularExpression filterKey(QStringLiteral("/Filter\\s*(?:/FlateDecode|\\[\\s*/FlateDecode\\s*\\])"));
  auto lengthMatch = lengthKey.match(dictionary);
  auto filterMatch = filterKey.match(dictionary);
  QString rest = dictionary;
  if (filterMatch.hasMatch()) rest.remove(filterMatch.capturedStart(), filterMatch.capturedLength());
  // Both keys are cut from a copy of the dictionary. Anything left means other keys, and any bytes
  // between >> and the stream keyword other than white space fail too.
  if (lengthMatch.hasMatch()) rest.remove(rest.indexOf(lengthMatch.captured(0)), lengthMatch.capturedLength());
  if (!lengthMatch.hasMatch() || !rest.trimmed().isEmpty() || bytes.mid(close + 2, stream - close - 2).trimmed() != "") {
    problem = where + QStringLiteral(": its dictionary holds more than /Length and /Filter /FlateDecode");
    return false;
  }
  qint64 length = lengthMatch.captured(1).toLongLong();
  // For an indirect /Length, captured(1) is the object number that holds the value.
  if (!lengthMatch.captured(2).isEmpty() && !indirectLength(file, lengthMatch.captured(1).toInt(), length)) {
    problem = where + QStringLiteral(": its indirect /Length cannot be read");
    return false;
  }
  // Six is the length of "stream". The data starts after a CRLF or an LF; a CR alone is refused.
  qsizetype data = stream + 6;
  if (bytes.mid(data, 2) == "\r\n") data += 2;
  else if (data < end && bytes[data] == '\n') data += 1;
  else {
    problem = where + QStringLiteral(": no line end after the stream keyword");
    return false;
  }
  if (length < 0 || data + length > end) {
    problem = where + QStringLiteral(": its /Length runs past the object");
    return false;
  }
  // White space may come between the data and endstream, and between endstream and endobj.
  qsizetype after = data + qsizetype(length);
  while (after < end && isSpace(bytes[after])) ++after;
  if (bytes.mid(after, 9) != "endstream") {
    problem = where + QStringLiteral(": endstream is not where /Length says");
    return false;
  }
  after += 9;
  while (after < end && isSpace(bytes[after])) ++after;
  if (bytes.mid(after, 6) != "endobj") {
    problem = where + QStringLiteral(": endobj does not follow endstream");
    return false;
  }
  QByteArray cmap = bytes.mid(data, qsizetype(length));
  if (filterMatch.hasMatch()) {
    QByteArray plain;
    if (!inflated(cmap, plain, problem)) {
      problem = where + QStringLiteral(": ") + problem;
      return false;
    }
    cmap = plain;
  }
  QString cmapProblem;
  std::optional<QByteArray> mapped;
  // `completed` holds only when a face was matched and its drawing agrees with the map. `changed`
  // then compares the new bytes with the old ones.
  completed = false;
  if (face != nullptr) {
    mapped = completedCMap(cmap, *face, cmapProblem);
    completed = mapped.has_value();
    changed = completed && *mapped != cmap;
  }
  // Without the drawing (or out of step with it) only the radicals can be
  // mended.
  if (!mapped) mapped = ideographCMap(cmap, changed, cmapProblem);
  if (!mapped) {
    problem = where + QStringLiteral(": ") + cmapProblem;
    return false;
  }
  // An unchanged map leaves `replacement` untouched; the caller uses it only when `changed`.
  if (!changed) return true;
  QByteArray packed = deflated(*mapped);
  if (packed.isEmpty()) {
    problem = where + QStringLiteral(": zlib cannot compress the new map");
    return false;
  }
  // The heading is kept byte for byte, so the object number and generation stay as they were. Any
  // bytes after endobj up to the next object stay too.
  QByteArray heading = bytes.mid(begin, open - begin);  // "N G obj\n"
  replacement = {begin, after + 6,
                 heading + "<<\n/Length " + QByteArray::number(packed.size()) +
                     "\n/Filter /FlateDecode\n>>\nstream\n" + packed + "\nendstream\nendobj"};
  return true;
}

}  // namespace

char32_t ideographOfRadical(char32_t codePoint) {
  // Code points that are not radicals, and radicals without an entry in the table, come back
  // unchanged.
  const auto& table = radicalIdeographs();
  auto found = table.find(codePoint);
  return found == table.end() ? codePoint : found->second;
}

std::optional<QByteArray> ideographCMap(const QByteArray& cmap, bool& changed, QString& problem) {
  changed = false;
  // Destinations are patched in place as replacements, so every other byte of the map is kept.
  // Unlike readEntries, any section it cannot read fails. With no radical in any destination,
  // `changed` stays false and the map comes back as it was.
  qsizetype from = cmap.indexOf("endcodespacerange");
  qsizetype to = cmap.lastIndexOf("endcmap");
  if (from < 0 || to < from) {
    problem = QStringLiteral("the character map has no code space or no end");
    return std::nullopt;
  }
  from += qsizetype(sizeof "endcodespacerange") - 1;
  std::vector<Token> tokens;
  if (!tokenize(cmap, from, to, tokens, problem)) return std::nullopt;
  auto word = [&cmap](const Token& token) { return cmap.mid(token.begin, token.end - token.begin); };
  auto fail = [&problem](const QString& why, qsizetype at) {
    problem = QStringLiteral("%1 at byte %2 of the character map").arg(why).arg(at);
    return std::nullopt;
  };
  std::vector<Replacement> replacements;
  size_t i = 0;
  // Returns the next token and moves past it, or null at the end.
  auto next = [&tokens, &i]() -> const Token* { return i < tokens.size() ? &tokens[i++] : nullptr; };
  while (i < tokens.size()) {
    const Token* count = next();
    const Token* begin = next();
    bool isChar = begin != nullptr && word(*begin) == "beginbfchar";
    bool isRange = begin != nullptr && word(*begin) == "beginbfrange";
    bool counted = false;
    // The count has to read as an integer, but it is not compared with the number of entries.
    word(*count).toInt(&counted);
    if (count->kind != Token::Word || !counted || !(isChar || isRange))
      return fail(QStringLiteral("a section that is not bfchar or bfrange"), count->begin);
    const QByteArray ending = isChar ? "endbfchar" : "endbfrange";
    while (true) {
      const Token* first = next();
      if (first == nullptr) return fail(QStringLiteral("a section without its end"), begin->begin);
      if (first->kind == Token::Word && word(*first) == ending) break;
      QByteArray low, high, destination;
      if (first->kind != Token::Hex || !hexBytes(cmap, *first, low))
        return fail(QStringLiteral("a source code that is not hex"), first->begin);
      if (isRange) {
        const Token* last = next();
        if (last == nullptr || last->kind != Token::Hex || !hexBytes(cmap, *last, high))
          return fail(QStringLiteral("a range without its last code"), first->begin);
      }
      const Token* target = next();
      if (target == nullptr) return fail(QStringLiteral("a code without its destination"), first->begin);
      if (target->kind == Token::Hex) {
        if (!hexBytes(cmap, *target, destination))
          return fail(QStringLiteral("a destination that is not hex"), target->begin);
        // <0010> <0012> <2F00> gives 3 codes; a bfchar entry always counts as 1.
        qint64 size = isRange ? codeOf(high) - codeOf(low) + 1 : 1;
        if (size < 1 || size > 0x10000) return fail(QStringLiteral("a range of no or too many codes"), first->begin);
        if (size == 1) {
          QByteArray mapped;
          if (mappedDestination(destination, mapped)) replacements.push_back({target->begin, target->end, hexText(mapped)});
          continue;
        }
        // A range from one destination on: each next code maps to the next
        // value of the destination's last byte. Changed, it becomes the
        // array of its destinations.
        if (destination.size() < 2 || destination.size() % 2 != 0) continue;
        // A range whose destination is not whole UTF-16 units, such as a single byte, is kept as
        // it is.
        const int lastByte = uchar(destination.back());
        // Two readings are checked for each code: unit + k carrying into the high byte, and the
        // last byte wrapping under the same high byte. Unit 2EFE with k = 3 gives 2F01 or 2E01;
        // the first lies among the radicals, so the range fails.
        if (lastByte + size - 1 > 0xFF) {
          // Readers differ on how such a range goes on past its last
          // byte: kept as it is only when no reading of it meets a radical.
          QByteArray leading = destination.left(destination.size() - 2), ignored;
          qint64 unit = codeOf(destination.right(2));
          bool meets = !leading.isEmpty() && mappedDestination(leading, ignored);
          for (qint64 k = 0; k < size && !meets; ++k)
            meets = inRadicalBlocks(char32_t(unit + k)) || inRadicalBlocks(char32_t((unit & 0xFF00) | ((unit + k) & 0xFF)));
          if (meets) return fail(QStringLiteral("a range past its last byte among the radicals"), first->begin);
          continue;
        }
        // <0010> <0012> <2F00> expands to 2F00, 2F01 and 2F02, each one mapped. When any of them
        // changes, the single destination becomes an array of all three, which a bfrange may hold.
        std::vector<QByteArray> each;
        bool anyChanged = false;
        for (qint64 k = 0; k < size; ++k) {
          QByteArray one = destination;
          one.back() = char(lastByte + k);
          QByteArray mapped;
          bool changes = mappedDestination(one, mapped);
          anyChanged |= changes;
          each.push_back(hexText(changes ? mapped : one));
        }
        // Ranges without a radical keep their compact form.
        if (anyChanged) {
          QByteArray array = "[";
          for (size_t k = 0; k < each.size(); ++k) array += (k ? " " : "") + each[k];
          replacements.push_back({target->begin, target->end, array + ']'});
        }
      } else if (target->kind == Token::Open && isRange) {
        // Only a bfrange may take an array; in a bfchar one falls to the failure below.
        while (true) {
          const Token* element = next();
          if (element == nullptr) return fail(QStringLiteral("an array without its end"), target->begin);
          if (element->kind == Token::Close) break;
          if (element->kind != Token::Hex || !hexBytes(cmap, *element, destination))
            return fail(QStringLiteral("an array element that is not hex"), element->begin);
          QByteArray mapped;
          if (mappedDestination(destination, mapped))
            replacements.push_back({element->begin, element->end, hexText(mapped)});
        }
      } else {
        return fail(QStringLiteral("a destination that is neither hex nor an array"), target->begin);
      }
    }
  }
  // The replacements come in token order, and `applied` sorts them again in any case.
  changed = !replacements.empty();
  return changed ? applied(cmap, std::move(replacements)) : cmap;
}

// With no faces, no map can be completed; each one only has its radicals replaced.
PdfTextLayerResult withIdeographTextLayer(const QByteArray& pdf) { return withTextLayer(pdf, {}); }

PdfTextLayerResult withTextLayer(const QByteArray& pdf, const std::vector<DrawnFace>& faces) {
  // Each /ToUnicode map is rewritten, with its face chosen by matching the font's /BaseFont to the
  // face's postscriptName. The first map that fails stops everything, and the result returns with
  // `problem` set and `pdf` not assigned. Otherwise the bytes before the table are rebuilt,
  // followed by a new table with shifted offsets, the original trailer and a new startxref.
  PdfTextLayerResult result;
  if (!pdf.startsWith("%PDF-")) {
    result.problem = QStringLiteral("not a PDF file");
    return result;
  }
  PdfFile file(pdf);
  if (!readCrossReference(file, result.problem)) return result;
  std::vector<Replacement> replacements;
  for (const auto& [number, fontName] : characterMaps(file)) {
    const DrawnFace* face = nullptr;
    for (const DrawnFace& drawn : faces) {
      // The loop does not stop at a match, so the last matching face wins; a map without a font
      // name matches none.
      if (!fontName.isEmpty() && drawn.postscriptName == fontName) face = &drawn;
    }
    Replacement replacement;
    bool changed = false, completed = false;
    if (!rewrittenMap(file, number, face, replacement, changed, completed, result.problem)) return result;
    // A font whose face was found but whose map disagreed with the drawing is listed by name; its
    // radicals were still mended.
    if (completed) ++result.mapsCompleted;
    else if (face != nullptr) result.notCompleted.append(QString::fromLatin1(fontName));
    if (changed) replacements.push_back(std::move(replacement));
  }
  result.mapsRewritten = int(replacements.size());
  // When nothing changed, the input bytes are returned as they are.
  if (replacements.empty()) {
    result.pdf = pdf;
    return result;
  }

  // The objects up to the table, with the rewritten ones in place.
  std::sort(replacements.begin(), replacements.end(),
            [](const Replacement& a, const Replacement& b) { return a.begin < b.begin; });
  // An offset moves by the size change of every replacement that starts before it. If one earlier
  // object grows by 40 bytes, every later object moves 40 on.
  auto moved = [&replacements](qint64 offset) {
    qint64 shift = 0;
    for (const Replacement& r : replacements) {
      if (r.begin < offset) shift += r.text.size() - (r.end - r.begin);
    }
    return offset + shift;
  };
  QByteArray out = applied(pdf.left(file.xrefAt), replacements);
  // The new table's offset, which startxref will name.
  const qsizetype xrefAt = out.size();
  out += "xref\n";
  for (const XrefSection& section : file.sections) {
    out += QByteArray::number(section.first) + ' ' + QByteArray::number(qsizetype(section.entries.size())) + '\n';
    for (const XrefEntry& entry : section.entries) {
      qint64 offset = entry.type == 'n' ? moved(entry.offset) : entry.offset;
      // Each entry is a ten-digit offset, a five-digit generation, the type, a space and a
      // newline. Free entries keep their numbers unshifted.
      out += QByteArray::number(offset).rightJustified(10, '0') + ' ' +
             QByteArray::number(entry.generation).rightJustified(5, '0') + ' ' + entry.type + " \n";
    }
  }
  // The trailer is copied unchanged; the objects keep their numbers, and only their offsets move.
  out += pdf.mid(file.trailerAt, file.startxrefAt - file.trailerAt);
  out += "startxref\n" + QByteArray::number(xrefAt) + "\n%%EOF\n";

  // Every entry still points at its object's heading.
  for (const auto& [number, offset] : file.objects) {
    // Each object's new offset must start with its number and a space, or the rebuilt file is
    // refused.
    QByteArray heading = QByteArray::number(number) + ' ';
    if (out.mid(moved(offset), heading.size()) != heading) {
      result.problem = QStringLiteral("object %1 was not found at its new offset").arg(number);
      return result;
    }
  }
  result.pdf = std::move(out);
  return result;
}
