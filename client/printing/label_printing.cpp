// Printing the drug labels of a consultation through the label window.
#include "client/printing/label_printing.h"

#include <QPlainTextEdit>

#include "client/printing/label_print_form.h"
#include "client/shell/number_parsing.h"
#include "client/shell/shown_date.h"
#include "common/numbers/number_format.h"

QString patientNameOnLabel(const QString& chineseName, const QString& englishName) {
  return chineseName.trimmed().isEmpty() ? englishName : chineseName;
}

QString quantityOnLabel(const QString& shown) {
  try {
    if (shown.trimmed().isEmpty()) return shown;
    return QString::fromStdString(formatHundredths(textToFloat(shown.trimmed())));
  } catch (const ConversionError&) {
    return shown;  // not a number: printed as the grid shows it
  }
}

int printDrugLabels(const DrugLabelJob& job, QWidget* owner) {
  std::vector<DrugLabel> rows;
  if (!job.selectedOnly) {
    rows = job.drugs;
  } else if (job.selectedRow >= 0 && job.selectedRow < int(job.drugs.size())) {
    rows.push_back(job.drugs[job.selectedRow]);
  }
  if (rows.empty()) return 0;

  // Never shown: it holds the stored layout, size and printer.
  TLabelPrintForm form(owner);
  form.printFileName = job.printFileName;
  form.showPatient(patientNameOnLabel(job.chineseName, job.englishName),
                   shownDate(job.visitDate));
  int printed = 0;
  for (const DrugLabel& row : rows) {
    form.showDrug(row.drugName, quantityOnLabel(row.quantity), row.label);
    // A size that makes no page stops the whole run (told once).
    if (!form.printLabel()) break;
    ++printed;
  }
  return printed;
}
