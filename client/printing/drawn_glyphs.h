// The glyphs a run of drawn texts puts on paper, face by face, each with
// the text it stands for: what the PDF's text layer needs to name every
// glyph (pdf_text_layer.h), including those that shaping picks by language
// (the Hong Kong forms under zh-HK) and the face's character map does not
// give.
//
// Each text is laid out as QPainter::drawText lays out one line (line ends
// drawn as blanks) in its font: the same font matching and shaping, so the
// same faces and glyphs. A glyph's text is the character (or the cluster of
// characters) it was shaped for where it was first drawn.
//
// Thread-safety: GUI thread only (fonts and text layout are Qt GUI state).
#pragma once

#include <QFont>
#include <QString>
#include <memory>
#include <vector>

#include "client/printing/pdf_text_layer.h"

class DrawnGlyphs {
 public:
  DrawnGlyphs();
  ~DrawnGlyphs();
  DrawnGlyphs(const DrawnGlyphs&) = delete;
  DrawnGlyphs& operator=(const DrawnGlyphs&) = delete;

  // One text drawn on one line in `font`, after those added before.
  void add(const QString& text, const QFont& font);
  // The faces drawn with, each with its glyphs in the order first drawn.
  std::vector<DrawnFace> faces() const;

 private:
  struct State;
  std::unique_ptr<State> state;
};
