// The print preview's page setup in the local database: the one row of
// PrintPreviewSetup (paper item, height and width in millimetres).
//
// Both calls work only while the client's local database is open;
// otherwise they do nothing. Each commits (local_settings.h).
//
// Thread-safety: GUI thread only.
#pragma once

struct StoredPageSetup {
  int pageSize = 1;
  double pageHeight = 297;
  double pageWidth = 210;
};

// The stored row; false when the database is not open or has no row.
bool loadPageSetup(StoredPageSetup& setup);
// Replaces the stored row (removing the first one there is) with `setup`.
void savePageSetup(const StoredPageSetup& setup);
