// The glyphs of drawn texts, face by face, for the PDF's text layer.
#include "client/printing/drawn_glyphs.h"

#include <QGlyphRun>
#include <QRawFont>
#include <QSet>
#include <QTextLayout>
#include <QtEndian>
#include <unordered_map>

namespace {

// The PostScript name of a face (its 'name' table, name 6), as PDF writers
// name the font; empty when the table has none.
QByteArray postscriptName(const QRawFont& font) {
  const QByteArray table = font.fontTable("name");
  if (table.size() < 6) return {};
  const auto* data = reinterpret_cast<const uchar*>(table.constData());
  const int count = qFromBigEndian<quint16>(data + 2);
  const int strings = qFromBigEndian<quint16>(data + 4);
  QByteArray roman;
  for (int i = 0; i < count && 6 + 12 * (i + 1) <= table.size(); ++i) {
    const uchar* record = data + 6 + 12 * i;
    const int platform = qFromBigEndian<quint16>(record);
    const int nameId = qFromBigEndian<quint16>(record + 6);
    const int length = qFromBigEndian<quint16>(record + 8);
    const int offset = qFromBigEndian<quint16>(record + 10);
    if (nameId != 6 || strings + offset + length > table.size()) continue;
    const QByteArray bytes = table.mid(strings + offset, length);
    if (platform == 3 || platform == 0) {  // UTF-16BE
      QByteArray name;
      for (qsizetype k = 1; k < bytes.size(); k += 2) name.append(bytes[k]);
      return name;
    }
    if (platform == 1 && roman.isEmpty()) roman = bytes;
  }
  return roman;
}

}  // namespace

struct DrawnGlyphs::State {
  struct Face {
    QRawFont font;
    QByteArray name;
    std::vector<std::pair<quint32, QString>> glyphs;
    std::unordered_map<quint32, size_t> index;  // glyph -> its place in `glyphs`
  };
  std::vector<Face> faces;
  std::vector<std::pair<QRawFont, size_t>> known;  // font engine -> face
  QSet<QPair<QString, QString>> drawn;  // (font, text) laid out already

  Face& faceOf(const QRawFont& font) {
    for (const auto& [raw, face] : known) {
      if (raw == font) return faces[face];
    }
    const QByteArray name = postscriptName(font);
    size_t face = faces.size();
    for (size_t i = 0; i < faces.size(); ++i) {
      if (faces[i].name == name) face = i;
    }
    if (face == faces.size()) faces.push_back(Face{font, name, {}, {}});
    known.emplace_back(font, face);
    return faces[face];
  }
};

DrawnGlyphs::DrawnGlyphs() : state(std::make_unique<State>()) {}
DrawnGlyphs::~DrawnGlyphs() = default;

void DrawnGlyphs::add(const QString& text, const QFont& font) {
  // As drawText sets one line: line ends are blanks.
  QString line = text;
  line.replace(u'\r', u' ').replace(u'\n', u' ');
  // An empty text draws nothing; one laid out before draws nothing new.
  const QPair<QString, QString> key(font.key(), line);
  if (line.isEmpty() || state->drawn.contains(key)) return;
  state->drawn.insert(key);
  QTextLayout layout(line, font);
  layout.beginLayout();
  for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine()) row.setLineWidth(1e9);
  layout.endLayout();

  // The glyphs in drawing order; only a text that brings a glyph not seen
  // before is looked at character by character.
  bool anyNew = false;
  for (const QGlyphRun& run : layout.glyphRuns()) {
    State::Face& face = state->faceOf(run.rawFont());
    for (quint32 glyph : run.glyphIndexes()) {
      if (face.index.emplace(glyph, face.glyphs.size()).second) {
        face.glyphs.emplace_back(glyph, QString());
        anyNew = true;
      }
    }
  }
  if (!anyNew) return;
  // Each character's glyphs; a glyph that stands for several characters
  // (a ligature) gets them all.
  QList<QGlyphRun> previous;
  QString previousText;
  for (qsizetype at = 0; at < line.size();) {
    const qsizetype length = line.at(at).isHighSurrogate() && at + 1 < line.size() ? 2 : 1;
    const QString character = line.mid(at, length);
    const QList<QGlyphRun> runs = layout.glyphRuns(int(at), int(length));
    const bool sameCluster = !runs.isEmpty() && runs == previous;
    for (const QGlyphRun& run : runs) {
      State::Face& face = state->faceOf(run.rawFont());
      for (quint32 glyph : run.glyphIndexes()) {
        QString& named = face.glyphs[face.index.at(glyph)].second;
        if (sameCluster && named == previousText) named += character;
        else if (named.isEmpty()) named = character;
      }
    }
    previousText = sameCluster ? previousText + character : character;
    previous = runs;
    at += length;
  }
}

std::vector<DrawnFace> DrawnGlyphs::faces() const {
  std::vector<DrawnFace> out;
  for (const State::Face& face : state->faces) {
    QRawFont font = face.font;
    out.push_back({face.name, face.glyphs, [font](char32_t c) -> quint32 {
                     const QList<quint32> glyphs = font.glyphIndexesForString(QString::fromUcs4(&c, 1));
                     return glyphs.size() == 1 ? glyphs[0] : 0;
                   }});
  }
  return out;
}
