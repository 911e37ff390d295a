// Reply rows with the record id first, as grid rows.
#include "client/shell/oid_rows.h"

int32_t recordIdFromText(const QString& text) {
  // Most ids are plain digits, too few to overflow: read them at once.
  if (!text.isEmpty() && text.size() <= 9) {
    int32_t value = 0;
    qsizetype i = 0;
    for (; i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); i++)
      value = value * 10 + (text[i].unicode() - '0');
    if (i == text.size()) return value;
  }
  bool isNumber = false;
  int32_t oid = text.toInt(&isNumber);
  return isNumber ? oid : 0;
}

GridRow oidRow(const QStringList& texts) { return {recordIdFromText(texts.value(0)), texts.mid(1)}; }

std::vector<GridRow> oidRows(const std::vector<QStringList>& rows) {
  std::vector<GridRow> converted;
  converted.reserve(rows.size());
  for (const QStringList& texts : rows) converted.push_back(oidRow(texts));
  return converted;
}
