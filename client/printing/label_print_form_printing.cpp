// The label window's printing: one label per print job at the label's
// size on the label printer, the "&Print" preview, and the printer and
// label size dialog.
#include <QComboBox>
#include <QLineEdit>
#include <QPrinterInfo>

#include "client/printing/label_print_form.h"
#include "client/printing/label_printer.h"
#include "client/printing/paper_sizes.h"
#include "client/printing/page_model.h"
#include "client/printing/print_preview_form.h"
#include "client/printing/printer_form.h"
#include "common/dialogs/form_actions.h"
#include "common/dialogs/message_dialogs.h"

QWidget* TLabelPrintForm::messageOwner() { return isVisible() ? this : parentWidget(); }

std::unique_ptr<TPrintPreviewForm> TLabelPrintForm::labelPreview() {
  QString problem = labelSizeProblem(labelWidth, labelHeight);
  if (!problem.isEmpty()) {
    if (!sizeReported_) messageBox(problem, messageOwner());
    sizeReported_ = true;
    return nullptr;
  }
  auto preview = std::make_unique<TPrintPreviewForm>(this);
  // The label size goes to the page only, not to the preview's paper list:
  // closing the preview stores that list's paper for the other printouts.
  preview->setOrientation(QPageLayout::Portrait);
  preview->setPaper(QSizeF(labelWidth, labelHeight));

  LabelPrinterChoice choice =
      chooseLabelPrinter(printerIndex, preview->printerNames(), QPrinterInfo::defaultPrinterName());
  preview->choosePrinter(choice.item);
  if (choice.missing && !printerReported_) {
    messageBox(missingPrinterMessage(printerIndex, preview->printerName()), messageOwner());
  }
  printerReported_ = printerReported_ || choice.missing;

  preview->bottomReserve = 0;
  preview->keepTextOnPage = true;
  int y = 0;
  printPanel(preview.get(), head, y, false);
  return preview;
}

void TLabelPrintForm::printPanel(TPrintPreviewForm* preview, QWidget* panel, int& y, bool allowNewPage) {
  PageModel& pages = preview->pages();
  if (allowNewPage && y > 0 && y + panel->height() > pages.pageHeight()) {
    pages.newPage();
    y = 0;
  }
  preview->printControls(panel, 0, y);
  y += panel->height();
}

bool TLabelPrintForm::printLabel() {
  std::unique_ptr<TPrintPreviewForm> preview = labelPreview();
  if (!preview) return false;
  ++labelJobs_;
  if (!printFileName.isEmpty()) preview->printFileName = labelJobFileName(printFileName, labelJobs_);
  preview->printNow();
  return true;
}

void TLabelPrintForm::Print1Click() {
  // The designer tells every problem each time it is asked to preview.
  sizeReported_ = printerReported_ = false;
  std::unique_ptr<TPrintPreviewForm> preview = labelPreview();
  if (!preview) return;
  preview->printFileName = printFileName;
  preview->exec();
}

void TLabelPrintForm::PaperSize1Click() {
  TPrinterForm form(this);
  // A stored printer that is gone leaves the dialog's own choice, the
  // default printer, selected.
  form.choosePrinter(printerIndex);
  form.showLabelSize(labelWidth, labelHeight);
  if (form.exec() != mrOk) return;
  // The dialog closes with OK only when both sizes read.
  int item = form.printerIndex();
  if (item >= 0 && item <= INT8_MAX) printerIndex = static_cast<int8_t>(item);
  form.labelWidth(labelWidth);
  form.labelHeight(labelHeight);
}

