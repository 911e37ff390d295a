// How the indices read and order the keys of an indexed field.
//
// Neither index stores keys: a key is always read from its record through
// the field's stored offset, in the stored form the data file gives it
// (strings through their {length, offset} descriptor). This file holds the
// one place where two such values are compared, by the field's stored type,
// and where a field's key is found inside a record.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "engine286/file_format.h"
#include "engine286/stored_record.h"

class dbDatabaseInternals;

// Compares two raw binary values of `size` bytes: negative, zero or
// positive. A field registered as raw binary carries one (a byte comparison
// unless its registration gives another).
typedef int (*dbRawComparator)(void const* a, void const* b, size_t size);

// The byte comparison used for raw binary fields without their own
// comparator (memcmp: unsigned bytes).
int dbCompareRawBytes(void const* a, void const* b, size_t size);

// Compares two values of one stored field type; negative, zero or positive.
//
// `a` and `b` point at values in stored form (`size` bytes), except for
// strings, where they point at NUL-terminated characters.
//   bool        unsigned bytes
//   int1..int8  signed values (never by subtraction, so never overflowing)
//   real4/real8 numerically; every NaN orders before every number and all
//               NaNs are equal, so the order stays total and an index built
//               on it stays sound (-0.0 equals +0.0)
//   string      byte-wise, unsigned, up to the NUL (strcmp)
//   reference   unsigned record ids
//   raw binary  `comparator` over `size` bytes (dbCompareRawBytes when null)
// Any other type fails the internal check.
int dbCompareValues(void const* a, void const* b, int type, size_t size,
                    dbRawComparator comparator);

// The indexed field as an index sees it: its stored type, size, offset in
// the record and, for raw binary fields, its comparator.
struct dbKeyField {
  int type = tpUnknown;
  size_t size = 0;
  int offset = 0;
  dbRawComparator comparator = nullptr;

  // The field's value inside `record` (the start of a stored record): for
  // strings the stored characters, else the stored bytes; checked against
  // the record (stored_record.h: a damaged one throws dbDamagedRecord).
  void const* valueIn(void const* record) const {
    dbStoredRecord stored(static_cast<byte const*>(record));
    if (type == tpString) return dbReadString(stored, stored.start, stored.start + offset).chars;
    return dbReadField(stored, size_t(offset), size);
  }

  // The field's value in record `oid`, read through the working index. The
  // address stays valid while the record is neither changed nor freed.
  void const* valueOf(dbDatabaseInternals* db, oid_t oid) const;

  // dbCompareValues for this field's type. An index compares keys many
  // times per row it inserts or finds, so the common int4 key is compared
  // here without the call.
  int compare(void const* a, void const* b) const {
    if (type == tpInt4) {
      int32_t x, y;
      memcpy(&x, a, sizeof x);
      memcpy(&y, b, sizeof y);
      return (x > y) - (x < y);
    }
    return dbCompareValues(a, b, type, size, comparator);
  }
};
