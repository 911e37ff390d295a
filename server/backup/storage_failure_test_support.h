// Test support: a data file with no room left for the first change of an
// automatic backup, the store of its settings row (the other failure it
// must survive, a commit whose flush failed at the commit point, is
// platform::SinglePageFlushFailure). For tests only.
#pragma once

#include <errno.h>

#include <string>
#include <vector>

#include "database/vexla_database.h"
#include "engine286/engine.h"
#include "platform/fault_env.h"
#include "service/schema.h"
#include "service/vexla_exception.h"

namespace halvenor_test {

// An Env under which the data file cannot grow: the disk is full.
inline platform::FaultInjectingEnv::Rule diskFull() {
  return [](platform::EnvCall call, uint64_t) { return call == platform::EnvCall::posixFallocate ? ENOSPC : 0; };
}

// Whether the settings row can be stored again now (the store is rolled
// back either way).
inline bool settingsRowFits() {
  try {
    dbCursor<BackupRecord> row(dbCursorForUpdate);
    database.lock();
    if (row.select() == 0) return false;
    row->isEveryTime = !row->isEveryTime;
    row.update();
    database.rollback();
    return true;
  } catch (const dbException&) {
    database.rollback();
    return false;
  }
}

// Gives the failure-log row `row` a text of `bytes` bytes; false when it
// did not fit.
inline bool growFiller(dbReference<VexlaException> row, size_t bytes) {
  try {
    dbCursor<VexlaException> cursor(dbCursorForUpdate);
    database.lock();
    cursor.at(row);
    std::string text(bytes, 'f');
    cursor->errMsg = text.c_str();
    cursor.update();
    database.commit();
    return true;
  } catch (const dbException&) {
    database.rollback();
    return false;
  }
}

// With the program's database open, fills its data file until the
// settings row does not fit any more, the file unable to grow meanwhile
// (an Env of diskFull() is installed while it fills). True when it got
// there.
//
// The settings row is made large first (location 2, unticked, gets a text
// of 256 KiB), so that large fillers leave no hole it fits in. A new row
// needs a new id, and ids come from an object index that grows by
// doubling, which a full file cannot: so small failure-log rows are
// stored while there is room, and made large one by one once there is
// none, smaller and smaller, until the settings row does not fit. The rows
// stay.
inline bool fillUntilTheSettingsRowDoesNotFit() {
  std::vector<dbReference<VexlaException>> rows;
  {
    dbCursor<BackupRecord> settings(dbCursorForUpdate);
    database.lock();
    if (settings.select() != 1) return false;
    std::string large(256 << 10, 'x');
    settings->path2 = large.c_str();
    settings->backupPath2 = false;
    settings.update();
    VexlaException row;
    row.transDate = dbDateTime::current();
    row.command = 0;
    row.errMsg = "";
    for (int i = 0; i < 256; i++) rows.push_back(insert(row));
    database.commit();
  }
  platform::FaultInjectingEnv full(diskFull());
  platform::ScopedEnv installed(full);
  size_t bytes = 1 << 16;
  size_t next = 0;
  // Right after a store that failed the row may be refused once and fit
  // at the next try: it must not fit twice over.
  while (settingsRowFits() || settingsRowFits()) {
    if (next == rows.size()) return false;
    if (growFiller(rows[next], bytes)) {
      next++;
      continue;
    }
    if (bytes == 1) return false;
    bytes /= 2;
  }
  return true;
}

}  // namespace halvenor_test
