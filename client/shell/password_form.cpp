// The change-password dialog.
#include "client/shell/password_form.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "client/shell/enter_key.h"
#include "client/shell/upper_case_entry.h"
#include "common/dialogs/form_actions.h"
#include "common/dialogs/message_dialogs.h"
#include "common/dialogs/object_names.h"

namespace {

// Lays out one row at `top`, with the label right-aligned at x 20 and the masked edit at x 150.
// Input is capped at 79 characters.
QLineEdit* passwordEdit(QWidget* form, QLabel* label, int top) {
  label->setGeometry(20, top, 120, 28);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* edit = new QLineEdit(form);
  edit->setGeometry(150, top, 200, 28);
  edit->setEchoMode(QLineEdit::Password);
  edit->setMaxLength(79);
  return edit;
}

}  // namespace

TPasswordForm::TPasswordForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("TPasswordForm"));
  setWindowTitle(QStringLiteral("更改密碼"));
  setFixedClientSize(this, 390, 220);

  oldLabel = new QLabel(QStringLiteral("舊密碼:"), this);
  oldPassword = passwordEdit(this, oldLabel, 24);
  // The rows sit 44 pixels apart (24, 68, 112), and the buttons go below them at 164.
  newPassword = passwordEdit(this, new QLabel(QStringLiteral("新密碼:"), this), 68);
  verifyPassword = passwordEdit(this, new QLabel(QStringLiteral("確認新密碼:"), this), 112);

  okButton = new QPushButton(QStringLiteral("確定"), this);
  okButton->setGeometry(90, 164, 100, 34);
  NoButton = new QPushButton(QStringLiteral("取消"), this);
  NoButton->setGeometry(210, 164, 100, 34);
  // With auto-default off, a focused button does not take Enter. The onEnterKey handlers below
  // decide what Enter does in each edit.
  for (QPushButton* button : {okButton, NoButton}) button->setAutoDefault(false);
  connect(okButton, &QPushButton::clicked, this, [this] { okButtonClick(); });
  // Cancel ends with mrCancel and leaves password_ as setPassword left it.
  connect(NoButton, &QPushButton::clicked, this, [this] { done(mrCancel); });

  onEnterKey(oldPassword, [this] { focusNextChild(); });
  onEnterKey(newPassword, [this] { focusNextChild(); });
  onEnterKey(verifyPassword, [this] { okButtonClick(); });
  setTabOrder(oldPassword, newPassword);
  setTabOrder(newPassword, verifyPassword);
  setTabOrder(verifyPassword, okButton);
  setTabOrder(okButton, NoButton);
  nameObjects({{oldLabel, "oldLabel"},
               {oldPassword, "oldPassword"},
               {newPassword, "newPassword"},
               {verifyPassword, "verifyPassword"},
               {okButton, "okButton"},
               {NoButton, "NoButton"}});
}

void TPasswordForm::typeInUpperCase() {
  for (QLineEdit* edit : {oldPassword, newPassword, verifyPassword}) setUpperCaseEntry(edit);
}

void TPasswordForm::FormShow() {
  // FormShow runs on every show, so setPassword must come before the dialog is shown. An empty
  // current password hides the old-password row and puts focus on the new password.
  bool askOld = !password_.isEmpty();
  oldLabel->setVisible(askOld);
  oldPassword->setVisible(askOld);
  (askOld ? oldPassword : newPassword)->setFocus();
}

void TPasswordForm::okButtonClick() {
  // The two new passwords are checked before the old one, so a mismatch is reported first. A
  // refused OK keeps the dialog open and leaves password_ unchanged.
  if (newPassword->text() != verifyPassword->text()) {
    messageBox(QStringLiteral("兩個新密碼不相同."), this);
    return;
  }
  if (!password_.isEmpty() && oldPassword->text() != password_) {
    messageBox(QStringLiteral("舊密碼錯誤."), this);
    return;
  }
  // password_ is overwritten only here, on success, so password() differs from the value given
  // only after mrOk.
  password_ = newPassword->text();
  done(mrOk);
}

void TPasswordForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  centreOnScreen(this);
  FormShow();
}

// Escape and the window's close button end with the same mrCancel result as NoButton.
void TPasswordForm::reject() { done(mrCancel); }
