// The PrintPreviewSetup row.
#include "client/printing/page_setup_store.h"

#include "engine286/database.h"
#include "engine286/typed_cursor.h"
#include "service/schema.h"

namespace {

bool localDatabaseOpen() {
  dbDatabase* db = PrintPreviewSetup::dbDescriptor.getDatabase();
  return db != nullptr && db != &parkedTableHome() && db->isOpen();
}

}  // namespace

bool loadPageSetup(StoredPageSetup& setup) {
  if (!localDatabaseOpen()) return false;
  dbCursor<PrintPreviewSetup> rows;
  if (rows.select() == 0) return false;
  PrintPreviewSetup* row = rows.first();
  setup.pageSize = row->pageSize;
  setup.pageHeight = row->pageHeight;
  setup.pageWidth = row->pageWidth;
  return true;
}

void savePageSetup(const StoredPageSetup& setup) {
  if (!localDatabaseOpen()) return;
  dbCursor<PrintPreviewSetup> rows(dbCursorForUpdate);
  if (rows.select() > 0) {
    rows.first();
    rows.removeCurrent();
  }
  PrintPreviewSetup row;
  row.pageSize = static_cast<int1>(setup.pageSize);
  row.pageHeight = setup.pageHeight;
  row.pageWidth = setup.pageWidth;
  insert(row);
}
