// What the server does once a day, one second after each local midnight:
// the daily backup, then the removal of staff messages older than a week.
#pragma once

#include <time.h>

class BackupService;

// Milliseconds from `now` to one second after the next local midnight,
// found by the calendar so that days of 23 or 25 hours are right.
long long millisecondsToNextTick(time_t now);

// Removes the staff messages (EmpMsg) sent before `now` minus 7 days of
// local time; one sent exactly 7 days before is kept. Does not commit.
void purgeOldStaffMessages(time_t now);

// The midnight tick: the daily backup (when due), then the purge of old
// staff messages under the exclusive lock, then a commit. Throws nothing:
// a part that fails (a full disk) is rolled back and logged, and is tried
// again at the next tick.
void runMidnightTick(BackupService& backups, time_t now);
