// Tests of the server's midnight tick: when it comes, and which staff
// messages it removes.
#include "server/program/daily_tasks.h"

#include <stdlib.h>
#include <time.h>

#include <set>

#include "server/test_client.h"

namespace {

using e2e::DirectDatabase;
using e2e::TempDir;

// Runs the test in the time zone `zone` and puts the old one back.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    // Only a TZ that was set is saved; `hadZone` keeps "unset" apart from any saved text, so the
    // destructor can restore exactly the state it found.
    if (const char* old = getenv("TZ")) saved = old, hadZone = true;
    setenv("TZ", zone, 1);
    // tzset makes the C library reread TZ, so local-time conversions in the code under test use
    // the new zone at once.
    tzset();
  }
  ~TimeZone() {
    if (hadZone) {
      setenv("TZ", saved.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // Without this second tzset, later tests would keep converting in Berlin time after TZ is
    // restored.
    tzset();
  }

 private:
  std::string saved;
  bool hadZone = false;
};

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
  // Each case expects the next 00:00:01 local time. For example, 23:59:30 is 30 s before midnight,
  // plus 1 s, giving 31000 ms. On the day summer time starts the next tick is 23 h away, and on
  // the day it ends 25 h.
  for (const Case& c : cases) {
    EXPECT_EQ(millisecondsToNextTick(c.now.getStamp()), c.milliseconds) << c.what;
  }
}

class StaffMessagePurgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // dbName carries the process id and the test's name, so concurrent test processes and
    // successive tests never open the same shared objects.
    open = std::make_unique<DirectDatabase>(dir.path(), dbName);
    ASSERT_TRUE(open->opened());
  }
  void TearDown() override {
    // The database is closed before its shared objects are removed.
    open.reset();
    e2e::removeSharedObjects(dbName);
  }

  void addMessage(const char* text, dbDateTime sent) {
    EmpMsg message;
    message.message = text;
    message.transDate = sent;
    insert(message);
  }

  std::set<std::string> messages() {
    std::set<std::string> texts;
    dbCursor<EmpMsg> rows;
    // On zero rows the cursor is never read, so an empty table gives an empty set.
    if (rows.select() > 0) {
      do texts.insert(rows->message);
      while (rows.next() != nullptr);
    }
    return texts;
  }

  TempDir dir;
  // Members are initialised in declaration order, so `dir` and `dbName` are both ready before
  // SetUp opens the database.
  const std::string dbName =
      "Msg" + std::to_string(getpid()) + "_" +
      ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::unique_ptr<DirectDatabase> open;
};

TEST_F(StaffMessagePurgeTest, MessagesOlderThanSevenDaysGoOthersStay) {
  TimeZone berlin("Europe/Berlin");
  // A week that crosses the start of summer time: 7 local days are 167 hours.
  dbDateTime now(2026, 4, 2, 0, 0, 1);
  // The cutoff is seven local days before `now`, and a message sent at that exact instant stays.
  addMessage("exactly a week", dbDateTime(2026, 3, 26, 0, 0, 1));
  // One second before the cutoff is already old enough to be removed.
  addMessage("a second older", dbDateTime(2026, 3, 26, 0, 0, 0));
  addMessage("a month old", dbDateTime(2026, 3, 2, 12, 0, 0));
  addMessage("yesterday", dbDateTime(2026, 4, 1, 9, 0, 0));
  purgeOldStaffMessages(now.getStamp());
  EXPECT_EQ(messages(), (std::set<std::string>{"exactly a week", "yesterday"}));
}

}  // namespace
