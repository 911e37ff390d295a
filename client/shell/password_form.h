// TPasswordForm: the change-password dialog ("更改密碼").
//
// Controls (object names): oldLabel, oldPassword, newPassword,
// verifyPassword, okButton ("確定") and NoButton ("取消").
//
// The password in (setPassword): the current password, or empty when the
// old one need not be given (the old-password row is then hidden). Out,
// after mrOk (password()): the new password. OK is refused with
// "兩個新密碼不相同." when the two new passwords differ and with "舊密碼錯誤."
// when the old one does not match; an empty new password is accepted (the
// caller decides). Unless typeInUpperCase() was called the dialog does not
// change letter case; comparisons are exact.
//
// Keys: Enter in the old or new password moves to the next edit; Enter in
// the confirmation runs OK.
//
// Thread-safety: GUI thread only.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

class TPasswordForm : public QDialog {
  Q_OBJECT

 public:
  explicit TPasswordForm(QWidget* owner);

  // The current password (in), the new one once the dialog gave mrOk.
  void setPassword(const QString& current) { password_ = current; }
  const QString& password() const { return password_; }
  // The three edits turn what is typed into upper case.
  void typeInUpperCase();

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;

 private:
  void FormShow();
  void okButtonClick();

  QString password_;

  QLabel* oldLabel;
  QLineEdit* oldPassword;
  QLineEdit* newPassword;
  QLineEdit* verifyPassword;
  QPushButton* okButton;
  QPushButton* NoButton;
};
