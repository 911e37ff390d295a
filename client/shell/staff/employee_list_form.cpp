// The list of staff accounts.
#include "client/shell/staff/employee_list_form.h"

#include <QHBoxLayout>
#include <QShowEvent>
#include <QTableWidget>
#include <QVBoxLayout>

#include "client/shell/staff/employee_form.h"
#include "client/shell/help_pages.h"
#include "client/shell/module_screens.h"
#include "client/shell/reply_failure.h"
#include "client/shell/server_requests.h"
#include "client/shell/server_session.h"
#include "client/shell/staff/staff_texts.h"
#include "client/shell/string_grid.h"
#include "server/dialogs/cp950_line_edit.h"
#include "server/dialogs/form_actions.h"
#include "server/dialogs/message_dialogs.h"
#include "service/protocol.h"
#include "service/table_rules.h"

namespace {

// Table name used in every fetch, store and delete request of this list.
const QString employeeTable = QStringLiteral("Employee");

}  // namespace

TEmployeeListForm::TEmployeeListForm(QWidget* owner) : QDialog(owner) {
  setWindowTitle(QStringLiteral("員工資料列表"));
  resize(460, 520);

  // Each action is bound to its function key and runs the matching Execute method, so a key and
  // its button go the same way.
  insertAction = addFormAction(this, QStringLiteral("加入 F2"), {Qt::Key_F2}, [this] { insertActionExecute(); });
  insertAction->setToolTip(QStringLiteral("加入資料"));
  updateAction = addFormAction(this, QStringLiteral("更改 F3"), {Qt::Key_F3}, [this] { updateActionExecute(); });
  updateAction->setToolTip(QStringLiteral("更改資料"));
  deleteAction = addFormAction(this, QStringLiteral("刪除 F4"), {Qt::Key_F4}, [this] { deleteActionExecute(); });
  deleteAction->setToolTip(QStringLiteral("刪除資料"));
  closeAction = addFormAction(this, QStringLiteral("關閉 Esc"), {Qt::Key_Escape}, [this] { closeActionExecute(); });
  helpAction = addFormAction(this, QStringLiteral("說明 F1"), {Qt::Key_F1}, [this] { helpActionExecute(); });

  actionPanel = new QWidget(this);
  auto* buttons = new QHBoxLayout(actionPanel);
  buttons->setContentsMargins(6, 6, 6, 6);
  insertButton = actionButton(insertAction, actionPanel);
  deleteButton = actionButton(deleteAction, actionPanel);
  updateButton = actionButton(updateAction, actionPanel);
  closeButton = actionButton(closeAction, actionPanel);
  // The buttons are laid out in the order insert, delete, update, close. With autoDefault off,
  // Enter in the dialog does not press one of them.
  for (QPushButton* button : {insertButton, deleteButton, updateButton, closeButton}) {
    button->setAutoDefault(false);
    button->setMinimumHeight(32);
    buttons->addWidget(button);
  }
  buttons->addStretch();

  grid = new QTableWidget(this);
  setupStringGrid(grid, 20);
  // The oid column is one pixel wide, so it is practically hidden yet still holds the key that
  // rows are found by and that requests use.
  setGridColumns(grid, {{QStringLiteral("ID"), 1}, {QStringLiteral("編號"), 100}, {QStringLiteral("名稱"), 300}});
  // A double-click goes to gridDblClick, which either opens the change dialog or, in selection
  // mode, closes the window.
  connect(grid, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { gridDblClick(row); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(actionPanel);
  layout->addWidget(grid);
}

// Selection mode is nothing more than the panel's visibility: an opener that hides actionPanel
// turns it on.
bool TEmployeeListForm::selectionMode() const { return actionPanel->isHidden(); }

void TEmployeeListForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Only show events from the program, not from the window system (such as restoring a minimized
  // window), reload the list.
  if (!event->spontaneous()) FormShow();
}

void TEmployeeListForm::FormShow() { refreshList(); }

void TEmployeeListForm::refreshList() {
  if (connection == nullptr) return;  // not opened by a session (screenshots)
  ServerReply reply = requestEmployeeList(*connection, ListCondition{});
  // The grid is emptied before the reply is checked, so a lost or malformed reply leaves only the
  // titles, never stale rows.
  grid->setRowCount(0);
  // A reply that never came reads as -2: the grid keeps only its titles.
  if (!reply.wasReceived()) return;
  std::vector<EmployeeListRow> employees;
  // A malformed list is reported, and the grid stays empty.
  if (ReplyProblem problem = readEmployeeList(reply, employees)) {
    reportBadReply("the employee list", problem, this);
    return;
  }
  // Grid row r shows employees[r], with the oid as decimal text in column 0.
  grid->setRowCount(int(employees.size()));
  for (int row = 0; row < int(employees.size()); row++) {
    setCellText(grid, row, 0, QString::number(employees[size_t(row)].oid));
    setCellText(grid, row, 1, employees[size_t(row)].id);
    setCellText(grid, row, 2, employees[size_t(row)].name);
  }
}

int TEmployeeListForm::selectedIndex() const { return topSelectedRow(grid); }

// Gives all cells of the top selected row, or an empty list when nothing is selected.
QStringList TEmployeeListForm::selectedRow() const {
  int row = selectedIndex();
  return row >= 0 ? rowTexts(grid, row) : QStringList();
}

void TEmployeeListForm::insertActionExecute() {
  // In selection mode, or without the insert right, the F2 key does nothing.
  if (selectionMode() || !insertAction->isEnabled()) return;
  TEmployeeForm form(this);
  // The same form is shown again after a failure, so the typed values stay. A form that cannot be
  // turned into a record reopens without a request.
  while (form.exec() == mrOk) {
    Employee record;
    if (!form.formToRecord(record)) continue;
    ServerReply reply = storeNewRecord(*connection, employeeTable, record);
    int32_t status = reply.readStatus();
    // A status of statusOk or higher counts as stored.
    if (status >= statusOk) {
      refreshList();
      return;
    }
    // A reply that arrived but failed is read as a duplicate id; no reply at all means the
    // connection is lost.
    messageBox(reply.wasReceived() ? QStringLiteral("編號已存在.") : lostConnectionText(), this);
  }
}

void TEmployeeListForm::updateActionExecute() {
  if (selectionMode() || !updateAction->isEnabled()) return;
  int row = selectedIndex();
  if (row < 0) {
    messageBox(QStringLiteral("沒有選擇資料."), this);
    return;
  }
  // The oid text is kept as the key used to find the row again after the save.
  QString key = cellText(grid, row, 0);
  int32_t oid = key.toInt();
  // Kept while the dialog is open: the record's strings point into it.
  ServerReply fetched = fetchRecord(*connection, employeeTable, oid);
  int32_t status = statusFailed;
  Employee stored;
  if (ReplyProblem problem = readRecordReply(fetched, status, stored)) {
    reportBadReply("the fetch of an employee", problem, this, QStringLiteral("不能更改."));
    return;
  }
  if (status != statusOk) {
    messageBox(QStringLiteral("不能更改."), this);
    return;
  }
  TEmployeeForm form(this);
  form.recordToForm(stored);
  // Each failed save shows its reason and reopens the form, except a version mismatch, which ends
  // the change.
  while (form.exec() == mrOk) {
    Employee record;
    if (!form.formToRecord(record)) continue;
    ServerReply reply = storeChangedRecord(*connection, employeeTable, oid, record);
    status = reply.readStatus();
    if (status == statusVersionMismatch) {
      messageBox(QStringLiteral("版本錯誤, 這資料已被其他用戶更改了."), this);
      return;
    }
    if (status == statusOk) {
      // The row is found again by its oid: the list may have been reloaded
      // while the dialog was open.
      int shown = findRowByKey(grid, key);
      if (shown >= 0) {
        setCellText(grid, shown, 1, form.id->text());
        setCellText(grid, shown, 2, form.name->text());
      }
      return;
    }
    if (!reply.wasReceived()) {
      messageBox(lostConnectionText(), this);
    } else if (managesStaff(stored) && !managesStaff(record)) {
      // The server keeps the last employee who can manage the staff.
      messageBox(lastStaffManagerRightsText(), this);
    } else {
      messageBox(QStringLiteral("不能更改."), this);
    }
  }
}

void TEmployeeListForm::deleteActionExecute() {
  if (selectionMode() || !deleteAction->isEnabled()) return;
  int row = selectedIndex();
  if (row < 0) {
    messageBox(QStringLiteral("沒有選擇資料."), this);
    return;
  }
  // The login id from column 1 names the record in the confirmation and in the failure texts.
  QString loginId = cellText(grid, row, 1);
  int32_t oid = cellText(grid, row, 0).toInt();
  if (!yesNoBox(QStringLiteral("刪除資料編號 '") + loginId + QStringLiteral("' 嗎?"), this)) return;
  ServerReply reply = deleteRecord(*connection, employeeTable, oid);
  if (reply.readStatus() == statusOk) {
    refreshList();
  } else if (!reply.wasReceived()) {
    messageBox(lostConnectionText(), this);
  } else if (isStaffManager(oid)) {
    // The server keeps the last employee who can manage the staff.
    messageBox(lastStaffManagerDeleteText(loginId), this);
  } else {
    messageBox(QStringLiteral("無法刪除編號 '") + loginId + QStringLiteral("'"), this);
  }
}

bool TEmployeeListForm::isStaffManager(int32_t oid) {
  ServerReply fetched = fetchRecord(*connection, employeeTable, oid);
  // A failed fetch or a malformed record answers false, so the generic refusal is shown.
  if (fetched.readInt32() != statusOk) return false;
  Employee stored;
  fetched.readRecord(stored);
  return !fetched.isMalformed() && managesStaff(stored);
}

void TEmployeeListForm::closeActionExecute() { done(mrCancel); }

// Esc and the window's close button go through the close action, so the dialog always ends with
// mrCancel.
void TEmployeeListForm::reject() { closeActionExecute(); }

void TEmployeeListForm::helpActionExecute() { openHelpPage(QStringLiteral("setting.htm")); }

void TEmployeeListForm::gridDblClick(int row) {
  // Outside selection mode a double-click opens the selected row's change dialog; in selection
  // mode only a data row closes the chooser with mrOk.
  if (!selectionMode()) {
    updateActionExecute();
  } else if (row >= 0) {
    done(mrOk);
  }
}

void openEmployeeList(const ScreenContext& context) {
  TEmployeeListForm list(context.owner);
  list.connection = context.connection;
  // Disabled actions make the matching Execute methods return at once, so the keys obey the same
  // rights as the buttons.
  list.insertAction->setEnabled(context.mayInsert);
  list.updateAction->setEnabled(context.mayUpdate);
  list.deleteAction->setEnabled(context.mayDelete);
  list.exec();
}
