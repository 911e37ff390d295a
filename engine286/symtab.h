// The process-wide table of interned names.
//
// Field names, table names and the query language's keywords are interned
// here once, so that two equal names always share one canonical pointer and
// later comparisons are pointer comparisons. Each entry carries an int32
// value: a keyword's token code, or 0 for every other name.
//
// The query compiler only looks names up (find()): names a client writes in
// a query text never reach the table, so a stream of distinct names cannot
// make it grow.
#pragma once

#include <cstddef>

// Contract:
//  - add() interns a name and returns the value of its entry: the value
//    given when the entry was made (later adds of the same bytes keep it).
//    It replaces the caller's pointer by the entry's canonical pointer.
//  - find() returns the canonical pointer of an interned name (and its
//    value), or null, and never changes the table.
//  - Every operation is safe from any thread. Canonical pointers stay valid
//    until the process exits.
//  - At exit the table frees its entries and the names it owns; a look-up
//    after that finds nothing, and an add after that still answers (its
//    entry is never freed).
class dbSymbolTable {
 public:
  // Interns `name` (NUL-terminated). When an entry with the same bytes
  // exists, `name` becomes its canonical pointer and its value is returned.
  // Otherwise a new entry with `value` is made: with `allocate` the bytes
  // are copied first (the entry owns the copy and `name` is set to it);
  // without, the caller's text becomes canonical and must outlive the
  // process. Returns `value` for a new entry.
  static int add(char*& name, int value, bool allocate = true);
  static int add(char const*& name, int value, bool allocate = true);

  // The canonical pointer of the `len` bytes at `name` (which need not be
  // NUL-terminated), or null when no such name is interned. With `value`,
  // the entry's value is stored there (0 when not found).
  static char const* find(char const* name, size_t len, int* value = nullptr);

  // The hash used for bucket selection: h * 31 + byte over the name's
  // bytes as unsigned, in unsigned 32-bit arithmetic.
  static unsigned hash(char const* name, size_t len);

  static const size_t hashTableSize = 1009;
};
