// Texts and small helpers shared by the staff screens (employees and staff
// messages).
//
// Thread-safety: pure functions.
#pragma once

#include <QString>

// What the staff screens say when a typed text holds a character that
// code page 950 cannot store (the record is then not sent).
inline QString notCp950Text() { return QStringLiteral("文字含有不能儲存的字元, 請更改."); }

// `text` as the inside of a quoted literal of the server's query language:
// every apostrophe doubled, so a typed apostrophe is searched for, not
// read as the end of the literal.
inline QString queryLiteralText(QString text) { return text.replace(QLatin1Char('\''), QStringLiteral("''")); }
