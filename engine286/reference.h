// References between records, as the application holds them.
//
// A reference is the object id of a record: stored in a row as an int4
// (0 = null) and held in an application object as exactly one int32, so
// that an array of references in a record can be used in place. The typed
// form dbReference<T> ties the id to the record class T at compile time;
// the field description takes T's table from it.
#pragma once

#include <cstdint>

#include "engine286/file_format.h"

// An untyped record id; 0 is the null reference. A plain value: copying
// copies the id.
class dbAnyReference {
 public:
  dbAnyReference(oid_t oid = 0) : oid(oid) {}  // NOLINT: ids convert implicitly

  oid_t getOid() const { return oid; }
  bool isNull() const { return oid == 0; }

  bool operator==(const dbAnyReference& other) const { return oid == other.oid; }
  bool operator!=(const dbAnyReference& other) const { return oid != other.oid; }

 protected:
  friend class dbRecordStore;  // fills the reference of a new record
  oid_t oid;
};

// A reference to a record of class T (a registered record class).
template <class T>
class dbReference : public dbAnyReference {
 public:
  dbReference(oid_t oid = 0) : dbAnyReference(oid) {}  // NOLINT
  explicit dbReference(const dbAnyReference& other) : dbAnyReference(other) {}
};

// The application form is the stored form: one 4-byte id.
static_assert(sizeof(dbAnyReference) == 4 && sizeof(dbReference<int>) == 4);
