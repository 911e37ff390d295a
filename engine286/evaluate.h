// The evaluator of compiled query conditions and ORDER BY expressions.
//
// A compiled tree (expression.h) is evaluated against one stored record, in
// place in the mapped data file. The compiler fixed every operand's type, so
// evaluation is one recursive dispatch on the operation code. Arithmetic
// (dbArithmeticError), index (dbIndexOutOfRange) and null-reference
// (dbNullReference) errors are reported through the database and throw
// dbException; so does an evaluation whose string temporaries pass
// dbMaxTemporaryBytes (dbOutOfMemory).
//
// Sound limits: integer arithmetic wraps (INT64_MIN / -1 is INT64_MIN) and
// real -> integer saturates; an EXISTS ends with false once its variable
// passes every string and array length of the record and every length it
// was used to index; `upper` and `lower` change ASCII letters only and leave
// both bytes of a code page 950 character alone; number texts ignore the
// process locale.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine286/expression.h"
#include "engine286/file_format.h"

class dbDatabaseInternals;

// The value one node produces. Only the member of the node's type is set.
struct dbExprValue {
  int64_t ivalue = 0;  // every integer type
  double fvalue = 0;   // both real types
  int bvalue = 0;      // bool: 0 or 1
  struct {
    char const* base;
    int size;  // length including the NUL
  } str = {nullptr, 0};
  oid_t oid = 0;  // reference; 0 = null
  struct {
    byte const* base;      // first element
    uint32_t size;         // element count
    byte const* record;    // the stored record that holds them; null for a parameter
  } array = {nullptr, 0, nullptr};
  byte const* raw = nullptr;     // raw binary bytes
  byte const* base = nullptr;    // inside paths: the record or element a load reads
  byte const* record = nullptr;  // ... and the stored record that holds it
};

// Most bytes of string temporaries one evaluation may hold at once.
const size_t dbMaxTemporaryBytes = 8 * 1024 * 1024;

// The context of one evaluation: the record, its table row, the database,
// the parameter base, the string temporaries and the EXISTS slots.
// Destroying it frees the temporaries.
struct dbInheritedAttribute {
  byte const* record = nullptr;  // the record's stored bytes
  oid_t oid = 0;                 // its id ("current")
  dbTable const* table = nullptr;  // its table's row ("first", "last"); may be null
  dbDatabaseInternals* db = nullptr;        // null: errors are thrown without reporting
  bool reportErrors = true;        // false: thrown without reporting even with a database
  size_t paramBase = 0;            // added to every parameter address

  struct ExistsSlot {
    int64_t index;  // the variable's current value
    int64_t bound;  // the loop ends with false once index reaches it
  };
  ExistsSlot exists[dbMaxFreeVars] = {};

  dbInheritedAttribute() = default;
  ~dbInheritedAttribute();
  dbInheritedAttribute(const dbInheritedAttribute&) = delete;
  dbInheritedAttribute& operator=(const dbInheritedAttribute&) = delete;

  // Room for a temporary of `n` bytes, valid until the attribute is
  // destroyed or released past it. Reports dbOutOfMemory when the evaluation's
  // temporaries would pass dbMaxTemporaryBytes.
  char* allocateTemporary(size_t n);

  // Where the temporaries stand; release() frees everything allocated
  // since (EXISTS iterations keep no strings).
  struct Mark {
    size_t used;
    void* chain;
    size_t total;
  };
  Mark mark() const { return {tempUsed, tempChain, tempTotal}; }
  void release(Mark m);

 private:
  static const size_t inlineSize = 8192;
  struct HeapBlock {
    HeapBlock* next;
    size_t size;
  };
  HeapBlock* tempChain = nullptr;
  size_t tempUsed = 0;   // bytes used of tempBuf
  size_t tempTotal = 0;  // bytes held by all temporaries
  alignas(8) char tempBuf[inlineSize];
};

// Computes `expr` in the context `iattr` into `result`. A path through a
// reference that names no live row of its table reads as a null
// reference (dbNullReference).
void dbEvaluateNode(dbExprNode const* expr, dbInheritedAttribute& iattr, dbExprValue& result);

// The value of `expr`, an expression of no record (a literal, a parameter,
// or an expression of those), with parameters read at their address plus
// `paramBase`; errors are reported through `db` (which may be null). A
// parameter is read without building an evaluation context: index searches
// read their keys this way once per select.
void dbEvaluateFixedValue(dbExprNode const* expr, dbDatabaseInternals* db, size_t paramBase, dbExprValue& result);

// True when the condition `expr` holds in the context `iattr`. False when a
// path of it goes through a reference that names no live row of its table
// (a removed row, or an id reused by another table's row), whatever the
// rest of the condition says.
bool dbEvaluateCondition(dbExprNode const* expr, dbInheritedAttribute& iattr);

// LIKE as the evaluator matches it: "%" any sequence, "_" one byte, `esc`
// (or -1 for none) followed by a byte matches exactly that byte; a pattern
// ending in its escape character is a mismatch.
bool dbMatchLike(char const* str, char const* pattern, int esc);

// One of the six comparisons of an ordered family, by its place in
// = <> > >= < <=, applied to a three-way comparison's result.
bool dbRelate(int place, int cmp);

// Reports an evaluation error through `iattr`'s database (or throws
// dbException directly without one). Never returns.
[[noreturn]] void dbEvaluationError(dbInheritedAttribute& iattr, int errorClass, char const* msg,
                                    int arg = 0);
