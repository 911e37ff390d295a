// The label printer and label size checks.
#include "client/printing/label_printer.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

// Width 0 is tested first, so 0 x 0 gives the switched-off message. The negated comparisons also
// refuse NaN, which compares false with everything.
QString labelSizeProblem(double widthMm, double heightMm) {
  if (widthMm == 0) return QStringLiteral("標籤寬度是 0: 標籤列印已關閉, 請先設定標籤紙張大小.");
  if (!(widthMm > 0) || !(heightMm > 0)) {
    return QStringLiteral("標籤紙張大小 %1 x %2 mm 不正確, 不能列印標籤.").arg(widthMm).arg(heightMm);
  }
  return QString();
}

LabelPrinterChoice chooseLabelPrinter(int storedIndex, const QStringList& printers,
                                      const QString& defaultPrinter) {
  LabelPrinterChoice choice;
  if (printers.isEmpty()) return choice;
  if (storedIndex >= 0 && storedIndex < printers.size()) {
    choice.item = storedIndex;
    return choice;
  }
  choice.missing = true;
  // indexOf gives -1 for a default that is not in the list, an empty one included; max turns that
  // into item 0, the first printer.
  choice.item = std::max(0, int(printers.indexOf(defaultPrinter)));
  return choice;
}

QString missingPrinterMessage(int storedIndex, const QString& usedPrinter) {
  // The stored index counts from 0; the message counts printers from 1.
  return QStringLiteral("找不到標籤列印機 (第 %1 部), 改用預設列印機 %2.").arg(storedIndex + 1).arg(usedPrinter);
}

QString labelJobFileName(const QString& baseName, int job) {
  QFileInfo file(baseName);
  // completeBaseName keeps inner dots: "a.b.pdf" with job 12 gives "a.b-12.pdf". A name with no
  // suffix gets "pdf".
  QString suffix = file.suffix().isEmpty() ? QStringLiteral("pdf") : file.suffix();
  return file.dir().filePath(QStringLiteral("%1-%2.%3").arg(file.completeBaseName()).arg(job).arg(suffix));
}
