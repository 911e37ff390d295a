// Tests of the server's midnight tick: when it comes, and which staff
// messages it removes.
#include "server/program/daily_tasks.h"

#include <stdlib.h>
#include <time.h>

#include <set>

#include "server/backup/backup_service.h"
#include "server/backup/storage_failure_test_support.h"
#include "server/e2e/test_client.h"
#include "service/server_log.h"
#include "tests/support/scoped_timezone.h"

namespace {

using TimeZone = halvenor_test::ScopedTimeZone;

TEST(MidnightTickTest, ComesOneSecondAfterTheNextLocalMidnight) {
  TimeZone berlin("Europe/Berlin");
  struct Case {
    const char* what;
    dbDateTime now;
    long long milliseconds;
  } cases[] = {
      {"late evening", dbDateTime(2026, 3, 10, 23, 59, 30), 31000},
      {"just after a tick", dbDateTime(2026, 3, 10, 0, 0, 1), 86400000},
      {"day of 23 hours", dbDateTime(2026, 3, 29, 0, 0, 1), 23 * 3600000LL},
      {"day of 25 hours", dbDateTime(2026, 10, 25, 0, 0, 1), 25 * 3600000LL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(millisecondsToNextTick(c.now.getStamp()), c.milliseconds) << c.what;
  }
}

class StaffMessagePurgeTest : public e2e::DirectDatabaseTest {
 protected:
  StaffMessagePurgeTest() : DirectDatabaseTest("Msg") {}

  void addMessage(const char* text, dbDateTime sent) {
    EmpMsg message;
    message.message = text;
    message.transDate = sent;
    insert(message);
  }

  std::set<std::string> messages() {
    std::set<std::string> texts;
    dbCursor<EmpMsg> rows;
    if (rows.select() > 0) {
      do texts.insert(rows->message);
      while (rows.next() != nullptr);
    }
    return texts;
  }
};

TEST_F(StaffMessagePurgeTest, MessagesOlderThanSevenDaysGoOthersStay) {
  TimeZone berlin("Europe/Berlin");
  // A week that crosses the start of summer time: 7 local days are 167 hours.
  dbDateTime now(2026, 4, 2, 0, 0, 1);
  addMessage("exactly a week", dbDateTime(2026, 3, 26, 0, 0, 1));
  addMessage("a second older", dbDateTime(2026, 3, 26, 0, 0, 0));
  addMessage("a month old", dbDateTime(2026, 3, 2, 12, 0, 0));
  addMessage("yesterday", dbDateTime(2026, 4, 1, 9, 0, 0));
  purgeOldStaffMessages(now.getStamp());
  EXPECT_EQ(messages(), (std::set<std::string>{"exactly a week", "yesterday"}));
}

// A database that refuses all work until it is reopened (a commit's flush
// failed at its commit point): the tick logs its two parts as failed and
// returns, so that the server goes on instead of aborting.
TEST_F(StaffMessagePurgeTest, ATickOnADatabaseThatMustBeReopenedLogsBothPartsAndReturns) {
  time_t now = time(nullptr);
  BackupService backups(database, [now] { return now - 86400; });
  backups.ensureRecord();  // the day's backup is due at the tick
  addMessage("old", dbDateTime(now - 30 * 86400));
  database.commit();
  {
    platform::SinglePageFlushFailure failure;
    platform::ScopedEnv installed(failure);
    database.lock();
    addMessage("stored or not", dbDateTime(now));
    EXPECT_THROW(database.commit(), dbException);
  }
  std::string log;
  setServerLogSink([&log](const std::string& line) { log += line + "\n"; });
  EXPECT_NO_THROW(runMidnightTick(backups, now));
  setServerLogSink(nullptr);
  EXPECT_NE(log.find("The daily backup failed while reading the backup settings"), std::string::npos) << log;
  EXPECT_NE(log.find("The removal of staff messages older than a week failed (data file "), std::string::npos)
      << log;
  EXPECT_NE(log.find("Database must be reopened after a failed flush"), std::string::npos) << log;
}

}  // namespace
