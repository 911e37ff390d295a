// The one way the client's settings stores (column widths, label layouts
// and the label printer, the print preview's page setup) reach the local
// database (local_database.h).
//
// Each store call is a transaction of its own: it reads or writes through
// cursors and commits before it returns, so what a store wrote is durable
// at once, no read stays open, and no window commits or rolls back the
// local database.
//
// Thread-safety: GUI thread only (the local database's one thread).
#pragma once

// Whether the local database is open (a window made without it, a sample
// for a picture, keeps its defaults and stores nothing).
bool localSettingsOpen();

// Put first in a store call: commits the local database, when it is open,
// as the call returns, after the call's cursors are gone.
class LocalSettingsTransaction {
 public:
  LocalSettingsTransaction() = default;
  ~LocalSettingsTransaction();
  LocalSettingsTransaction(const LocalSettingsTransaction&) = delete;
  LocalSettingsTransaction& operator=(const LocalSettingsTransaction&) = delete;
};
