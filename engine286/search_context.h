// What the query executor hands to an index search: the key(s), how to read
// and order the field's keys, an optional residual condition, where to put
// the records found, and a probe counter.
//
// The cursor and the condition are seen here only through two small
// interfaces, so that the indices do not depend on the query layer: the
// cursor implements dbRecordSink, a compiled condition dbRecordCondition.
#pragma once

#include "engine286/file_format.h"
#include "engine286/key_compare.h"

// Receives the record ids an index search finds, in the order found.
class dbRecordSink {
 public:
  virtual ~dbRecordSink() = default;
  // Takes record `oid`; returns false when it takes no more (for a cursor:
  // its selection limit is reached), which ends the search.
  virtual bool add(oid_t oid) = 0;
};

// A condition still to be checked on each record an index finds.
class dbRecordCondition {
 public:
  virtual ~dbRecordCondition() = default;
  // True when record `oid` satisfies the condition.
  virtual bool holds(oid_t oid) = 0;
};

// One index search. Keys are in the field's stored form (integers narrowed
// to the field's width, reals as float for real4 fields, raw binary as
// `field.size` bytes); string keys are NUL-terminated characters.
struct dbSearchContext {
  dbDatabaseInternals* db = nullptr;

  // How the indexed field's keys are read from records and compared.
  dbKeyField field;

  // The low bound (T-tree) or the key looked for (hash index); null = none.
  void const* lowKey = nullptr;
  bool lowInclusive = true;
  // The high bound (T-tree only); null = none.
  void const* highKey = nullptr;
  bool highInclusive = true;

  // Checked on each candidate before it is added; null = none.
  dbRecordCondition* condition = nullptr;

  // Where the records found go; never null during a search.
  dbRecordSink* cursor = nullptr;

  // Raised by one for every hash item or T-tree node looked at.
  int probes = 0;
};
