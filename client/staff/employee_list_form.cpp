// The list of staff accounts.
#include "client/staff/employee_list_form.h"

#include <QHBoxLayout>
#include <QShowEvent>
#include <QVBoxLayout>

#include "client/shell/help_pages.h"
#include "client/shell/module_screens.h"
#include "client/shell/reply_failure.h"
#include "client/shell/server_requests.h"
#include "client/shell/server_session.h"
#include "client/shell/stale_record.h"
#include "client/shell/unsure_save.h"
#include "client/staff/employee_form.h"
#include "client/staff/staff_texts.h"
#include "common/dialogs/form_actions.h"
#include "common/dialogs/message_dialogs.h"
#include "common/dialogs/object_names.h"
#include "service/protocol.h"
#include "service/staff_manager.h"

namespace {

// The table name that every record request in this file sends, and that isNewRecord and
// tellLostSave are given, so all of them address the same stored table.
const QString employeeTable = QStringLiteral("Employee");

}  // namespace

// The actions are made first because each panel button is built from its action by actionButton;
// the panel sits above the grid in a vertical layout with no margins or spacing.
TEmployeeListForm::TEmployeeListForm(QWidget* owner, ServerSession* connection)
    : QDialog(owner), connection(connection) {
  setObjectName(QStringLiteral("TEmployeeListForm"));
  setWindowTitle(QStringLiteral("員工資料列表"));
  resize(460, 520);

  // The shortcuts belong to the actions, so F2 to F4 can reach the handlers even when the panel is
  // hidden; each Execute method therefore checks selectionMode() and isEnabled() itself before
  // acting.
  insertAction = addFormAction(this, QStringLiteral("加入 F2"), {Qt::Key_F2}, [this] { insertActionExecute(); });
  insertAction->setToolTip(QStringLiteral("加入資料"));
  updateAction = addFormAction(this, QStringLiteral("更改 F3"), {Qt::Key_F3}, [this] { updateActionExecute(); });
  updateAction->setToolTip(QStringLiteral("更改資料"));
  deleteAction = addFormAction(this, QStringLiteral("刪除 F4"), {Qt::Key_F4}, [this] { deleteActionExecute(); });
  deleteAction->setToolTip(QStringLiteral("刪除資料"));
  closeAction = addFormAction(this, QStringLiteral("關閉 Esc"), {Qt::Key_Escape}, [this] { closeActionExecute(); });
  helpAction = addFormAction(this, QStringLiteral("說明 F1"), {Qt::Key_F1}, [this] { helpActionExecute(); });

  nameObjects({{insertAction, "insertAction"},
               {updateAction, "updateAction"},
               {deleteAction, "deleteAction"},
               {closeAction, "closeAction"},
               {helpAction, "helpAction"}});

  actionPanel = new QWidget(this);
  auto* buttons = new QHBoxLayout(actionPanel);
  buttons->setContentsMargins(6, 6, 6, 6);
  insertButton = actionButton(insertAction, actionPanel);
  deleteButton = actionButton(deleteAction, actionPanel);
  updateButton = actionButton(updateAction, actionPanel);
  closeButton = actionButton(closeAction, actionPanel);
  // The panel order is insert, delete, update, close, which differs from the order the actions
  // were made in. Turning autoDefault off keeps any of these buttons from becoming the dialog's
  // default button, so Enter does not press one.
  for (QPushButton* button : {insertButton, deleteButton, updateButton, closeButton}) {
    button->setAutoDefault(false);
    button->setMinimumHeight(32);
    buttons->addWidget(button);
  }
  buttons->addStretch();

  grid = new RowGrid({{QStringLiteral("編號"), 100}, {QStringLiteral("名稱"), 300}}, this, 20);
  // Only the row number of the double-click is passed on; gridDblClick decides what it means from
  // the mode.
  connect(grid, &RowGrid::doubleClicked, this, [this](const QModelIndex& index) { gridDblClick(index.row()); });
  nameObjects({{actionPanel, "actionPanel"},
               {insertButton, "insertButton"},
               {deleteButton, "deleteButton"},
               {updateButton, "updateButton"},
               {closeButton, "closeButton"},
               {grid, "grid"}});

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(actionPanel);
  layout->addWidget(grid);
}

// The handlers check isEnabled(), so an action turned off here blocks its key as well as its
// button.
void TEmployeeListForm::allowActions(bool insert, bool update, bool remove) {
  insertAction->setEnabled(insert);
  updateAction->setEnabled(update);
  deleteAction->setEnabled(remove);
}

void TEmployeeListForm::useAsChooser() { actionPanel->hide(); }

// isHidden() reflects the explicit hide() in useAsChooser even before the dialog is first shown,
// whereas isVisible() would read false for the whole unshown window.
bool TEmployeeListForm::selectionMode() const { return actionPanel->isHidden(); }

void TEmployeeListForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Only show events the program causes through show() or exec() reload the list; spontaneous ones
  // from the window system, such as a restore, leave it as it is.
  if (!event->spontaneous()) FormShow();
}

void TEmployeeListForm::FormShow() { refreshList(); }

void TEmployeeListForm::refreshList() {
  // The grid is left as it was built, with titles and no rows.
  if (connection == nullptr) return;  // not opened by a session (screenshots)
  ServerReply reply = requestEmployeeList(*connection, ListCondition{});
  // The rows are cleared before the reply is checked, so a failed or malformed reply leaves an
  // empty grid instead of rows that may be outdated.
  grid->rows().clearRows();
  // A reply that never came reads as -2: the grid keeps only its titles.
  if (!reply.wasReceived()) return;
  std::vector<EmployeeListRow> employees;
  if (ReplyProblem problem = readEmployeeList(reply, employees)) {
    reportBadReply("the employee list", problem, this);
    return;
  }
  std::vector<GridRow> rows;
  rows.reserve(employees.size());
  // Each row keeps the record's oid beside the cells {login id, name}; the update and delete
  // handlers read the oid to address the record, and delete reads cell 0 for its question.
  for (const EmployeeListRow& employee : employees) rows.push_back({employee.oid, {employee.id, employee.name}});
  grid->rows().setRows(std::move(rows));
}

GridRow TEmployeeListForm::selectedRow() const {
  int row = grid->selectedRow();
  // With nothing selected, selectedRow() returns -1 and the result is a default GridRow.
  return row >= 0 ? GridRow{grid->rows().oid(row), grid->rows().cells(row)} : GridRow{};
}

void TEmployeeListForm::insertActionExecute() {
  if (selectionMode() || !insertAction->isEnabled()) return;
  TEmployeeForm form(this);
  // unsure outlives every pass of the loop. tellLostSave is given it when a reply is lost, and
  // lookBeforeSending consults it on the next OK: wait shows the dialog again, stored means the
  // earlier save arrived (reload and finish), and anything else sends.
  UnsureSave unsure;  // a save whose reply never came
  // Each refused pass calls exec() again on the same form, so the typed values come back; Cancel
  // ends the loop and stores nothing.
  while (form.exec() == mrOk) {
    std::optional<FilledEmployee> edited = form.formToRecord();
    // formToRecord has already told the user why, so the dialog simply opens again.
    if (!edited) continue;
    BeforeSending before = lookBeforeSending(unsure, *connection, *edited, this);
    if (before == BeforeSending::wait) continue;
    if (before == BeforeSending::stored) {
      refreshList();
      return;
    }
    ServerReply reply = storeNewRecord(*connection, employeeTable, *edited);
    int32_t status = reply.readStatus();
    // The status is read even when no reply came, but it is trusted only when wasReceived() holds.
    if (reply.wasReceived() && isNewRecord(status, employeeTable)) {
      refreshList();
      return;
    }
    if (reply.wasReceived()) {
      // Any received reply that is not a new record is reported as a login id that already exists.
      messageBox(QStringLiteral("編號已存在."), this);
    } else {
      // Oid 0 is passed because an insert has no record id yet.
      tellLostSave(this, reply, unsure, employeeTable, 0, *edited);
    }
  }
}

void TEmployeeListForm::updateActionExecute() {
  if (selectionMode() || !updateAction->isEnabled()) return;
  int row = grid->selectedRow();
  if (row < 0) {
    messageBox(QStringLiteral("沒有選擇資料."), this);
    return;
  }
  int32_t oid = grid->rows().oid(row);
  // Kept while the dialog is open: the record's strings point into it.
  ServerReply fetched = fetchRecord(*connection, employeeTable, oid);
  // readRecordReply sets the status when it reads one; a reply it cannot read never reaches the
  // check below.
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
  // Another workstation got there first: the typed work stays, and the
  // stored record is shown beside it in a second dialog.
  StoredRecordView storedView{
      [&](FieldTexts& fields) -> std::optional<int8_t> {
        // This first callback reloads the record and renders it through a second TEmployeeForm
        // that is never shown, so formFieldTexts gives the stored side in the same texts as the
        // editor. It returns nullopt when the reload fails.
        ServerReply again;
        Employee reloaded;
        if (!loadStoredRecord(*connection, employeeTable, oid, "an employee", &form, again, reloaded))
          return std::nullopt;
        TEmployeeForm storedForm(this);
        storedForm.recordToForm(reloaded);
        fields = formFieldTexts(storedForm);
        // The rights the last-manager check compares with are the ones stored now.
        stored = reloaded;
        // The reply is moved into fetched so that the strings of stored, now the reloaded record,
        // stay valid after this lambda returns.
        fetched = std::move(again);
        return stored.version;
      },
      [&] {
        // This second callback is the load-stored choice: it puts the reloaded record into the
        // editor itself, and keeps stored and fetched in step exactly as the first callback does.
        ServerReply again;
        Employee reloaded;
        if (!loadStoredRecord(*connection, employeeTable, oid, "an employee", &form, again, reloaded)) return;
        form.recordToForm(reloaded);
        stored = reloaded;
        fetched = std::move(again);
      },
      [&](int8_t version) { form.adoptVersion(version); }};
  UnsureSave unsure;  // a change whose reply never came
  bool sendAgain = false;
  // When sendAgain is set, exec() is skipped and the fields already in the form are sent at once.
  // For example, a stale reply answered with save-typed makes keepTypedWork return saveTyped, and
  // the next pass sends with the adopted version without showing the dialog.
  while (sendAgain || form.exec() == mrOk) {
    sendAgain = false;
    std::optional<FilledEmployee> edited = form.formToRecord();
    if (!edited) continue;
    BeforeSending before = lookBeforeSending(unsure, *connection, *edited, this);
    if (before == BeforeSending::wait) continue;
    // A stored answer skips the request entirely and falls through to the row update, because the
    // earlier lost change did arrive.
    if (before == BeforeSending::send) {
      ServerReply reply = storeChangedRecord(*connection, employeeTable, oid, *edited);
      if (!reply.wasReceived()) {
        tellLostSave(this, reply, unsure, employeeTable, oid, *edited);
        continue;
      }
      status = reply.readStatus();
      // keepTypedWork returns nothing unless the status means a stale version; otherwise it has
      // already asked the user, and the loop either reopens the dialog or sends again.
      if (std::optional<StaleOutcome> stale =
              keepTypedWork(form, status, QStringLiteral("版本錯誤, 這資料已被其他用戶更改了."), storedView)) {
        sendAgain = *stale == StaleOutcome::saveTyped;
        continue;
      }
      if (status != statusOk) {
        // stored holds the rights stored now, even after a reload in the callbacks, so the
        // last-manager text appears only when this change takes away staff rights that the stored
        // record has.
        if (managesStaff(stored) && !managesStaff(edited->record)) {
          // The server keeps the last employee who can manage the staff.
          messageBox(lastStaffManagerRightsText(), this);
        } else {
          messageBox(QStringLiteral("不能更改."), this);
        }
        continue;
      }
    }
    // The row is found again by its oid: the list may have been reloaded
    // while the dialog was open.
    int shown = grid->rows().findOid(oid);
    if (shown >= 0) {
      // The cells take the dialog's texts, not values from the server.
      grid->rows().setCell(shown, 0, form.idText());
      grid->rows().setCell(shown, 1, form.nameText());
    }
    return;
  }
}

void TEmployeeListForm::deleteActionExecute() {
  if (selectionMode() || !deleteAction->isEnabled()) return;
  int row = grid->selectedRow();
  if (row < 0) {
    messageBox(QStringLiteral("沒有選擇資料."), this);
    return;
  }
  // The login id is read before the question so that the prompt and the later messages can name
  // it.
  QString loginId = grid->rows().cell(row, 0);
  int32_t oid = grid->rows().oid(row);
  if (!yesNoBox(QStringLiteral("刪除資料編號 '") + loginId + QStringLiteral("' 嗎?"), this)) return;
  ServerReply reply = deleteRecord(*connection, employeeTable, oid);
  // A success is checked first; a status read from a missing reply falls to the next branch.
  if (reply.readStatus() == statusOk) {
    refreshList();
  } else if (!reply.wasReceived()) {
    messageBox(lostDeleteText(reply), this);
  } else if (isStaffManager(oid)) {
    // The server keeps the last employee who can manage the staff.
    messageBox(lastStaffManagerDeleteText(loginId), this);
  } else {
    messageBox(QStringLiteral("無法刪除編號 '") + loginId + QStringLiteral("'"), this);
  }
}

bool TEmployeeListForm::isStaffManager(int32_t oid) {
  ServerReply fetched = fetchRecord(*connection, employeeTable, oid);
  // A fetch that fails, or a record that is malformed, reads as not a manager, so the plain
  // refusal text is shown.
  if (fetched.readInt32() != statusOk) return false;
  Employee stored;
  fetched.readRecord(stored);
  return !fetched.isMalformed() && managesStaff(stored);
}

void TEmployeeListForm::closeActionExecute() { done(mrCancel); }

// Esc and the window's close button both pass through closeActionExecute, so the result is always
// mrCancel.
void TEmployeeListForm::reject() { closeActionExecute(); }

void TEmployeeListForm::helpActionExecute() { openHelpPage(QStringLiteral("setting.htm")); }

void TEmployeeListForm::gridDblClick(int row) {
  if (!selectionMode()) {
    // updateActionExecute edits the grid's selected row and does not use row, which is also why
    // its own guards apply here.
    updateActionExecute();
  } else if (row >= 0) {
    // In chooser mode a double-click outside the rows (row -1) does nothing.
    done(mrOk);
  }
}

void openEmployeeList(const ScreenContext& context) {
  TEmployeeListForm list(context.owner, context.connection);
  // The rights are applied before exec(), so the first show already has the right actions enabled.
  list.allowActions(context.mayInsert, context.mayUpdate, context.mayDelete);
  list.exec();
}
