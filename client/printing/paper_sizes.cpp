// The paper list of the print preview.
#include "client/printing/paper_sizes.h"

#include "client/shell/workbook.h"

namespace {

constexpr double kInch = 25.4;

struct Paper {
  const char16_t* name;
  double width;
  double height;
};

const Paper kPapers[] = {
    {u"A3", 297, 420},
    {u"A4", 210, 297},
    {u"A5", 148.5, 210},
    {u"A6", 105, 148},
    {u"B5", 6.92 * kInch, 9.84 * kInch},
    {u"C5", 6.38 * kInch, 9.02 * kInch},
    {u"Letter", 8.5 * kInch, 11 * kInch},
    {u"Legal", 8.5 * kInch, 14 * kInch},
    {u"自定", 0, 0},
};

}  // namespace

QStringList paperNames() {
  QStringList names;
  for (const Paper& paper : kPapers) names.append(QString::fromUtf16(paper.name));
  return names;
}

QSizeF paperSize(int index) {
  if (index < 0 || index >= kCustomPaper) return QSizeF();
  return QSizeF(kPapers[index].width, kPapers[index].height);
}

bool readMillimetres(const QString& text, double& value) {
  try {
    value = textToFloat(text);
    return true;
  } catch (const ConversionError&) {
    return false;
  }
}

QString millimetreText(double value) {
  // Rounded to thousandths of a millimetre first: inch sizes such as
  // 6.92 x 25.4 carry binary noise in their last digits.
  return numberText(qRound64(value * 1000) / 1000.0);
}
