// The text layer of the PDF files the client writes: every character a
// reader finds, searches or copies reads as the ideograph that was drawn.
//
// Why: the Chinese fonts (Noto CJK) give a Kangxi radical and the unified
// ideograph it looks like one glyph (U+2F3C 心 and U+5FC3 心 alike), and
// the PDF writer names each glyph in a font's character map (its
// /ToUnicode CMap) by the lowest code point that uses it, the radical. A
// page that says 心人文黃 then searches and copies as radicals.
//
// withIdeographTextLayer rewrites every /ToUnicode CMap of a PDF: each
// destination character in the Kangxi Radicals block (U+2F00-U+2FD5) or
// the CJK Radicals Supplement (U+2E80-U+2EF3) that has a compatibility
// decomposition to one CJK unified ideograph (Unicode's own table, as Qt
// carries it) becomes that ideograph. Only the map's destinations change:
// a ranged entry whose destinations change is written as an array of its
// destinations. A changed map is stored compressed (FlateDecode); the
// cross-reference table is rebuilt with the new offsets.
//
// It reads what Qt's PDF writer writes: one classic cross-reference
// section (no update sections, no cross-reference streams, no
// encryption), maps stored plain or FlateDecode with a direct or indirect
// /Length. Anything else, or anything damaged, is not touched: the result
// then says why and carries no file.
//
// withTextLayer does more where it knows what the pages drew with a font
// face (drawn_glyphs.h): shaping may draw glyphs that the face's character
// map gives no character (the Hong Kong forms a zh-HK workstation picks for
// 黃, 說 or an apostrophe, or 青 drawn with the glyph of the radical ⻘), and
// the writer names such a glyph by nothing or by that other character. The
// writer numbers a face's glyphs from 1 in the order the pages first drew
// them; when every entry of the face's map names a character the face draws
// with the glyph of that number (the map and the drawing are in step), the
// map is written again with every drawn glyph named by the text it was
// drawn for (radicals read as their ideographs). A map out of step with the
// drawing gets the radical mending alone, and the result names its face.
//
// Thread-safety: pure functions.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

// The ideograph a radical in the two blocks above stands for; `codePoint`
// itself for every other character.
char32_t ideographOfRadical(char32_t codePoint);

struct PdfTextLayerResult {
  std::optional<QByteArray> pdf;  // the file to write (unchanged when no map needs mending)
  int mapsRewritten = 0;
  int mapsCompleted = 0;          // maps written again from the drawing
  QStringList notCompleted;       // faces whose maps were out of step with the drawing
  QString problem;                // why `pdf` is empty
};

// What the pages drew with one font face.
struct DrawnFace {
  QByteArray postscriptName;  // as the PDF names the font (/BaseFont)
  // The glyphs in the order the pages first drew them, each with the text
  // it was drawn for ("" when not known).
  std::vector<std::pair<quint32, QString>> glyphs;
  // The glyph the face's character map gives a character (0: none).
  std::function<quint32(char32_t)> glyphOf;
};

PdfTextLayerResult withIdeographTextLayer(const QByteArray& pdf);
PdfTextLayerResult withTextLayer(const QByteArray& pdf, const std::vector<DrawnFace>& faces);

// The CMap text itself (what a /ToUnicode stream holds once decoded) with
// its radical destinations replaced; none, with `problem`, when its
// mapping sections cannot be read. `changed` says whether anything was
// replaced.
std::optional<QByteArray> ideographCMap(const QByteArray& cmap, bool& changed, QString& problem);
