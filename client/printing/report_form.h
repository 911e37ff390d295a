// TReportForm ("報表"): the clinic's five statistics over a date range,
// computed by the server (report command): per patient, drug use, per
// illness, bookings per day and consultations per day. The grid shows the
// returned rows under the report's column titles, then a totals row
// ("總數:" and the sums of the summed columns, two decimals). A click on a
// column title sorts the data rows by that column (numbers as numbers in
// the numeric columns; a second click turns the order round); the totals
// row stays last and is never sorted, and fewer than two data rows are
// not sorted. The grid prints through the print preview and exports to a
// spreadsheet file (.xlsx).
//
// Columns up to `lastLeftColumn` are text (left-aligned), later ones are
// numbers (right-aligned on screen and on paper, numbers in the exported
// workbook).
//
// The opener sets the connection and shows the window modally; the window
// sends nothing before a report button is pressed.
//
// Widgets by object name: the date pickers "fromDate" and "toDate", the
// grid "grid" (a RowGrid, the totals row its last row), and the actions
// "patientAction", "drugAction", "illAction", "bookAction",
// "checkAction", "exportAction", "printAction", "helpAction" and
// "closeAction" with their buttons.
//
// Thread-safety: GUI thread only.
#pragma once

#include <stdint.h>

#include <QDate>
#include <QDialog>
#include <QString>
#include <vector>

#include "common/dialogs/row_grid.h"

class QAction;
class QDateEdit;
class QPushButton;
class ServerSession;
struct ScreenContext;

// One of the five reports.
struct ReportKind {
  QString caption;  // the action's caption, the window's caption after the report
  QString hint;
  QString table;    // the report's name in the request
  std::vector<GridColumn> columns;
  std::vector<int> summedColumns;
  int lastLeftColumn = 0;
};

// The five reports in button order (patients, drugs, illnesses, bookings,
// consultations).
const std::vector<ReportKind>& reportKinds();

// The first day the reports screen offers for `today`: the day one month
// before tomorrow, a day number the earlier month lacks rolling over into
// the following month (tomorrow 31 March gives 3 March, or 2 March in a
// leap year).
QDate reportStartDate(const QDate& today);

class TReportForm : public QDialog {
  Q_OBJECT

 public:
  explicit TReportForm(QWidget* owner);

  void setConnection(ServerSession* session) { connection = session; }
  // Fills the grid with `rows` under the columns of `kind` and adds the
  // totals row; false (after "沒有資料.") when there are no rows. The
  // caption and the text columns follow the report either way.
  bool showReport(const ReportKind& kind, const std::vector<QStringList>& rows);
  // The export without the save dialog: the overwrite question, the
  // writing and the question whether to open the file. False when nothing
  // was written.
  bool exportTo(const QString& fileName);

 protected:
  void reject() override;

 private:
  void printActionExecute();
  void exportActionExecute();
  void helpActionExecute();
  void closeActionExecute();

  // Runs report `kind` for the picked range.
  void runReport(const ReportKind& kind);
  // Sets the grid's columns (titles, widths, numbers right-aligned) for
  // `kind`, without rows.
  void setReportColumns(const ReportKind& kind);
  // True when the grid can be sorted (two data rows or more).
  bool gridCanSort() const;
  // Sorts the data rows by `column` (the totals row stays last); a second
  // sort by the same column reverses the order.
  void gridClickSort(int column);
  // The third header line of the printout: "由" from-date "至" to-date.
  QString rangeText() const;

  ServerSession* connection = nullptr;
  int lastLeftColumn = 0;
  int sortColumn = -1;
  bool sortAscending = true;

  QDateEdit* fromDate;
  QDateEdit* toDate;
  RowGrid* grid;
  QAction* patientAction;
  QAction* drugAction;
  QAction* illAction;
  QAction* bookAction;
  QAction* checkAction;
  QAction* exportAction;
  QAction* printAction;
  QAction* helpAction;
  QAction* closeAction;
};

// The main window's opener of the reports screen.
void openReportForm(const ScreenContext& context);
