// A one-line edit whose text is code page 950 bytes on the outside: filled
// with bytes, read back as bytes, the bytes unchanged while the user did not
// edit the text (see Cp950Text). Enter moves the focus to the next control,
// as the edits of every form of the system do.
//
// Thread-safety: GUI thread only, like every widget.
#pragma once

#include <QLineEdit>
#include <string>
#include <string_view>

#include "common/dialogs/cp950_codec.h"

class Cp950LineEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit Cp950LineEdit(QWidget* parent = nullptr);

  // Shows `bytes` and remembers them.
  void setCp950(std::string_view bytes);
  // The bytes of the text now; false when an edited text holds a character
  // without a code page 950 form.
  bool cp950(std::string& out) const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  Cp950Text bytes;
};
