// TCheckingForm: what the editor puts out — the patient's history window,
// the drug labels and the printed patient sheet.
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QFrame>
#include <QLineEdit>
#include <algorithm>

#include "client/printing/label_printing.h"
#include "client/printing/print_preview_form.h"
#include "client/records/cell_grid.h"
#include "client/records/checking_form.h"
#include "client/records/history_list_form.h"
#include "client/shell/session_globals.h"
#include "common/dialogs/message_dialogs.h"

void TCheckingForm::historyActionExecute() {
  if (chosenPatient == 0) {
    messageBox(QStringLiteral("請先選擇病人."), this);
    return;
  }
  THistoryListForm form(this);
  form.setPatient(connection, chosenPatient, id->text(), engName->text());
  form.loadHistory();
  form.exec();
}

void TCheckingForm::printButtonClick() {
  if (drugTakes->rowCount() == 0) return;
  // Labels never wait for a click in the grid: with "列印已選擇標籤"
  // ticked and no row clicked yet, the first drug row is the selected one
  // (a string grid's current row starts there).
  int selected = std::max(drugTakes->selectedRow(), 0);
  DrugLabelJob job;
  job.chineseName = chiName->text();
  job.englishName = engName->text();
  job.visitDate = transDate->date();
  for (int r = 0; r < drugTakes->rowCount(); ++r)
    job.drugs.push_back({drugTakes->cell(r, 1), drugTakes->cell(r, 2), drugTakes->cell(r, 3)});
  job.selectedOnly = printSelected->isChecked();
  job.selectedRow = selected;
  job.printFileName = labelFileName;
  printDrugLabels(job, this);
}

void TCheckingForm::printHistoryButtonClick() {
  TPrintPreviewForm preview(this);
  preview.lastLeftColumn = 2;
  preview.printHeader(clinicName, windowTitle(), QString());
  preview.printControls(infoPanel, 30, 120, false);
  preview.exec();
}
