// The bound on a thread's query evaluation: EXISTS nested over long arrays
// (work that multiplies with every level) ends at the bound's deadline or
// stop question, with the query's text, and leaves the thread unbounded
// again afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "engine286/query.h"
#include "engine286/query_limit.h"
#include "engine286/record_class.h"
#include "engine286/table_test_support.h"
#include "engine286/typed_cursor.h"

class LimitRow {
 public:
  int4 id;
  dbArray<int4> codes;

  DB_FIELDS(LimitRow, DB_FIELD(id), DB_FIELD(codes));
};

dbDatabase queryLimitTestDatabase;
DB_REGISTER_IN(LimitRow, queryLimitTestDatabase);

namespace {

using Clock = dbQueryLimit::Clock;

// Three EXISTS over 400 codes: 64 million iterations per row, and never
// true, so every row runs all of them - far more than any machine does
// before the bounds below.
const char nestedExists[] = "exists i: exists j: exists k: (codes[i] + codes[j] + codes[k] < 0)";

class QueryLimitTest : public halvenor_test::LockedTableTest {
 protected:
  QueryLimitTest() : LockedTableTest(queryLimitTestDatabase) {}

  void SetUp() override {
    LockedTableTest::SetUp();
    if (HasFatalFailure()) return;
    for (int id = 1; id <= 5; id++) {
      LimitRow r{};
      r.id = id;
      for (int4 code = 0; code < 400; code++) r.codes.append(code);
      insert(r);
    }
  }

  // Selects `text`; the interruption it ended with, or none.
  static std::optional<dbQueryInterrupted> interruptionOf(char const* text) {
    dbCursor<LimitRow> rows;
    dbQuery q(text);
    try {
      rows.selectByQuery(q);
    } catch (dbQueryInterrupted const& e) {
      return e;
    }
    return std::nullopt;
  }
};

std::atomic<bool> stopFlag{false};
bool stopAsked() { return stopFlag.load(); }

TEST_F(QueryLimitTest, NestedExistsEndAtTheDeadlineWithTheQuerysText) {
  dbQueryLimit limit(Clock::now() + std::chrono::milliseconds(50), nullptr);
  std::optional<dbQueryInterrupted> e = interruptionOf(nestedExists);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->getCause(), dbQueryInterrupted::deadlinePassed);
  EXPECT_EQ(e->getQuery(), nestedExists);
}

TEST_F(QueryLimitTest, TheStopQuestionEndsTheEvaluationWhateverTheDeadline) {
  stopFlag = false;
  dbQueryLimit limit(Clock::now() + std::chrono::hours(1), stopAsked);
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stopFlag = true;
  });
  std::optional<dbQueryInterrupted> e = interruptionOf(nestedExists);
  stopper.join();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->getCause(), dbQueryInterrupted::stopAsked);
  stopFlag = false;
}

TEST_F(QueryLimitTest, ABoundHoldsOnlyWhileItLivesAndNestedOnesGiveWayInTurn) {
  char const* quick = "exists i: (codes[i] = 399)";
  {
    dbQueryLimit outer(Clock::now() + std::chrono::hours(1), nullptr);
    {
      dbQueryLimit passed(Clock::now() - std::chrono::seconds(1), nullptr);
      EXPECT_TRUE(interruptionOf(quick).has_value()) << "a bound already passed stops the first row";
    }
    EXPECT_FALSE(interruptionOf(quick).has_value()) << "the outer bound is back";
  }
  EXPECT_FALSE(dbQueryLimit::current().active);
  dbCursor<LimitRow> rows;
  dbQuery q(quick);
  EXPECT_EQ(rows.selectByQuery(q), 5);
}

}  // namespace
