// The staff message list.
#include "client/shell/staff/emp_msg_list_form.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "client/printing/list_printing.h"
#include "client/shell/staff/emp_msg_form.h"
#include "client/shell/enter_key.h"
#include "client/shell/help_pages.h"
#include "client/shell/reply_failure.h"
#include "client/shell/server_requests.h"
#include "client/shell/server_session.h"
#include "client/shell/session_globals.h"
#include "client/shell/staff/staff_texts.h"
#include "client/shell/string_grid.h"
#include "client/shell/upper_case_entry.h"
#include "server/dialogs/form_actions.h"
#include "server/dialogs/message_dialogs.h"
#include "service/protocol.h"

namespace {

// Table name passed with every page, fetch, store and delete request this list makes.
const QString messageTable = QStringLiteral("EmpMsg");

QString dateText(int32_t stamp) { return QString::fromStdString(dbDateTime(stamp).dateText()); }

// The first and the last second of a picked day, local time.
int32_t startOfDay(const QDate& day) { return dbDateTime(day.year(), day.month(), day.day(), 0, 0, 0).getStamp(); }
// A range ending on a day includes that whole day. Picking the same day for both ends covers
// 00:00:00 to 23:59:59.
int32_t endOfDay(const QDate& day) { return dbDateTime(day.year(), day.month(), day.day(), 23, 59, 59).getStamp(); }

// The picker shows dates in the same short format as the list, and opens a calendar on click.
QDateEdit* datePicker(QWidget* parent, const QDate& day) {
  auto* picker = new QDateEdit(day, parent);
  picker->setDisplayFormat(QString::fromLatin1(dbDateTime::shortDateFormat));
  picker->setCalendarPopup(true);
  return picker;
}

// With autoDefault off, Enter does not press a panel button in the dialog. Enter in the filter
// edit is then left to onEnterKey.
QPushButton* panelButton(QPushButton* button, QHBoxLayout* row) {
  button->setAutoDefault(false);
  button->setMinimumHeight(32);
  row->addWidget(button);
  return button;
}

}  // namespace

// Blank filter text adds no condition. For example, "abc" becomes " and upper(message) like
// '%ABC%'", appended to the list query.
QString TEmpMsgListForm::filterCondition(const QString& filterText) {
  QString text = filterText.trimmed();
  if (text.isEmpty()) return QString();
  // Messages keep their case; the filter finds them whatever case it is
  // typed in.
  return QStringLiteral(" and upper(message) like '%") + queryLiteralText(asciiUpper(text)) + QStringLiteral("%'");
}

// Only the first line is shown in the grid, and one trailing CR is dropped. "hi\r\nthere" gives
// "hi", and text without a newline is returned whole.
QString TEmpMsgListForm::firstLine(const QString& text) {
  qsizetype end = text.indexOf(QLatin1Char('\n'));
  QString line = end >= 0 ? text.left(end) : text;
  if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
  return line;
}

TEmpMsgListForm::TEmpMsgListForm(QWidget* owner) : MessageListWindow(owner) {
  setWindowTitle(QStringLiteral("信息列表"));
  resize(1000, 640);
  setWindowState(Qt::WindowMaximized);

  insertAction = addFormAction(this, QStringLiteral("加入 F2"), {Qt::Key_F2}, [this] { insertActionExecute(); });
  updateAction = addFormAction(this, QStringLiteral("檢視 F3"), {Qt::Key_F3}, [this] { updateActionExecute(); });
  deleteAction = addFormAction(this, QStringLiteral("刪除 F4"), {Qt::Key_F4}, [this] { deleteActionExecute(); });
  printAction = addFormAction(this, QStringLiteral("列印 F10"), {Qt::Key_F10}, [this] { printActionExecute(); });
  closeAction = addFormAction(this, QStringLiteral("關閉 Esc"), {Qt::Key_Escape}, [this] { closeActionExecute(); });
  helpAction = addFormAction(this, QStringLiteral("說明 F1"), {Qt::Key_F1}, [this] { helpActionExecute(); });

  actionPanel = new QWidget(this);
  auto* actions = new QHBoxLayout(actionPanel);
  actions->setContentsMargins(6, 6, 6, 2);
  for (QAction* action : {insertAction, updateAction, deleteAction, printAction, closeAction}) {
    panelButton(actionButton(action, actionPanel), actions);
  }
  actions->addStretch();

  searchPanel = new QWidget(this);
  auto* search = new QHBoxLayout(searchPanel);
  search->setContentsMargins(6, 2, 6, 6);
  QDate today = QDate::currentDate();
  search->addWidget(new QLabel(QStringLiteral("日期由"), searchPanel));
  // The default range runs from three days ago through today.
  fromDate = datePicker(searchPanel, today.addDays(-3));
  search->addWidget(fromDate);
  search->addWidget(new QLabel(QStringLiteral("至"), searchPanel));
  toDate = datePicker(searchPanel, today);
  search->addWidget(toDate);
  previousButton = panelButton(new QPushButton(QStringLiteral("上頁"), searchPanel), search);
  nextButton = panelButton(new QPushButton(QStringLiteral("下頁"), searchPanel), search);
  search->addWidget(new QLabel(QStringLiteral("信息:"), searchPanel));
  message = new QLineEdit(searchPanel);
  message->setMinimumWidth(160);
  search->addWidget(message);
  searchButton = panelButton(new QPushButton(QStringLiteral("尋找"), searchPanel), search);
  ownMsg = new QCheckBox(QStringLiteral("只列出自己有關的信息"), searchPanel);
  search->addWidget(ownMsg);
  totalRecord = new QLabel(searchPanel);
  displayRecord = new QLabel(searchPanel);
  for (QLabel* label : {totalRecord, displayRecord}) {
    label->setMinimumWidth(110);
    search->addWidget(label);
  }
  search->addStretch();
  connect(previousButton, &QPushButton::clicked, this, [this] { previousButtonClick(); });
  connect(nextButton, &QPushButton::clicked, this, [this] { nextButtonClick(); });
  connect(searchButton, &QPushButton::clicked, this, [this] { searchButtonClick(); });
  connect(ownMsg, &QCheckBox::clicked, this, [this] { ownMsgClick(); });
  onEnterKey(message, [this] { messageKeyPress(); });

  grid = new QTableWidget(this);
  setupStringGrid(grid, 22);
  // The ID column is 1 pixel wide, so the oid stays in column 0 for cellText and findRowByKey
  // while barely showing.
  setGridColumns(grid, {{QStringLiteral("ID"), 1},
                        {QStringLiteral("日期"), 80},
                        {QStringLiteral("由員工"), 80},
                        {QStringLiteral("至員工"), 80},
                        {QStringLiteral("信息"), 460}});
  connect(grid, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { gridDblClick(row); });

  // Lists the other employees the server reports as online. Double-clicking one starts a message
  // to that employee.
  online = new QTableWidget(this);
  setupStringGrid(online, 22);
  setGridColumns(online, {{QStringLiteral("ID"), 1}, {QStringLiteral("在線員工"), 100}});
  online->setFixedWidth(124);
  QPalette yellow = online->palette();
  yellow.setColor(QPalette::Base, QColor(Qt::yellow));
  online->setPalette(yellow);
  connect(online, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { onlineDblClick(row); });

  auto* body = new QHBoxLayout;
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(2);
  body->addWidget(grid, 1);
  body->addWidget(online);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(actionPanel);
  layout->addWidget(searchPanel);
  layout->addLayout(body, 1);
}

// Only programmatic shows refresh the list. Spontaneous show events from the window system, such
// as a restore after minimising, do not.
void TEmpMsgListForm::showEvent(QShowEvent* event) {
  MessageListWindow::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

void TEmpMsgListForm::FormShow() { refreshList(); }

void TEmpMsgListForm::refreshList() {
  if (connection == nullptr) return;  // not opened by a session (screenshots)
  int32_t requester = currentEmployee.oid;
  // When "own messages only" is checked, the requester's oid is sent negated, so the sign carries
  // that choice. For example, oid 17 is sent as -17.
  ServerReply reply = requestPage(*connection, messageTable,
                                  ListMessages{ownMsg->isChecked() ? -requester : requester,
                                               startOfDay(fromDate->date()), endOfDay(toDate->date()),
                                               requestText(filterCondition(message->text()))},
                                  pageOffset);
  // A lost connection leaves the list as it was; the main window's poll
  // finds the loss and offers to reconnect.
  if (!reply.wasReceived()) return;
  // A reply that is not a whole page leaves the list as it was.
  MessagePage page;
  if (ReplyProblem problem = readMessagePage(reply, pageOffset, page)) {
    reportBadReply("the staff message list", problem, this);
    return;
  }

  int32_t total = page.total;
  totalRecord->setText(QStringLiteral("總數: ") + QString::number(total));

  // The selected message stays selected when it is still listed.
  int selected = topSelectedRow(grid);
  QString selectedKey = selected >= 0 ? cellText(grid, selected, 0) : QString();
  grid->setRowCount(0);
  for (const MessageListRow& message : page.messages) {
    int row = grid->rowCount();
    grid->insertRow(row);
    setCellText(grid, row, 0, message.oid);
    setCellText(grid, row, 1, dateText(message.stamp));
    setCellText(grid, row, 2, message.sender);
    setCellText(grid, row, 3, message.addressee);
    setCellText(grid, row, 4, firstLine(message.text));
  }

  online->setRowCount(0);
  QString ownKey = QString::number(currentEmployee.oid);
  for (const QStringList& employee : page.online) {
    // The current employee is left out of the online list, so double-clicking a row never
    // addresses oneself.
    if (employee[0] == ownKey) continue;
    int row = online->rowCount();
    online->insertRow(row);
    setCellText(online, row, 0, employee[0]);
    setCellText(online, row, 1, employee[1]);
  }
  if (online->rowCount() > 0) online->selectRow(0);

  // For example, with total 50 and 20 rows per page: offset 20 shows "21-40" with Next enabled.
  // Offset 40 shows 10 rows, and since 40+10 is not below 50, the label reads "41-50" and Next is
  // disabled.
  int32_t shown = grid->rowCount();
  if (shown + pageOffset < total) {
    displayRecord->setText(QStringLiteral("顯示: %1-%2").arg(pageOffset + 1).arg(pageOffset + shown));
    nextButton->setEnabled(true);
  } else {
    displayRecord->setText(QStringLiteral("顯示: %1-%2").arg(pageOffset + 1).arg(total));
    nextButton->setEnabled(false);
  }
  previousButton->setEnabled(pageOffset != 0);
  // pageStep only grows, to the largest page seen so far. Previous and Next then move by a full
  // page.
  pageStep = std::max(pageStep, shown);

  int again = selectedKey.isEmpty() ? -1 : findRowByKey(grid, selectedKey);
  // If the remembered message is no longer listed, the first row is selected instead.
  if (again < 0 && shown > 0) again = 0;
  if (again >= 0) grid->selectRow(again);
}

void TEmpMsgListForm::previousButtonClick() {
  // The offset is clamped at 0. For example, offset 20 with step 20 returns to the first page.
  pageOffset = std::max(0, pageOffset - pageStep);
  refreshList();
}

void TEmpMsgListForm::nextButtonClick() {
  // No upper bound is applied here, because refreshList disables Next on the last page.
  pageOffset += pageStep;
  refreshList();
}

void TEmpMsgListForm::searchButtonClick() {
  // A new search always starts from the first page.
  pageOffset = 0;
  refreshList();
}

void TEmpMsgListForm::ownMsgClick() { searchButtonClick(); }

// Enter in the filter searches like "尋找": from the first page, and the
// filter stays, so paging and the poll's refreshes keep to the search.
void TEmpMsgListForm::messageKeyPress() { searchButtonClick(); }

void TEmpMsgListForm::sendNewMessage(TEmpMsgForm& form) {
  // Each failure reopens the dialog with what was typed, and Cancel ends the loop. A successful
  // store returns a status of at least statusOk, which is the new message's oid. The row is then
  // added at the top without fetching the list again.
  while (form.exec() == mrOk) {
    EmpMsg record;
    if (!form.formToRecord(record)) continue;
    // The sender is always the logged-in employee, whatever the form's from field shows.
    record.fromEmployee = dbReference<Employee>(oid_t(currentEmployee.oid));
    ServerReply reply = storeNewRecord(*connection, messageTable, record);
    int32_t oid = reply.readStatus();
    if (oid >= statusOk) {
      grid->insertRow(0);
      setCellText(grid, 0, 0, QString::number(oid));
      setCellText(grid, 0, 1, QString::fromStdString(record.transDate.dateText()));
      setCellText(grid, 0, 2, form.from->text());
      setCellText(grid, 0, 3, form.to->text());
      setCellText(grid, 0, 4, firstLine(form.message->toPlainText()));
      grid->selectRow(0);
      return;
    }
    messageBox(reply.wasReceived() ? QStringLiteral("無法加入.") : lostConnectionText(), this);
  }
}

void TEmpMsgListForm::insertActionExecute() {
  TEmpMsgForm form(this);
  form.connection = connection;
  form.from->setText(employeeName);
  sendNewMessage(form);
}

void TEmpMsgListForm::onlineDblClick(int row) {
  if (row < 0 || row >= online->rowCount()) return;
  TEmpMsgForm form(this);
  form.connection = connection;
  form.from->setText(employeeName);
  // The addressee's oid comes from the hidden ID column of the online list.
  form.toEmployeeOid = cellText(online, row, 0).toInt();
  form.to->setText(cellText(online, row, 1));
  sendNewMessage(form);
}

void TEmpMsgListForm::gridDblClick(int row) {
  // The clicked row only has to exist. The message opened is the top selected row, read by
  // updateActionExecute.
  if (row >= 0) updateActionExecute();
}

void TEmpMsgListForm::updateActionExecute() {
  int row = topSelectedRow(grid);
  if (row < 0) {
    messageBox(QStringLiteral("請先選擇資料."), this);
    return;
  }
  // Everything the dialogs need of the row is taken now: the poll may
  // rebuild the grid while they are open.
  QString key = cellText(grid, row, 0);
  QString senderName = cellText(grid, row, 2);
  TEmpMsgForm form(this);
  form.connection = connection;
  form.from->setText(senderName);
  form.to->setText(cellText(grid, row, 3));
  ServerReply fetched = fetchRecord(*connection, messageTable, key.toInt());
  int32_t status = statusFailed;
  EmpMsg stored;
  if (ReplyProblem problem = readRecordReply(fetched, status, stored)) {
    reportBadReply("the fetch of a staff message", problem, this, QStringLiteral("無法更改."));
    return;
  }
  // A fetch that arrives but does not succeed ends the edit before any dialog is shown.
  if (status != statusOk) {
    messageBox(QStringLiteral("無法更改."), this);
    return;
  }
  form.recordToForm(stored);
  int32_t sender = int32_t(stored.fromEmployee.getOid());

  // Someone else's message opens read-only. OK then turns it into a reply to its sender, which is
  // stored as a new message.
  if (sender != currentEmployee.oid) {
    form.setEditable(false);
    if (form.exec() != mrOk) return;
    form.makeReply(senderName, sender);
    sendNewMessage(form);
    return;
  }
  while (form.exec() == mrOk) {
    EmpMsg record;
    if (!form.formToRecord(record)) continue;
    record.fromEmployee = dbReference<Employee>(oid_t(currentEmployee.oid));
    ServerReply reply = storeChangedRecord(*connection, messageTable, key.toInt(), record);
    status = reply.readStatus();
    // A version mismatch means the record changed on the server since it was fetched, so the edit
    // ends with no retry.
    if (status == statusVersionMismatch) {
      messageBox(QStringLiteral("這記錄已有其他使用者更改了, 不能更改."), this);
      return;
    }
    if (status == statusOk) {
      // The row is looked up again by key, because a refresh may have moved or removed it while
      // the dialog was open.
      int shown = findRowByKey(grid, key);
      if (shown >= 0) {
        setCellText(grid, shown, 3, form.to->text());
        setCellText(grid, shown, 4, firstLine(form.message->toPlainText()));
      }
      return;
    }
    messageBox(reply.wasReceived() ? QStringLiteral("不能更改.") : lostConnectionText(), this);
  }
}

void TEmpMsgListForm::deleteActionExecute() {
  int row = topSelectedRow(grid);
  if (row < 0) {
    messageBox(QStringLiteral("請先選擇資料."), this);
    return;
  }
  QString addressee = cellText(grid, row, 3);
  int32_t oid = cellText(grid, row, 0).toInt();
  if (!yesNoBox(QStringLiteral("刪除給予 '") + addressee + QStringLiteral("' 的信息嗎?"), this)) return;
  // The current employee's oid goes with the delete request. On success the list returns to its
  // first page and reloads.
  ServerReply reply = deleteMessage(*connection, messageTable, oid, currentEmployee.oid);
  if (reply.readStatus() == statusOk) {
    pageOffset = 0;
    refreshList();
  } else if (!reply.wasReceived()) {
    messageBox(lostConnectionText(), this);
  } else {
    messageBox(QStringLiteral("無法刪除給予 '") + addressee + QStringLiteral("' 的信息"), this);
  }
}

void TEmpMsgListForm::printActionExecute() {
  // An empty grid is refused before the print preview opens.
  if (grid->rowCount() == 0) {
    messageBox(QStringLiteral("No record."), this);
    return;
  }
  // Every column prints as text; wide columns turn the page.
  previewListGrid(this, *grid, clinicName, windowTitle());
}

void TEmpMsgListForm::helpActionExecute() { openHelpPage(QStringLiteral("message.htm")); }

void TEmpMsgListForm::closeActionExecute() { done(mrCancel); }

// Closing the window, for example with Esc, takes the same path as the close action and ends with
// mrCancel.
void TEmpMsgListForm::reject() { closeActionExecute(); }

// The connection is set after construction but before the list is shown. A list built without one
// skips every server request in refreshList.
std::unique_ptr<MessageListWindow> makeMessageList(QWidget* owner, ServerSession* connection) {
  auto list = std::make_unique<TEmpMsgListForm>(owner);
  list->connection = connection;
  return list;
}
