// The server setup dialog of the client.
#include "client/shell/client_setup_form.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "client/shell/disk_number.h"
#include "client/shell/enter_key.h"
#include "client/shell/help_pages.h"
#include "client/shell/host_lookup.h"
#include "client/shell/number_parsing.h"
#include "client/shell/session_globals.h"
#include "client/shell/upper_case_entry.h"
#include "common/dialogs/form_actions.h"
#include "common/dialogs/message_dialogs.h"
#include "common/dialogs/object_names.h"

namespace {

// Each call places one row, with a right-aligned label at x 24 and its edit at x 204, both at
// `top`; the constructor spaces the rows 36 pixels apart (68, 104, 140, 176).
QLineEdit* labelledEdit(QWidget* form, const QString& caption, int top) {
  auto* label = new QLabel(caption, form);
  label->setGeometry(24, top, 170, 24);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* edit = new QLineEdit(form);
  edit->setGeometry(204, top, 220, 24);
  edit->setMaxLength(79);
  return edit;
}

}  // namespace

TClientSetupForm::TClientSetupForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("TClientSetupForm"));
  setWindowTitle(QStringLiteral("伺服器設定"));
  setFixedClientSize(this, 460, 300);

  auto* help = new QLabel(
      QStringLiteral("請輸入伺服器的 IP 網址, 或輸入 Domain Name, 然後按 [Enter] 找 IP address.. "), this);
  help->setGeometry(24, 12, 412, 44);
  help->setWordWrap(true);

  domain = labelledEdit(this, QStringLiteral("區域名稱 (Domain Name):"), 68);
  ip = labelledEdit(this, QStringLiteral("IP 網址:"), 104);
  ip->setText(QStringLiteral("127.0.0.1"));
  port = labelledEdit(this, QStringLiteral("Port 值:"), 140);
  port->setText(QStringLiteral("8001"));
  setUpperCaseEntry(port);
  hdsn = labelledEdit(this, QStringLiteral("硬碟編號:"), 176);
  // The disk number is only shown; with no focus policy it also drops out of the tab order.
  hdsn->setReadOnly(true);
  hdsn->setFocusPolicy(Qt::NoFocus);
  hdsn->setText(QString::number(diskNumber(startDirectory)));

  // Pressing Enter walks the form: in the domain field it looks the name up, in the IP field it
  // moves to the port, and in the port field it saves.
  onEnterKey(domain, [this] { domainKeyPress(); });
  onEnterKey(ip, [this] { port->setFocus(); });
  onEnterKey(port, [this] { saveActionExecute(); });

  saveAction = addFormAction(this, QStringLiteral("儲存 F2"), {Qt::Key_F2}, [this] { saveActionExecute(); });
  saveAction->setToolTip(QStringLiteral("儲存資料"));
  cancelAction =
      addFormAction(this, QStringLiteral("取消 Esc"), {Qt::Key_Escape}, [this] { cancelActionExecute(); });
  helpAction = addFormAction(this, QStringLiteral("說明 F1"), {Qt::Key_F1}, [this] { helpActionExecute(); });
  YesButton = actionButton(saveAction, this);
  YesButton->setGeometry(110, 236, 110, 34);
  // With auto-default off, a focused button does not become the dialog's default, so Enter in the
  // fields is left to the onEnterKey handlers.
  YesButton->setAutoDefault(false);
  NoButton = actionButton(cancelAction, this);
  NoButton->setGeometry(240, 236, 110, 34);
  NoButton->setAutoDefault(false);
  setTabOrder(domain, ip);
  setTabOrder(ip, port);
  setTabOrder(port, YesButton);
  setTabOrder(YesButton, NoButton);
  // These object names are how the widgets and actions can be found by name, for example with
  // findChild.
  nameObjects({{domain, "domain"},
               {ip, "ip"},
               {port, "port"},
               {hdsn, "hdsn"},
               {saveAction, "saveAction"},
               {cancelAction, "cancelAction"},
               {helpAction, "helpAction"},
               {YesButton, "YesButton"},
               {NoButton, "NoButton"}});
  domain->setFocus();
}

// The IP address and port are set before the domain lookup runs. A non-empty domain that resolves
// overwrites the given address, while a blank domain or a failed lookup keeps it.
void TClientSetupForm::showAddress(const QString& domainName, const QString& address, int portNumber) {
  ip->setText(address);
  port->setText(QString::number(portNumber));
  domain->setText(domainName);
  domainKeyPress();
}

QString TClientSetupForm::domainText() const { return domain->text(); }

QString TClientSetupForm::ipText() const { return ip->text(); }

void TClientSetupForm::domainKeyPress() {
  QString name = domain->text();
  // A blank or whitespace-only domain skips the lookup. While the dialog is hidden, the focus is
  // left alone.
  if (name.trimmed().isEmpty()) {
    if (isVisible()) ip->setFocus();
    return;
  }
  QString address = resolveHostAddress(name);
  // A failed lookup leaves the IP text and the focus as they were.
  if (address.isEmpty()) return;
  ip->setText(address);
  if (isVisible()) {
    ip->setFocus();
    ip->selectAll();
  }
}

// One catch handles both a ConversionError from strictTextToInt and the range check. For example,
// "70000" shows "'70000' 不是有效的 Port 值.", leaves port_ unchanged and keeps the dialog open.
void TClientSetupForm::saveActionExecute() {
  try {
    int value = strictTextToInt(port->text());
    if (value < 1 || value > 65535) {
      throw ConversionError("'" + port->text().toStdString() + "' 不是有效的 Port 值.");
    }
    port_ = value;
  } catch (const ConversionError& error) {
    messageBox(QString::fromStdString(error.what()), this);
    port->setFocus();
    port->selectAll();
    return;
  }
  // The dialog closes with mrOk only after port_ holds a valid value. The domain and IP are read
  // afterwards through domainText and ipText.
  done(mrOk);
}

void TClientSetupForm::cancelActionExecute() { done(mrCancel); }

void TClientSetupForm::helpActionExecute() { openHelpPage(QStringLiteral("login.htm")); }

void TClientSetupForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Centring follows the base showEvent, so it happens every time the dialog is shown.
  centreOnScreen(this);
}

// Escape or closing the window ends the dialog with mrCancel, the same code as the cancel action,
// rather than QDialog's own rejected code.
void TClientSetupForm::reject() { done(mrCancel); }
