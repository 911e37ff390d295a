// Upper-case entry for an edit: every letter typed (or pasted) becomes
// upper case, as the login ids and passwords are kept.
//
// asciiUpper: a text as the query language's upper() makes a stored one:
// ASCII letters in upper case, every other character as it is. A search
// that compares upper(field) with asciiUpper(typed) ignores case.
//
// Thread-safety: setUpperCaseEntry on the GUI thread only; asciiUpper is
// pure.
#pragma once

#include <QString>

class QLineEdit;

void setUpperCaseEntry(QLineEdit* edit);

QString asciiUpper(const QString& text);
