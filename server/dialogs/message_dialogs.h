// The helpers through which both programs show every notice and ask every
// question; each opens its form modally over `owner` and frees it.
//
//   messageBox  the yes/no form with one button "確定" (moved to left 220);
//               Enter, F4, Y, Esc and N all close it.
//   yesNoBox    the yes/no form: true only for Yes, F4 or Y; No, Esc, N and
//               closing the window answer false. A text shorter than 50
//               code page 950 bytes sits lower (top 40) so that it is not
//               lost at the top; `yesFirst` gives Yes the focus first.
//   warningBox  the warning form, its Yes button shown when `showYes`;
//               true only when Yes was chosen.
//
// Thread-safety: GUI thread only (each runs a modal event loop).
#pragma once

#include <QString>

class QWidget;
class TWarningForm;
class TYesNoForm;

void messageBox(const QString& text, QWidget* owner);
bool yesNoBox(const QString& text, QWidget* owner, bool yesFirst = false);
bool warningBox(const QString& text, QWidget* owner, bool showYes);

// What each helper does to its form before showing it; the screenshot tool
// shapes its samples the same way.
void shapeMessageBox(TYesNoForm& form, const QString& text);
void shapeYesNoBox(TYesNoForm& form, const QString& text, bool yesFirst);
void shapeWarningBox(TWarningForm& form, const QString& text, bool showYes);
