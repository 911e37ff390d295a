// Upper-case entry for an edit: every letter typed (or pasted) becomes
// upper case, as the login ids and passwords are kept.
//
// Thread-safety: GUI thread only.
#pragma once

class QLineEdit;

void setUpperCaseEntry(QLineEdit* edit);
