// Printing the drug labels of a consultation: what the consultation editor
// calls after saving a new consultation (when "儲存後列印標籤" is ticked) and
// from its "列印標籤" button.
//
// One label per drug row, each its own print job, in the label layout,
// size and printer stored in the local database (the label window's
// "&Save"). A label shows the patient's name (the Chinese name unless it
// is blank after trimming, else the English name), the visit date as the
// windows show dates (shown_date.h), and the row's drug name, quantity and dosage
// text. With "列印已選擇標籤" ticked only the selected row prints.
//
// Usage (on the GUI thread, with the local database open and the label
// layout tables bound to it, as the client has it):
//
//   DrugLabelJob job;
//   job.chineseName = chiName->text();
//   job.englishName = engName->text();
//   job.visitDate = transDate->date();
//   for (each data row r of drugTakes)
//     job.drugs.push_back({cell(r, 2), cell(r, 3), cell(r, 4)});
//   job.selectedOnly = printSelected->isChecked();
//   job.selectedRow = the selected data row's index in job.drugs, or -1;
//   printDrugLabels(job, this);
//
// A label size that makes no page (a width of 0 turns label printing off)
// is reported once and nothing prints; a stored printer that no longer
// exists is reported once and the default printer used; with no printer
// installed the labels go to PDF files (printFileName, else a save dialog
// per label).
//
// Thread-safety: GUI thread only.
#pragma once

#include <QDate>
#include <QString>
#include <vector>

class QWidget;

struct DrugLabel {
  QString drugName;
  QString quantity;  // as the drug grid shows it
  QString label;     // the dosage text, lines separated by "\n"
};

struct DrugLabelJob {
  QString chineseName;
  QString englishName;
  QDate visitDate;
  std::vector<DrugLabel> drugs;  // in the order they print
  bool selectedOnly = false;     // "列印已選擇標籤"
  int selectedRow = -1;          // index into `drugs`; -1: none selected
  // With no printer installed: label n goes to this file with "-n" before
  // its suffix (labels.pdf: labels-1.pdf, labels-2.pdf...); empty: each
  // label asks for a file.
  QString printFileName;
};

// The name a label shows: `chineseName` unless it is blank after
// trimming, else `englishName`.
QString patientNameOnLabel(const QString& chineseName, const QString& englishName);

// The quantity a label shows for the grid's text of it, whether typed
// ("2", "2.5") or as a stored consultation comes back ("4.00", "2,000.00"):
// rounded to hundredths, without decimals when they are zero and without
// grouping ("4", "2000", "2.50"), so it fits the label's narrow field. A
// text that is no number prints as it stands.
QString quantityOnLabel(const QString& shown);

// Prints the labels of `job` (nothing without drug rows, or with
// selectedOnly and no selected row in range); `owner` owns the messages.
// The number of labels sent to the printer.
int printDrugLabels(const DrugLabelJob& job, QWidget* owner);
