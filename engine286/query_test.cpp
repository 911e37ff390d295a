// Tests of query construction: which appends become text and which become
// parameters, text copied and parameters bound, expressions spliced into
// queries, and reset.
#include "engine286/query.h"

#include "engine286/datetime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Piece {
  int type;
  void const* ptr;
};

std::vector<Piece> piecesOf(dbQueryElement const* e) {
  std::vector<Piece> out;
  for (; e != nullptr; e = e->next) out.push_back({e->type, e->ptr});
  return out;
}

const int T = dbQueryElement::qExpression;
const int S = dbQueryElement::qVarString;
const int I = dbQueryElement::qVarInt4;

// Text pieces are compared by their characters (the query holds copies),
// parameters by the address they are bound to.
void expectPieces(dbQuery const& q, std::vector<Piece> const& want) {
  std::vector<Piece> got = piecesOf(q.getElements());
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(got[i].type, want[i].type) << "element " << i;
    if (want[i].type == T) {
      EXPECT_STREQ(static_cast<char const*>(got[i].ptr), static_cast<char const*>(want[i].ptr))
          << "element " << i;
    } else {
      EXPECT_EQ(got[i].ptr, want[i].ptr) << "element " << i;
    }
  }
}

TEST(QueryAppend, StringAfterTextIsParameterElseText) {
  char const* eq = "id=";
  char const* value = "ADMIN";
  char const* tail = " order by id";
  int32_t oid = 0;

  dbQuery empty;
  empty.addString(value);
  expectPieces(empty, {{T, value}});  // nothing before: text

  dbQuery q(eq);
  q.addString(value).addString(tail);
  expectPieces(q, {{T, eq}, {S, value}, {T, tail}});
  EXPECT_NE(q.getElements()->ptr, eq) << "text is held as a copy";

  dbQuery p;
  p.addString("oid=").addIntParameter(&oid).addString(tail);
  expectPieces(p, {{T, "oid="}, {I, &oid}, {T, tail}});  // after a parameter: text
}

TEST(QueryAppend, TextIsCopiedAndParametersStayBound) {
  // Every way text enters a query, each from a buffer the caller then reuses.
  std::string buffer = "id = ";
  char chars[] = "name = ";
  int32_t oid = 0;

  dbQuery fromConstructor(buffer.c_str());
  dbQuery fromAssign;
  fromAssign.assignText(chars);
  dbQuery fromAppend;
  fromAppend.addIntParameter(&oid).addString(buffer.c_str());  // after a parameter: text
  dbQueryExpression expr(dbFieldPath{chars, buffer.c_str()});
  dbQuery fromExpression;
  fromExpression.addExpression(expr);
  dbQuery withParameter("name = ");
  withParameter.addString(chars);

  buffer.assign(buffer.size(), '#');
  std::memset(chars, '#', sizeof chars - 1);

  expectPieces(fromConstructor, {{T, "id = "}});
  expectPieces(fromAssign, {{T, "name = "}});
  expectPieces(fromAppend, {{I, &oid}, {T, "id = "}});
  expectPieces(fromExpression, {{T, "("}, {T, "name = "}, {T, "."}, {T, "id = "}, {T, ")"}});
  // A string parameter is bound like any other: it is read when the query
  // runs, so it sees the caller's new characters.
  expectPieces(withParameter, {{T, "name = "}, {S, chars}});
}

TEST(QueryAppend, NullTextStaysNull) {
  dbQuery q;
  q.addElement(T, nullptr);
  ASSERT_NE(q.getElements(), nullptr);
  EXPECT_EQ(q.getElements()->ptr, nullptr);
}

TEST(QueryAppend, AssignTextResetsAndNextStringIsParameter) {
  char const* value = "x";
  dbQuery q("first piece");
  q.addString("second");
  q.assignText("name=");
  q.addString(value);
  std::vector<Piece> got = piecesOf(q.getElements());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].type, T);
  EXPECT_EQ(got[1].type, S);
  EXPECT_EQ(got[1].ptr, value);
}

TEST(QueryAppend, ReferenceParameterCarriesItsTable) {
  int32_t ref = 0;
  dbTableDescriptor* table = reinterpret_cast<dbTableDescriptor*>(0x1000);  // never dereferenced
  dbQuery q("patient=");
  q.addReference(&ref, table);
  dbQueryElement const* e = q.getElements()->next;
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->type, dbQueryElement::qVarReference);
  EXPECT_EQ(e->ptr, &ref);
  EXPECT_EQ(e->ref, table);
}

TEST(QueryExpression, StartsWithPathAndFollowsTheAppendRules) {
  int32_t low = 1, high = 2;
  dbQueryExpression expr(dbFieldPath{"transDate", "stamp"});
  expr.addString(" between ").addIntParameter(&low).addString(" and ").addIntParameter(&high);

  dbQuery q("patient.id=5 and ");
  q.addExpression(expr);
  q.addString(" order by transDate.stamp");  // after an expression: text
  std::vector<Piece> got = piecesOf(q.getElements());
  std::vector<int> types;
  for (Piece const& p : got) types.push_back(p.type);
  EXPECT_EQ(types, (std::vector<int>{T, T, T, T, T, T, I, T, I, T, T}));
  EXPECT_STREQ(static_cast<char const*>(got[1].ptr), "(");
  EXPECT_STREQ(static_cast<char const*>(got[2].ptr), "transDate");
  EXPECT_STREQ(static_cast<char const*>(got[3].ptr), ".");
  EXPECT_STREQ(static_cast<char const*>(got[4].ptr), "stamp");
  EXPECT_STREQ(static_cast<char const*>(got[9].ptr), ")");
  EXPECT_EQ(got[6].ptr, &low);
  EXPECT_EQ(got[8].ptr, &high);
}

// The date helpers build their conditions and sort keys on the field's
// stamp; spliced into a query they come in parentheses, parameters bound.
TEST(QueryExpression, DateHelpersBuildConditionsOnTheStamp) {
  int32_t low = 10, high = 20;
  struct Case {
    char const* name;
    dbQueryExpression expr;
    std::vector<Piece> want;
  };
  std::vector<Case> cases;
  cases.push_back({"lessThan", dbDateTime::lessThan("transDate", &low),
                   {{T, "("}, {T, "transDate"}, {T, "."}, {T, "stamp"}, {T, "<"}, {I, &low}, {T, ")"}}});
  cases.push_back({"greaterThan", dbDateTime::greaterThan("transDate", &high),
                   {{T, "("}, {T, "transDate"}, {T, "."}, {T, "stamp"}, {T, ">"}, {I, &high}, {T, ")"}}});
  cases.push_back({"between", dbDateTime::between("regDate", &low, &high),
                   {{T, "("}, {T, "regDate"}, {T, "."}, {T, "stamp"}, {T, " between "}, {I, &low},
                    {T, " and "}, {I, &high}, {T, ")"}}});
  cases.push_back({"ascending", dbDateTime::ascending("transDate"),
                   {{T, "("}, {T, "transDate"}, {T, "."}, {T, "stamp"}, {T, ")"}}});
  cases.push_back({"descending", dbDateTime::descending("transDate"),
                   {{T, "("}, {T, "transDate"}, {T, "."}, {T, "stamp"}, {T, " desc"}, {T, ")"}}});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    dbQuery q;
    q.addExpression(c.expr);
    expectPieces(q, c.want);
  }
}

TEST(QueryExpression, SplicedExpressionIsEmptiedAndAssignReplaces) {
  dbQueryExpression expr(dbFieldPath{"stamp", nullptr});
  dbQuery q("old text");
  q.assignExpression(expr);
  std::vector<Piece> got = piecesOf(q.getElements());
  ASSERT_EQ(got.size(), 3u);
  EXPECT_STREQ(static_cast<char const*>(got[1].ptr), "stamp");

  // The expression no longer owns anything: splicing it again adds only ().
  dbQuery q2;
  q2.addExpression(expr);
  EXPECT_EQ(piecesOf(q2.getElements()).size(), 2u);
}

TEST(QueryReset, EmptiesTheChainAndReusesElements) {
  dbQuery q;
  for (int round = 0; round < 3; round++) {
    q.addString("a").addString("b").addString("c");
    EXPECT_EQ(piecesOf(q.getElements()).size(), 3u);
    q.reset();
    EXPECT_EQ(q.getElements(), nullptr);
    EXPECT_FALSE(q.compiled());
  }
  q.addString("after reset");  // flags cleared: text
  EXPECT_EQ(q.getElements()->type, T);
}

}  // namespace
