// The login dialog.
#include "client/shell/employee_login_form.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "client/shell/client_setup_form.h"
#include "client/shell/disk_number.h"
#include "client/shell/enter_key.h"
#include "client/shell/help_pages.h"
#include "client/shell/host_lookup.h"
#include "client/shell/login_settings.h"
#include "client/shell/session_globals.h"
#include "client/shell/upper_case_entry.h"
#include "common/dialogs/form_actions.h"
#include "common/dialogs/message_dialogs.h"
#include "common/dialogs/object_names.h"

namespace {

// The caption is right-aligned at x 40, 120 px wide, and the edit sits at x 170, 220 px wide, both
// on the same `top`. The edit is passed to setUpperCaseEntry.
QLineEdit* labelledEdit(QWidget* form, const QString& caption, int top) {
  auto* label = new QLabel(caption, form);
  label->setGeometry(40, top, 120, 28);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* edit = new QLineEdit(form);
  edit->setGeometry(170, top, 220, 28);
  setUpperCaseEntry(edit);
  return edit;
}

// The address a stored domain name gives: its first IPv4 address, or
// "127.0.0.1" (the setup dialog's initial address) when it has none.
QString addressOfDomain(const QString& domain) {
  // An empty result from resolveHostAddress means no IPv4 address, so the fallback is used.
  QString address = resolveHostAddress(domain);
  return address.isEmpty() ? QStringLiteral("127.0.0.1") : address;
}

}  // namespace

TEmployeeLoginForm::TEmployeeLoginForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("TEmployeeLoginForm"));
  setFixedClientSize(this, 450, 258);

  id = labelledEdit(this, QStringLiteral("登入編號:"), 48);
  id->setMaxLength(79);
  password = labelledEdit(this, QStringLiteral("登入密碼:"), 96);
  password->setMaxLength(79);
  password->setEchoMode(QLineEdit::Password);
  // Enter in the id field moves to the password field; Enter in the password field logs in just as
  // F2 does.
  onEnterKey(id, [this] { password->setFocus(); });
  onEnterKey(password, [this] { loginActionExecute(); });

  loginAction = addFormAction(this, QStringLiteral("登入 F2"), {Qt::Key_F2}, [this] { loginActionExecute(); });
  exitAction = addFormAction(this, QStringLiteral("離開 Esc"), {Qt::Key_Escape}, [this] { exitActionExecute(); });
  helpAction = addFormAction(this, QStringLiteral("說明 F1"), {Qt::Key_F1}, [this] { helpActionExecute(); });
  login = actionButton(loginAction, this);
  login->setGeometry(40, 176, 110, 36);
  cancel = actionButton(exitAction, this);
  cancel->setGeometry(170, 176, 110, 36);
  serverButton = new QPushButton(QStringLiteral("伺服器設定"), this);
  serverButton->setGeometry(300, 176, 110, 36);
  connect(serverButton, &QPushButton::clicked, this, [this] { serverButtonClick(); });
  // With autoDefault off, a focused button never becomes the default, so Enter goes only where
  // onEnterKey sends it.
  for (QPushButton* button : {login, cancel, serverButton}) button->setAutoDefault(false);
  setTabOrder(id, password);
  setTabOrder(password, login);
  nameObjects({{id, "id"},
               {password, "password"},
               {loginAction, "loginAction"},
               {exitAction, "exitAction"},
               {helpAction, "helpAction"},
               {login, "login"},
               {cancel, "cancel"},
               {serverButton, "serverButton"}});

  LoginSettings settings = readLoginSettings();
  ip_ = settings.ip;
  domain_ = settings.domain;
  port_ = settings.port;
  if (!domain_.isEmpty()) ip_ = addressOfDomain(domain_);
  if (!settings.fromFile) {
    // First run: the server's first-start administrator.
    id->setText(QStringLiteral("ADMIN"));
    password->setText(QStringLiteral("TAKOR"));
    openHelpPageUnasked(QStringLiteral("index.htm"));
  }
  // The disk number is taken once, from the folder the client started in.
  diskSerial_ = diskNumber(startDirectory);
  id->setFocus();
}

// The result is reset first so that an mrOk left from an earlier close does not count. The login
// either stops at a message, leaving mrNone, or closes with mrOk.
bool TEmployeeLoginForm::logInAs(const QString& idText, const QString& passwordText) {
  id->setText(idText);
  password->setText(passwordText);
  setResult(mrNone);
  loginActionExecute();
  return result() == mrOk;
}

QString TEmployeeLoginForm::idText() const { return id->text(); }

QString TEmployeeLoginForm::passwordText() const { return password->text(); }

void TEmployeeLoginForm::loginActionExecute() {
  // A text of only spaces counts as blank, but idText and passwordText return what was typed,
  // untrimmed.
  if (id->text().trimmed().isEmpty()) {
    messageBox(QStringLiteral("請輸入編號."), this);
    id->setFocus();
    return;
  }
  if (password->text().trimmed().isEmpty()) {
    messageBox(QStringLiteral("請輸入密碼."), this);
    password->setFocus();
    return;
  }
  // Only the address fields are filled in; fromFile is left as constructed.
  LoginSettings settings;
  settings.ip = ip_;
  settings.domain = domain_;
  settings.port = port_;
  // A file that cannot be written is passed over: the login goes on with
  // the values in memory.
  writeLoginSettings(settings);
  done(mrOk);
}

void TEmployeeLoginForm::serverButtonClick() {
  TClientSetupForm setup(this);
  // A domain that resolves replaces the address even if the dialog is
  // then cancelled.
  setup.showAddress(domain_, ip_, port_);
  ip_ = setup.ipText();
  // On mrOk the domain, ip and port are all replaced; on cancel the domain and port stay as they
  // were.
  if (setup.exec() != mrOk) return;
  domain_ = setup.domainText();
  ip_ = setup.ipText();
  port_ = setup.portValue();
}

void TEmployeeLoginForm::exitActionExecute() { done(mrCancel); }

void TEmployeeLoginForm::helpActionExecute() { openHelpPage(QStringLiteral("index.htm")); }

void TEmployeeLoginForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Runs after the base handler each time the dialog is shown, so the dialog is re-centred on
  // every show.
  centreOnScreen(this);
}

// Closing the window ends the dialog just as 離開 Esc does, with mrCancel.
void TEmployeeLoginForm::reject() { done(mrCancel); }
