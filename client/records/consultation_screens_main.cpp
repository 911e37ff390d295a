// halvenor_consultation_screens: the screenshot tool of the consultation
// editor and the patient history (scripts/screenshot.sh). The windows
// open with sample data and no server.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "client/records/cell_grid.h"
#include "client/records/checking_form.h"
#include "client/records/date_field.h"
#include "client/records/history_list_form.h"
#include "common/dialogs/screenshot_hook.h"

namespace {

// The window's control named `name` (its member's name).
template <class T>
T* part(QWidget& form, const char* name) {
  // findChild searches all descendants by objectName and gives nullptr when none matches. Every
  // caller here dereferences the result, so each name must match a child of the form.
  return form.findChild<T*>(QString::fromLatin1(name));
}

std::unique_ptr<QWidget> checkingForm() {
  // A null parent makes the editor a top-level window.
  auto form = std::make_unique<TCheckingForm>(nullptr);
  part<QDateTimeEdit>(*form, "transDate")->setDate(QDate(2026, 12, 12));
  part<QLineEdit>(*form, "transTime")->setText(QStringLiteral("10:29"));
  part<QLineEdit>(*form, "id")->setText(QStringLiteral("1024"));
  // The id field and both search actions are shown disabled.
  part<QLineEdit>(*form, "id")->setEnabled(false);
  part<QAction>(*form, "searchPatientAction")->setEnabled(false);
  part<QAction>(*form, "searchBookingAction")->setEnabled(false);
  part<QLineEdit>(*form, "engName")->setText(QStringLiteral("CHAN TAI MAN"));
  part<QLineEdit>(*form, "chiName")->setText(QStringLiteral("陳大文"));
  part<QComboBox>(*form, "sex")->setCurrentIndex(0);
  part<QLineEdit>(*form, "hkid")->setText(QStringLiteral("A123456(7)"));
  part<DateField>(*form, "birthDate")->setDate(QDate(1975, 3, 5));
  part<QPlainTextEdit>(*form, "history")->setPlainText(QStringLiteral("發燒兩天, 喉嚨痛, 咳嗽有痰."));
  part<QPlainTextEdit>(*form, "remark")->setPlainText(QStringLiteral("對盤尼西林敏感"));
  part<CellGrid>(*form, "illList")->appendRow({8201, {"1001", QStringLiteral("傷風感冒")}});
  part<CellGrid>(*form, "illList")->appendRow({8202, {"1002", QStringLiteral("腸胃炎")}});
  part<CellGrid>(*form, "ills")->appendRow({8201, {"1001", QStringLiteral("傷風感冒"), "1,200"}});
  // This row has oid -1 and an empty number cell.
  part<CellGrid>(*form, "ills")->appendRow({-1, {"", QStringLiteral("喉嚨發炎"), "300"}});
  part<CellGrid>(*form, "drugs")->appendRow({8301, {"2001", QStringLiteral("必理痛"), "2"}});
  part<CellGrid>(*form, "drugs")->appendRow({8302, {"2002", QStringLiteral("咳藥水"), "10"}});
  part<CellGrid>(*form, "drugTakes")->appendRow({8301, {"2001", QStringLiteral("必理痛"), "2.00", QStringLiteral("每日三次, 每次兩粒\n飯後服")}});
  part<CellGrid>(*form, "drugTakes")->appendRow({8302, {"2002", QStringLiteral("咳藥水"), "10.00", QStringLiteral("每日三次, 每次十毫升")}});
  part<CellGrid>(*form, "drugTakes")->selectRow(0);
  // The rows above were added straight to the grids rather than through appendIll, so the total
  // label must be recomputed from the fee cells here.
  form->updateTotal();
  return form;
}

std::unique_ptr<QWidget> historyList() {
  auto form = std::make_unique<THistoryListForm>(nullptr);
  // Leaving any maximized state, together with the fixed resize, gives every shot of this window
  // the same size.
  form->setWindowState(Qt::WindowNoState);
  form->resize(900, 520);
  // No connection and patient 0: the window shows only the rows given below.
  form->setPatient(nullptr, 0, QStringLiteral("1024"), QStringLiteral("CHAN TAI MAN"));
  form->findChild<QDateEdit*>(QStringLiteral("fromDate"))->setDate(QDate(2025, 12, 13));
  form->findChild<QDateEdit*>(QStringLiteral("toDate"))->setDate(QDate(2026, 12, 12));
  // Each row holds three texts; the rows of "*****" separate one visit from the next.
  form->showRows({
      {QStringLiteral("日期:"), "", QStringLiteral("2026/12/12 10:29 總費用: 1,500")},
      {QStringLiteral("病患:"), "1001", QStringLiteral("傷風感冒 費用: 1,200")},
      {"-", "1000", QStringLiteral("喉嚨發炎 費用: 300")},
      {QStringLiteral("藥物:"), "2001", QStringLiteral("必理痛 : 2.00")},
      {"-", "2002", QStringLiteral("咳藥水 : 10.00")},
      {"*****", "*****", "*****"},
      {QStringLiteral("日期:"), "", QStringLiteral("2026/6/3 15:10 總費用: 400")},
      {QStringLiteral("病患:"), "1002", QStringLiteral("腸胃炎 費用: 400")},
      {QStringLiteral("藥物:"), "2003", QStringLiteral("止瀉藥 : 6.00")},
      {"*****", "*****", "*****"},
  });
  return form;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Each name is tied to the function that builds its window; runScreenshotTool then works from
  // the command-line arguments.
  registerScreen(QStringLiteral("checking-form"), checkingForm);
  registerScreen(QStringLiteral("history-list"), historyList);
  return runScreenshotTool(argc, argv);
}
