// Compile-only tests of the query language: texts that compile and what
// they compile to, every error message with its position, parameters,
// IN lists, START FROM / FOLLOW BY / ORDER BY, and the limits that keep
// client texts from crashing or growing the server.
#include "engine286/compiler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine286/query_test_tables.h"
#include "engine286/symtab.h"

// The database the two test tables are registered in. Per the compiler's contract, a query error
// is reported through the table's database, which prints it to the standard error stream; the
// stderr test depends on that.
dbDatabase queryTestDatabase;
// Registers QDrug as well as QRow. QRow's reference fields and the reference parameters below name
// QDrug::dbDescriptor as their table, so paths such as "drug.id" and "1001 in drugs" resolve
// against it.
DB_REGISTER_IN(QDrug, queryTestDatabase);
DB_REGISTER_IN(QRow, queryTestDatabase);

namespace {

// Each test gets a fresh compiler and query, and every text is compiled for QRow. compileText
// replaces the query's text, while compileQuery compiles whatever elements a test has built by
// hand.
class CompilerTest : public ::testing::Test {
 protected:
  // Compiles one text for QRow; true on success.
  bool compileText(std::string const& text) {
    // Copies the argument into the member before handing it over. The argument is often a
    // temporary, such as a GoodText's char pointer turned into a std::string, and the query reads
    // the text later, during compile(), so the member has to outlive the call.
    this->text = text;
    query.assignText(this->text.c_str());
    // compile() destroys the previous compiled form first, so the same query can be compiled again
    // and again across cases without being reset.
    return compiler.compile(&QRow::dbDescriptor, query);
  }
  // Leaves the query's elements as the test added them (assignText, addString, addElement and the
  // parameter adders) and compiles them as they stand.
  bool compileQuery() { return compiler.compile(&QRow::dbDescriptor, query); }

  dbQueryCompiler compiler;
  dbQuery query;
  std::string text;  // kept alive: the query reads it in place
};

// ---------------------------------------------------------------------------
// Texts that compile

struct GoodText {
  // The query text, compiled through compileText.
  char const* text;
  // A dbvm operation code compared with query.tree->cop.
  int rootCop;  // the operation at the root of the tree
};

// Every text must compile for QRow. The check covers the root operation, the table the query is
// bound to, and the error message being cleared to "" after success.
TEST_F(CompilerTest, GoodTextsCompileToTheExpectedRoot) {
  // A void condition has dbvmVoid at its root even when only START FROM or ORDER BY follows.
  // Upper-case "AND" is a name after a complete condition, so the text after it is ignored like
  // any other trailing text.
  const GoodText cases[] = {
      {"", dbvmVoid},
      {"order by id", dbvmVoid},
      {"start from first", dbvmVoid},
      {"where id = 1", dbvmEqInt},
      {"-- a comment\nid = 1", dbvmEqInt},
      {"id = 5 garbage", dbvmEqInt},               // the rest is ignored
      {"id = 5 AND name = 'x'", dbvmEqInt},        // "AND" is a name, not a keyword
      {"1 < id", dbvmLtInt},                       // a literal on the left stays
      {"name like 'A%'", dbvmLikeString},
      {"name like 'A!%%' escape '!'", dbvmLikeEscapeString},
      {"name like 'A%' escape ''", dbvmLikeString},  // empty escape: none
      {"name not like 'a%'", dbvmNotBool},
      {"length(drugs) > 0", dbvmGtInt},
      {"length drugs > 0", dbvmGtInt},             // a bare argument means the same
      {"transDate.year = 2009", dbvmEqInt},
      {"transDate.stamp >= 0", dbvmGeInt},
      {"drug.id = 1001", dbvmEqInt},
      {"parent.parent.drug.name = 'x'", dbvmEqString},
      {"drugs[0].name = 'x'", dbvmEqString},
      {"name[0] = 65", dbvmEqInt},
      {"'abc'[1] = 98", dbvmEqInt},
      {"price > 1", dbvmGtReal},                   // the integer side becomes real
      {"price between 1 and 2.5", dbvmBetweenReal},
      {"id between 1 and 5", dbvmBetweenInt},
      {"name between 'a' and 'b'", dbvmBetweenString},
      {"id not between 1 and 5", dbvmNotBool},
      {"id in (1, 2, 3)", dbvmOrBool},
      {"id not in (1, 2)", dbvmNotBool},
      {"name in 'abc'", dbvmInString},
      {"drug in drugs", dbvmInArrayReference},
      {"5 in codes", dbvmInArrayInt4},
      {"5 in bytes", dbvmInArrayInt1},
      {"price in weights", dbvmInArrayReal8},
      {"flag in flags", dbvmInArrayBool},
      {"1001 in drugs", dbvmInArrayReference},
      {"parent is null", dbvmIsNull},
      {"drug is not null", dbvmNotBool},
      {"current = parent", dbvmEqReference},
      {"parent = 0", dbvmEqReference},
      {"first.id = last.id", dbvmEqInt},
      {"not flag", dbvmNotBool},
      {"flag = true", dbvmEqBool},
      {"flag <> false", dbvmNeBool},
      {"not 5 = -6", dbvmNotBool},                 // not applies to the relation
      {"(not 5) = -6", dbvmEqInt},                 // an integer literal is complemented
      {"-2^2 = 4", dbvmEqInt},
      {"2^3^2 = 512", dbvmEqInt},
      {"2.0^-1 = 0.5", dbvmEqReal},
      {"string(price) like '1.%'", dbvmLikeString},
      {"name || 'x' = 'ax'", dbvmEqString},
      {"upper(name) = lower(name)", dbvmEqString},
      {"abs(id) = integer(abs(price))", dbvmEqInt},
      {"real(id) = price", dbvmEqReal},
      {"id = 1 or id = 2 and flag", dbvmOrBool},
      {"(id and 3) = 1", dbvmEqInt},               // bitwise on integers
      {"(id or 3) = 3", dbvmEqInt},
      {"exists i: (drugs[i].id = 1)", dbvmExists},
      {"exists i: (children[i].drugs[i].id = 1)", dbvmExists},
      {"exists i: exists j: (children[i].drugs[j].id = 1)", dbvmExists},
      {"exists i: flag", dbvmLoadBool},            // the variable unused: the body alone
      {"id = 1 start from first follow by parent, children order by id desc, name", dbvmEqInt},
      {"id = 1\norder by (id) desc, (length(drugs)), name || 'x'", dbvmEqInt},
  };
  // Each case compiles into the same fixture query, so each one also exercises recompiling over
  // the previous compiled form.
  for (GoodText const& c : cases) {
    SCOPED_TRACE(c.text);
    // ASSERT stops at the first text that fails and prints the compiler's message, so later cases
    // never run on a stale tree.
    ASSERT_TRUE(compileText(c.text)) << compiler.lastErrorMessage();
    ASSERT_NE(query.tree, nullptr);
    EXPECT_EQ(query.tree->cop, c.rootCop);
    EXPECT_EQ(query.table, &QRow::dbDescriptor);
    // A successful compilation clears the message left by any earlier failure.
    EXPECT_EQ(compiler.lastErrorMessage(), "");
  }
}

// String, integer and real literals must reach the tree with exactly the written value, and with
// len counting the terminating NUL.
TEST_F(CompilerTest, LiteralsAreReadExactly) {
  ASSERT_TRUE(compileText("name = 'it''s'"));
  // The right operand of the relation, where the literal was written.
  dbExprNode* lit = query.tree->operand[1];
  ASSERT_EQ(lit->cop, dbvmLoadStringConstant);
  // A doubled quote inside a literal stands for one quote.
  EXPECT_STREQ(lit->str, "it's");
  // Four characters plus the NUL gives 5, in line with slen in the compiler.
  EXPECT_EQ(lit->len, 5);

  // A literal of exactly maxStringLength characters is accepted; its len is one more because of
  // the NUL. One character more is rejected in the error table.
  std::string longest(dbQueryCompiler::maxStringLength, 'a');
  ASSERT_TRUE(compileText("name = '" + longest + "'"));
  EXPECT_EQ(query.tree->operand[1]->len, dbQueryCompiler::maxStringLength + 1);

  // Long integers are range-checked, not wrapped.
  ASSERT_TRUE(compileText("big = 9223372036854775807"));
  EXPECT_EQ(query.tree->operand[1]->ivalue, INT64_MAX);
  // The unary minus is folded into the literal, so the right operand holds -INT64_MAX directly.
  ASSERT_TRUE(compileText("big = -9223372036854775807"));
  EXPECT_EQ(query.tree->operand[1]->ivalue, -INT64_MAX);
  // 2.5e3 is 2.5 × 1000 = 2500.
  ASSERT_TRUE(compileText("price = 2.5e3"));
  EXPECT_EQ(query.tree->operand[1]->fvalue, 2500.0);
  // A trailing point with no digits after it still makes a real.
  ASSERT_TRUE(compileText("price = 1."));
  EXPECT_EQ(query.tree->operand[1]->fvalue, 1.0);
}

// ---------------------------------------------------------------------------
// Every error message, with its position

struct BadText {
  // Compared with lastErrorPosition(), which counts within the current line of the current
  // element.
  std::string text;
  char const* message;
  // The reported position of the error.
  int position;
};

// Pins each message exactly as emitted, together with its position. Several messages differ only
// by which operand or operator was rejected, and two end in a newline and one in a blank. The
// comparison is byte for byte, so the expected texts keep all of these as they are.
TEST_F(CompilerTest, BadTextsReportTheirMessageAndPosition) {
  // 4097 characters is one over maxStringLength. The error is reported at 7, where the opening
  // quote stands.
  const std::string tooLongLiteral = "name = '" + std::string(4097, 'a') + "'";
  // A name of 4097 characters, one over maxStringLength, reported at the start of the name.
  const std::string tooLongName = std::string(4097, 'n') + " = 1";
  const BadText cases[] = {
      // scanner
      {"id ! 5", "Invalid token '!'", 3},
      {"id | 5", "Invalid token '|'", 3},
      {tooLongLiteral, "String constant too long", 7},
      {"name = 'abc", "Unterminated character constant", 7},
      {"price = 1e999", "Bad floating point constant", 8},
      {"big = 99999999999999999999", "Bad integer constant", 6},
      {"big = 9223372036854775808", "Bad integer constant", 6},
      {"id = 1 # 2", "Invalid symbol", 7},
      {"\xA6\x57 = 1", "Invalid symbol", 0},       // code page 950 outside a literal
      {"id\xE9 = 1", "Invalid symbol", 2},
      {tooLongName, "Name too long", 0},
      // operands
      {"+id = 1", "Using of unary plus operator has no sence", 0},
      {"id = )", "operand expected", 5},
      {"id = select", "operand expected", 5},      // reserved words are accepted nowhere
      {"nosuch = 1", "Field not found", 0},
      {"ID = 1", "Field not found", 0},
      {"-name = ''", "Unary minus can be applied only to integer or real expressions", 0},
      {"not name", "NOT operator can be applied only to integer or boolean expressions", 0},
      // logical and arithmetic operators
      {"id = 1 or name", "Bad operands for OR operator", 9},
      {"id = 1 and", "Bad operands for AND operator", 10},
      {"name - name = ''", "Operation - is not defined for strings", 6},
      {"name + 1.5 > 0", "operands of arithmetic operators should be of integer or real type", 0},
      {"1.5 + name > 0", "operands of arithmetic operator should be of integer or real type", 5},
      {"name * 2 > 0", "operands of arithmentic operator should be of integer or real type", 6},
      {"name ^ 2.0 > 0", "operands of arithmetic operators should be of integer or real type", 0},
      // comparisons
      {"drug > drug", "References can be checked only for equality", 6},
      {"flag < flag", "Boolean variables can be checked only for equality", 6},
      {"name > 1.5", "operands of relation operator should be of intger, real or string type", 0},
      {"1.5 < name", "operands of relation operator should be of intger, real or string type", 5},
      {"name = 1", "operands of relation operator should be of integer, real or string type", 6},
      {"name between 1.5 and 2", "operand of BETWEEN operator should be of integer, real or string type", 12},
      {"name between 1 and 2", "operands of BETWEEN operator should be of integer, real or string type", 12},
      {"id between 1 or 2", "AND expected", 13},
      {"name like 5", "operands of LIKE operator should be of string type", 9},
      {"name like 'a' escape 5", "String literal espected after ESCAPE", 21},
      {"id in 'abc'", "Left operand of IN expression hasn't string type", 5},
      {"name in codes", "Type of selective expression of IN operator doesn't match type of the array", 7},
      {"price in codes", "Type of selective expression of IN operator doesn't match type of the array", 8},
      {"id in (1, 2.5, 'a')", "Expression 3 in right part of IN operator have incompatible type", 5},
      {"id in 5", "List of expressions or array expected", 5},
      {"id is null", "IS [NOT] NULL predicate can be applied only to references", 5},
      {"drug is not 5", "NULL expected", 12},
      {"drug is 5", "[NOT] NULL expected", 8},
      {"id not = 5", "LIKE, BETWEEN or IN expected", 7},
      // functions
      {"length(id) > 0", "LENGTH function is defined only for arrays and strings", 6},
      {"lower(id) = ''", "LOWER function can be applied only to string argument", 5},
      {"upper(id) = ''", "UPPER function can be applied only to string argument", 5},
      {"abs(name) = 1", "ABS function can be applied only to integer or real expression", 3},
      {"integer(id) = 1", "INTEGER function can be applied only to expression of real type", 7},
      {"real(price) = 1", "REAL function can be applied only to expression of integer type", 4},
      {"string(name) = ''", "STRING function can be applied only to integer or real expression", 6},
      // paths
      {"drug. = 1", "identifier expected", 6},
      {"drug.nosuch = 1", "Field not found", 5},
      {"id.x = 1", "Left operand of '.' should be structure or reference", 2},
      {"id[0] = 1", "Index can be applied only to arrays", 2},
      {"codes[0 = 1", "']' expected", 11},
      {"codes['a'] = 1", "Index should have integer type", 6},
      {"transDate = 1", "'.' expected", 10},
      {"transDate.nosuch = 1", "Field not found", 10},
      {"(id = 1", "')' expected", 7},
      // EXISTS
      {"exists 5: flag", "Free variable name expected", 7},
      {"exists i flag", "':' expected", 9},
      {"exists i: id", "Expresion in EXISTS clause should be of boolean type", 9},
      {"exists a: exists b: exists c: exists d: flag", "Too many nested EXISTS clauses\n", 38},
      // START FROM, FOLLOW BY
      {"start", "FROM expected after START", 5},
      {"start from 5", "FIRST, LAST or reference varaible expected", 11},
      {"start from first follow 5", "BY expected after FOLLOW", 24},
      {"start from first follow by 5", "Field name expected", 27},
      {"start from first follow by nosuch", "Field not found", 27},
      {"start from first follow by drug", "Follow field should be of compatibale reference or array of reference type", 27},
      {"start from first follow by drugs", "Follow field should be of compatibale reference or array of reference type", 27},
      {"start from first follow by transDate x", "'.' expected", 37},
      // ORDER BY
      {"order id", "BY expected after ORDER", 6},
      {"order by id)", "Unbalanced parentheses ", 11},
      {"order by parent.drugs", "Expressions in ORDER BY part should have scalar type", 9},
      // the condition itself
      {"id + 1", "Conditional expression should have boolean type\n", 0},
      {"name", "Conditional expression should have boolean type\n", 0},
      // positions count within the current line, and never before a leading "where"
      {"id = 1 and\n  name like 5", "operands of LIKE operator should be of string type", 11},
      {"where +id", "Using of unary plus operator has no sence", 6},
  };
  // EXPECT rather than ASSERT here, so every bad text is checked even after one of them fails.
  for (BadText const& c : cases) {
    // Shortens the two 4097-character texts to their first 40 characters so the trace stays
    // readable.
    SCOPED_TRACE(c.text.size() < 80 ? c.text : c.text.substr(0, 40) + "...");
    EXPECT_FALSE(compileText(c.text));
    EXPECT_EQ(compiler.lastErrorMessage(), c.message);
    EXPECT_EQ(compiler.lastErrorPosition(), c.position);
    // After a failure, the tree and the ORDER BY and FOLLOW BY lists the compiler had started must
    // all be gone.
    EXPECT_EQ(query.tree, nullptr) << "a failed compilation leaves the query uncompiled";
    EXPECT_EQ(query.order, nullptr);
    EXPECT_EQ(query.follow, nullptr);
  }
}

// The table has a database, so the message goes to stderr in the form "<message> in position <n>".
// Here 9 is one before the literal 5, which stands at 10.
TEST_F(CompilerTest, ErrorsAreReportedThroughTheStandardErrorStream) {
  testing::internal::CaptureStderr();
  EXPECT_FALSE(compileText("name like 5"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "operands of LIKE operator should be of string type in position 9\n");
}

// A query that fails stays uncompiled, so each further compile() fails the same way instead of
// reusing a half-built form.
TEST_F(CompilerTest, AFailedQueryFailsAgainOnEveryCompilation) {
  // A string literal lives for the whole program, so this text needs no member to keep it alive.
  query.assignText("nosuch = 1");
  for (int i = 0; i < 3; i++) {
    EXPECT_FALSE(compileQuery());
    EXPECT_EQ(compiler.lastErrorMessage(), "Field not found");
  }
  // A compiled query compiles again from scratch after reset.
  query.assignText("id = 1");
  EXPECT_TRUE(compileQuery());
  EXPECT_EQ(compiler.lastErrorMessage(), "");
}

// ---------------------------------------------------------------------------
// Parameters

TEST_F(CompilerTest, ParameterOnTheLeftIsSwappedWithTheOperatorMirrored) {
  // With the parameter written first ("7 < id"), the compiler puts the field on the left and
  // mirrors the operator, giving "id > 7" (dbvmGtInt). < and > swap, <= and >= swap, and = and <>
  // stay the same.
  int32_t value = 7;
  struct Case {
    char const* op;
    int cop;  // after swapping: id <cop> parameter
  } cases[] = {{" < id", dbvmGtInt}, {" <= id", dbvmGeInt}, {" > id", dbvmLtInt},
               {" >= id", dbvmLeInt}, {" = id", dbvmEqInt}, {" <> id", dbvmNeInt}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.op);
    // Clears the elements added in the previous iteration before this case adds its own.
    query.reset();
    // Adds the int parameter first, then the operator and field as text, so the parameter is the
    // left operand as written.
    query.addIntParameter(&value).addString(c.op);
    ASSERT_TRUE(compileQuery()) << compiler.lastErrorMessage();
    EXPECT_EQ(query.tree->cop, c.cop);
    EXPECT_EQ(query.tree->operand[0]->cop, dbvmLoadInt4);
    EXPECT_EQ(query.tree->operand[1]->cop, dbvmLoadVarInt4);
    // The load holds the address of the variable, not a copy of its value.
    EXPECT_EQ(query.tree->operand[1]->var, &value);
  }
  // A converted parameter is not swapped.
  query.reset();
  query.addIntParameter(&value).addString(" < price");
  ASSERT_TRUE(compileQuery());
  EXPECT_EQ(query.tree->cop, dbvmLtReal);
  EXPECT_EQ(query.tree->operand[0]->cop, dbvmIntToReal);
}

// A string parameter loads through dbvmLoadVarString. A reference parameter compares with a
// reference field and can be joined by further text.
TEST_F(CompilerTest, StringAndReferenceParametersCompile) {
  char const* name = "ADMIN";
  dbReference<QDrug> drug(9000);
  query.assignText("name = ");
  query.addString(name);
  ASSERT_TRUE(compileQuery());
  EXPECT_EQ(query.tree->operand[1]->cop, dbvmLoadVarString);

  query.assignText("drug = ");
  query.addReference(&drug, &QDrug::dbDescriptor);
  query.addString(" and drug.id = 5");
  ASSERT_TRUE(compileQuery()) << compiler.lastErrorMessage();
  // The whole text compiled into one condition, with the parameter comparison and "drug.id = 5" as
  // the two sides of the AND.
  EXPECT_EQ(query.tree->cop, dbvmAndBool);

  // A path through a reference parameter reaches the parameter's table.
  query.reset();
  query.addReference(&drug, &QDrug::dbDescriptor).addString(".name = 'x'");
  ASSERT_TRUE(compileQuery()) << compiler.lastErrorMessage();
}

// START FROM takes a reference or an array of references only when its table is the one being
// queried (QRow). Anything else is reported as an error and leaves the start kind at StartFromAny.
TEST_F(CompilerTest, StartFromParametersAreCheckedAgainstTheTable) {
  dbReference<QRow> row(9000);
  dbReference<QDrug> drug(9000);
  dbArray<dbReference<QRow>> rows;
  dbArray<dbReference<QDrug>> drugs;
  int32_t number = 1;

  query.assignText("start from ");
  query.addReference(&row, &QRow::dbDescriptor);
  query.addString(" follow by children");
  ASSERT_TRUE(compileQuery()) << compiler.lastErrorMessage();
  EXPECT_EQ(query.startFrom, dbCompiledQuery::StartFromRef);
  // root points at the test's own variable.
  EXPECT_EQ(query.root, &row);
  // "follow by children" added a FOLLOW BY node, because children is a field of QRow.
  ASSERT_NE(query.follow, nullptr);

  query.assignText("start from ");
  // An array of QRow references selects StartFromArray.
  query.addElement(dbQueryElement::qVarArrayOfRef, &rows, &QRow::dbDescriptor);
  ASSERT_TRUE(compileQuery());
  EXPECT_EQ(query.startFrom, dbCompiledQuery::StartFromArray);

  struct Bad {
    int kind;
    void const* ptr;
    dbTableDescriptor* table;
    char const* message;
  } bad[] = {
      {dbQueryElement::qVarReference, &drug, &QDrug::dbDescriptor, "Incompatiable type of reference variable"},
      {dbQueryElement::qVarArrayOfRef, &drugs, &QDrug::dbDescriptor,
       "Incompatiable type of array of reference variable"},
      {dbQueryElement::qVarArrayOfRefPtr, &drugs, &QDrug::dbDescriptor,
       "Incompatiable type of array of reference variable"},
      {dbQueryElement::qVarInt4, &number, nullptr, "Reference or array of reference variable expected"},
  };
  // Each bad element is rejected with its own message; the two array kinds share one message.
  for (Bad const& b : bad) {
    SCOPED_TRACE(b.message);
    query.assignText("start from ");
    query.addElement(b.kind, b.ptr, b.table);
    EXPECT_FALSE(compileQuery());
    EXPECT_EQ(compiler.lastErrorMessage(), b.message);
    // The failed compilation leaves no partial START FROM behind.
    EXPECT_EQ(query.startFrom, dbCompiledQuery::StartFromAny);
  }
}

// Both sides of the raw comparison are parameters and neither is a field of the record, which the
// compiler refuses.
TEST_F(CompilerTest, RawBinaryComparisonsNeedARecordField) {
  char a[4] = {}, b[4] = {};
  query.reset();
  query.addElement(dbQueryElement::qVarRawData, a).addString(" = ").addElement(dbQueryElement::qVarRawData, b);
  EXPECT_FALSE(compileQuery());
  EXPECT_EQ(compiler.lastErrorMessage(),
            "Operations with raw binary types should include at least one record field");
}

// ---------------------------------------------------------------------------
// IN lists, START FROM, FOLLOW BY and ORDER BY forms

TEST_F(CompilerTest, InListComparesACopyOfTheLeftSideWithEachElement) {
  // The integer 1 is converted to real to match price, while 2.5 already is real. Both comparisons
  // are joined by OR.
  ASSERT_TRUE(compileText("price in (1, 2.5)"));
  // (price = real(1)) or (price = 2.5): each side its own copy of price.
  dbExprNode* t = query.tree;
  ASSERT_EQ(t->cop, dbvmOrBool);
  EXPECT_EQ(t->operand[0]->cop, dbvmEqReal);
  EXPECT_EQ(t->operand[0]->operand[1]->cop, dbvmIntToReal);
  EXPECT_EQ(t->operand[1]->cop, dbvmEqReal);
  // Each comparison owns its own copy of the left side. This is why the left side's size is
  // charged once per element against maxCompiledBytes.
  EXPECT_NE(t->operand[0]->operand[0], t->operand[1]->operand[0]);

  // A single value in parentheses parses as an ordinary parenthesised expression rather than a
  // list, so IN finds neither a list nor an array.
  ASSERT_TRUE(compileText("id in (7)") == false);  // one parenthesised value is no list
  EXPECT_EQ(compiler.lastErrorMessage(), "List of expressions or array expected");
}

// 8000 elements must still give a tree at most 20 high. A left-leaning OR chain would be thousands
// of levels high and trip the nesting bound; log2 of 8000 is about 13.
TEST_F(CompilerTest, LongInListsStayShallow) {
  std::string text = "id in (0";
  for (int i = 1; i < 8000; i++) text += ", " + std::to_string(i);
  text += ")";
  ASSERT_TRUE(compileText(text)) << compiler.lastErrorMessage();
  EXPECT_LE(query.tree->height, 20);
}

// Both bounds are exercised: the text at exactly maxQueryTextLength, and IN lists whose copies of
// the left side overflow maxCompiledBytes.
TEST_F(CompilerTest, TheTextAndWhatItCompilesToAreBounded) {
  const size_t bound = dbQueryCompiler::maxQueryTextLength;
  // The bound counts every text piece of the query; comments and blanks
  // too, since the compiler must read them.
  std::string head = "id = 1 --";
  // Exactly maxQueryTextLength characters, most of them a comment that still has to be read.
  std::string atBound = head + std::string(bound - head.size(), 'x');
  EXPECT_TRUE(compileText(atBound)) << compiler.lastErrorMessage();
  // One character more is refused.
  EXPECT_FALSE(compileText(atBound + "x"));
  EXPECT_EQ(compiler.lastErrorMessage(), "Query text is too long");
  query.reset();
  // Two pieces that together are one over the bound are refused too: the limit is on the sum of
  // the pieces, not on each one.
  query.addElement(dbQueryElement::qExpression, atBound.c_str())
      .addElement(dbQueryElement::qExpression, " ");
  EXPECT_FALSE(compileQuery());
  EXPECT_EQ(compiler.lastErrorMessage(), "Query text is too long");

  // A list of one-digit numbers up to the text bound compiles.
  std::string digits = "id in (1";
  while (digits.size() + 3 < bound) digits += ",1";
  // The loop stops with room left for the closing ")". About 32000 one-digit comparisons stay
  // under maxCompiledBytes because each copy of "id" is small.
  EXPECT_TRUE(compileText(digits + ")")) << compiler.lastErrorMessage();

  // Each element of an IN list compares with its own copy of the left
  // side: a large left side times a long list would take gigabytes.
  struct Case {
    std::string left;
    char const* element;
  } cases[] = {
      {[] {
         std::string sum = "id";
         // 900 additions stay under the nesting bound, so only the byte bound can trip. About
         // 30000 elements of ",1" each copying a left side of roughly 1800 nodes far exceeds 32
         // MB.
         for (int i = 0; i < 900; i++) sum += "+id";  // below the nesting bound
         return sum;
       }(),
       "1"},
      {"'" + std::string(4000, 'a') + "'", "name"},
  };
  for (Case const& c : cases) {
    std::string text = "(" + c.left + ") in (" + c.element;
    while (text.size() + 8 < bound) text += std::string(",") + c.element;
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_FALSE(compileText(text + ")"));
    // Refused with the byte-bound message, not the nesting one.
    EXPECT_EQ(compiler.lastErrorMessage(), "Query is too large to compile");
  }
}

// FOLLOW BY fields are stored in reverse of how they were written. ORDER BY keys keep their
// written order and their ASC/DESC flags, which default to ascending.
TEST_F(CompilerTest, FollowByListRunsInReverseAndOrderByKeepsItsKeys) {
  ASSERT_TRUE(compileText(
      "start from last follow by parent, children order by id desc, transDate.stamp, "
      "length(drugs) asc, name || 'x', transDate.year"));
  EXPECT_EQ(query.startFrom, dbCompiledQuery::StartFromLast);
  ASSERT_NE(query.follow, nullptr);
  // "parent, children" was written, but children comes first in the list.
  EXPECT_STREQ(query.follow->field->name, "children");
  ASSERT_NE(query.follow->next, nullptr);
  EXPECT_STREQ(query.follow->next->field->name, "parent");
  EXPECT_EQ(query.follow->next->next, nullptr);

  struct Key {
    char const* field;  // null: an expression key
    bool ascent;
  } keys[] = {{"id", false}, {"stamp", true}, {"drugs", true}, {nullptr, true}, {nullptr, true}};
  dbOrderByNode* o = query.order;
  for (Key const& k : keys) {
    ASSERT_NE(o, nullptr);
    if (k.field != nullptr) {
      ASSERT_NE(o->field, nullptr);
      EXPECT_STREQ(o->field->name, k.field);
      EXPECT_EQ(o->expr, nullptr);
    } else {
      EXPECT_EQ(o->field, nullptr);
      EXPECT_NE(o->expr, nullptr);
    }
    EXPECT_EQ(o->ascent, k.ascent);
    // Each key also records the table it belongs to.
    EXPECT_EQ(o->table, &QRow::dbDescriptor);
    o = o->next;
  }
  EXPECT_EQ(o, nullptr);
}

// ---------------------------------------------------------------------------
// Splitting a text into its condition and its ordering

// What split() gives for a text, and that its parts put back together (the
// condition in parentheses, joined to another condition or alone, then the
// ordering) compile to a condition of the same kind as the text's.
TEST_F(CompilerTest, SplitGivesTheConditionAndTheOrderingAsTheCompilerReadsThem) {
  // The texts cover comments, ignored trailing text, literals that contain keywords, START FROM,
  // and numbers cut off before a letter.
  struct Case {
    char const* text;
    char const* condition;
    char const* ordering;
  } cases[] = {
      {"", "", ""},
      {"id = 1", "id = 1", ""},
      {"  id = 1  ", "  id = 1", ""},
      {"id = 1 order by name desc", "id = 1", "order by name desc"},
      {" order by id desc", "", "order by id desc"},
      {"where order by id", "", "order by id"},
      {"id = 1 order by name desc, id garbage", "id = 1", "order by name desc, id"},
      {"id = 5 garbage order by name", "id = 5", ""},         // the engine stops at "garbage"
      {"id=1) or (1=1", "id=1", ""},                          // a stray ")" ends the condition
      {"id = 1 -- note\norder by id -- last", "id = 1", "order by id"},
      {"-- note\nid = 1 -- note", "-- note\nid = 1", ""},
      {"name = 'x order by id' order by id", "name = 'x order by id'", "order by id"},
      {"upper(name) = 'A' order by (length(drugs) desc), name",
       "upper(name) = 'A'", "order by (length(drugs) desc), name"},
      {"id = 1 order by (id) desc, name", "id = 1", "order by (id)"},  // the engine stops at "desc"
      {"exists i: (drugs[i].id = 1)", "exists i: (drugs[i].id = 1)", ""},
      {"where id = 1 start from first follow by parent order by id",
       "where id = 1", "start from first follow by parent order by id"},
      {"start from last", "", "start from last"},
      {"drug.name like 'T%'", "drug.name like 'T%'", ""},
      // Digits right before an "e" that starts no exponent were read as a
      // real: cut off from the letter they keep a decimal point.
      {"price < 27777777777777777777e", "price < 27777777777777777777.0", ""},
      {"id = integer 5east", "id = integer 5.0", ""},
      {"price > 1.5e order by id", "price > 1.5", ""},
      {"order by 2E", "", "order by 2.0"},
      {"price > 1e5e", "price > 1e5", ""},
      {"price > 2E-2E22", "price > 2E-2", ""},
      {"price > 2e+2east", "price > 2e+2", ""},
      {"price > 2.E", "price > 2.", ""},
  };
  // Also checks that the parts put back together compile to the same root and the same presence of
  // ordering.
  for (Case const& c : cases) {
    SCOPED_TRACE(c.text);
    dbQueryTextParts parts;
    ASSERT_TRUE(compiler.split(&QRow::dbDescriptor, c.text, parts)) << compiler.lastErrorMessage();
    EXPECT_EQ(parts.condition, c.condition);
    EXPECT_EQ(parts.ordering, c.ordering);

    ASSERT_TRUE(compileText(c.text));
    int root = query.tree->cop;
    // "Ordered" means an ORDER BY list exists or START FROM was given.
    bool ordered = query.order != nullptr || query.startFrom != dbCompiledQuery::StartFromAny;
    // The condition goes in parentheses so that joining it to other text cannot change how it
    // parses.
    std::string alone = parts.condition.empty() ? "" : "(" + parts.condition + ")";
    ASSERT_TRUE(compileText(alone + " " + parts.ordering)) << compiler.lastErrorMessage();
    EXPECT_EQ(query.tree->cop, root);
    EXPECT_EQ(query.order != nullptr || query.startFrom != dbCompiledQuery::StartFromAny, ordered);
    if (!parts.condition.empty()) {
      // Joined under AND with another condition, the part must still compile, and AND must be the
      // root.
      ASSERT_TRUE(compileText("id <> 0 and (" + parts.condition + ") " + parts.ordering))
          << compiler.lastErrorMessage();
      EXPECT_EQ(query.tree->cop, dbvmAndBool);
    }
  }
}

// Each of these fails compile(), so split() fails as well and leaves an error message.
TEST_F(CompilerTest, SplitRefusesWhatDoesNotCompile) {
  for (char const* text : {"or 1=1", "id = ", "name", "id = 1 order by", "nosuchfield = 1",
                           "name = 'unterminated"}) {
    SCOPED_TRACE(text);
    // Filled with non-empty text before the call; the test checks only the result and the message.
    dbQueryTextParts parts{"untouched", "untouched"};
    EXPECT_FALSE(compiler.split(&QRow::dbDescriptor, text, parts));
    EXPECT_NE(compiler.lastErrorMessage(), "");
  }
}

// ---------------------------------------------------------------------------
// Limits for texts from the network

TEST_F(CompilerTest, DeepNestingIsAQueryErrorNotACrash) {
  // 30000 pairs of parentheses is 60006 characters, which fits the text bound. Each text here
  // nests one operator 5000 or more times, and each must fail on the nesting bound rather than
  // overflow the stack.
  const int deep = 30000;  // the text stays within its bound
  std::vector<std::string> texts = {
      std::string(deep, '(') + "id = 1" + std::string(deep, ')'),
      [&] {
        std::string t = "id = 0";
        for (int i = 0; i < 5000; i++) t += " or id = 0";
        return t;
      }(),
      [&] {
        std::string t = "flag";
        for (int i = 0; i < 5000; i++) t += " and flag";
        return t;
      }(),
      [&] {
        std::string t = "id";
        for (int i = 0; i < 5000; i++) t += " + 1";
        return t + " = 0";
      }(),
      [&] {
        std::string t = "2";
        for (int i = 0; i < 5000; i++) t += "^2";
        return t + " = 0";
      }(),
      [&] {
        std::string t;
        // The blank between the minus signs keeps each "-" a separate unary minus.
        for (int i = 0; i < 5000; i++) t += "- ";  // "--" would start a comment
        return t + "id = 0";
      }(),
      [&] {
        std::string t;
        for (int i = 0; i < 5000; i++) t += "not ";
        return t + "flag";
      }(),
      [&] {
        std::string t;
        for (int i = 0; i < 5000; i++) t += "abs ";
        return t + "id = 0";
      }(),
  };
  for (std::string const& t : texts) {
    SCOPED_TRACE(t.substr(0, 30));
    EXPECT_FALSE(compileText(t));
    EXPECT_EQ(compiler.lastErrorMessage(), "Expression is nested too deeply");
  }
  // Below the bound everything compiles.
  ASSERT_TRUE(compileText(std::string(900, '(') + "id = 1" + std::string(900, ')')));
  std::string chain = "id = 0";
  for (int i = 0; i < 900; i++) chain += " or id = 0";
  EXPECT_TRUE(compileText(chain));
}

// Names that fail to resolve are looked up without being added to the symbol table, so client
// texts cannot make it grow.
TEST_F(CompilerTest, ScannedNamesAreNotInterned) {
  for (int i = 0; i < 100; i++) {
    std::string name = "clientName" + std::to_string(i);
    EXPECT_FALSE(compileText(name + " = 1"));
    // Looking the name up afterwards must find nothing.
    EXPECT_EQ(dbSymbolTable::find(name.c_str(), name.size()), nullptr);
  }
  // Keywords are registered with their token codes.
  int value = 0;
  // Keywords, by contrast, are in the symbol table, and the value stored there is their token
  // code.
  EXPECT_NE(dbSymbolTable::find("between", 7, &value), nullptr);
  EXPECT_EQ(value, dbQueryCompiler::tkn_between);
}

TEST_F(CompilerTest, ElementBoundariesEndTokens) {
  // "na" + "me" are two names, not "name".
  query.reset();
  // The scanner ends a token at the end of each element, so "na" is looked up alone and not found.
  query.addElement(dbQueryElement::qExpression, "na").addElement(dbQueryElement::qExpression, "me = ''");
  EXPECT_FALSE(compileQuery());
  EXPECT_EQ(compiler.lastErrorMessage(), "Field not found");
  // Positions count within the element being scanned.
  query.reset();
  query.addElement(dbQueryElement::qExpression, "id = 1 and ")
      .addElement(dbQueryElement::qExpression, "name like 5");
  EXPECT_FALSE(compileQuery());
  // 9 is one before the literal 5 in "name like 5", counted within the second element, as if the
  // text were alone.
  EXPECT_EQ(compiler.lastErrorPosition(), 9);
}

// Each thread uses its own compiler from forThisThread() with no lock. Half of the compilations
// fail, so errors and successes interleave across threads.
TEST_F(CompilerTest, CompilationsOnManyThreadsAreIndependent) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([t, &failures] {
      dbQueryCompiler& mine = dbQueryCompiler::forThisThread();
      for (int i = 0; i < 200; i++) {
        dbQuery q;
        // The parity depends on both the iteration and the thread, so at any moment some threads
        // succeed while others fail.
        std::string text = (i + t) % 2 == 0 ? "id = " + std::to_string(i) : "nosuch" + std::to_string(i) + " = 1";
        q.assignText(text.c_str());
        bool ok = mine.compile(&QRow::dbDescriptor, q);
        // A result that does not match the expected parity, such as a leftover error from another
        // thread, counts as a failure.
        if (ok != ((i + t) % 2 == 0)) failures++;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
