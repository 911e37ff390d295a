// The query cases of the evaluation tests and the three rows they run on,
// shared by the evaluator's own tests and by the query execution tests,
// which run every case through cursors on a table with indices and on its
// unindexed twin.
//
// The rows are inserted through `insertRow`, so any record class with the
// fields of QRow (query_test_tables.h) can hold them; `Drug` is a class
// with QDrug's fields.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine286/record_class.h"

namespace halvenor_test {

struct EvaluationCase {
  char const* text;
  std::vector<int> ids;  // the ids of the rows selected, ascending
};

// Conditions on constants only: true on every row.
inline char const* const evaluationTruths[] = {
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

// Conditions on the fields of the three rows.
inline EvaluationCase const evaluationFieldCases[] = {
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

// EXISTS over arrays, strings and references.
inline EvaluationCase const evaluationExistsCases[] = {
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
    // the array indexed first ends the search at its length, whatever follows
    {"exists i: (codes[i] = 9 or i = 12)", {1}},
    {"exists i: (drugs[i].id = 0 or codes[i] = 9)", {}},
    {"exists i: (name[i] = 0 or i = 5)", {3}},
};

// The three drugs: Aspirin 1001, Panadol 1002 and a code page 950 name 1003.
template <class Drug, class InsertDrug>
std::array<dbReference<Drug>, 3> insertEvaluationDrugs(InsertDrug insertDrug) {
  return {insertDrug(Drug{1001, "Aspirin"}), insertDrug(Drug{1002, "Panadol"}),
          insertDrug(Drug{1003, "\xA4\xEE"})};
}

// A row with every scalar at zero and no date.
template <class Row>
Row blankEvaluationRow(int4 id, char const* name) {
  Row r;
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

// The rows 1 ("abc", every kind of value), 2 ("100%", parent 1) and 3 (a
// code page 950 name, parent 2, children 1 and 2); returns their references.
template <class Row, class Drug, class InsertRow>
std::array<dbReference<Row>, 3> insertEvaluationRows(std::array<dbReference<Drug>, 3> const& drugs,
                                                     InsertRow insertRow) {
  static int4 r1Codes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  static int1 r1Bytes[] = {-1, 7};
  static real8 r1Weights[] = {1.5, 2.5};
  static bool r1Flags[] = {false};
  static int4 r3Codes[] = {42};

  dbReference<Drug> r1Drugs[] = {drugs[0], drugs[1]};
  Row r1 = blankEvaluationRow<Row>(1, "abc");
  r1.small = -5;
  r1.mid = 300;
  r1.big = int64_t(1) << 40;
  r1.ratio = 0.5f;
  r1.price = 12.5;
  r1.flag = true;
  r1.transDate = dbDateTime(2009, 3, 5, 12, 0, 0);
  r1.drug = drugs[0];
  dbArray<dbReference<Drug>>::attachStorage(&r1.drugs, r1Drugs, 2);
  dbArray<int4>::attachStorage(&r1.codes, r1Codes, 10);
  dbArray<int1>::attachStorage(&r1.bytes, r1Bytes, 2);
  dbArray<real8>::attachStorage(&r1.weights, r1Weights, 2);
  dbArray<bool>::attachStorage(&r1.flags, r1Flags, 1);
  dbReference<Row> row1 = insertRow(r1);

  Row r2 = blankEvaluationRow<Row>(2, "100%");
  r2.parent = row1;
  dbReference<Row> row2 = insertRow(r2);

  // Code page 950: a lead byte followed by an ASCII letter as its trail.
  dbReference<Drug> r3Drugs[] = {drugs[2]};
  dbReference<Row> r3Children[] = {row1, row2};
  Row r3 = blankEvaluationRow<Row>(3, "\xA4" "a" "x" "\xA5" "A" "Y");
  r3.parent = row2;
  r3.drug = drugs[2];
  dbArray<dbReference<Drug>>::attachStorage(&r3.drugs, r3Drugs, 1);
  dbArray<dbReference<Row>>::attachStorage(&r3.children, r3Children, 2);
  dbArray<int4>::attachStorage(&r3.codes, r3Codes, 1);
  dbReference<Row> row3 = insertRow(r3);
  return {row1, row2, row3};
}

}  // namespace halvenor_test
