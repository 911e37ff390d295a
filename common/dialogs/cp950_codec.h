// The one place where the system's code page 950 texts meet QString: every
// window converts stored and received bytes on their way into a widget and
// typed text on its way out through these functions.
//
// A byte sequence that is not code page 950 shows as U+FFFD (one per bad
// byte) and is never written back changed: Cp950Text remembers the bytes a
// widget was filled with and gives them back unchanged while the text shown
// was not edited.
//
// Thread-safety: the functions may be called from any thread; a Cp950Text
// object belongs to the thread of its widget.
#pragma once

#include <QString>
#include <string>
#include <string_view>

// The text of code page 950 bytes; U+FFFD for each byte that does not start
// a valid sequence.
QString fromCp950(std::string_view bytes);
// Sets `text` to fromCp950(bytes), in the buffer `text` holds when that is
// its own and large enough (a grid refilled page after page).
void assignFromCp950(QString& text, std::string_view bytes);

// The code page 950 bytes of `text`; false when some character has no code
// page 950 form (`out` is then incomplete).
bool toCp950(const QString& text, std::string& out);

// The length in code page 950 bytes of `text` (a Chinese character counts
// two); a character without a code page 950 form counts as two as well.
int cp950Length(const QString& text);

// The bytes behind one widget's text.
class Cp950Text {
 public:
  // Remembers `bytes` and returns the text to show for them.
  QString load(std::string_view bytes);

  // The bytes for `shown`, the widget's text now: the remembered bytes when
  // it still is the loaded text, else its conversion. False when an edited
  // text holds a character without a code page 950 form.
  bool store(const QString& shown, std::string& out) const;

 private:
  std::string original;
  QString loaded;
};
