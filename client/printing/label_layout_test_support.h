// Shared by the label layout tests: the program's local database opened in
// a scratch folder of its own, with the label layout tables bound to it.
// Each Qt test function runs in its own process, so every test starts on
// an empty database.
#pragma once

#include <unistd.h>

#include <QTemporaryDir>
#include <string>

#include "client/printing/label_layout_tables.h"
#include "engine286/query.h"
#include "engine286/typed_cursor.h"
#include "engine286/vexla_database.h"
#include "tests/support/wire_client.h"

namespace label_test {

class LocalDatabase {
 public:
  // Binds the tables and opens the database; check ok() before use.
  LocalDatabase() : name_("LabelLayout" + std::to_string(getpid())) {
    registerLabelLayoutTables(database);
    ok_ = folder_.isValid() && chdir(folder_.path().toLocal8Bit().constData()) == 0 &&
          database.open(name_.c_str());
  }
  ~LocalDatabase() {
    if (ok_) database.close();
    halvenor_test::removeSharedObjects(name_);
  }
  bool ok() const { return ok_; }

 private:
  QTemporaryDir folder_;
  std::string name_;
  bool ok_ = false;
};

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
