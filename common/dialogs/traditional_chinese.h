// Traditional Chinese for the whole of a program: Qt's own standard
// dialogs and buttons (file dialogs, "Cancel", "Open" ...) in the language
// of the program's windows, and Chinese characters drawn in their
// Traditional Chinese forms on screen and on paper.
//
// The Noto CJK fonts carry one set of Han glyphs per region; asked for a
// character that a Latin font lacks, fontconfig falls back to its first
// CJK face, which is the Japanese one, and 藥, 骨, 說 take their Japanese
// shapes. A font passed through withChineseFaces names the Traditional
// Chinese face as its last family, so Qt draws every Chinese character
// with it and Latin text stays in its own face.
//
//   useTraditionalChinese()  once, right after the QApplication is made
//       (both programs' start-up does it): installs Qt's zh_TW
//       translations and makes the application font withChineseFaces of
//       the default one. False, with a line on the error stream, when the
//       translations cannot be found; the fonts are set anyway.
//   withChineseFaces(font)   `font` with its families ending in the
//       Traditional Chinese face: its own families first (so family()
//       still names what was asked for, as stored layouts need), then the
//       installed face that stands in for a missing Latin face, then
//       "Noto Serif CJK TC" for a Ming, Song or Kai face or a serif Latin
//       face, else "Noto Sans CJK TC". A Noto CJK face of another region
//       in the list is replaced by the Traditional Chinese one. A font
//       that already names a Traditional Chinese face comes back as it is.
//   isTraditionalChineseFace(family)  true for the two faces above.
//
// Thread-safety: GUI thread only (fonts and translators are Qt GUI state).
#pragma once

#include <QFont>
#include <QString>

inline constexpr const char* chineseSansFace = "Noto Sans CJK TC";
inline constexpr const char* chineseSerifFace = "Noto Serif CJK TC";

bool useTraditionalChinese();
QFont withChineseFaces(const QFont& font);
bool isTraditionalChineseFace(const QString& family);
