// The bound on a thread's query work: EXISTS nested over long arrays (work
// that multiplies with every level), one costly evaluation (a LIKE or a
// search over long texts) and a sort end at the bound's deadline or stop
// question, with the query's text, and leave the thread unbounded again
// afterwards; a sort cut while the cursor moves loses nothing and goes on
// under no bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// A row with a text: long ones for costly evaluations, a key to sort by.
class LimitText {
 public:
  int4 id;
  int4 code;
  char const* text;

  DB_FIELDS(LimitText, DB_FIELD(id), DB_FIELD(code), DB_FIELD(text));
};

dbDatabase queryLimitTestDatabase;
DB_REGISTER_IN(LimitRow, queryLimitTestDatabase);
DB_REGISTER_IN(LimitText, queryLimitTestDatabase);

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

namespace {

// Two rows of 256 KiB of "a"; the conditions and orders below never match
// a "b", and each of them takes one evaluation (one key, for the order)
// hundreds of millions to billions of steps: seconds on any machine,
// where the bound gives 50 ms.
class CostlyEvaluationTest : public halvenor_test::LockedTableTest {
 protected:
  CostlyEvaluationTest() : LockedTableTest(queryLimitTestDatabase) {}

  void SetUp() override {
    LockedTableTest::SetUp();
    if (HasFatalFailure()) return;
    std::string text(textBytes, 'a');
    for (int id = 1; id <= 2; id++) {
      LimitText r{};
      r.id = id;
      r.text = text.c_str();
      insert(r);
    }
  }

  static constexpr size_t textBytes = 256 * 1024;
  static constexpr size_t patternBytes = 16 * 1024;
};

// `bytes` bytes of `c` as the query language can write them: string
// constants of at most 4,000 bytes joined.
std::string joined(size_t bytes, char c) {
  std::string text = "(";
  for (size_t n = 0; n < bytes; n += 4000) {
    if (n != 0) text += " || ";
    text += "'" + std::string(std::min<size_t>(4000, bytes - n), c) + "'";
  }
  return text + ")";
}

TEST_F(CostlyEvaluationTest, OneEvaluationOverLongTextsEndsAtTheDeadline) {
  std::string as(patternBytes, 'a');
  // A query's pieces: text, then a string parameter, then text...
  struct Case {
    char const* what;
    std::vector<std::string> pieces;
    char const* queryText;  // as the interruption names it
  };
  const std::vector<Case> cases = {
      {"LIKE of a field, tested directly", {"text like", "%" + as + "b"}, "text like?"},
      {"LIKE of a temporary string", {"upper(text) like", "%" + std::string(patternBytes, 'A') + "B"},
       "upper(text) like?"},
      {"a text searched in a field", {"('b' || " + joined(patternBytes, 'a') + ") in text"}, nullptr},
      // (A query's text is at most 64 KiB: 384 million steps a row.)
      {"LIKE of joined constants", {joined(44000, 'a') + " like ('%' || " + joined(12000, 'a') + " || 'b')"}, nullptr},
      {"ORDER BY a costly key", {"order by text like", "%" + as + "b", ", id"}, "order by text like?, id"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    dbQuery q(c.pieces[0].c_str());
    for (size_t i = 1; i < c.pieces.size(); i++) q.addString(c.pieces[i].c_str());
    dbCursor<LimitText> rows;
    std::optional<dbQueryInterrupted> e;
    {
      dbQueryLimit limit(Clock::now() + std::chrono::milliseconds(50), nullptr);
      try {
        rows.selectByQuery(q);
      } catch (dbQueryInterrupted const& interrupted) {
        e = interrupted;
      }
    }
    ASSERT_TRUE(e.has_value()) << "the evaluation ran to its end";
    EXPECT_EQ(e->getCause(), dbQueryInterrupted::deadlinePassed);
    EXPECT_EQ(e->getQuery(), c.queryText != nullptr ? c.queryText : c.pieces[0]);
  }
}

// 20,000 rows with 600 distinct codes, in an order of their own: an ORDER
// BY code is sorted on demand, where the cursor goes.
class SortCutTest : public halvenor_test::LockedTableTest {
 protected:
  SortCutTest() : LockedTableTest(queryLimitTestDatabase) {}

  void SetUp() override {
    LockedTableTest::SetUp();
    if (HasFatalFailure()) return;
    for (int k = 0; k < rows; k++) {
      LimitText r{};
      r.id = (k * 7919) % rows + 1;  // 7919 is prime to 20,000
      r.code = (r.id * 31) % 600;
      r.text = "";
      insert(r);
    }
  }

  static constexpr int rows = 20000;
};

// Asked by the bound below: true from its `stopAt`-th question on, so the
// sort is cut at a place that depends only on the work done.
int questionsAsked = 0;
int stopAt = 0;
bool stopAtTheQuestion() { return ++questionsAsked >= stopAt; }

TEST_F(SortCutTest, ASortCutAsTheCursorMovesKeepsEveryRowAndGoesOnUnderNoBound) {
  for (int question : {1, 2, 3, 5, 8, 13, 21}) {
    SCOPED_TRACE("stopped at question " + std::to_string(question));
    dbCursor<LimitText> c;
    dbQuery q("order by code");
    ASSERT_EQ(c.selectByQuery(q), rows);  // the first page is settled here
    {
      questionsAsked = 0;
      stopAt = question;
      dbQueryLimit limit(Clock::now() + std::chrono::hours(1), stopAtTheQuestion);
      try {
        c.last();
        ADD_FAILURE() << "the sort for the last page ignored the stop";
      } catch (dbQueryInterrupted const& e) {
        EXPECT_EQ(e.getCause(), dbQueryInterrupted::stopAsked);
      }
    }
    // Under no bound the cursor sorts on, from the end as from the start.
    ASSERT_NE(c.last(), nullptr);
    int lastCode = c->code;
    std::vector<int> ids;
    int previous = -1;
    bool inOrder = true;
    for (LimitText* r = c.first(); r != nullptr; r = c.next()) {
      inOrder = inOrder && r->code >= previous;
      previous = r->code;
      ids.push_back(r->id);
    }
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(previous, lastCode);
    std::sort(ids.begin(), ids.end());
    std::vector<int> all(rows);
    for (int i = 0; i < rows; i++) all[i] = i + 1;
    EXPECT_EQ(ids, all) << "every row once";
  }
}

}  // namespace
