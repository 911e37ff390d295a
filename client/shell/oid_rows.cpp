// Reply rows with the record id first, as grid rows.
#include "client/shell/oid_rows.h"

int32_t recordIdFromText(const QString& text) {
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
