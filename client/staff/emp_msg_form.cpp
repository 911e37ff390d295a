// The staff message dialog.
#include "client/staff/emp_msg_form.h"

#include <QDateTimeEdit>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTextCursor>

#include "client/printing/print_preview_form.h"
#include "client/shell/help_pages.h"
#include "client/shell/reply_failure.h"
#include "client/shell/reply_readers.h"
#include "client/shell/server_requests.h"
#include "client/shell/session_globals.h"
#include "client/staff/employee_list_form.h"
#include "client/staff/staff_texts.h"
#include "common/dialogs/form_actions.h"
#include "common/dialogs/message_dialogs.h"
#include "common/dialogs/object_names.h"

namespace {

// A right-aligned caption 28 pixels high, placed by absolute coordinates like every widget of this
// form.
QLabel* captionAt(QWidget* form, const QString& text, int left, int top, int width) {
  auto* label = new QLabel(text, form);
  label->setGeometry(left, top, width, 28);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return label;
}

// Read-only, so these fields change only through the form's own methods.
QLineEdit* readOnlyEdit(QWidget* form, int left, int top, int width, const QString& text) {
  auto* edit = new QLineEdit(text, form);
  edit->setGeometry(left, top, width, 28);
  edit->setReadOnly(true);
  return edit;
}

}  // namespace

// A newline, 30 dashes, then "回覆 <name> 以下的信息:" and a newline. It goes above the quoted text of a
// reply.
QString replyHeading(const QString& senderName) {
  return QStringLiteral("\n") + QString(30, QLatin1Char('-')) + QStringLiteral("\n回覆 ") + senderName +
         QStringLiteral(" 以下的信息:\n");
}

TEmpMsgForm::TEmpMsgForm(QWidget* owner, ServerSession* connection) : QDialog(owner), connection(connection) {
  setObjectName(QStringLiteral("TEmpMsgForm"));
  setWindowTitle(QStringLiteral("員工信息"));
  resize(620, 470);

  QLabel* dateCaption = captionAt(this, QStringLiteral("日期:"), 10, 16, 60);
  transDate = new QDateTimeEdit(this);
  dateCaption->setBuddy(transDate);
  transDate->setGeometry(76, 16, 150, 28);
  transDate->setDisplayFormat(QStringLiteral("yyyy/M/d"));
  // The date is shown but cannot be edited. showTime sets it.
  transDate->setEnabled(false);
  QLabel* timeCaption = captionAt(this, QStringLiteral("時間:"), 240, 16, 60);
  transTime = readOnlyEdit(this, 306, 16, 80, QStringLiteral("00:00"));
  timeCaption->setBuddy(transTime);

  QLabel* fromCaption = captionAt(this, QStringLiteral("由員工:"), 10, 54, 60);
  from = readOnlyEdit(this, 76, 54, 150, QString());
  fromCaption->setBuddy(from);
  QLabel* toCaption = captionAt(this, QStringLiteral("至員工:"), 240, 54, 60);
  // Starts as "所有", the same text recordToForm shows for addressee 0.
  to = readOnlyEdit(this, 306, 54, 150, QStringLiteral("所有"));
  toCaption->setBuddy(to);
  searchButton = new QPushButton(QStringLiteral("選擇員工"), this);
  searchButton->setGeometry(466, 52, 110, 32);
  connect(searchButton, &QPushButton::clicked, this, [this] { searchButtonClick(); });

  auto* messageLabel = new QLabel(QStringLiteral("信息:"), this);
  messageLabel->setGeometry(20, 92, 60, 24);
  message = new QPlainTextEdit(this);
  message->setGeometry(20, 118, 580, 280);
  messageLabel->setBuddy(message);

  saveAction = addFormAction(this, QStringLiteral("儲存 F2"), {Qt::Key_F2}, [this] { saveActionExecute(); });
  saveAction->setToolTip(QStringLiteral("Save"));
  cancelAction = addFormAction(this, QStringLiteral("取消 Esc"), {Qt::Key_Escape}, [this] { cancelActionExecute(); });
  printAction = addFormAction(this, QStringLiteral("列印 F10"), {Qt::Key_F10}, [this] { printActionExecute(); });
  // The help action gets a key but no button.
  helpAction = addFormAction(this, QStringLiteral("說明 F1"), {Qt::Key_F1}, [this] { helpActionExecute(); });
  saveButton = actionButton(saveAction, this);
  saveButton->setGeometry(130, 416, 100, 34);
  replyButton = new QPushButton(QStringLiteral("回覆"), this);
  // The reply button sits exactly where the save button is, and setEditable shows only one of the
  // two.
  replyButton->setGeometry(130, 416, 100, 34);
  replyButton->hide();
  connect(replyButton, &QPushButton::clicked, this, [this] { replyButtonClick(); });
  printButton = actionButton(printAction, this);
  printButton->setGeometry(260, 416, 100, 34);
  cancelButton = actionButton(cancelAction, this);
  cancelButton->setGeometry(390, 416, 100, 34);
  // With auto-default off, pressing Enter does not trigger whichever button last had the focus.
  for (QPushButton* button : {saveButton, replyButton, printButton, cancelButton, searchButton}) {
    button->setAutoDefault(false);
  }
  nameObjects({{transDate, "transDate"},
               {transTime, "transTime"},
               {from, "from"},
               {to, "to"},
               {searchButton, "searchButton"},
               {message, "message"},
               {saveAction, "saveAction"},
               {cancelAction, "cancelAction"},
               {printAction, "printAction"},
               {helpAction, "helpAction"},
               {saveButton, "saveButton"},
               {replyButton, "replyButton"},
               {printButton, "printButton"},
               {cancelButton, "cancelButton"}});

  // Small screens get the whole screen for the text.
  if (QScreen* screen = QGuiApplication::primaryScreen(); screen && screen->size() == QSize(800, 600)) {
    // Only a primary screen of exactly 800×600 maximizes the dialog.
    setWindowState(Qt::WindowMaximized);
  }
  // A new message starts with the current date and time. recordToForm or makeReply replaces it.
  showTime(QDateTime::currentDateTime());
  message->setFocus();
}

void TEmpMsgForm::showTime(const QDateTime& when) {
  transDate->setDateTime(when);
  transTime->setText(QString::fromStdString(dbDateTime(when.toSecsSinceEpoch()).timeText()));
}

void TEmpMsgForm::setSender(const QString& name) { from->setText(name); }

void TEmpMsgForm::setAddressee(const QString& name) { to->setText(name); }

// Keeps the oid that formToRecord stores in step with the name shown.
void TEmpMsgForm::addressTo(int32_t oid, const QString& name) {
  toEmployeeOid = oid;
  to->setText(name);
}

QString TEmpMsgForm::senderText() const { return from->text(); }

QString TEmpMsgForm::addresseeText() const { return to->text(); }

QString TEmpMsgForm::messageText() const { return message->toPlainText(); }

// Editable shows save and search. Read-only shows only reply, in save's place.
void TEmpMsgForm::setEditable(bool editable) {
  saveButton->setVisible(editable);
  replyButton->setVisible(!editable);
  searchButton->setVisible(editable);
}

void TEmpMsgForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Only shows started by the program run FormShow, not a window-system restore.
  if (!event->spontaneous()) FormShow();
}

void TEmpMsgForm::FormShow() {
  // Search visibility follows save visibility as setEditable left it.
  searchButton->setVisible(!saveButton->isHidden());
  cancelButton->setText(QStringLiteral("退出"));
}

void TEmpMsgForm::saveActionExecute() {
  // F2 still reaches this on a read-only form, and the hidden save button marks that case.
  if (saveButton->isHidden()) return;
  // A message of only whitespace counts as empty.
  if (message->toPlainText().trimmed().isEmpty()) {
    messageBox(QStringLiteral("請輸入信息."), this);
    message->setFocus();
    return;
  }
  // The dialog itself sends nothing. mrOk tells the caller to take formToRecord.
  done(mrOk);
}

void TEmpMsgForm::cancelActionExecute() { done(mrCancel); }

// Closing the window takes the same path as Esc and gives mrCancel.
void TEmpMsgForm::reject() { cancelActionExecute(); }

void TEmpMsgForm::replyButtonClick() { done(mrOk); }

void TEmpMsgForm::helpActionExecute() { openHelpPage(QStringLiteral("message.htm")); }

void TEmpMsgForm::searchButtonClick() {
  TEmployeeListForm list(this, connection);
  list.useAsChooser();
  if (list.exec() != mrOk) return;
  GridRow row = list.selectedRow();
  // The name comes from the row's second cell. A shorter row leaves the addressee as it was.
  if (row.cells.size() < 2) return;
  addressTo(row.oid, row.cells[1]);
}

void TEmpMsgForm::printActionExecute() {
  TPrintPreviewForm preview(this);
  preview.lastLeftColumn = 2;
  // The header carries the clinic name and the window title.
  preview.printHeader(clinicName, windowTitle(), QString());
  preview.printControls(this, 30, 120);
  preview.exec();
}

void TEmpMsgForm::makeReply(const QString& senderName, int32_t sender) {
  showTime(QDateTime::currentDateTime());
  from->setText(employeeName);
  to->setText(senderName);
  toEmployeeOid = sender;
  loadedVersion = 0;  // a new message
  // The heading goes before the old text, so the quoted message follows it. With the cursor moved
  // to the start, the reply is typed above.
  message->setPlainText(replyHeading(senderName) + message->toPlainText());
  message->moveCursor(QTextCursor::Start);
  setEditable(true);
  // The reply is typed at once: the memo takes the focus from the hidden
  // "回覆", which would otherwise pass it to the next button ("列印 F10").
  message->setFocus();
}

std::optional<FilledMessage> TEmpMsgForm::formToRecord() {
  textBuffer.rewind();
  std::string bytes;
  // Text that messageBytes cannot store shows notCp950Text and gives no record.
  if (!messageBytes.store(message->toPlainText(), bytes)) {
    messageBox(notCp950Text(), this);
    return std::nullopt;
  }
  FilledMessage filled;
  EmpMsg& record = filled.record;
  record.message = textBuffer.add(bytes.c_str());
  // The date edit holds the time showTime last set: the form's opening, the loaded record or the
  // reply.
  record.transDate = dbDateTime(transDate->dateTime().toSecsSinceEpoch());
  // Oid 0 addresses all employees, as recordToForm reads it.
  record.toEmployee = dbReference<Employee>(oid_t(toEmployeeOid));
  // The loaded record's version, or 0 for a new message or a reply.
  record.version = loadedVersion;
  return filled;
}

void TEmpMsgForm::recordToForm(const EmpMsg& record) {
  showTime(QDateTime::fromSecsSinceEpoch(record.transDate.getStamp()));
  message->setPlainText(messageBytes.load(record.message));
  int32_t addressee = int32_t(record.toEmployee.getOid());
  // The name shown goes with the record's addressee: another workstation
  // may have readdressed the message since the list showed it.
  if (addressee == 0) {
    to->setText(QStringLiteral("所有"));
  } else if (std::optional<QString> name = employeeNameOf(addressee)) {
    to->setText(*name);
  }
  toEmployeeOid = addressee;
  loadedVersion = record.version;
}

std::optional<QString> TEmpMsgForm::employeeNameOf(int32_t oid) {
  // Without a connection there is no lookup, and recordToForm leaves the shown name.
  if (connection == nullptr) return std::nullopt;
  // The whole list: a condition is for those who may open the employee
  // screen, and any colleague may write messages.
  ServerReply reply = requestEmployeeList(*connection, ListCondition{});
  if (!reply.wasReceived()) return std::nullopt;
  std::vector<EmployeeListRow> employees;
  // A malformed reply is logged and treated as no name found.
  if (ReplyProblem problem = readEmployeeList(reply, employees)) {
    logBadReply("the name of a message's addressee", problem);
    return std::nullopt;
  }
  // A linear search of the full list for the oid.
  for (const EmployeeListRow& employee : employees)
    if (employee.oid == oid) return employee.name;
  return std::nullopt;
}
