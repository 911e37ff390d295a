// Which printer and which paper a drug label goes to, decided before
// anything is drawn: the label size must make a page, and the stored
// printer index (an index into the platform's printer list, which may have
// changed since it was saved) must still name a printer.
//
// Thread-safety: plain functions of their arguments.
#pragma once

#include <QString>
#include <QStringList>

// Why labels of this size cannot print, as the message shown to the user;
// empty when they can. A width of 0 is how label printing is switched off.
QString labelSizeProblem(double widthMm, double heightMm);

struct LabelPrinterChoice {
  int item = -1;         // the item of the printer list to use; -1: none (no printer at all)
  bool missing = false;  // the stored index names no printer of a non-empty list
};

// The printer a label job uses: item `storedIndex` of `printers` when the
// list has it; otherwise the default printer (`defaultPrinter`, or the
// first of the list when that is not in it), with `missing` set. An empty
// list gives no item and nothing missing: the job then goes to a PDF file.
LabelPrinterChoice chooseLabelPrinter(int storedIndex, const QStringList& printers,
                                      const QString& defaultPrinter);

// The message for a stored printer that is gone.
QString missingPrinterMessage(int storedIndex, const QString& usedPrinter);

// The PDF file of label job `job` (from 1) when labels go to files:
// "labels.pdf" gives "labels-1.pdf", "labels-2.pdf"...
QString labelJobFileName(const QString& baseName, int job);
