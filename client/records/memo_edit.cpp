// The multi-line code page 950 text field.
#include "client/records/memo_edit.h"

#include "common/dialogs/cp950_codec.h"

MemoEdit::MemoEdit(QWidget* parent) : QPlainTextEdit(parent) { setTabChangesFocus(true); }

void MemoEdit::setCp950(std::string_view bytes) {
  original.assign(bytes);
  // Stored "\r\n" breaks become "\n" so loaded equals what toPlainText returns while nothing has
  // been edited.
  loaded = fromCp950(bytes).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  setPlainText(loaded);
}

bool MemoEdit::cp950(std::string& out) const {
  QString shown = toPlainText();
  // Unedited text returns the filled bytes, even invalid ones. After setText, original is empty,
  // so the text is always encoded.
  if (!original.empty() && shown == loaded) {
    out = original;
    return true;
  }
  std::string bytes;
  if (!toCp950(shown, bytes)) return false;
  out.clear();
  for (char c : bytes) {
    // Each "\n" becomes "\r\n": "a\nb" gives "a\r\nb".
    if (c == '\n') out += '\r';
    out += c;
  }
  return true;
}

void MemoEdit::setText(const QString& text) {
  original.clear();
  loaded.clear();
  setPlainText(text);
}

void MemoEdit::appendLine(const QString& line) {
  QString text = toPlainText();
  if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n'))) text += QLatin1Char('\n');
  setPlainText(text + line);
}
