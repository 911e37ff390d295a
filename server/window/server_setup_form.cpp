// The server setup dialog.
#include "server/window/server_setup_form.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/dialogs/cp950_line_edit.h"
#include "common/dialogs/form_actions.h"
#include "common/dialogs/message_dialogs.h"
#include "common/dialogs/object_names.h"
#include "server/program/server_startup.h"
#include "service/list_command.h"
#include "service/schema.h"

namespace {

// The whole number in `text` (spaces around it allowed) within low..high;
// 0 when there is none.
int wholeNumber(const QString& text, int low, int high) {
  // Base-10 parse of the trimmed text. With low 1 and high 65535, " 80 " gives 80, while "8o", ""
  // and "70000" all give 0. The callers pass a low of 1, so 0 always means no valid value.
  bool ok = false;
  int value = text.trimmed().toInt(&ok, 10);
  return ok && value >= low && value <= high ? value : 0;
}

}  // namespace

// Fields start at port 80, 25 per list and defaultMaxClient clients. The clinic name stays empty
// until setClinicName fills it.
TServerSetupForm::TServerSetupForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("TServerSetupForm"));
  setWindowTitle(QStringLiteral("伺服器設定"));
  setFixedClientSize(this, 593, 306);

  auto* note = new QLabel(QStringLiteral("註: 如更改 Port 值, 需要重新執行系統."), this);
  port = new Cp950LineEdit(this);
  port->setText(QStringLiteral("80"));
  autoStart = new QCheckBox(QStringLiteral("每次執行系統自動開啟伺服器"), this);
  maxCount = new Cp950LineEdit(this);
  maxCount->setText(QStringLiteral("25"));
  maxClient = new Cp950LineEdit(this);
  maxClient->setText(QString::number(defaultMaxClient));
  clinicName = new Cp950LineEdit(this);
  for (QLineEdit* edit : {port, maxCount, maxClient}) edit->setMaximumWidth(120);

  // F2 saves, F5 saves and starts, and Esc cancels. Each button is built from its action.
  YesAction = addFormAction(this, QStringLiteral("儲存 F2"), {Qt::Key_F2},
                            [this] { YesActionExecute(); });
  startAction = addFormAction(this, QStringLiteral("開啟伺服器 F5"), {Qt::Key_F5},
                              [this] { startActionExecute(); });
  NoAction = addFormAction(this, QStringLiteral("取消 Esc"), {Qt::Key_Escape},
                           [this] { NoActionExecute(); });
  YesButton = actionButton(YesAction, this);
  startServerButton = actionButton(startAction, this);
  NoButton = actionButton(NoAction, this);
  // The screenshot tool finds these controls with findChild by name and stops when one is missing,
  // so renaming a control breaks it.
  nameObjects({{port, "port"},
               {autoStart, "autoStart"},
               {maxCount, "maxCount"},
               {maxClient, "maxClient"},
               {clinicName, "clinicName"},
               {YesAction, "YesAction"},
               {startAction, "startAction"},
               {NoAction, "NoAction"},
               {YesButton, "YesButton"},
               {startServerButton, "startServerButton"},
               {NoButton, "NoButton"}});

  auto* fields = new QFormLayout;
  fields->addRow(QStringLiteral("伺服器Port:"), port);
  fields->addRow(QString(), autoStart);
  fields->addRow(QStringLiteral("每次列表傳送數量:"), maxCount);
  fields->addRow(QStringLiteral("同時連線客戶端數量:"), maxClient);
  fields->addRow(QStringLiteral("診所名稱:"), clinicName);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  for (QPushButton* button : {YesButton, startServerButton, NoButton}) {
    button->setMinimumSize(130, 36);
    buttons->addWidget(button);
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 20);
  layout->addWidget(note);
  layout->addSpacing(8);
  layout->addLayout(fields);
  layout->addStretch(1);
  layout->addLayout(buttons);
}

void TServerSetupForm::loadSettings(const ServerSetup& row) {
  port->setText(QString::number(row.port));
  autoStart->setChecked(row.autoStart);
  maxCount->setText(QString::number(row.maxCount));
  // The client count is shown as servedClientCount of the stored value, not the raw field.
  maxClient->setText(QString::number(servedClientCount(row.maxClient)));
}

// Any field that fails its range is written as 0, so checkInput must pass before this is called.
void TServerSetupForm::saveSettings(ServerSetup& row) const {
  row.port = portValue();
  row.autoStart = autoStart->isChecked();
  row.maxCount = maxCountValue();
  row.maxClient = maxClientValue();
}

void TServerSetupForm::setClinicName(const std::string& bytes) { clinicName->setCp950(bytes); }

// The result of cp950 is ignored here; checkInput is where an unstorable name is reported.
std::string TServerSetupForm::clinicNameBytes() const {
  std::string bytes;
  clinicName->cp950(bytes);
  return bytes;
}

// Turning the start action off makes startActionExecute refuse, so F5 cannot start a running
// service.
void TServerSetupForm::allowStart(bool allowed) { startAction->setEnabled(allowed); }

int TServerSetupForm::portValue() const { return wholeNumber(port->text(), 1, 65535); }

int TServerSetupForm::maxCountValue() const {
  return wholeNumber(maxCount->text(), 1, largestListPageSize);
}

int TServerSetupForm::maxClientValue() const {
  return wholeNumber(maxClient->text(), 1, largestMaxClient);
}

// Checks run in field order and stop at the first failure. The failure shows a message and moves
// focus to the failing field.
bool TServerSetupForm::checkInput() {
  auto refuse = [this](const QString& text, QWidget* field) {
    messageBox(text, this);
    field->setFocus();
    return false;
  };
  if (portValue() == 0) {
    return refuse(QStringLiteral("伺服器Port 必須是 1 至 65535 的整數."), port);
  }
  if (maxCountValue() == 0) {
    return refuse(QStringLiteral("每次列表傳送數量必須是 1 至 %1 的整數.").arg(largestListPageSize),
                  maxCount);
  }
  if (maxClientValue() == 0) {
    return refuse(QStringLiteral("同時連線客戶端數量必須是 1 至 %1 的整數.").arg(largestMaxClient),
                  maxClient);
  }
  // Only the success of the conversion matters here; the bytes are thrown away.
  std::string bytes;
  if (!clinicName->cp950(bytes)) {
    return refuse(QStringLiteral("診所名稱有系統不能儲存的字."), clinicName);
  }
  return true;
}

void TServerSetupForm::YesActionExecute() {
  // Closes with mrOk after a passing check; F5 closes with mrYes, so callers can tell save from
  // save-and-start.
  if (checkInput()) done(mrOk);
}

void TServerSetupForm::startActionExecute() {
  // The enabled check also covers a call that arrives after allowStart(false).
  if (startAction->isEnabled() && checkInput()) done(mrYes);
}

void TServerSetupForm::NoActionExecute() { done(mrCancel); }

void TServerSetupForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The dialog is centred again each time it is shown.
  centreOnScreen(this);
}

// A window close or Esc goes to mrCancel, like the cancel button. Callers then see one cancel
// result instead of QDialog's Rejected.
void TServerSetupForm::reject() { done(mrCancel); }
