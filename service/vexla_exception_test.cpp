// The VexlaException table: the program's global database holds it, laid
// out as the failure log is stored.
#include "service/vexla_exception.h"

#include <gtest/gtest.h>

#include "database/vexla_database.h"
#include "engine286/engine.h"
#include "service/service_test_fixture.h"

namespace {

// Only the program's database, opened as for every service test; no
// command server.
class FailureLogTableTest : public service_test::ServiceFixture {
 protected:
  // No handlers are given, so the fixture serves no commands and only the database is used.
  VexlaHandler const* handlers() override { return nullptr; }
  // These empty overrides replace the fixture's own set-up and tear-down steps for this test.
  void SetUp() override {}
  void TearDown() override {}
};

TEST_F(FailureLogTableTest, TheFailureLogTableIsTheGlobalDatabasesAndLaidOutAsStored) {
  EXPECT_EQ(VexlaException::dbDescriptor.getDatabase(), &database);
  // The offsets below are 8 apart from errBuf to errMsg (20 to 28) and from errMsg to the row's
  // end (28 to 36).
  EXPECT_EQ(VexlaException::dbDescriptor.fixedSize, 36u);
  struct Field {
    char const* name;
    int offset;
  } fields[] = {{"command", 16}, {"errBuf", 20}, {"errMsg", 28}};
  for (Field const& f : fields) {
    dbFieldDescriptor* fd = VexlaException::dbDescriptor.findFieldByName(f.name);
    ASSERT_NE(fd, nullptr) << f.name;
    EXPECT_EQ(fd->storedOffset, f.offset) << f.name;
  }

  ASSERT_TRUE(database.lock());
  // The -2 checks that an int1 keeps its sign once stored.
  int1 bytes[] = {1, -2, 3};
  VexlaException row;
  row.transDate = dbDateTime(int64_t(1700000000));
  row.command = 7;
  row.errMsg = "Patient";
  dbArray<int1>::attachStorage(&row.errBuf, bytes, 3);
  dbReference<VexlaException> ref = insert(row);
  EXPECT_NE(ref.getOid(), 0u);
  database.commit();

  // A second transaction reads the committed row back through its reference.
  ASSERT_TRUE(database.lock());
  dbCursor<VexlaException> c(dbCursorForUpdate);
  ASSERT_NE(c.at(ref), nullptr);
  EXPECT_EQ(c->command, 7);
  EXPECT_STREQ(c->errMsg, "Patient");
  ASSERT_EQ(c->errBuf.length(), 3u);
  EXPECT_EQ(c->errBuf[1], -2);
  EXPECT_EQ(c->transDate.getStamp(), 1700000000);
  // Removing the row leaves the global table as the test found it.
  c.removeCurrent();
  database.commit();
}

}  // namespace
