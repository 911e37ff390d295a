// Reply rows with the record id first, as grid rows.
#include "client/records/oid_rows.h"

GridRow oidRow(const QStringList& texts) {
  GridRow row;
  bool isNumber = false;
  int32_t oid = texts.value(0).toInt(&isNumber);
  row.oid = isNumber ? oid : 0;
  row.cells = texts.mid(1);
  return row;
}

std::vector<GridRow> oidRows(const std::vector<QStringList>& rows) {
  std::vector<GridRow> converted;
  converted.reserve(rows.size());
  for (const QStringList& texts : rows) converted.push_back(oidRow(texts));
  return converted;
}
