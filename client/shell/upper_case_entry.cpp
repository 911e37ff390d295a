// Upper-case entry.
#include "client/shell/upper_case_entry.h"

#include <QLineEdit>

void setUpperCaseEntry(QLineEdit* edit) {
  // textEdited fires only for the user's own edits, not for setText, so the setText below does not
  // call this lambda again.
  QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& text) {
    QString upper = text.toUpper();
    if (upper == text) return;
    // setText moves the cursor to the end, so its place is saved and then restored.
    int cursor = edit->cursorPosition();
    edit->setText(upper);
    edit->setCursorPosition(cursor);
  });
}

QString asciiUpper(const QString& text) {
  QString upper = text;
  for (QChar& c : upper)
    if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - u'a' + u'A');
  return upper;
}
