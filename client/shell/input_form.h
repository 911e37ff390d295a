// TInputForm and inputBox: the one-line text prompt of the client
// ("輸入字串").
//
// inputBox(prompt, text, owner, allowEmpty) shows `prompt` and returns true
// when the user confirmed; `text` then holds what was typed (untrimmed).
// In place of an initial text, `text` may name a mode:
//   "UpperCase"  the entry is upper case and starts empty;
//   "Password"   the entry shows '*' and starts empty, and `text` is
//                emptied at once (so it stays empty when the user cancels).
// Otherwise the entry starts with `text`.
//
// Controls (object names): msg (the prompt), inputText, YesButton ("確定
// F4") and NoButton ("取消 Esc").
//
// In the dialog, "確定 F4" confirms unless the text is blank and blanks
// are not allowed (then nothing happens); Enter confirms only a text that
// is not blank, whatever allowEmpty says; "取消 Esc" cancels.
//
// Thread-safety: GUI thread only.
#pragma once

#include <QDialog>
#include <QString>

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;

class TInputForm : public QDialog {
  Q_OBJECT

 public:
  // Shows `prompt`; `text` is the initial text or names a mode, and
  // `allowEmpty` says whether "確定 F4" takes a blank text, as for
  // inputBox.
  explicit TInputForm(QWidget* owner, const QString& prompt = QStringLiteral("請輸入字串:"),
                      const QString& text = QString(), bool allowEmpty = false);

  // The text as typed.
  QString text() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;

 private:
  void YesActionExecute();
  void NoActionExecute();
  void inputTextKeyPress();

  bool allowEmpty;

  QLabel* msg;
  QLineEdit* inputText;
  QAction* YesAction;
  QAction* NoAction;
  QPushButton* YesButton;
  QPushButton* NoButton;
};

bool inputBox(const QString& prompt, QString& text, QWidget* owner, bool allowEmpty);
