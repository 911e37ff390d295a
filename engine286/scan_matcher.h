// dbScanMatcher: a scan's condition compiled once per select into direct
// tests on the stored record.
//
// A table scan checks its condition on every row; through the evaluator
// (evaluate.h) that is a recursive walk of the tree with a fresh context,
// parameter reads and string lengths for each row. The common conditions of
// the clinic's lists - a LIKE of one of the record's own string fields with
// a pattern, comparisons of an integer or string field with a value, a
// bool field, and AND, OR and NOT of these - need none of that: their
// values are read once at the select, a LIKE pattern is classified once
// (exact text, prefix, substring, or general), and each row costs a few
// direct reads and one string test.
//
// A matcher answers exactly what the evaluator answers for the same row
// and parameter values (none of the covered operations can fail on a sound
// record, and the order of AND and OR operands does not change a result
// without side effects); a damaged string throws dbDamagedRecord, as the
// evaluator's read of it would. A condition with any other part is not compiled, and the
// caller evaluates it as before.
//
// Not thread-safe to build; matches() only reads and may be called from
// several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine286/expression.h"
#include "engine286/file_format.h"
#include "engine286/stored_record.h"

class dbDatabaseInternals;

class dbScanMatcher {
 public:
  // Compiles `condition` with its parameters read now at their address
  // plus `paramBase`. False when some part of it is not covered; the
  // matcher is then empty and must not be used.
  bool compile(dbDatabaseInternals* db, dbExprNode const* condition, size_t paramBase);

  // Whether the condition holds for the stored record `record`, which the
  // caller has checked holds its table's fixed part (stored_record.h).
  bool matches(byte const* record) const { return test(0, record); }

 private:
  enum Kind : uint8_t {
    And,          // both of `left`, `right`
    Or,           // either
    Not,          // not `left`
    BoolField,    // the bool field is true
    IntCompare,   // the integer field relates to `number`
    TextCompare,  // the string field relates to `text` (strcmp)
    TextEquals,   // LIKE without wildcards
    TextStarts,   // LIKE 'prefix%'
    TextContains, // LIKE '%word%'
    TextLike      // any other LIKE: the evaluator's matcher on `text`
  };
  struct Node {
    Kind kind = And;
    uint8_t fieldType = 0;  // IntCompare: the stored integer type
    int place = 0;          // comparisons: = <> > >= < <=
    int escape = -1;        // TextLike: the escape character or -1
    int offset = 0;         // the field's stored offset
    size_t left = 0, right = 0;
    int64_t number = 0;
    std::string text;
    // TextStarts: the prefix's first 8 bytes (fewer: zero-padded) as
    // stored in memory, and the mask of the bytes it has.
    uint64_t head = 0, headMask = 0;
  };

  // Appends the node for `e` and its operands; its index, or SIZE_MAX
  // when `e` is not covered.
  size_t add(dbExprNode const* e);
  bool test(size_t node, byte const* record) const;
  // The string field of node `n` in `record`, checked against the record.
  dbStoredText textOf(Node const& n, byte const* record) const;

  dbDatabaseInternals* db = nullptr;
  size_t paramBase = 0;
  std::vector<Node> nodes;
};
