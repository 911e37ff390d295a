// TEmployeeLoginForm: the login dialog shown before every login attempt.
// It reads the server's address from clientLogin.cfg when it is made
// (resolving a stored domain name anew, "127.0.0.1" when that fails),
// lets the user change it through TClientSetupForm, and writes it back
// each time the user logs in. On a first run (no settings file) it offers
// the first-start administrator, ADMIN with the password TAKOR.
//
// After mrOk the main window reads ip(), port(), the id and password texts
// (as typed; the dialog refuses blank ones) and diskSerial().
//
// Controls (object names): id, password, login ("登入 F2"), cancel ("離開
// Esc") and serverButton ("伺服器設定").
//
// Thread-safety: GUI thread only.
#pragma once

#include <stdint.h>

#include <QDialog>
#include <QString>

class QAction;
class QLineEdit;
class QPushButton;

class TEmployeeLoginForm : public QDialog {
  Q_OBJECT

 public:
  explicit TEmployeeLoginForm(QWidget* owner);

  // Types `id` and `password` and logs in as "登入 F2" does; true when the
  // dialog took them (and closed with mrOk).
  bool logInAs(const QString& id, const QString& password);

  // What the user gave, once the dialog closed with mrOk.
  QString idText() const;
  QString passwordText() const;
  const QString& ip() const { return ip_; }
  int32_t port() const { return port_; }
  int32_t diskSerial() const { return diskSerial_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;

 private:
  // Validates the id and password, saves the settings file and closes
  // with mrOk.
  void loginActionExecute();
  void serverButtonClick();
  void exitActionExecute();
  void helpActionExecute();

  QString ip_;
  QString domain_;
  int32_t port_ = 0;
  int32_t diskSerial_ = 0;

  QLineEdit* id;
  QLineEdit* password;
  QAction* loginAction;
  QAction* exitAction;
  QAction* helpAction;
  QPushButton* login;
  QPushButton* cancel;
  QPushButton* serverButton;
};
