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
// The opener sets `connection` and shows the window modally; the window
// sends nothing before a report button is pressed.
//
// Thread-safety: GUI thread only.
#pragma once

#include <stdint.h>

#include <QDate>
#include <QDialog>
#include <QString>
#include <vector>

#include "client/shell/string_grid.h"

class QAction;
class QDateEdit;
class QPushButton;
class QTableWidget;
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

  void patientActionExecute();
  void drugActionExecute();
  void illActionExecute();
  void bookActionExecute();
  void checkActionExecute();
  void printActionExecute();
  void exportActionExecute();
  void helpActionExecute();
  void closeActionExecute();

  // Runs report `kind` for the picked range.
  void runReport(const ReportKind& kind);
  // Fills the grid with `rows` under the columns of `kind` and adds the
  // totals row; false (after "沒有資料.") when there are no rows. The
  // caption and lastLeftColumn follow the report either way.
  bool showReport(const ReportKind& kind, const std::vector<QStringList>& rows);

  // True when the grid can be sorted (two data rows or more).
  bool gridCanSort() const;
  // Sorts the data rows by `column` (the totals row stays last); a second
  // sort by the same column reverses the order.
  void gridClickSort(int column);

  // The export without the save dialog: the overwrite question, the
  // writing and the question whether to open the file. False when nothing
  // was written.
  bool exportTo(const QString& fileName);
  // The third header line of the printout: "由" from-date "至" to-date.
  QString rangeText() const;

  ServerSession* connection = nullptr;
  int lastLeftColumn = 0;

  QDateEdit* fromDate;
  QDateEdit* toDate;
  QTableWidget* grid;
  QAction* patientAction;
  QAction* drugAction;
  QAction* illAction;
  QAction* bookAction;
  QAction* checkAction;
  QAction* exportAction;
  QAction* printAction;
  QAction* helpAction;
  QAction* closeAction;

 protected:
  void reject() override;

 private:
  // Sets the grid's columns (titles, widths) for `kind`, without rows.
  void setReportColumns(const ReportKind& kind);
  void setGridCell(int row, int column, const QString& text);

  int sortColumn = -1;
  bool sortAscending = true;
};

// The main window's opener of the reports screen.
void openReportForm(const ScreenContext& context);
