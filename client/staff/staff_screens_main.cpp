// halvenor_staff_screens: the screenshot tool of the staff screens
// (scripts/screenshot.sh runs it). Each window opens with sample data and
// no server.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "client/shell/session_globals.h"
#include "client/staff/emp_msg_form.h"
#include "client/staff/emp_msg_list_form.h"
#include "client/staff/employee_form.h"
#include "client/staff/employee_list_form.h"
#include "common/dialogs/row_grid.h"
#include "common/dialogs/screenshot_hook.h"

namespace {

// The window's control of type T named `name`.
template <class T>
T* control(const QWidget& window, const char* name) {
  // findChild searches all descendants by object name and yields null when none of type T matches,
  // and every caller here dereferences the result, so each name passed must exist on that form.
  return window.findChild<T*>(QString::fromLatin1(name));
}

// Shows `rows` in the window's grid `name`, the first one selected.
void fillRows(const QWidget& window, const char* name, std::vector<GridRow> rows) {
  auto* grid = control<RowGrid>(window, name);
  // Replaces the grid's whole row set: each row is an id followed by its cell texts in the grid's
  // column order.
  grid->rows().setRows(std::move(rows));
  // Selecting only when rows exist keeps an empty list from selecting a row that is not there.
  if (grid->rowCount() > 0) grid->selectRow(0);
}

std::unique_ptr<QWidget> employeeList() {
  auto list = std::make_unique<TEmployeeListForm>(nullptr);
  // The ids 8301 to 8304 reappear below, in the online grid and as the reply's recipient id, so
  // the screens agree with one another.
  fillRows(*list, "grid",
           {{8194, {"ADMIN", "Adminstrator"}},
            {8301, {"MAY", QStringLiteral("陳美玲")}},
            {8302, {"KEN", QStringLiteral("李健明")}},
            {8303, {"DRWONG", QStringLiteral("黃志強醫生")}},
            {8304, {"NURSE1", QStringLiteral("張惠芬")}}});
  return list;
}

std::unique_ptr<QWidget> employeeEditor() {
  auto form = std::make_unique<TEmployeeForm>(nullptr);
  Employee record;
  record.id = "MAY";
  record.name = "\xB3\xAF\xAC\xFC\xAC\xC2";  // 陳美玲 in code page 950
  record.password = "SECRET";
  record.remark = "Front desk, mornings";
  record.email = "may@clinic.example";
  record.telephone = "2345 6789";
  record.hdsn = 0;
  record.permission = 0x1F;
  record.insertPermission = 0x0B;
  record.updatePermission = 0x0B;
  record.deletePermission = 0x08;
  // recordToForm copies the record into the editor's controls, so every field has to be set before
  // this call.
  form->recordToForm(record);
  return form;
}

std::unique_ptr<QWidget> messageList() {
  auto list = std::make_unique<TEmpMsgListForm>(nullptr);
  fillRows(*list, "grid",
           {{9001, {"2026/12/12", QStringLiteral("陳美玲"), QStringLiteral("所有"),
                    QStringLiteral("下午二時後暫停預約, 請留意.")}},
            {9000, {"2026/12/12", QStringLiteral("黃志強醫生"), "Adminstrator", QStringLiteral("請補充咳藥水的存貨")}},
            {8999, {"2026/12/11", "Adminstrator", QStringLiteral("李健明"), QStringLiteral("明天的排班已更新")}},
            {8998, {"2026/12/10", QStringLiteral("李健明"), QStringLiteral("所有"),
                    QStringLiteral("冷氣維修: 星期六上午十時")}}});
  // The online grid has one column, the name, keyed by the same employee ids as the list.
  fillRows(*list, "online", {{8301, {QStringLiteral("陳美玲")}}, {8303, {QStringLiteral("黃志強醫生")}}});
  // No server fills the counters or the paging state, so they are set by hand to match the four
  // rows shown.
  control<QLabel>(*list, "totalRecord")->setText(QStringLiteral("總數: 4"));
  control<QLabel>(*list, "displayRecord")->setText(QStringLiteral("顯示: 1-4"));
  control<QPushButton>(*list, "previousButton")->setEnabled(false);
  control<QPushButton>(*list, "nextButton")->setEnabled(false);
  return list;
}

// A colleague's message as the reply makes it.
std::unique_ptr<QWidget> messageDialog() {
  // Set before the form is built, so anything the form reads from this global already holds the
  // replying user's name.
  employeeName = QStringLiteral("Adminstrator");
  auto form = std::make_unique<TEmpMsgForm>(nullptr);
  form->setSender(QStringLiteral("黃志強醫生"));
  control<QPlainTextEdit>(*form, "message")->setPlainText(QStringLiteral("請補充咳藥水的存貨,\n另外紗布也不多了."));
  // Runs after the sender and text are set, so the screenshot shows the reply as made from that
  // message; 8303 is that colleague's id in the employee list.
  form->makeReply(QStringLiteral("黃志強醫生"), 8303);
  return form;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  captureStartDirectory();
  // Each name maps to a factory that builds a fresh window; runScreenshotTool then gets the whole
  // command line.
  registerScreen(QStringLiteral("employee-list"), employeeList);
  registerScreen(QStringLiteral("employee-form"), employeeEditor);
  registerScreen(QStringLiteral("message-list"), messageList);
  registerScreen(QStringLiteral("message-form"), messageDialog);
  return runScreenshotTool(argc, argv);
}
