// Shared by the label layout tests: what the local database holds of the
// layouts. The tests open the database as the program does
// (client_test::LocalDatabase, client/program/client_test_support.h); the
// tables are the ones the program's start-up binds.
#pragma once

#include <QStringList>

#include "client/printing/label_layout_tables.h"
#include "engine286/engine.h"

namespace label_test {

// The fieldName of every stored row of `formName`, in storage order.
inline QStringList storedFieldNames(const char* formName) {
  dbCursor<FieldRecord> rows;
  dbQuery query;
  query.addString("formName=").addString(formName);
  QStringList names;
  if (rows.selectByQuery(query) == 0) return names;
  for (FieldRecord* row = rows.first(); row != nullptr; row = rows.next()) {
    names.append(QString::fromLatin1(row->fieldName));
  }
  return names;
}

inline int printerSettingRows() {
  dbCursor<PrinterSetting> rows;
  return rows.select();
}

}  // namespace label_test
