// Tests of the walk over the fields a compiled query reads: every way the
// language reaches a field (paths through references and array elements,
// functions, EXISTS, IN lists, ORDER BY keys, FOLLOW BY) is found, however
// the text is spelled, and text the compiler ignores is not.
#include "engine286/query_fields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine286/compiler.h"
#include "engine286/field_descriptor.h"
#include "engine286/query_test_tables.h"
#include "engine286/table_descriptor.h"

namespace {

class QueryFieldsTest : public ::testing::Test {
 protected:
  // Compiles `text` for QRow; fails the test when it does not compile.
  dbQuery& compiled(std::string const& text) {
    query.assignText(text.c_str());
    EXPECT_TRUE(dbQueryCompiler::forThisThread().compile(&QRow::dbDescriptor, query)) << text;
    return query;
  }
  // "Table.field" for every field the walk visits, sorted.
  std::vector<std::string> visited(std::string const& text) {
    std::vector<std::string> names;
    dbForEachQueryField(compiled(text), [&](dbFieldDescriptor const& fd) {
      names.push_back(std::string(fd.defTable->getName()) + "." + fd.fullName);
    });
    std::sort(names.begin(), names.end());
    return names;
  }

  dbQuery query;
};

// The name of the referenced drug (QDrug.name) and the row's own name
// (QRow.name) are different fields: each text is checked for both.
TEST_F(QueryFieldsTest, AFieldIsFoundWhereverTheTextReachesIt) {
  dbFieldDescriptor const& drugName = *QDrug::dbDescriptor.findFieldByName("name");
  dbFieldDescriptor const& rowName = *QRow::dbDescriptor.findFieldByName("name");
  struct Case {
    char const* text;
    bool readsDrugName, readsRowName;
  } cases[] = {
      {"drug.name like 'T%'", true, false},
      {"( ( drug . name ) like 'T%' )", true, false},
      {"where -- a comment\n drug.name = 'x'", true, false},
      {"parent.parent.drug.name = 'x'", true, false},
      {"drugs[0].name = 'x'", true, false},
      {"exists i: (drugs[i].name = 'x')", true, false},
      {"exists i: exists j: (children[i].drugs[j].name = 'x')", true, false},
      {"length(drug.name) = 8", true, false},
      {"upper(drug.name) = 'A' or lower drug.name = 'a'", true, false},
      {"drug.name[0] = 84", true, false},
      {"drug.name || 'x' = 'Tx'", true, false},
      {"id = 1 and drug.name in 'abc'", true, false},
      {"drug.name in ('a', 'b')", true, false},
      {"not (drug.name between 'a' and 'b')", true, false},
      {"id = 1 order by drug.name", true, false},
      {"order by id, (upper(drug.name)) desc", true, false},
      {"name = 'x'", false, true},
      {"order by name", false, true},
      {"current.name = 'x'", false, true},
      {"first.name = last.name", false, true},
      {"id = 1", false, false},
      {"id = 1 garbage drug.name", false, false},  // text the compiler ignores
      {"", false, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.text);
    compiled(c.text);
    EXPECT_EQ(dbQueryReadsField(query, drugName), c.readsDrugName);
    EXPECT_EQ(dbQueryReadsField(query, rowName), c.readsRowName);
  }
}

TEST_F(QueryFieldsTest, EveryPartOfTheQueryIsWalked) {
  EXPECT_EQ(visited("drug.name = 'x' and transDate.year = 2009 start from first follow by parent "
                    "order by small desc, length(drugs), price + 1"),
            (std::vector<std::string>{"QDrug.name", "QRow.drug", "QRow.drugs", "QRow.parent",
                                      "QRow.price", "QRow.small", "QRow.transDate.year"}));
  // Each place a field is named counts: an IN list compares a copy of its
  // left side with each element.
  EXPECT_EQ(visited("id in (1, 2, 3)"), (std::vector<std::string>(3, "QRow.id")));
}

TEST_F(QueryFieldsTest, AQueryNotCompiledReadsNothing) {
  int calls = 0;
  dbQuery notYet("name = 'x'");
  dbForEachQueryField(notYet, [&](dbFieldDescriptor const&) { calls++; });
  EXPECT_EQ(calls, 0);

  query.assignText("name = ");
  EXPECT_FALSE(dbQueryCompiler::forThisThread().compile(&QRow::dbDescriptor, query));
  EXPECT_FALSE(dbQueryReadsField(query, *QRow::dbDescriptor.findFieldByName("name")));
}

}  // namespace
