// THistoryListForm ("病歷資料列表"): one patient's consultations of a date
// range as the server lays them out (the "PatientIll" report): per visit
// a date line with the total fee, a line per illness with its fee, a line
// per drug with its quantity and a separator line of "*****". It shows
// only; it can search another range, print the list and export it to a
// spreadsheet.
//
// The opener names the patient (setPatient), calls loadHistory and shows
// the window modally.
//
// Its controls are its own; tests find them by their object names: "id",
// "name", "fromDate", "toDate", "searchButton", "printButton",
// "exportButton", "helpButton", "closeButton", the actions "printAction",
// "exportAction", "helpAction", "closeAction", and "grid" (項目, 編號, 描述;
// rows of no record).
//
// Thread-safety: GUI thread only.
#pragma once

#include <QDialog>
#include <QStringList>
#include <cstdint>
#include <vector>

class QAction;
class QDateEdit;
class QLineEdit;
class QPushButton;
class RowGrid;
class ServerSession;

class THistoryListForm : public QDialog {
  Q_OBJECT

 public:
  explicit THistoryListForm(QWidget* owner = nullptr);
  ~THistoryListForm() override;

  // The patient whose history shows (record `oid`, shown as `number` and
  // `name`, also in the caption), fetched over `session` (not owned).
  void setPatient(ServerSession* session, int32_t oid, const QString& number, const QString& name);
  // Sends the report for fromDate 00:00:00 .. toDate 23:59:59 and fills
  // the grid; nothing when no patient is set.
  void loadHistory();
  // Shows `rows` (the report's cells) as loadHistory shows a reply's; for
  // sample windows.
  void showRows(const std::vector<QStringList>& rows);
  // The export without the save dialog; false when nothing was written.
  bool exportTo(const QString& fileName);
  // Where a print goes when no printer is installed ("" asks).
  void setPrintFileName(const QString& fileName) { printFileName = fileName; }

 private:
  void searchButtonClick() { loadHistory(); }
  void printActionExecute();
  void exportActionExecute();
  void helpActionExecute();

  ServerSession* connection = nullptr;
  int32_t patientOid = 0;  // 0: nothing to load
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
  RowGrid* grid;  // 項目, 編號, 描述; the header is the title row
  QAction* closeAction;
  QAction* helpAction;
  QAction* printAction;
  QAction* exportAction;
};
