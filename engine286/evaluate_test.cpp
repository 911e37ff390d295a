// Evaluation of compiled conditions over a small table in a real data file:
// operators and their precedence, conversions, strings (ASCII and code page
// 950), LIKE, IN, BETWEEN, EXISTS, references, arrays, dates, parameters,
// and the errors evaluation throws.
#include "engine286/evaluate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine286/compiler.h"
#include "engine286/query_test_tables.h"
#include "engine286/table_test_support.h"

namespace {

// Three rows of QRow referring to three QDrugs, in one database that stays
// locked for the whole test.
class EvaluateTest : public halvenor_test::TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    ASSERT_TRUE(open(queryTestDatabase));
    ASSERT_TRUE(queryTestDatabase.lock());

    static int4 r1Codes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    static int1 r1Bytes[] = {-1, 7};
    static real8 r1Weights[] = {1.5, 2.5};
    static bool r1Flags[] = {false};
    static int4 r3Codes[] = {42};

    dbReference<QDrug> aspirin = insertDrug(1001, "Aspirin");
    dbReference<QDrug> panadol = insertDrug(1002, "Panadol");
    dbReference<QDrug> other = insertDrug(1003, "\xA4\xEE");

    dbReference<QDrug> r1Drugs[] = {aspirin, panadol};
    QRow r1 = blankRow(1, "abc");
    r1.small = -5;
    r1.mid = 300;
    r1.big = int64_t(1) << 40;
    r1.ratio = 0.5f;
    r1.price = 12.5;
    r1.flag = true;
    r1.transDate = dbDateTime(2009, 3, 5, 12, 0, 0);
    r1.drug = aspirin;
    dbArray<dbReference<QDrug>>::attachStorage(&r1.drugs, r1Drugs, 2);
    dbArray<int4>::attachStorage(&r1.codes, r1Codes, 10);
    dbArray<int1>::attachStorage(&r1.bytes, r1Bytes, 2);
    dbArray<real8>::attachStorage(&r1.weights, r1Weights, 2);
    dbArray<bool>::attachStorage(&r1.flags, r1Flags, 1);
    row1 = insertRow(r1);

    QRow r2 = blankRow(2, "100%");
    r2.parent = row1;
    row2 = insertRow(r2);

    // Code page 950: a lead byte followed by an ASCII letter as its trail.
    dbReference<QDrug> r3Drugs[] = {other};
    dbReference<QRow> r3Children[] = {row1, row2};
    QRow r3 = blankRow(3, "\xA4" "a" "x" "\xA5" "A" "Y");
    r3.parent = row2;
    r3.drug = other;
    dbArray<dbReference<QDrug>>::attachStorage(&r3.drugs, r3Drugs, 1);
    dbArray<dbReference<QRow>>::attachStorage(&r3.children, r3Children, 2);
    dbArray<int4>::attachStorage(&r3.codes, r3Codes, 1);
    row3 = insertRow(r3);
  }

  void TearDown() override {
    queryTestDatabase.rollback();
    queryTestDatabase.close();
    TableTest::TearDown();
  }

  static QRow blankRow(int4 id, char const* name) {
    QRow r;
    r.id = id;
    r.small = 0;
    r.mid = 0;
    r.big = 0;
    r.ratio = 0;
    r.price = 0;
    r.name = name;
    r.flag = false;
    return r;
  }

  dbReference<QDrug> insertDrug(int4 id, char const* name) {
    QDrug d{id, name};
    dbReference<QDrug> ref;
    queryTestDatabase.insertRecord(&QDrug::dbDescriptor, &ref, &d);
    return ref;
  }

  dbReference<QRow> insertRow(QRow const& r) {
    dbReference<QRow> ref;
    queryTestDatabase.insertRecord(&QRow::dbDescriptor, &ref, &r);
    rows.push_back({ref.getOid(), r.id});
    return ref;
  }

  dbTable* tableRow() {
    return static_cast<dbTable*>(queryTestDatabase.getRow(QRow::dbDescriptor.getTableId()));
  }

  // Compiles the query for QRow (failing the test when it does not).
  void compile() { ASSERT_TRUE(compiler.compile(&QRow::dbDescriptor, query)) << compiler.lastErrorMessage(); }

  // The ids of the rows the compiled query selects, in row order.
  std::vector<int> selected() {
    std::vector<int> ids;
    for (Row const& r : rows) {
      if (queryTestDatabase.evaluate(query.tree, r.oid, tableRow(), nullptr)) ids.push_back(r.id);
    }
    return ids;
  }

  std::vector<int> select(std::string const& text) {
    this->text = text;
    query.assignText(this->text.c_str());
    compile();
    return selected();
  }

  // Evaluates the query on one row; the dbException it throws, if any.
  bool throwsOn(dbReference<QRow> row, std::string const& text, dbException* caught) {
    this->text = text;
    query.assignText(this->text.c_str());
    compile();
    try {
      queryTestDatabase.evaluate(query.tree, row.getOid(), tableRow(), nullptr);
    } catch (dbException const& e) {
      *caught = e;
      return true;
    }
    return false;
  }

  struct Row {
    oid_t oid;
    int id;
  };
  std::vector<Row> rows;
  dbReference<QRow> row1, row2, row3;
  dbQueryCompiler compiler;
  dbQuery query;
  std::string text;
};

const std::vector<int> all = {1, 2, 3};
const std::vector<int> none = {};

// Conditions on constants only: true on every row.
TEST_F(EvaluateTest, OperatorsPrecedenceAndConversions) {
  const char* truths[] = {
      // precedence: unary minus binds tighter than ^, which is right-associative
      "-2^2 = 4", "2^3^2 = 512", "1 + 2 * 3 = 7", "(1 + 2) * 3 = 9", "10 - 4 - 3 = 3",
      "24 / 4 / 2 = 3",
      // integer and real division, powers
      "7 / 2 = 3", "-7 / 2 = -3", "7.0 / 2 = 3.5", "7 / 2.0 = 3.5",
      "2^10 = 1024", "2^64 = 0", "2^63 = -9223372036854775807 - 1", "2^-1 = 0", "3^-1 = 0",
      "-1^-3 = -1", "1^-5 = 1", "3^4 = 81", "(-3)^3 = -27", "2.0^-2 = 0.25", "2^0.5 > 1.414",
      "4.0^0.5 = 2", "2.5^2 = 6.25",
      // wrap-around and saturation instead of undefined behaviour
      "9223372036854775807 + 1 = -9223372036854775807 - 1",
      "(-9223372036854775807 - 1) / -1 = -9223372036854775807 - 1",
      "-(-9223372036854775807 - 1) = -9223372036854775807 - 1",
      "abs(-9223372036854775807 - 1) = -9223372036854775807 - 1",
      "3037000500 * 3037000500 < 0",
      "integer(1e300) = 9223372036854775807", "integer(-1e300) = -9223372036854775807 - 1",
      // functions and conversions
      "integer(-2.7) = -2", "integer(2.7) = 2", "real(3) = 3.0", "abs(-5) = 5", "abs(-2.5) = 2.5",
      "string(5) = '5'", "string(-12) = '-12'", "string(1.5) = '1.500000'",
      "string(-0.25) = '-0.250000'", "length(string(1e308)) = 316",
      "(5 and 3) = 1", "(5 or 3) = 7", "(not 0) = -1",
      // comparisons
      "1 < 2 and 2 <= 2 and 3 > 2 and 3 >= 3 and 1 <> 2 and 1 != 2", "'abc' < 'abd'",
      "'ab' < 'abc'", "'\xA4\xA4' > 'z'", "1.5 < 2", "2 > 1.5", "true = true", "true <> false",
      "not (1 = 2)", "1 = 1 or 1 / 0 = 1", "not (1 = 2 and 1 / 0 = 1)",
      // between: bounds inclusive, the upper one read only when x >= low
      "2 between 1 and 3", "1 between 1 and 3", "3 between 1 and 3", "2.5 between 1 and 3",
      "not 4 between 1 and 3", "'b' between 'a' and 'c'", "not 0 between 1 and 1 / 0",
      // strings
      "length('abc') = 3", "length('') = 0", "'abc'[1] = 98", "'\xA4\xA4'[0] = 164",
      "upper('abc1') = 'ABC1'", "lower('ABC1') = 'abc1'", "'ab' || 'cd' = 'abcd'",
      "'a' + 'b' = 'ab'", "'' || '' = ''",
      // LIKE
      "'abc' like 'a%c'", "not 'abc' like 'a_'", "'abc' like 'a_c'", "'' like '%'",
      "not '' like '_'", "'abc' like '%%'", "'aXbXc' like '%b%c'", "not 'ABC' like 'abc'",
      "'100%' like '100!%' escape '!'", "not '1000' like '100!%' escape '!'",
      "'a_b' like 'a!_b' escape '!'", "not 'axb' like 'a!_b' escape '!'",
      "'a!b' like 'a!!b' escape '!'", "not 'abc' like 'abc!' escape '!'",
      "not 'abc!' like 'abc!' escape '!'", "not 'ab' like 'a%!' escape '!'",
      // IN on lists and substrings
      "2 in (1, 2, 3)", "not 4 in (1, 2, 3)", "2.0 in (1, 2)", "'x' in ('a', 'x')",
      "'b' in 'abc'", "not 'd' in 'abc'", "'' in 'abc'", "'' in ''", "not 'abcd' in 'abc'",
      "'bc' in 'abc'", "'abc' in 'abc'",
      // rows and constants
      "first.id = 1", "last.id = 3", "null is null", "current is not null",
  };
  for (char const* t : truths) {
    SCOPED_TRACE(t);
    EXPECT_EQ(select(t), all);
  }
}

TEST_F(EvaluateTest, FieldsOfEveryTypeAreReadInPlace) {
  struct Case {
    char const* text;
    std::vector<int> ids;
  } cases[] = {
      {"id = 2", {2}},
      {"small = -5", {1}},
      {"mid = 300", {1}},
      {"big = 1099511627776", {1}},
      {"ratio = 0.5", {1}},
      {"price > 12", {1}},
      {"price = 0", {2, 3}},
      {"name = 'abc'", {1}},
      {"flag", {1}},
      {"not flag", {2, 3}},
      {"flag = false", {2, 3}},
      {"transDate.year = 2009 and transDate.month = 3 and transDate.day = 5", {1}},
      {"transDate.stamp = -1", {2, 3}},
      {"id between 2 and 3", {2, 3}},
      {"name like '%!%' escape '!'", {2}},
      {"name like '1%'", {2}},
      {"'b' in name", {1}},
      {"string(price) = '12.500000'", {1}},
      {"name || '!' = 'abc!'", {1}},
      {"length(name) = 6", {3}},
      {"name[0] = 164", {3}},
      // upper and lower leave the byte after a code page 950 lead byte alone
      {"upper(name) = '\xA4" "a" "X" "\xA5" "A" "Y'", {3}},
      {"lower(name) = '\xA4" "a" "x" "\xA5" "A" "y'", {3}},
      {"upper(name) = 'ABC'", {1}},
      // references
      {"parent is null", {1}},
      {"parent is not null and parent.id = 1", {2}},
      {"parent is not null and parent.parent is not null and parent.parent.id = 1", {3}},
      {"parent = first", {2}},
      {"current = first", {1}},
      {"drug is not null and drug.name = 'Aspirin'", {1}},
      {"drug is not null and drug.name = '\xA4\xEE'", {3}},
      // arrays
      {"length(drugs) > 0", {1, 3}},
      {"length(codes) = 10", {1}},
      {"42 in codes", {3}},
      {"9 in codes", {1}},
      {"-1 in bytes", {1}},
      {"255 in bytes", {1}},  // compared in the element's width: 255 is -1 as int1
      {"2.5 in weights", {1}},
      {"false in flags", {1}},
      {"drug in drugs", {1, 3}},
      {"id in (1, 3)", {1, 3}},
      {"id > 1 or codes[9] = 9", {1, 2, 3}},  // the right side only when the left is false
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(select(c.text), c.ids);
  }
}

TEST_F(EvaluateTest, ExistsFindsElementsAndAlwaysEnds) {
  struct Case {
    char const* text;
    std::vector<int> ids;
  } cases[] = {
      {"exists i: (drugs[i].name = 'Panadol')", {1}},
      {"exists i: (drugs[i].id > 1002)", {3}},
      {"exists i: (codes[i] = 42)", {3}},
      {"exists i: (codes[i] = 99)", {}},  // out of range with the variable: false
      {"exists i: exists j: (children[i].drugs[j].id = 1002)", {3}},
      {"exists i: (children[i].id = 2)", {3}},
      {"exists i: (name[i] = 37)", {2}},  // the '%' of "100%"
      // through a reference: the far array is longer than anything in the row
      {"parent is not null and exists i: (parent.codes[i] = 9)", {2}},
      // bodies that never index still end: past every length of the row
      {"exists i: (i < 0)", {}},
      {"exists i: (i > 1000000)", {}},
      {"exists i: exists j: exists k: (i + j + k < 0)", {}},
      {"exists i: (i = 3)", {1, 2, 3}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(select(c.text), c.ids);
  }
}

TEST_F(EvaluateTest, ErrorsThrowWithTheirClass) {
  struct Case {
    int row;  // 1, 2 or 3
    char const* text;
    int errorClass;
    char const* message;
    int arg;
  } cases[] = {
      {1, "7 / 0 = 0", dbArithmeticError, "Division by zero", 0},
      {1, "7.0 / 0.0 = 0", dbArithmeticError, "Division by zero", 0},
      {1, "0 ^ -1 = 0", dbArithmeticError, "Raise zero to negative power", 0},
      {1, "0.0 ^ -1 = 0", dbArithmeticError, "Raise zero to negative power", 0},
      {1, "0.0 ^ -1.0 = 0", dbArithmeticError, "Raise zero to negative power", 0},
      {1, "-8.0 ^ 0.5 = 0", dbArithmeticError, "Power operator returns complex result", 0},
      {1, "codes[10] = 0", dbIndexOutOfRange, "Index 10 is out of range", 10},
      {1, "codes[-1] = 0", dbIndexOutOfRange, "Index -1 is out of range", -1},
      {2, "drugs[0].id = 0", dbIndexOutOfRange, "Index 0 is out of range", 0},
      {1, "name[3] = 0", dbIndexOutOfRange, "Index 3 is out of range", 3},
      {1, "exists i: (codes[i + 1] = 100)", dbIndexOutOfRange, "Index 10 is out of range", 10},
      {2, "drug.id = 1001", dbNullReference, "Null object reference is accessed", 0},
      {1, "parent.parent.id = 0", dbNullReference, "Null object reference is accessed", 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.text);
    dbException caught(0);
    testing::internal::CaptureStderr();
    bool threw = throwsOn(c.row == 1 ? row1 : c.row == 2 ? row2 : row3, c.text, &caught);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(threw);
    EXPECT_EQ(caught.getErrCode(), c.errorClass);
    EXPECT_STREQ(caught.what(), c.message);
    EXPECT_EQ(caught.getArg(), c.arg);
  }
}

TEST_F(EvaluateTest, TheHighestTreeTheCompilerAcceptsEvaluates) {
  std::string sum = "id";
  for (int i = 0; i < dbMaxExprHeight - 10; i++) sum += " + 1";
  EXPECT_EQ(select(sum + " > 990"), all);
  std::string chain = "id = 0";
  for (int i = 0; i < dbMaxExprHeight - 10; i++) chain += " or id = 0";
  EXPECT_EQ(select(chain + " or id = 2"), std::vector<int>{2});
}

TEST_F(EvaluateTest, ParametersAreReadEachTimeTheQueryRuns) {
  int32_t wanted = 1;
  query.reset();
  query.addString("id = ").addIntParameter(&wanted);
  compile();
  EXPECT_EQ(selected(), std::vector<int>{1});
  wanted = 3;
  EXPECT_EQ(selected(), std::vector<int>{3});

  // A parameter on the left: swapped and mirrored, same answers.
  query.reset();
  query.addIntParameter(&wanted).addString(" > id");
  compile();
  EXPECT_EQ(selected(), (std::vector<int>{1, 2}));

  char const* name = "abc";
  query.assignText("name = ");
  query.addString(name);
  compile();
  EXPECT_EQ(selected(), std::vector<int>{1});

  dbReference<QRow> parent = row1;
  query.assignText("parent = ");
  query.addReference(&parent);  // the table comes from the reference's type
  compile();
  EXPECT_EQ(selected(), std::vector<int>{2});
  parent = row2;
  EXPECT_EQ(selected(), std::vector<int>{3});
}

TEST_F(EvaluateTest, LongSubstringSearchUsesTheShiftTable) {
  // Haystacks beyond 512 bytes take the shift-table search.
  std::string hay(5000, 'a');
  hay.replace(4000, 6, "needle");
  struct Case {
    char const* needle;
    bool found;
  } cases[] = {{"needle", true}, {"needlf", false}, {"aneedlea", true}, {"a", true}, {"", true},
               {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", true}, {"b", false}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.needle);
    query.reset();
    query.addString("").addString(c.needle).addString(" in ").addString(hay.c_str());
    compile();
    EXPECT_EQ(selected(), c.found ? all : none);
  }
  std::string end(600, 'x');
  end += "tail";
  query.reset();
  query.addString("'tail' in ").addString(end.c_str());
  compile();
  EXPECT_EQ(selected(), all) << "a match at the very end is found";
}

TEST_F(EvaluateTest, StringTemporariesAreBounded) {
  std::string big(1 << 20, 'x');
  query.reset();
  query.addString("length(").addString(big.c_str());  // text, then a string parameter
  for (int i = 1; i < 12; i++) query.addString(" || ").addString(big.c_str());
  query.addString(") > 0");
  compile();
  dbException caught(0);
  testing::internal::CaptureStderr();
  try {
    queryTestDatabase.evaluate(query.tree, row1.getOid(), tableRow(), nullptr);
  } catch (dbException const& e) {
    caught = e;
  }
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(caught.getErrCode(), dbOutOfMemory);

  // Concatenation itself: a 1-byte string and a 300-byte one give 301 bytes.
  std::string b300(300, 'b');
  query.reset();
  query.addString("length('a' || ").addString(b300.c_str()).addString(") = 301");
  compile();
  EXPECT_EQ(selected(), all);
}

}  // namespace
