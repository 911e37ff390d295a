// The helpers through which both programs show every notice and ask every
// question; each opens its form modally over `owner` and frees it.
//
//   messageBox  the yes/no form as a notice (TYesNoForm::setNotice):
//               one button "確定"; Enter, F4, Y, Esc and N all close it.
//   yesNoBox    the yes/no form as a question (TYesNoForm::setQuestion):
//               true only for Yes, F4 or Y; No, Esc, N and closing the
//               window answer false; `yesFirst` gives Yes the focus first.
//   warningBox  the warning form, its Yes button shown when `showYes`;
//               true only when Yes was chosen.
//
// Thread-safety: GUI thread only (each runs a modal event loop).
#pragma once

#include <QString>

class QWidget;

void messageBox(const QString& text, QWidget* owner);
bool yesNoBox(const QString& text, QWidget* owner, bool yesFirst = false);
bool warningBox(const QString& text, QWidget* owner, bool showYes);
