// MemoEdit: the multi-line text field of the record editors (address,
// remark, description, label text...). Its text is code page 950 bytes on
// the outside, lines joined by "\r\n" as the records store them; the
// widget itself shows "\n" line breaks.
//
// Like Cp950LineEdit it gives back the bytes it was filled with while the
// user has not changed the text, so a record that is shown and saved again
// keeps its stored bytes even where they are not valid code page 950.
//
// Thread-safety: GUI thread only.
#pragma once

#include <QPlainTextEdit>
#include <string>
#include <string_view>

class MemoEdit : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit MemoEdit(QWidget* parent = nullptr);

  // Shows `bytes` (stored lines joined by "\r\n" or "\n") and remembers them.
  void setCp950(std::string_view bytes);
  // The bytes of the text now, lines joined by "\r\n"; false when an edited
  // text holds a character without a code page 950 form.
  bool cp950(std::string& out) const;
  // Shows `text` as typed text (no stored bytes behind it).
  void setText(const QString& text);
  // Adds `line` as a new last line.
  void appendLine(const QString& line);

 private:
  std::string original;
  QString loaded;
};
