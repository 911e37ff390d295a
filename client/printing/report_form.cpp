// The reports screen.


#include "client/printing/report_form.h"

#include <QApplication>
#include <QDateEdit>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <limits>
#include <algorithm>
#include <optional>

#include "client/printing/list_printing.h"
#include "client/printing/print_preview_form.h"
#include "client/shell/help_pages.h"
#include "client/shell/module_screens.h"
#include "client/shell/number_parsing.h"
#include "client/shell/quor_excel.h"
#include "client/shell/reply_failure.h"
#include "client/shell/server_requests.h"
#include "client/shell/server_session.h"
#include "client/shell/session_globals.h"
#include "common/dialogs/form_actions.h"
#include "common/dialogs/message_dialogs.h"
#include "common/numbers/number_format.h"
#include "engine286/engine.h"
#include "service/protocol.h"

namespace {

// Put in the first cell of the totals row that showReport appends under the data rows.
const QString totalsCaption = QStringLiteral("總數:");

// Uses the same format as the date pickers, so the printed range reads as the pickers show it.
QString shortDate(const QDate& day) { return day.toString(QString::fromLatin1(dbDateTime::shortDateFormat)); }


// Builds one button of the two panel rows from its action and adds it to the row. The button
// copies the action's tool tip. With auto-default off, a button never becomes the dialog's default
// just by having focus, so Enter in a date picker presses none of them.
QPushButton* panelButton(QAction* action, QWidget* panel, QHBoxLayout* row) {
  QPushButton* button = actionButton(action, panel);
  button->setToolTip(action->toolTip());
  button->setAutoDefault(false);
  button->setMinimumHeight(32);
  row->addWidget(button);
  return button;
}

}  // namespace

// Each entry holds the caption, the hint, the request name, the column titles with their widths,
// the summed columns and the last text column. The vector is static, so the constructor's report
// actions can keep pointers to its entries for the dialog's whole life.
const std::vector<ReportKind>& reportKinds() {
  static const std::vector<ReportKind> kinds{
      {QStringLiteral("病人報表 F2"), QStringLiteral("病人報表"), QStringLiteral("Patient"),
       {{QStringLiteral("病人編號"), 100}, {QStringLiteral("英文名稱"), 200}, {QStringLiteral("中文名稱"), 100},
        {QStringLiteral("病患數目"), 100}, {QStringLiteral("次數"), 100}, {QStringLiteral("費用"), 100}},
       {3, 4, 5}, 2},
      {QStringLiteral("藥物使用 F3"), QStringLiteral("藥物使用報表"), QStringLiteral("Drug"),
       {{QStringLiteral("藥物編號"), 100}, {QStringLiteral("藥物名稱"), 200}, {QStringLiteral("次數"), 100},
        {QStringLiteral("數量"), 100}, {QStringLiteral("現存量"), 100}},
       {2, 3, 4}, 1},
      {QStringLiteral("病患報表 F4"), QStringLiteral("病患報表"), QStringLiteral("Ill"),
       {{QStringLiteral("病患編號"), 100}, {QStringLiteral("病患名稱"), 200}, {QStringLiteral("人數"), 100},
        {QStringLiteral("次數"), 100}, {QStringLiteral("費用"), 100}, {QStringLiteral("平均"), 100}},
       {2, 3, 4}, 1},
      {QStringLiteral("預約報表 F5"), QStringLiteral("每日預約報表"), QStringLiteral("Booking"),
       {{QStringLiteral("日"), 100}, {QStringLiteral("預約次數"), 150}}, {1}, 0},
      {QStringLiteral("診斷報表 F6"), QStringLiteral("每日診斷報表"), QStringLiteral("Checking"),
       {{QStringLiteral("日"), 100}, {QStringLiteral("診斷次數"), 150}, {QStringLiteral("診斷費用"), 150}},
       {1, 2}, 0},
  };
  return kinds;
}

// Counts from the first day of tomorrow's month, moved back one month, then adds tomorrow's day
// number less one. Example: today 30 March 2026 gives tomorrow 31 March and then 1 February;
// adding 30 days runs past February's 28 days to 3 March.
QDate reportStartDate(const QDate& today) {
  QDate tomorrow = today.addDays(1);
  QDate monthBefore = QDate(tomorrow.year(), tomorrow.month(), 1).addMonths(-1);
  return monthBefore.addDays(tomorrow.day() - 1);
}

TReportForm::TReportForm(QWidget* owner) : QDialog(owner) {
  setWindowTitle(QStringLiteral("報表"));
  QFont windowFont = font();
  windowFont.setFamilies({QStringLiteral("細明體"), QStringLiteral("PMingLiU"), QStringLiteral("Noto Sans CJK TC")});
  windowFont.setPixelSize(16);
  setFont(windowFont);
  resize(1000, 640);
  setWindowState(Qt::WindowMaximized);

  // F1, F10, F11 and Esc are bound through addFormAction, so the keys work wherever focus is in
  // the dialog.
  exportAction = addFormAction(this, QStringLiteral("輸出 F10"), {Qt::Key_F10}, [this] { exportActionExecute(); });
  exportAction->setObjectName(QStringLiteral("exportAction"));
  exportAction->setToolTip(QStringLiteral("輸出資料"));
  printAction = addFormAction(this, QStringLiteral("列印 F11"), {Qt::Key_F11}, [this] { printActionExecute(); });
  printAction->setObjectName(QStringLiteral("printAction"));
  printAction->setToolTip(QStringLiteral("列印輸出"));
  helpAction = addFormAction(this, QStringLiteral("說明 F1"), {Qt::Key_F1}, [this] { helpActionExecute(); });
  helpAction->setObjectName(QStringLiteral("helpAction"));
  closeAction = addFormAction(this, QStringLiteral("關閉 Esc"), {Qt::Key_Escape}, [this] { closeActionExecute(); });
  closeAction->setObjectName(QStringLiteral("closeAction"));
  const std::vector<ReportKind>& kinds = reportKinds();
  // The keys, the member slots and the object names are three parallel arrays indexed like
  // reportKinds(), so all four must stay in the same order and have the same length.
  const Qt::Key keys[] = {Qt::Key_F2, Qt::Key_F3, Qt::Key_F4, Qt::Key_F5, Qt::Key_F6};
  QAction** reportActions[] = {&patientAction, &drugAction, &illAction, &bookAction, &checkAction};
  const char* reportNames[] = {"patientAction", "drugAction", "illAction", "bookAction", "checkAction"};
  for (size_t i = 0; i < kinds.size(); i++) {
    const ReportKind* kind = &kinds[i];
    *reportActions[i] = addFormAction(this, kind->caption, {keys[i]}, [this, kind] {
      runHandler(this, [this, kind] { runReport(*kind); });
    });
    (*reportActions[i])->setToolTip(kind->hint);
    (*reportActions[i])->setObjectName(QString::fromLatin1(reportNames[i]));
  }

  auto* topPanel = new QWidget(this);
  auto* top = new QHBoxLayout(topPanel);
  top->setContentsMargins(6, 6, 6, 2);
  top->addWidget(new QLabel(QStringLiteral("日期由:"), topPanel));
  QDate today = QDate::currentDate();
  // The pickers start on reportStartDate(today) to today; runReport reads them only when a report
  // button is pressed.
  fromDate = new QDateEdit(reportStartDate(today), topPanel);
  toDate = new QDateEdit(today, topPanel);
  fromDate->setObjectName(QStringLiteral("fromDate"));
  toDate->setObjectName(QStringLiteral("toDate"));
  for (QDateEdit* picker : {fromDate, toDate}) {
    picker->setDisplayFormat(QString::fromLatin1(dbDateTime::shortDateFormat));
    picker->setCalendarPopup(true);
    picker->setMinimumWidth(130);
  }
  top->addWidget(fromDate);
  top->addWidget(new QLabel(QStringLiteral("至"), topPanel));
  top->addWidget(toDate);
  top->addSpacing(20);
  // The panel order is help, export, print, close, while the key order of the actions differs.
  for (QAction* action : {helpAction, exportAction, printAction, closeAction}) panelButton(action, topPanel, top);
  top->addStretch();

  auto* reportPanel = new QWidget(this);
  auto* reports = new QHBoxLayout(reportPanel);
  reports->setContentsMargins(6, 2, 6, 6);
  for (QAction* action : {patientAction, drugAction, illAction, bookAction, checkAction}) {
    panelButton(action, reportPanel, reports);
  }
  reports->addStretch();

  grid = new RowGrid({}, this, 24);
  grid->setObjectName(QStringLiteral("grid"));
  QFont gridFont = grid->font();
  gridFont.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK TC")});
  gridFont.setPixelSize(11);
  grid->setFont(gridFont);
  grid->horizontalHeader()->setFont(gridFont);
  grid->horizontalHeader()->setSectionsClickable(true);
  // Sorting happens only on a click on a title and only when gridCanSort allows it; gridClickSort
  // itself also rejects fewer than two data rows.
  connect(grid->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
    if (gridCanSort()) gridClickSort(column);
  });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(topPanel);
  layout->addWidget(reportPanel);
  layout->addWidget(grid, 1);
}

// Clears every row, including the totals, before the new columns go in. Columns after
// kind.lastLeftColumn are right-aligned: for the patient report (last text column 2) that is
// columns 3, 4 and 5. It also hides the sort arrow and forgets the sort column, so the next click
// on any title sorts ascending.
void TReportForm::setReportColumns(const ReportKind& kind) {
  grid->rows().clearRows();
  std::vector<GridColumn> columns = kind.columns;
  for (int c = 0; c < int(columns.size()); c++) columns[size_t(c)].rightAligned = c > kind.lastLeftColumn;
  grid->setColumns(std::move(columns));
  grid->horizontalHeader()->setSortIndicatorShown(false);
  sortColumn = -1;
  sortAscending = true;
}

void TReportForm::runReport(const ReportKind& kind) {
  setReportColumns(kind);
  // The range covers the from-date at 00:00:00 through the to-date at 23:59:59, so both ends count
  // as whole days.
  ReportRange range{
      dbDateTime(fromDate->date().year(), fromDate->date().month(), fromDate->date().day(), 0, 0, 0).getStamp(),
      dbDateTime(toDate->date().year(), toDate->date().month(), toDate->date().day(), 23, 59, 59).getStamp()};
  ServerReply reply = requestReport(*connection, kind.table, range);
  if (!reply.wasReceived()) {
    // The reply carries no status: a lost connection would otherwise read
    // as rows made of the failure placeholder.
    messageBox(QStringLiteral("無法連線"), this);
    return;
  }
  std::vector<QStringList> rows;
  // Each row must have exactly as many fields as the report has columns, with no limit on the
  // number of rows.
  ReplyProblem problem = readTextRows(reply, int(kind.columns.size()), std::numeric_limits<size_t>::max(), rows);
  // A well-formed set of rows followed by more bytes is treated as a bad reply too.
  if (!problem && !reply.atEnd()) problem.reason = "bytes follow the rows";
  if (problem) {
    // The grid keeps the report it showed.
    std::string request = "the report " + kind.table.toStdString();
    reportBadReply(request.c_str(), problem, this);
    return;
  }
  showReport(kind, rows);
}

bool TReportForm::showReport(const ReportKind& kind, const std::vector<QStringList>& rows) {
  setReportColumns(kind);
  // The caption and the text columns follow the report even when it is
  // empty, so the header row and the caption never belong to different
  // reports.
  lastLeftColumn = kind.lastLeftColumn;
  setWindowTitle(kind.caption);
  if (rows.empty()) {
    messageBox(QStringLiteral("沒有資料."), this);
    return false;
  }
  // Cells are copied up to the column count; row.value gives an empty text for any column a row
  // lacks.
  const int columns = int(kind.columns.size());
  std::vector<GridRow> shown;
  for (const QStringList& row : rows) {
    QStringList cells;
    for (int c = 0; c < columns; c++) cells.append(row.value(c));
    shown.push_back({0, cells});
  }
  // Every cell that is neither the caption nor a summed column stays empty; the illness report's
  // 平均 column, for example, gets no total.
  QStringList totals(columns);
  totals[0] = totalsCaption;
  for (int c : kind.summedColumns) {
    double sum = 0;
    // textToFloat reads thousands separators, so the patient report's 1,500 + 500 give 2000.00 in
    // the totals row.
    for (const GridRow& row : shown) sum += textToFloat(row.cells[c]);
    totals[c] = QString::fromStdString(formatDecimals(sum, -1));
  }
  shown.push_back({0, totals});
  grid->rows().setRows(std::move(shown));
  return true;
}

bool TReportForm::gridCanSort() const {
  // Header, two data rows and the totals row at least.
  return grid->rowCount() >= 3;
}

void TReportForm::gridClickSort(int column) {
  const RowModel& model = grid->rows();
  // The last model row is the totals row. It is left out of the copied rows and is never
  // rewritten.
  const int dataRows = model.rowCount() - 1;  // the totals row stays where it is
  if (dataRows < 2 || column < 0 || column >= model.columnCount()) return;
  // Clicking the same title again flips the order; clicking a new title always starts ascending.
  sortAscending = column == sortColumn ? !sortAscending : true;
  sortColumn = column;

  std::vector<QStringList> rows;
  for (int r = 0; r < dataRows; r++) rows.push_back(model.cells(r));
  const bool numeric = column > lastLeftColumn;
  // In numeric columns two numbers compare by value ("500" before "1,500"), and a number comes
  // before a text. Two texts, and every cell of a text column, compare by locale. Descending swaps
  // the arguments, so texts come first there.
  auto before = [&](const QStringList& a, const QStringList& b) {
    if (numeric) {
      std::optional<double> x = tryTextToFloat(a[column]), y = tryTextToFloat(b[column]);
      if (x && y) return *x < *y;
      if (x || y) return bool(x);  // numbers before texts
    }
    return QString::localeAwareCompare(a[column], b[column]) < 0;
  };
  // A stable sort keeps rows with equal keys in the order they were in before the click.
  std::stable_sort(rows.begin(), rows.end(), [&](const QStringList& a, const QStringList& b) {
    return sortAscending ? before(a, b) : before(b, a);
  });
  // Cell by cell: the selection and the scroll position stay as they were.
  for (int r = 0; r < dataRows; r++) {
    for (int c = 0; c < model.columnCount(); c++) grid->rows().setCell(r, c, rows[size_t(r)][c]);
  }
  grid->horizontalHeader()->setSortIndicatorShown(true);
  grid->horizontalHeader()->setSortIndicator(column, sortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

QString TReportForm::rangeText() const {
  // Gives "由" + from-date + "至" + to-date, with the dates in the pickers' format.
  return QStringLiteral("由") + shortDate(fromDate->date()) + QStringLiteral("至") + shortDate(toDate->date());
}

void TReportForm::printActionExecute() {
  TPrintPreviewForm preview(this);
  // The second header line is the window title, which showReport has set to the last report's
  // caption.
  preview.printHeader(clinicName, windowTitle(), rangeText());
  // Passes lastLeftColumn so the printout right-aligns the same numeric columns as the screen.
  preview.printGrid(50, 150, *grid, lastLeftColumn);
  preview.exec();
}

void TReportForm::exportActionExecute() {
  if (grid->rowCount() == 0) {
    messageBox(QStringLiteral("沒有資料."), this);
    return;
  }
  QFileDialog SaveDialog2(this, windowTitle(), QString(), QStringLiteral("Excel File (*.xlsx)"));
  SaveDialog2.setAcceptMode(QFileDialog::AcceptSave);
  SaveDialog2.setDefaultSuffix(QStringLiteral("xlsx"));
  // The overwrite question is the screen's own.
  SaveDialog2.setOption(QFileDialog::DontConfirmOverwrite);
  if (SaveDialog2.exec() != QDialog::Accepted || SaveDialog2.selectedFiles().isEmpty()) return;
  exportTo(SaveDialog2.selectedFiles().first());
}

// Repeats the empty check because exportTo is also called directly, without exportActionExecute.
bool TReportForm::exportTo(const QString& fileName) {
  if (grid->rowCount() == 0) {
    messageBox(QStringLiteral("沒有資料."), this);
    return false;
  }
  if (QFileInfo::exists(fileName)) {
    if (!yesNoBox(QStringLiteral("檔案存在, 取代它嗎?"), this)) return false;
    // The existing file is deleted only after a yes. A no returns false and leaves the file as it
    // was.
    QFile::remove(fileName);
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  TQuorExcel excel(fileName);
  excel.setVisible(false);
  const RowModel& model = grid->rows();
  // The numeric columns go in as numbers, as a spreadsheet reads typed
  // numbers; the text columns (ids, names, days) stay text.
  writeGridRows(excel, model, lastLeftColumn);
  bool saved = excel.save(fileName);
  excel.quit();
  // The wait cursor is restored before any message box, on failure as well as on success.
  QApplication::restoreOverrideCursor();
  if (!saved) {
    messageBox(QStringLiteral("無法儲存檔案 ") + fileName, this);
    return false;
  }
  // The count is grid->rowCount(), which includes the totals row: one booking day gives "2".
  if (yesNoBox(QString::number(grid->rowCount()) + QStringLiteral("資料已成功輸出到") + fileName +
                   QStringLiteral(", 開啟嗎?"),
               this)) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(fileName));
  }
  return true;
}

void TReportForm::helpActionExecute() { openHelpPage(QStringLiteral("report.htm")); }

void TReportForm::closeActionExecute() { done(mrCancel); }

// Routes Esc and the title bar's close through the same done(mrCancel) as the close action.
void TReportForm::reject() { closeActionExecute(); }

void openReportForm(const ScreenContext& context) {
  TReportForm form(context.owner);
  // The connection is set before exec, because runReport dereferences it on the first report
  // button press.
  form.setConnection(context.connection);
  form.exec();
}
