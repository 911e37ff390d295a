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
// Thread-safety: pure functions.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The ideograph a radical in the two blocks above stands for; `codePoint`
// itself for every other character.
char32_t ideographOfRadical(char32_t codePoint);

struct PdfTextLayerResult {
  std::optional<QByteArray> pdf;  // the file to write (unchanged when no map names a radical)
  int mapsRewritten = 0;
  QString problem;                // why `pdf` is empty
};

PdfTextLayerResult withIdeographTextLayer(const QByteArray& pdf);

// The CMap text itself (what a /ToUnicode stream holds once decoded) with
// its radical destinations replaced; none, with `problem`, when its
// mapping sections cannot be read. `changed` says whether anything was
// replaced.
std::optional<QByteArray> ideographCMap(const QByteArray& cmap, bool& changed, QString& problem);
