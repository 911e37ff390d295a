// The extension layer: positioned paging with vexlaCursor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine286/cursor_test_tables.h"
#include "engine286/table_test_support.h"
#include "engine286/vexla_cursor.h"

namespace {

// ---------------------------------------------------------------------------
// Paging

class PagingTest : public halvenor_test::LockedTableTest {
 protected:
  // The rows live in the cursor test tables' database, opened and locked for each test by the
  // fixture base.
  PagingTest() : LockedTableTest(cursorTestDatabase) {}

  void SetUp() override {
    LockedTableTest::SetUp();
    if (HasFatalFailure()) return;
    // Inserts 2,000 rows with n running 0 to 1999, so the tests expect position p in either mode
    // to hold the row whose n is p.
    for (int i = 0; i < 2000; i++) {
      PageRow r{i, 0, ""};
      insert(r);
    }
  }
};

TEST_F(PagingTest, SeekNextAndPrevKeepThePositionInBothModes) {
  // The same checks run over select(), which takes all records, and over a condition that every
  // row meets.
  for (bool allRecords : {false, true}) {
    SCOPED_TRACE(allRecords ? "all records" : "selection");
    vexlaCursor<PageRow> c;
    EXPECT_EQ(c.position, 0);
    int count = allRecords ? c.select() : c.selectByCondition("n >= 0");
    ASSERT_EQ(count, 2000);
    ASSERT_EQ(c.isAllRecords(), allRecords);
    EXPECT_EQ(c.position, 0);

    ASSERT_NE(c.seek(1500), nullptr);
    EXPECT_EQ(c->n, 1500) << "the 1,501st record";
    EXPECT_EQ(c.position, 1500);
    ASSERT_NE(c.next(), nullptr);
    EXPECT_EQ(c->n, 1501);
    EXPECT_EQ(c.position, 1501);

    // Past the end and negative: false, nothing moves, nothing is fetched.
    for (int n : {2000, 5000, -1, -2000}) {
      SCOPED_TRACE(n);
      EXPECT_EQ(c.seek(n), nullptr);
      EXPECT_EQ(c.position, 1501);
      EXPECT_EQ(c->n, 1501);
      // After a refused seek the cursor's current oid still matches its current reference.
      EXPECT_EQ(c.getCurrentOid(), c.currentId().getOid());
    }
    ASSERT_NE(c.prev(), nullptr);
    EXPECT_EQ(c->n, 1500);
    EXPECT_EQ(c.position, 1500);

    // 1999 is the last position, so next() returns nullptr and the position stays put.
    ASSERT_NE(c.seek(1999), nullptr);
    EXPECT_EQ(c->n, 1999);
    EXPECT_EQ(c.next(), nullptr);
    EXPECT_EQ(c.position, 1999);
    ASSERT_NE(c.seek(10), nullptr);  // backwards
    EXPECT_EQ(c->n, 10);
    ASSERT_NE(c.seek(0), nullptr);
    EXPECT_EQ(c.prev(), nullptr);
    EXPECT_EQ(c.position, 0);

    c.seek(700);
    EXPECT_EQ(allRecords ? c.select() : c.selectByCondition("n >= 0"), 2000);
    EXPECT_EQ(c.position, 0) << "every select starts again at 0";
  }
}

TEST_F(PagingTest, ASelectionPageIsTheOrderedRowsAtTheOffset) {
  vexlaCursor<PageRow> c;
  // Keeps n 100 to 1999 in descending order, so position k holds n = 1999 - k.
  ASSERT_EQ(c.selectByCondition("n >= 100 order by n desc"), 1900);
  ASSERT_NE(c.seek(25), nullptr);
  std::vector<int> page;
  do {
    page.push_back(c->n);
  } while (page.size() < 25 && c.next() != nullptr);
  ASSERT_EQ(page.size(), 25u);
  EXPECT_EQ(page.front(), 1974);
  EXPECT_EQ(page.back(), 1950);
  EXPECT_EQ(c.position, 49);
  // In an empty selection even position 0 cannot be sought.
  EXPECT_EQ(c.selectByCondition("n > 5000"), 0);
  EXPECT_EQ(c.seek(0), nullptr);
}

}  // namespace
