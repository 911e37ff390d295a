// THistoryListForm: a patient's consultations of a date range.

#include "client/records/history_list_form.h"

#include <QAction>
#include <QApplication>
#include <QDateEdit>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <limits>

#include "client/printing/print_preview_form.h"
#include "client/records/visit_dates.h"
#include "client/shell/help_pages.h"
#include "client/shell/quor_excel.h"
#include "client/shell/reply_failure.h"
#include "client/shell/server_requests.h"
#include "client/shell/server_session.h"
#include "client/shell/session_globals.h"
#include "common/dialogs/form_actions.h"
#include "common/dialogs/message_dialogs.h"
#include "common/dialogs/row_grid.h"
#include "database/vexla_database.h"

THistoryListForm::THistoryListForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("THistoryListForm"));
  setWindowTitle(QStringLiteral("病歷資料列表"));
  auto* layout = new QVBoxLayout(this);

  auto* actionPanel = new QHBoxLayout;
  id = new QLineEdit(this);
  id->setObjectName(QStringLiteral("id"));
  id->setReadOnly(true);
  id->setFixedWidth(100);
  name = new QLineEdit(this);
  name->setObjectName(QStringLiteral("name"));
  name->setReadOnly(true);
  name->setFixedWidth(240);
  // The close action gets no shortcut of its own; Esc reaches reject through QDialog's own key
  // handling.
  closeAction = addFormAction(this, QStringLiteral("關閉 Esc"), {}, [this]() { reject(); });
  helpAction = addFormAction(this, QStringLiteral("說明 F1"), {Qt::Key_F1}, [this]() { helpActionExecute(); });
  printAction = addFormAction(this, QStringLiteral("列印 F11"), {Qt::Key_F11}, [this]() { printActionExecute(); });
  printAction->setToolTip(QStringLiteral("列印資料"));
  exportAction = addFormAction(this, QStringLiteral("輸出 F5"), {Qt::Key_F5}, [this]() { exportActionExecute(); });
  exportAction->setToolTip(QStringLiteral("輸出資料"));
  closeButton = actionButton(closeAction, this);
  helpButton = actionButton(helpAction, this);
  closeAction->setObjectName(QStringLiteral("closeAction"));
  helpAction->setObjectName(QStringLiteral("helpAction"));
  printAction->setObjectName(QStringLiteral("printAction"));
  exportAction->setObjectName(QStringLiteral("exportAction"));
  closeButton->setObjectName(QStringLiteral("closeButton"));
  helpButton->setObjectName(QStringLiteral("helpButton"));
  actionPanel->addWidget(new QLabel(QStringLiteral("病人編號:"), this));
  actionPanel->addWidget(id);
  actionPanel->addSpacing(12);
  actionPanel->addWidget(new QLabel(QStringLiteral("病人名稱:"), this));
  actionPanel->addWidget(name);
  actionPanel->addStretch(1);
  actionPanel->addWidget(helpButton);
  actionPanel->addWidget(closeButton);
  layout->addLayout(actionPanel);

  auto* searchPanel = new QHBoxLayout;
  fromDate = new QDateEdit(this);
  fromDate->setObjectName(QStringLiteral("fromDate"));
  toDate = new QDateEdit(this);
  toDate->setObjectName(QStringLiteral("toDate"));
  // Both pickers show year/month/day without leading zeros and open a calendar.
  for (QDateEdit* picker : {fromDate, toDate}) {
    picker->setDisplayFormat(QStringLiteral("yyyy/M/d"));
    picker->setCalendarPopup(true);
  }
  searchButton = new QPushButton(QStringLiteral("尋找"), this);
  searchButton->setObjectName(QStringLiteral("searchButton"));
  // The print and export buttons come from their actions, so a click and F11 or F5 run the same
  // code.
  printButton = actionButton(printAction, this);
  printButton->setObjectName(QStringLiteral("printButton"));
  exportButton = actionButton(exportAction, this);
  exportButton->setObjectName(QStringLiteral("exportButton"));
  searchPanel->addWidget(new QLabel(QStringLiteral("日期 由:"), this));
  searchPanel->addWidget(fromDate);
  searchPanel->addWidget(new QLabel(QStringLiteral("至"), this));
  searchPanel->addWidget(toDate);
  searchPanel->addWidget(searchButton);
  searchPanel->addStretch(1);
  searchPanel->addWidget(printButton);
  searchPanel->addWidget(exportButton);
  layout->addLayout(searchPanel);

  grid = new RowGrid({{QStringLiteral("項目"), 100}, {QStringLiteral("編號"), 100}, {QStringLiteral("描述"), 500}}, this);
  grid->horizontalHeader()->setStretchLastSection(true);
  grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // As the history has always looked: long lines wrap within the row, and
  // the titles over a fully selected column are highlighted.
  grid->setWordWrap(true);
  grid->horizontalHeader()->setHighlightSections(true);
  grid->setObjectName(QStringLiteral("grid"));
  layout->addWidget(grid, 1);
  connect(searchButton, &QPushButton::clicked, this, [this]() { searchButtonClick(); });

  // The year that ends today: from the day after today's date a year ago.
  dbDateTime to = dbDateTime::current();
  to.setTime("23:59");
  QDate today = localDateTime(to).date();
  toDate->setDate(today);
  // From 23:59, adding 24 hours lands on the next day's date. Example: when today is the last day
  // of a month, tomorrow and so from fall on the 1st of the next month, one year back.
  dbDateTime tomorrow(to.getStamp() + 24 * 3600);
  dbDateTime from(tomorrow.year() - 1, tomorrow.month(), tomorrow.day(), 0, 0, 0);
  fromDate->setDate(localDateTime(from).date());
  setWindowState(windowState() | Qt::WindowMaximized);
  resize(900, 600);
}

THistoryListForm::~THistoryListForm() = default;

void THistoryListForm::loadHistory() {
  // Without a patient or a session the grid keeps whatever it showed.
  if (patientOid == 0 || connection == nullptr) return;
  ServerReply reply = requestReport(*connection, QStringLiteral("PatientIll"),
                                    HistoryRange{stampOfDay(fromDate->date(), "00:00").getStamp(),
                                                 stampOfDay(toDate->date(), "23:59").getStamp(), patientOid});
  // Cleared before the reply is checked, so a failed request never leaves the previous range's
  // rows beside new dates.
  grid->rows().clearRows();
  // A lost connection shows no history; the poll finds the loss.
  if (!reply.wasReceived()) return;
  std::vector<QStringList> rows;
  ReplyProblem problem = readTextRows(reply, 3, std::numeric_limits<size_t>::max(), rows);
  // A reply with bytes after its rows is treated as malformed, like one whose rows cannot be read.
  if (!problem && !reply.atEnd()) problem.reason = "bytes follow the rows";
  if (problem) {
    // On a malformed reply the grid stays empty after the report.
    reportBadReply("the patient's history", problem, this);
    return;
  }
  showRows(rows);
}

void THistoryListForm::showRows(const std::vector<QStringList>& rows) {
  std::vector<GridRow> shown;
  // The report's lines stand for no record each.
  for (const QStringList& cells : rows) shown.push_back({0, cells});
  grid->rows().setRows(std::move(shown));
}

void THistoryListForm::setPatient(ServerSession* session, int32_t oid, const QString& number, const QString& name) {
  connection = session;
  patientOid = oid;
  id->setText(number);
  this->name->setText(name);
  // The caption names the patient and is also the printed title, since printActionExecute prints
  // windowTitle.
  setWindowTitle(QStringLiteral("病人 ") + number + QStringLiteral(" ") + name + QStringLiteral(" 病歷資料列表"));
}

void THistoryListForm::printActionExecute() {
  TPrintPreviewForm preview(this);
  preview.printFileName = printFileName;
  // The header's third text is the range in the pickers' current dates, which may differ from the
  // range last loaded if they were changed without a search.
  preview.printHeader(clinicName, windowTitle(),
                      QStringLiteral(" 由") + shortDateText(fromDate->date()) + QStringLiteral("至") +
                          shortDateText(toDate->date()));
  preview.printGrid(50, 150, *grid, -1);
  preview.exec();
}

void THistoryListForm::exportActionExecute() {
  // Checked before the save dialog, so no file name is asked for when there is nothing to write.
  if (grid->rowCount() == 0) {
    messageBox(QStringLiteral("沒有資料."), this);
    return;
  }
  QString file = QFileDialog::getSaveFileName(this, QString(), QString(), QStringLiteral("Excel File (*.xlsx)"));
  if (file.isEmpty()) return;
  // The suffix is added only when missing, in any letter case: "list" becomes "list.xlsx",
  // "list.XLSX" stays.
  if (!file.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive)) file += QStringLiteral(".xlsx");
  // The result is not used here; exportTo has already told the user.
  exportTo(file);
}

bool THistoryListForm::exportTo(const QString& fileName) {
  // Checked again because exportTo is also called directly, without the dialog.
  if (grid->rowCount() == 0) {
    messageBox(QStringLiteral("沒有資料."), this);
    return false;
  }
  if (QFile::exists(fileName)) {
    // Declining leaves the existing file untouched; agreeing removes it before the workbook is
    // written.
    if (!yesNoBox(QStringLiteral("檔案存在, 取代它嗎?"), this)) return false;
    QFile::remove(fileName);
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  bool saved = false;
  {
    TQuorExcel excel(fileName);
    excel.setVisible(false);
    writeGridRows(excel, grid->rows(), -1);  // items, numbers and descriptions: all text
    saved = excel.save(fileName);
    excel.quit();
  }
  QApplication::restoreOverrideCursor();
  // A failed save shows the file name and returns false; the busy cursor is already gone by then.
  if (!saved) {
    messageBox(QStringLiteral("無法輸出到 ") + fileName, this);
    return false;
  }
  // The count is the grid's row count, report lines included; the file opens with the desktop's
  // default program only if the user agrees, and true is returned either way.
  if (yesNoBox(QString::number(grid->rowCount()) + QStringLiteral("資料已成功輸出到") + fileName +
                   QStringLiteral(", 開啟嗎?"),
               this))
    QDesktopServices::openUrl(QUrl::fromLocalFile(fileName));
  return true;
}

void THistoryListForm::helpActionExecute() { openHelpPage(QStringLiteral("checking.htm")); }
