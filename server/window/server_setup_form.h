// TServerSetupForm: the server setup dialog ("伺服器設定", 593 x 306). It
// shows the service's port, whether the service starts with the program,
// the rows per list page, the sessions served at once (1 to 64, used from
// the next start, like the port) and the clinic's name. "儲存 F2" gives mrOk,
// "開啟伺服器 F5" mrYes (save, then start the service), "取消 Esc" and
// closing the window mrCancel.
//
// The three numbers are checked when saving or starting, before the caller
// locks the settings row: a text that is not a whole number in range, or a
// clinic name with characters that code page 950 cannot hold, is refused
// with a message and the dialog stays open. The caller reads and writes
// the row (TServerForm::serverActionExecute).
//
// Object names: the edits port, maxCount, maxClient and clinicName, the
// box autoStart; the buttons YesButton ("儲存 F2"), startServerButton
// ("開啟伺服器 F5") and NoButton ("取消 Esc"), and their actions
// YesAction, startAction and NoAction.
//
// Thread-safety: GUI thread only.
#pragma once

#include <QDialog>
#include <string>

class Cp950LineEdit;
class QAction;
class QCheckBox;
class QLineEdit;
class QPushButton;
class ServerSetup;

class TServerSetupForm : public QDialog {
  Q_OBJECT

 public:
  explicit TServerSetupForm(QWidget* owner);

  // The edits from the row, and back.
  void loadSettings(const ServerSetup& row);
  void saveSettings(ServerSetup& row) const;

  // The clinic's name, in code page 950 bytes, into its edit and back (the
  // dialog lets only a name that code page 950 holds through).
  void setClinicName(const std::string& bytes);
  std::string clinicNameBytes() const;

  // Whether "開啟伺服器 F5" can be chosen: not while the service runs.
  void allowStart(bool allowed);

  // The numbers typed; 0 when the text is not one (see checkInput).
  int portValue() const;
  int maxCountValue() const;
  int maxClientValue() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;

 private:
  // False, after saying why and focusing the field, when a number is not a
  // whole number in range or the clinic name cannot be stored.
  bool checkInput();

  void YesActionExecute();
  void startActionExecute();
  void NoActionExecute();

  QLineEdit* port;
  QCheckBox* autoStart;
  QLineEdit* maxCount;
  QLineEdit* maxClient;
  Cp950LineEdit* clinicName;
  QAction* YesAction;
  QAction* startAction;
  QAction* NoAction;
  QPushButton* YesButton;
  QPushButton* startServerButton;
  QPushButton* NoButton;
};
