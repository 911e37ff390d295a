// Cells of the in-memory workbook.
#include "client/shell/workbook.h"

#include <cmath>

SheetCell SheetCell::text(const QString& value) {
  SheetCell cell;
  cell.shown = value;
  return cell;
}

SheetCell SheetCell::numeric(double value) {
  SheetCell cell;
  cell.isNumber = true;
  cell.number = value;
  cell.shown = numberText(value);
  return cell;
}

SheetCell const* Sheet::find(int row, int column) const {
  auto found = cells.find({row, column});
  return found == cells.end() ? nullptr : &found->second;
}

QString sheetColumnName(int column) {
  QString letters;
  for (int n = column; n > 0; n = (n - 1) / 26) letters.prepend(QChar(u'A' + (n - 1) % 26));
  return letters;
}

QString numberText(double value) {
  // Whole numbers within the exact range of a double print in full, never
  // with an exponent.
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15) {
    return QString::number(static_cast<long long>(value));
  }
  return QString::number(value, 'g', 15);
}
