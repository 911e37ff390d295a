// THistoryListForm ("病歷資料列表"): one patient's consultations of a date
// range as the server lays them out (the "PatientIll" report): per visit
// a date line with the total fee, a line per illness with its fee, a line
// per drug with its quantity and a separator line of "*****". It shows
// only; it can search another range, print the list and export it to a
// spreadsheet.
//
// The opener sets `connection`, `patientOid`, the `id` and `name` fields
// and the caption, calls loadHistory and shows the window modally.
//
// Thread-safety: GUI thread only.
#pragma once

#include <QDialog>
#include <QStringList>
#include <cstdint>

class QTableWidget;
class QAction;
class QDateEdit;
class QLineEdit;
class QPushButton;
class ServerSession;

class THistoryListForm : public QDialog {
  Q_OBJECT

 public:
  explicit THistoryListForm(QWidget* owner = nullptr);
  ~THistoryListForm() override;

  // Sends the report for fromDate 00:00:00 .. toDate 23:59:59 and fills
  // the grid; nothing when no patient is set.
  void loadHistory();
  void searchButtonClick() { loadHistory(); }
  void printActionExecute();
  void exportActionExecute();
  // The export without the save dialog; false when nothing was written.
  bool exportTo(const QString& fileName);
  void helpActionExecute();

  ServerSession* connection = nullptr;
  int32_t patientOid = 0;  // 0: nothing to load
  // Where a print goes when no printer is installed ("" asks).
  QString printFileName;

  QLineEdit* id;
  QLineEdit* name;
  QPushButton* closeButton;
  QPushButton* helpButton;
  QDateEdit* fromDate;
  QDateEdit* toDate;
  QPushButton* searchButton;
  QPushButton* printButton;
  QPushButton* exportButton;
  QTableWidget* grid;  // 項目, 編號, 描述; the header is the title row
  QAction* closeAction;
  QAction* helpAction;
  QAction* printAction;
  QAction* exportAction;
};

// Appends one row of report cells to the history grid.
void appendHistoryRow(QTableWidget& grid, const QStringList& cells);
