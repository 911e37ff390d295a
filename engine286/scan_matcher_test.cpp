// dbScanMatcher against the evaluator: for a table of conditions, on every
// row of a table with awkward values (empty texts, texts that are prefixes
// of each other, code page 950 bytes, the ends of every integer range),
// the compiled matcher must answer what the evaluator answers - and must
// refuse the conditions it does not cover rather than guess.
#include "engine286/scan_matcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine286/compiler.h"
#include "engine286/cursor_test_tables.h"
#include "engine286/query.h"
#include "engine286/table_test_support.h"
#include "engine286/typed_cursor.h"

namespace {

class ScanMatcherTest : public halvenor_test::LockedTableTest {
 protected:
  ScanMatcherTest() : LockedTableTest(cursorTestDatabase) {}

  void SetUp() override {
    LockedTableTest::SetUp();
    if (HasFatalFailure()) return;
    char const* names[] = {"",         "A",          "Ab",        "Abc",     "abc",   "CHAN SIU",
                           "CHAN SIU MING 100",      "CHAN SIU MINH", "x%y_z", "\xA4\xEE\xA4\xA4",
                           "\xA4\xEE", "penicillin", "allergic to penicillin; dry cough", "100%",
                           "CHAN SI",  "CHAN SIX",   "CHAN SIU MING 10", "ABCDEFG", "ABCDEFGH"};
    int64_t bigs[] = {INT64_MIN, -1, 0, 1, INT64_MAX};
    int i = 0;
    for (char const* name : names) {
      for (int k = 0; k < 3; k++, i++) {
        PlainTwin r{};
        r.id = i * 37 % 50 - 25;
        r.small = static_cast<int1>(k == 0 ? -128 : (k == 1 ? 127 : i));
        r.mid = static_cast<int2>(i * 1000 - 20000);
        r.big = bigs[i % 5];
        r.name = name;
        r.flag = (i + k) % 2 == 0;
        rows.push_back(insert(r).getOid());
      }
    }
  }

  dbTable* tableRow() {
    return static_cast<dbTable*>(dbInternals(cursorTestDatabase).getRow(PlainTwin::dbDescriptor.getTableId()));
  }

  // Compiles `query` for PlainTwin and compares the matcher with the
  // evaluator on every row; `covered` says whether the matcher must take
  // the condition.
  void expectSameAnswers(dbQuery& query, bool covered) {
    dbQueryCompiler compiler;
    ASSERT_TRUE(compiler.compile(&PlainTwin::dbDescriptor, query)) << compiler.lastErrorMessage();
    dbScanMatcher matcher;
    ASSERT_EQ(matcher.compile(dbInternals(&cursorTestDatabase), query.tree, 0), covered);
    if (!covered) return;
    int matched = 0;
    for (oid_t oid : rows) {
      bool expected = dbInternals(cursorTestDatabase).evaluate(query.tree, oid, tableRow(), nullptr);
      byte const* record = reinterpret_cast<byte const*>(dbInternals(cursorTestDatabase).getRow(oid));
      ASSERT_EQ(matcher.matches(record), expected) << "row " << oid;
      matched += expected;
    }
    RecordProperty("matched", matched);
  }

  std::vector<oid_t> rows;
};

TEST_F(ScanMatcherTest, CoveredConditionsAnswerAsTheEvaluatorOnEveryRow) {
  struct Case {
    char const* text;
    bool covered;
  } cases[] = {
      // LIKE: exact, prefix, substring, general
      {"name like 'Abc'", true},
      {"name like ''", true},
      {"name like 'Ab%'", true},
      {"name like 'CHAN SIU%'", true},
      // prefixes shorter than, as long as and longer than 8 bytes, against
      // texts around those lengths
      {"name like 'CHAN SI%'", true},
      {"name like 'CHAN SIX%'", true},
      {"name like 'CHAN SIU MING 1%'", true},
      {"name like 'CHAN SIU MING 100%'", true},
      {"name like 'CHAN SIU MINH%'", true},
      {"name like 'ABCDEFG%'", true},
      {"name like 'ABCDEFGH%'", true},
      {"name like 'ABCDEFGHI%'", true},
      {"name like '%'", true},
      {"name like '\xA4\xEE%'", true},
      {"name like '%penicillin%'", true},
      {"name like '%b%'", true},
      {"name like '%%'", true},
      {"name like '%%%'", true},
      {"name like '%SIU M%'", true},
      {"name like 'A_c'", true},
      {"name like '%c'", true},
      {"name like 'A%c'", true},
      {"name like '_%'", true},
      {"name like 'x!%y%' escape '!'", true},
      {"name like '100!%' escape '!'", true},
      {"name like '%!_%' escape '!'", true},
      // comparisons with a value, every integer width
      {"id = 3", true},
      {"id <> 3", true},
      {"id > -5", true},
      {"id >= 0", true},
      {"id < 7", true},
      {"id <= -25", true},
      {"small = -128", true},
      {"small >= 127", true},
      {"mid < -19000", true},
      {"big = -9223372036854775807", true},
      {"big > -9223372036854775807 - 1", false},  // arithmetic on constants
      {"big > 0", true},
      {"big <= 9223372036854775807", true},
      {"id > 4294967296", true},
      {"name = 'Ab'", true},
      {"name > 'CHAN SIU'", true},
      {"name <= ''", true},
      {"name <> '\xA4\xEE'", true},
      // bool fields, NOT, AND, OR
      {"flag", true},
      {"not flag", true},
      {"flag and name like 'A%'", true},
      {"not (id > 0 or name like '%c%') and small < 0", true},
      {"id = 1 or id = 2 or name like '%i%'", true},
      // not covered: the evaluator keeps them
      {"upper(name) = 'ABC'", false},
      {"length(name) > 3", false},
      {"id + 1 = 4", false},
      {"3 < id", false},
      {"ratio < 0.5", false},
      {"name in 'CHAN SIU MING'", false},
      {"id = 1 or length(name) = 2", false},
      {"parent.id = 3", false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.text);
    dbQuery query(c.text);
    expectSameAnswers(query, c.covered);
  }
}

TEST_F(ScanMatcherTest, ParametersAreReadAtTheSelectIncludingANullString) {
  int4 low = 3;
  char const* pattern = "CHAN%";
  dbQuery query;
  query.addString("id > ").addIntParameter(&low).addString(" or name like ").addString("%SIU%");
  expectSameAnswers(query, true);

  dbQuery byPointer;
  byPointer.addString("name like ");
  byPointer.addElement(dbQueryElement::qVarStringPtr, &pattern);
  expectSameAnswers(byPointer, true);
  pattern = nullptr;  // read as the empty text, as the evaluator reads it
  byPointer.reset();
  byPointer.addString("name like ");
  byPointer.addElement(dbQueryElement::qVarStringPtr, &pattern);
  expectSameAnswers(byPointer, true);
}

// Through the executor: a scan with the matcher selects the rows an index
// search (which checks its conditions through the evaluator) selects.
TEST_F(ScanMatcherTest, AScanSelectsWhatTheEvaluatorSelects) {
  for (char const* text : {"name like 'CHAN%'", "name like '%i%' and not flag", "id < 0 or flag"}) {
    SCOPED_TRACE(text);
    dbCursor<PlainTwin> c;
    int n = c.selectByCondition(text);
    EXPECT_EQ(c.lastSelectPath(), dbAnyCursor::dbPathScan);
    dbQuery query(text);
    dbQueryCompiler compiler;
    ASSERT_TRUE(compiler.compile(&PlainTwin::dbDescriptor, query));
    std::vector<oid_t> expected, got;
    for (oid_t oid : rows) {
      if (dbInternals(cursorTestDatabase).evaluate(query.tree, oid, tableRow(), nullptr)) expected.push_back(oid);
    }
    for (int i = 0; i < n; i++, c.next()) got.push_back(c.currentId().getOid());
    EXPECT_EQ(got, expected);
  }
}

}  // namespace
