// The midnight tick: daily backup and the purge of old staff messages.
#include "server/program/daily_tasks.h"

#include "common/text/cp950.h"
#include "database/vexla_database.h"
#include "engine286/engine.h"
#include "server/backup/backup_service.h"
#include "service/command_server.h"
#include "service/schema.h"
#include "service/server_log.h"

namespace {

constexpr int kMessageDays = 7;

}  // namespace

long long millisecondsToNextTick(time_t now) {
  dbDateTime stamp(now);
  return (long long)(stamp.nextMidnight() - stamp) * 1000 + 1000;
}

void purgeOldStaffMessages(time_t now) {
  // A week back on the local calendar, at the same time of day.
  struct tm local;
  localtime_r(&now, &local);
  int32_t cutOff = dbDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday - kMessageDays,
                              local.tm_hour, local.tm_min, local.tm_sec)
                       .getStamp();
  dbCursor<EmpMsg> messages(dbCursorForUpdate);
  dbQuery query("transDate.stamp<");
  query.addIntParameter(&cutOff);
  if (messages.selectByQuery(query) > 0) messages.removeSelected();
}

void runMidnightTick(BackupService& backups, time_t now) {
  backups.runDailyBackup();
  try {
    database.lock();
    purgeOldStaffMessages(now);
    database.commit();
  } catch (...) {
    // A full or failing disk: the messages wait for the next midnight, and
    // the server goes on.
    std::string why = describeFailure(std::current_exception());
    try {
      database.rollback();
    } catch (...) {
    }
    serverLog(localDateTimeText() + " The removal of staff messages older than a week failed (data file " +
              cp950FromFileSystemPath(database.getFileName()) + "): " + why + "; it is tried again at the next midnight.");
  }
}
