// Evaluation of compiled conditions over a small table in a real data file:
// operators and their precedence, conversions, strings (ASCII and code page
// 950), LIKE, IN, BETWEEN, EXISTS, references, arrays, dates, parameters,
// and the errors evaluation throws.
#include "engine286/evaluate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine286/compiler.h"
#include "engine286/evaluate_test_cases.h"
#include "engine286/query_test_tables.h"
#include "engine286/table_test_support.h"

namespace {

using halvenor_test::EvaluationCase;

// The three evaluation rows of QRow referring to the three QDrugs, in one
// database that stays locked for the whole test.
class EvaluateTest : public halvenor_test::TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    ASSERT_TRUE(open(queryTestDatabase));
    ASSERT_TRUE(queryTestDatabase.lock());
    auto drugs = halvenor_test::insertEvaluationDrugs<QDrug>([](QDrug const& d) {
      dbReference<QDrug> ref;
      dbInternals(queryTestDatabase).insertRecord(&QDrug::dbDescriptor, &ref, &d);
      return ref;
    });
    auto refs = halvenor_test::insertEvaluationRows<QRow>(drugs, [this](QRow const& r) {
      dbReference<QRow> ref;
      dbInternals(queryTestDatabase).insertRecord(&QRow::dbDescriptor, &ref, &r);
      rows.push_back({ref.getOid(), r.id});
      return ref;
    });
    row1 = refs[0];
    row2 = refs[1];
    row3 = refs[2];
  }

  void TearDown() override {
    queryTestDatabase.rollback();
    queryTestDatabase.close();
    TableTest::TearDown();
  }

  dbTable* tableRow() {
    return static_cast<dbTable*>(dbInternals(queryTestDatabase).getRow(QRow::dbDescriptor.getTableId()));
  }

  // Compiles the query for QRow (failing the test when it does not).
  void compile() { ASSERT_TRUE(compiler.compile(&QRow::dbDescriptor, query)) << compiler.lastErrorMessage(); }

  // The ids of the rows the compiled query selects, in row order.
  std::vector<int> selected() {
    std::vector<int> ids;
    if (!query.compiled()) {
      ADD_FAILURE() << "the query is not compiled";
      return ids;
    }
    for (Row const& r : rows) {
      if (dbInternals(queryTestDatabase).evaluate(query.tree, r.oid, tableRow(), nullptr)) ids.push_back(r.id);
    }
    return ids;
  }

  std::vector<int> select(std::string const& text) {
    query.assignText(text.c_str());
    compile();
    return selected();
  }

  template <size_t N>
  void expectSelects(EvaluationCase const (&cases)[N]) {
    for (EvaluationCase const& c : cases) {
      SCOPED_TRACE(c.text);
      EXPECT_EQ(select(c.text), c.ids);
    }
  }

  // Evaluates the query on one row; the dbException it throws, if any.
  bool throwsOn(dbReference<QRow> row, std::string const& text, dbException* caught) {
    query.assignText(text.c_str());
    compile();
    try {
      dbInternals(queryTestDatabase).evaluate(query.tree, row.getOid(), tableRow(), nullptr);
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
};

const std::vector<int> all = {1, 2, 3};
const std::vector<int> none = {};

TEST_F(EvaluateTest, OperatorsPrecedenceAndConversions) {
  for (char const* t : halvenor_test::evaluationTruths) {
    SCOPED_TRACE(t);
    EXPECT_EQ(select(t), all);
  }
}

TEST_F(EvaluateTest, FieldsOfEveryTypeAreReadInPlace) {
  expectSelects(halvenor_test::evaluationFieldCases);
}

TEST_F(EvaluateTest, ExistsFindsElementsAndAlwaysEnds) {
  expectSelects(halvenor_test::evaluationExistsCases);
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

TEST_F(EvaluateTest, AQueryKeepsItsTextWhenTheCallersBufferIsReused) {
  // Every text piece comes from the same buffer, overwritten by the next.
  char buffer[64];
  auto from = [&buffer](char const* text) {
    std::snprintf(buffer, sizeof buffer, "%s", text);
    return buffer;
  };
  int32_t wanted = 2;
  dbQueryExpression year(dbFieldPath{from("transDate"), "year"});
  year.addString(from(" = 2009"));
  query.reset();
  query.addString(from("id = ")).addIntParameter(&wanted).addString(from(" or "));
  query.addExpression(year).addString(from(" order by id"));
  from("id = = garbage (");

  compile();  // first compiled after the buffer was reused
  EXPECT_EQ(selected(), (std::vector<int>{1, 2}));
  wanted = 3;
  from(")) not a query");
  compile();  // compiled again, as after a schema change
  EXPECT_EQ(selected(), (std::vector<int>{1, 3}));

  // A std::string that grows frees the characters the query was given.
  std::string text = "name = 'abc'";
  query.assignText(text.c_str());
  text.assign(4096, 'x');
  compile();
  EXPECT_EQ(selected(), std::vector<int>{1});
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
    dbInternals(queryTestDatabase).evaluate(query.tree, row1.getOid(), tableRow(), nullptr);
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
