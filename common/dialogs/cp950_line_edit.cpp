// The code page 950 line edit.
#include "common/dialogs/cp950_line_edit.h"

#include <QKeyEvent>

Cp950LineEdit::Cp950LineEdit(QWidget* parent) : QLineEdit(parent) {}

void Cp950LineEdit::setCp950(std::string_view text) { setText(bytes.load(text)); }

// The remembered bytes come back while text() still equals what setCp950 loaded; after an edit,
// text() is converted.
bool Cp950LineEdit::cp950(std::string& out) const { return bytes.store(text(), out); }

// Only a bare Enter or Return moves the focus. With any modifier, and for every other key, the
// QLineEdit behaviour applies.
void Cp950LineEdit::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      event->modifiers() == Qt::NoModifier) {
    focusNextChild();
    return;
  }
  QLineEdit::keyPressEvent(event);
}
