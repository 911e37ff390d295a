// The staff message list.
#include "client/staff/emp_msg_list_form.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "client/printing/list_printing.h"
#include "client/shell/enter_key.h"
#include "client/shell/help_pages.h"
#include "client/shell/oid_rows.h"
#include "client/shell/reply_failure.h"
#include "client/shell/server_requests.h"
#include "client/shell/server_session.h"
#include "client/shell/session_globals.h"
#include "client/shell/stale_record.h"
#include "client/shell/unsure_save.h"
#include "client/shell/upper_case_entry.h"
#include "client/staff/emp_msg_form.h"
#include "client/staff/staff_texts.h"
#include "common/dialogs/form_actions.h"
#include "common/dialogs/message_dialogs.h"
#include "common/dialogs/object_names.h"
#include "service/protocol.h"

namespace {

// Every request this window makes names this table, and the tests read messages back under the
// same name.
const QString messageTable = QStringLiteral("EmpMsg");

// The grid's date column, taken from the stamp as dbDateTime writes its date.
QString dateText(int32_t stamp) { return QString::fromStdString(dbDateTime(stamp).dateText()); }

// The first and the last second of a picked day, local time.
int32_t startOfDay(const QDate& day) { return dbDateTime(day.year(), day.month(), day.day(), 0, 0, 0).getStamp(); }
// Ending the range at 23:59:59 makes the "至" day count in full, so picking one day in both pickers
// lists all of that day.
int32_t endOfDay(const QDate& day) { return dbDateTime(day.year(), day.month(), day.day(), 23, 59, 59).getStamp(); }

// Both pickers use the short date format that dbDateTime shares, and open a calendar on click.
QDateEdit* datePicker(QWidget* parent, const QDate& day) {
  auto* picker = new QDateEdit(day, parent);
  picker->setDisplayFormat(QString::fromLatin1(dbDateTime::shortDateFormat));
  picker->setCalendarPopup(true);
  return picker;
}

// Auto-default is turned off so that a focused panel button does not become the default one that
// Enter presses; Enter in the filter goes to its own handler. The button is returned so that the
// caller can name it or keep it.
QPushButton* panelButton(QPushButton* button, QHBoxLayout* row) {
  button->setAutoDefault(false);
  button->setMinimumHeight(32);
  row->addWidget(button);
  return button;
}

}  // namespace

// A blank or all-space filter gives an empty string and so adds no condition. Otherwise the
// trimmed text is upper-cased and quoted and matched anywhere in the message: " O'Brien " gives "
// and upper(message) like '%O''BRIEN%'".
QString TEmpMsgListForm::filterCondition(const QString& filterText) {
  QString text = filterText.trimmed();
  if (text.isEmpty()) return QString();
  // Messages keep their case; the filter finds them whatever case it is
  // typed in.
  return QStringLiteral(" and upper(message) like '%") + queryLiteralText(asciiUpper(text)) + QStringLiteral("%'");
}

// The text is cut at the first '\n', and a '\r' just before it is dropped, so Windows line ends
// leave no stray character. "大家好\n第二行" gives "大家好", "a\r\nb" gives "a", and a text without a break
// comes back whole.
QString TEmpMsgListForm::firstLine(const QString& text) {
  qsizetype end = text.indexOf(QLatin1Char('\n'));
  QString line = end >= 0 ? text.left(end) : text;
  if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
  return line;
}

TEmpMsgListForm::TEmpMsgListForm(QWidget* owner, ServerSession* connection)
    : MessageListWindow(owner), connection(connection) {
  setObjectName(QStringLiteral("TEmpMsgListForm"));
  setWindowTitle(QStringLiteral("信息列表"));
  resize(1000, 640);
  // The window opens maximised; the resize is the size it returns to when restored.
  setWindowState(Qt::WindowMaximized);

  // Each action carries its function key as a shortcut, so the keys work anywhere in the window;
  // the panel buttons below are made from these same actions.
  insertAction = addFormAction(this, QStringLiteral("加入 F2"), {Qt::Key_F2}, [this] { insertActionExecute(); });
  updateAction = addFormAction(this, QStringLiteral("檢視 F3"), {Qt::Key_F3}, [this] { updateActionExecute(); });
  deleteAction = addFormAction(this, QStringLiteral("刪除 F4"), {Qt::Key_F4}, [this] { deleteActionExecute(); });
  printAction = addFormAction(this, QStringLiteral("列印 F10"), {Qt::Key_F10}, [this] { printActionExecute(); });
  closeAction = addFormAction(this, QStringLiteral("關閉 Esc"), {Qt::Key_Escape}, [this] { closeActionExecute(); });
  helpAction = addFormAction(this, QStringLiteral("說明 F1"), {Qt::Key_F1}, [this] { helpActionExecute(); });

  actionPanel = new QWidget(this);
  auto* actions = new QHBoxLayout(actionPanel);
  actions->setContentsMargins(6, 6, 6, 2);
  // The buttons get names of their own, apart from their actions; the tests click them by these
  // names.
  const std::pair<QAction*, const char*> panelActions[] = {{insertAction, "insertButton"},
                                                           {updateAction, "updateButton"},
                                                           {deleteAction, "deleteButton"},
                                                           {printAction, "printButton"},
                                                           {closeAction, "closeButton"}};
  for (const auto& [action, name] : panelActions) {
    panelButton(actionButton(action, actionPanel), actions)->setObjectName(QString::fromLatin1(name));
  }
  actions->addStretch();

  searchPanel = new QWidget(this);
  auto* search = new QHBoxLayout(searchPanel);
  search->setContentsMargins(6, 2, 6, 6);
  // The default range runs from three days back to today, by the workstation's clock.
  QDate today = QDate::currentDate();
  search->addWidget(new QLabel(QStringLiteral("日期由"), searchPanel));
  fromDate = datePicker(searchPanel, today.addDays(-3));
  search->addWidget(fromDate);
  search->addWidget(new QLabel(QStringLiteral("至"), searchPanel));
  toDate = datePicker(searchPanel, today);
  search->addWidget(toDate);
  // 上頁 and 下頁 are only set on or off by refreshList, from the page it receives.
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
  // Both counters keep a minimum width so that the row does not shift when the numbers change
  // length.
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

  grid = new RowGrid({{QStringLiteral("日期"), 80},
                      {QStringLiteral("由員工"), 80},
                      {QStringLiteral("至員工"), 80},
                      {QStringLiteral("信息"), 460}},
                     this, 22);
  // A double-click views a message; gridDblClick only checks that the row is not negative.
  connect(grid, &RowGrid::doubleClicked, this, [this](const QModelIndex& index) { gridDblClick(index.row()); });

  // Colleagues who are online sit in a narrow yellow column to the right of the messages.
  online = new RowGrid({{QStringLiteral("在線員工"), 100}}, this, 22);
  online->setFixedWidth(124);
  QPalette yellow = online->palette();
  yellow.setColor(QPalette::Base, QColor(Qt::yellow));
  online->setPalette(yellow);
  connect(online, &RowGrid::doubleClicked, this, [this](const QModelIndex& index) { onlineDblClick(index.row()); });
  // The tests find these controls by their object names.
  nameObjects({{insertAction, "insertAction"},
               {updateAction, "updateAction"},
               {deleteAction, "deleteAction"},
               {printAction, "printAction"},
               {closeAction, "closeAction"},
               {helpAction, "helpAction"},
               {actionPanel, "actionPanel"},
               {searchPanel, "searchPanel"},
               {fromDate, "fromDate"},
               {toDate, "toDate"},
               {previousButton, "previousButton"},
               {nextButton, "nextButton"},
               {message, "message"},
               {searchButton, "searchButton"},
               {ownMsg, "ownMsg"},
               {totalRecord, "totalRecord"},
               {displayRecord, "displayRecord"},
               {grid, "grid"},
               {online, "online"}});

  // The message grid takes all the spare width (stretch 1) while the online list keeps its fixed
  // width; the two panels stack above them.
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

// Only a show that the program asks for refreshes the list. A spontaneous show, sent by the window
// system for example when a minimised window comes back, keeps the page as it was.
void TEmpMsgListForm::showEvent(QShowEvent* event) {
  MessageListWindow::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

void TEmpMsgListForm::FormShow() { refreshList(); }

void TEmpMsgListForm::refreshList() {
  if (connection == nullptr) return;  // not opened by a session (screenshots)
  int32_t requester = currentEmployee.oid;
  // With "只列出自己有關的信息" checked, the requester's oid is sent negated, and the tests show the server
  // then leaves out messages to everybody. The day range, the filter condition and pageOffset
  // travel in the same request.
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
  // readMessagePage checks the reply against pageOffset. On any problem it is reported, and the
  // grid, the online list and the counters stay as they were.
  if (ReplyProblem problem = readMessagePage(reply, pageOffset, page)) {
    reportBadReply("the staff message list", problem, this);
    return;
  }

  int32_t total = page.total;
  totalRecord->setText(QStringLiteral("總數: ") + QString::number(total));

  // The selected message stays selected when it is still listed.
  int32_t selectedOid = grid->selectedOid();
  // Each row keeps its record id, so later selection and write-back find a message by its oid
  // rather than by its position.
  std::vector<GridRow> rows;
  rows.reserve(page.messages.size());
  for (const MessageListRow& message : page.messages) {
    // The server sends a message's record id as text.
    rows.push_back({recordIdFromText(message.oid),
                    {dateText(message.stamp), message.sender, message.addressee, firstLine(message.text)}});
  }
  // setRows replaces the whole grid; the old selection is restored at the end.
  grid->rows().setRows(std::move(rows));

  // The first field of each online entry is the employee's oid as text. Entries equal to the
  // logged-in employee are skipped, so the employee's own sessions never appear as colleagues.
  std::vector<GridRow> colleagues;
  QString ownKey = QString::number(currentEmployee.oid);
  for (const QStringList& employee : page.online) {
    if (employee[0] == ownKey) continue;
    colleagues.push_back(oidRow(employee));
  }
  online->rows().setRows(std::move(colleagues));
  // The first colleague is selected whenever any is listed.
  if (online->rowCount() > 0) online->selectRow(0);

  // For example, with 60 messages, offset 25 and 25 shown, 25+25 < 60 gives "顯示: 26-50" and turns
  // 下頁 on. With offset 50 and 10 shown, 60 is not < 60, so the label ends at the total, "顯示:
  // 51-60", and 下頁 goes off.
  int32_t shown = grid->rowCount();
  if (shown + pageOffset < total) {
    displayRecord->setText(QStringLiteral("顯示: %1-%2").arg(pageOffset + 1).arg(pageOffset + shown));
    nextButton->setEnabled(true);
  } else {
    displayRecord->setText(QStringLiteral("顯示: %1-%2").arg(pageOffset + 1).arg(total));
    nextButton->setEnabled(false);
  }
  previousButton->setEnabled(pageOffset != 0);
  // pageStep keeps the largest page seen, so a short last page does not shrink the step: after
  // pages of 25 and then 10, 上頁 from 50 goes to 25.
  pageStep = std::max(pageStep, shown);

  // A selectedOid of 0 means nothing was selected. A message no longer listed (findOid gives -1)
  // falls back to the first row; an empty grid selects nothing.
  int again = selectedOid == 0 ? -1 : grid->rows().findOid(selectedOid);
  if (again < 0 && shown > 0) again = 0;
  if (again >= 0) grid->selectRow(again);
}

void TEmpMsgListForm::previousButtonClick() {
  // Clamping at 0 means a step larger than the offset lands on the first page. The dates, the
  // filter and the switch stay.
  pageOffset = std::max(0, pageOffset - pageStep);
  refreshList();
}

void TEmpMsgListForm::nextButtonClick() {
  // There is no upper bound here; refreshList turns 下頁 off on the last page.
  pageOffset += pageStep;
  refreshList();
}

void TEmpMsgListForm::searchButtonClick() {
  // The search restarts from the first page, because the new condition may bring fewer rows than
  // the current offset.
  pageOffset = 0;
  refreshList();
}

void TEmpMsgListForm::ownMsgClick() { searchButtonClick(); }

// Enter in the filter searches like "尋找": from the first page, and the
// filter stays, so paging and the poll's refreshes keep to the search.
void TEmpMsgListForm::messageKeyPress() { searchButtonClick(); }

void TEmpMsgListForm::sendNewMessage(TEmpMsgForm& form) {
  // `unsure` outlives each reopening of the dialog, so that a save after a lost reply can first
  // find out whether the earlier one was stored.
  UnsureSave unsure;  // a message whose reply never came
  // Every failure below loops back and reopens the same dialog with its typed text. Any close
  // other than mrOk leaves the loop without sending.
  while (form.exec() == mrOk) {
    std::optional<FilledMessage> edited = form.formToRecord();
    // formToRecord has already told the user why it gave nothing.
    if (!edited) continue;
    // The sender is always the logged-in employee, whatever the dialog shows as "由員工".
    edited->record.fromEmployee = dbReference<Employee>(oid_t(currentEmployee.oid));
    // Three answers are handled. wait reopens the dialog without sending. stored means the
    // earlier, lost save did reach the server, so its oid is taken and nothing goes twice.
    // Anything else sends the message.
    BeforeSending before = lookBeforeSending(unsure, *connection, *edited, this);
    if (before == BeforeSending::wait) continue;
    int32_t oid = statusFailed;
    ServerReply reply;
    if (before == BeforeSending::stored) {
      oid = unsure.oid();
    } else {
      reply = storeNewRecord(*connection, messageTable, *edited);
      oid = reply.readStatus();
      // A received status that is not the id of a new record of this table counts as a failure.
      // When the reply is lost, the wasReceived checks below choose what to tell.
      if (reply.wasReceived() && !isNewRecord(oid, messageTable)) oid = statusFailed;
    }
    if (oid > 0) {
      // The row is built from the dialog rather than fetched, so it shows at once at the top. The
      // date comes from the record's transDate, the names and the first line from the form.
      grid->rows().insertRow(0, {oid,
                                 {QString::fromStdString(edited->record.transDate.dateText()), form.senderText(),
                                  form.addresseeText(), firstLine(form.messageText())}});
      grid->selectRow(0);
      return;
    }
    // A received refusal just says so. A lost reply goes to tellLostSave with oid 0 and `unsure`,
    // and the loop reopens the dialog.
    if (reply.wasReceived()) {
      messageBox(QStringLiteral("無法加入."), this);
    } else {
      tellLostSave(this, reply, unsure, messageTable, 0, *edited);
    }
  }
}

void TEmpMsgListForm::insertActionExecute() {
  TEmpMsgForm form(this, connection);
  form.setSender(employeeName);
  sendNewMessage(form);
}

void TEmpMsgListForm::onlineDblClick(int row) {
  if (row < 0 || row >= online->rowCount()) return;
  TEmpMsgForm form(this, connection);
  form.setSender(employeeName);
  // The colleague's oid comes from the row, and the name from its only cell.
  form.addressTo(online->rows().oid(row), online->rows().cell(row, 0));
  sendNewMessage(form);
}

void TEmpMsgListForm::gridDblClick(int row) {
  // Only the row is checked here; updateActionExecute works on the grid's selected row, which the
  // double-click has made.
  if (row >= 0) updateActionExecute();
}

void TEmpMsgListForm::updateActionExecute() {
  int row = grid->selectedRow();
  if (row < 0) {
    messageBox(QStringLiteral("請先選擇資料."), this);
    return;
  }
  // Everything the dialogs need of the row is taken now: the poll may
  // rebuild the grid while they are open.
  int32_t oid = grid->rows().oid(row);
  // The grid's "由員工" name is the sender's name in the dialog and the name quoted in a reply.
  QString senderName = grid->rows().cell(row, 1);
  TEmpMsgForm form(this, connection);
  form.setSender(senderName);
  form.setAddressee(grid->rows().cell(row, 2));
  // The dialog shows the stored record, because the grid holds only the first line.
  ServerReply fetched = fetchRecord(*connection, messageTable, oid);
  int32_t status = statusFailed;
  EmpMsg stored;
  if (ReplyProblem problem = readRecordReply(fetched, status, stored)) {
    reportBadReply("the fetch of a staff message", problem, this, QStringLiteral("無法更改."));
    return;
  }
  // When the reply arrives but is not statusOk, nothing opens.
  if (status != statusOk) {
    messageBox(QStringLiteral("無法更改."), this);
    return;
  }
  form.recordToForm(stored);
  // The mode is decided by the stored sender, not by the name in the grid.
  int32_t sender = int32_t(stored.fromEmployee.getOid());

  // A colleague's message opens read-only. When it closes with mrOk, the same dialog becomes a
  // reply and is sent as a new message to that sender. Cancel ends here and nothing is sent.
  if (sender != currentEmployee.oid) {
    form.setEditable(false);
    if (form.exec() != mrOk) return;
    form.makeReply(senderName, sender);
    sendNewMessage(form);
    return;
  }
  // Another workstation got there first: the typed work stays, and the
  // stored message is shown beside it in a second dialog.
  StoredRecordView storedView{
      [&](FieldTexts& fields) -> std::optional<int8_t> {
        // The first callback fetches the stored record again into a second dialog that is never
        // shown, only to take its field texts for the comparison. It returns the stored version,
        // or nothing when the load fails.
        ServerReply again;
        EmpMsg reloaded;
        if (!loadStoredRecord(*connection, messageTable, oid, "a staff message", &form, again, reloaded))
          return std::nullopt;
        TEmpMsgForm storedForm(this, connection);
        storedForm.setSender(senderName);
        storedForm.recordToForm(reloaded);
        fields = formFieldTexts(storedForm);
        return reloaded.version;
      },
      [&] {
        // The second callback replaces the dialog's contents, addressee included, with the stored
        // record, so the next save starts from the server's state.
        ServerReply again;
        EmpMsg reloaded;
        if (loadStoredRecord(*connection, messageTable, oid, "a staff message", &form, again, reloaded))
          form.recordToForm(reloaded);
      },
      [&](int8_t version) { form.adoptVersion(version); }};
  UnsureSave unsure;  // a change whose reply never came
  // Set when the user chooses to save the typed work over the stored change: the loop then sends
  // at once with the adopted version, without reopening the dialog.
  bool sendAgain = false;
  while (sendAgain || form.exec() == mrOk) {
    sendAgain = false;
    std::optional<FilledMessage> edited = form.formToRecord();
    if (!edited) continue;
    edited->record.fromEmployee = dbReference<Employee>(oid_t(currentEmployee.oid));
    BeforeSending before = lookBeforeSending(unsure, *connection, *edited, this);
    if (before == BeforeSending::wait) continue;
    // On stored, the change counts as done and only the grid is updated.
    if (before == BeforeSending::send) {
      ServerReply reply = storeChangedRecord(*connection, messageTable, oid, *edited);
      if (!reply.wasReceived()) {
        tellLostSave(this, reply, unsure, messageTable, oid, *edited);
        continue;
      }
      status = reply.readStatus();
      // keepTypedWork gives an answer only when the status says another workstation changed the
      // record. The loop then either resends or reopens the dialog.
      if (std::optional<StaleOutcome> stale =
              keepTypedWork(form, status, QStringLiteral("這記錄已有其他使用者更改了, 不能更改."), storedView)) {
        sendAgain = *stale == StaleOutcome::saveTyped;
        continue;
      }
      if (status != statusOk) {
        messageBox(QStringLiteral("不能更改."), this);
        continue;
      }
    }
    // The row is found by oid because the poll may have rebuilt the grid while the dialog was
    // open; a message no longer listed is not written back. The date column stays, since a change
    // keeps the time the message was sent.
    int shown = grid->rows().findOid(oid);
    if (shown >= 0) {
      grid->rows().setCell(shown, 2, form.addresseeText());
      grid->rows().setCell(shown, 3, firstLine(form.messageText()));
    }
    return;
  }
}

void TEmpMsgListForm::deleteActionExecute() {
  int row = grid->selectedRow();
  if (row < 0) {
    messageBox(QStringLiteral("請先選擇資料."), this);
    return;
  }
  // Both values are read before the question, because the poll may rebuild the grid while it is
  // open.
  QString addressee = grid->rows().cell(row, 2);
  int32_t oid = grid->rows().oid(row);
  if (!yesNoBox(QStringLiteral("刪除給予 '") + addressee + QStringLiteral("' 的信息嗎?"), this)) return;
  // The requester's oid goes with the request, and the tests show the server refuses a message
  // sent by someone else.
  ServerReply reply = deleteMessage(*connection, messageTable, oid, currentEmployee.oid);
  if (reply.readStatus() == statusOk) {
    // After a delete the list goes back to the first page, whatever page was shown.
    pageOffset = 0;
    refreshList();
  } else if (!reply.wasReceived()) {
    // A lost reply says that the delete may or may not have been done, not that it failed.
    messageBox(lostDeleteText(reply), this);
  } else {
    messageBox(QStringLiteral("無法刪除給予 '") + addressee + QStringLiteral("' 的信息"), this);
  }
}

void TEmpMsgListForm::printActionExecute() {
  // An empty grid gets a message instead of a preview.
  if (grid->rowCount() == 0) {
    messageBox(QStringLiteral("No record."), this);
    return;
  }
  // Every column prints as text; wide columns turn the page.
  previewListGrid(this, *grid, clinicName, windowTitle());
}

void TEmpMsgListForm::helpActionExecute() { openHelpPage(QStringLiteral("message.htm")); }

void TEmpMsgListForm::closeActionExecute() { done(mrCancel); }

// Any reject, Esc included, goes through closeActionExecute, so every way out ends with mrCancel.
void TEmpMsgListForm::reject() { closeActionExecute(); }

// The caller owns the window through its MessageListWindow base.
std::unique_ptr<MessageListWindow> makeMessageList(QWidget* owner, ServerSession* connection) {
  return std::make_unique<TEmpMsgListForm>(owner, connection);
}
