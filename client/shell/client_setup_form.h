// TClientSetupForm: where the user sets the server's address ("伺服器設定"),
// opened from the login dialog. A domain name typed into `domain` is
// looked up on Enter and its first IPv4 address put into `ip`. `hdsn`
// shows this workstation's disk number (what an employee's "硬碟編號" must
// hold to tie the employee to it).
//
// Controls (object names): domain, ip, port, hdsn, YesButton ("儲存 F2")
// and NoButton ("取消 Esc").
//
// Save closes with mrOk only when the port is a whole number from 1 to
// 65535; otherwise the conversion message is shown and the dialog stays.
//
// Thread-safety: GUI thread only.
#pragma once

#include <QDialog>
#include <QString>

class QAction;
class QLineEdit;
class QPushButton;

class TClientSetupForm : public QDialog {
  Q_OBJECT

 public:
  explicit TClientSetupForm(QWidget* owner);

  // Shows a stored address; a domain name is looked up at once, as Enter
  // in `domain` does.
  void showAddress(const QString& domainName, const QString& address, int portNumber);
  QString domainText() const;
  QString ipText() const;
  // The port typed, once save accepted it.
  int portValue() const { return port_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;

 private:
  // Enter in `domain`: looks the name up (see above). A blank name only
  // moves the focus to `ip` (when the dialog is showing); a name that
  // cannot be resolved changes nothing.
  void domainKeyPress();
  void saveActionExecute();
  void cancelActionExecute();
  void helpActionExecute();

  int port_ = 0;

  QLineEdit* domain;
  QLineEdit* ip;
  QLineEdit* port;
  QLineEdit* hdsn;
  QAction* saveAction;
  QAction* cancelAction;
  QAction* helpAction;
  QPushButton* YesButton;
  QPushButton* NoButton;
};
