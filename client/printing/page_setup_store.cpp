// The PrintPreviewSetup row.
#include "client/printing/page_setup_store.h"

#include "client/shell/local_settings.h"
#include "engine286/engine.h"
#include "service/schema.h"

// Copies only the first selected row's paper item, height and width; on either false return
// `setup` is left exactly as the caller passed it.
bool loadPageSetup(StoredPageSetup& setup) {
  if (!localSettingsOpen()) return false;
  LocalSettingsTransaction transaction;
  dbCursor<PrintPreviewSetup> rows;
  if (rows.select() == 0) return false;
  PrintPreviewSetup* row = rows.first();
  setup.pageSize = row->pageSize;
  setup.pageHeight = row->pageHeight;
  setup.pageWidth = row->pageWidth;
  return true;
}

void savePageSetup(const StoredPageSetup& setup) {
  if (!localSettingsOpen()) return;
  LocalSettingsTransaction transaction;
  // Opened for update so that the first row already there can be removed in the same transaction
  // before the new row is inserted.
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
