// The input box.
#include "client/shell/input_form.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "client/shell/enter_key.h"
#include "client/shell/upper_case_entry.h"
#include "common/dialogs/form_actions.h"
#include "common/dialogs/object_names.h"

// Builds a fixed-size prompt dialog with a wrapped label, a line edit and F4/Esc actions shown as
// buttons. The `text` argument either picks an entry mode (upper case or password echo) or becomes
// the entry's initial text. inputBox runs the dialog modally and copies the typed text back only
// when it ends with mrOk.
TInputForm::TInputForm(QWidget* owner, const QString& prompt, const QString& text, bool allowEmpty)
    : QDialog(owner), allowEmpty(allowEmpty) {
  setObjectName(QStringLiteral("TInputForm"));
  setWindowTitle(QStringLiteral("輸入字串"));
  setFixedClientSize(this, 420, 190);

  msg = new QLabel(prompt, this);
  msg->setGeometry(20, 16, 380, 50);
  msg->setAlignment(Qt::AlignCenter);
  msg->setWordWrap(true);
  inputText = new QLineEdit(this);
  inputText->setGeometry(40, 76, 340, 28);
  onEnterKey(inputText, [this] { inputTextKeyPress(); });

  YesAction = addFormAction(this, QStringLiteral("確定 F4"), {Qt::Key_F4}, [this] { YesActionExecute(); });
  NoAction = addFormAction(this, QStringLiteral("取消 Esc"), {Qt::Key_Escape}, [this] { NoActionExecute(); });
  YesButton = actionButton(YesAction, this);
  YesButton->setGeometry(90, 128, 110, 34);
  NoButton = actionButton(NoAction, this);
  NoButton->setGeometry(220, 128, 110, 34);
  // Neither button takes Enter as a default click, so Enter reaches only inputTextKeyPress.
  for (QPushButton* button : {YesButton, NoButton}) button->setAutoDefault(false);
  nameObjects({{msg, "msg"},
               {inputText, "inputText"},
               {YesAction, "YesAction"},
               {NoAction, "NoAction"},
               {YesButton, "YesButton"},
               {NoButton, "NoButton"}});
  // Mode names match exactly: "password" in lower case is no mode and becomes the initial text.
  if (text == QLatin1String("UpperCase")) {
    setUpperCaseEntry(inputText);
  } else if (text == QLatin1String("Password")) {
    inputText->setEchoMode(QLineEdit::Password);
  } else {
    inputText->setText(text);
  }
  inputText->setFocus();
}

QString TInputForm::text() const { return inputText->text(); }

void TInputForm::YesActionExecute() {
  // Blank means empty after trimming, so "   " is refused, while an accepted text keeps its
  // spaces.
  if (!allowEmpty && inputText->text().trimmed().isEmpty()) return;
  done(mrOk);
}

void TInputForm::NoActionExecute() { done(mrCancel); }

void TInputForm::inputTextKeyPress() {
  // Enter ignores allowEmpty: a blank entry is never confirmed here.
  if (!inputText->text().trimmed().isEmpty()) done(mrOk);
}

void TInputForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  centreOnScreen(this);
}

// Esc and the close box end with the same mrCancel code as the cancel action.
void TInputForm::reject() { done(mrCancel); }

bool inputBox(const QString& prompt, QString& text, QWidget* owner, bool allowEmpty) {
  TInputForm form(owner, prompt, text, allowEmpty);
  if (text == QLatin1String("Password")) text.clear();
  if (form.exec() != mrOk) return false;
  text = form.text();
  return true;
}
