// dbFieldDescriptor: one field of a table as the engine sees it, and the
// routines that move a record between its stored and its application form.
//
// A record class describes its members (record_class.h); each member, each
// component of a structure member (a date's `stamp`), each array's element
// and each string's character component becomes one descriptor. The table
// descriptor (table_descriptor.h) then lays them out: it gives every stored
// field its full name, its stored offset and its place in the table's flat
// list. Stored offsets are computed from stored sizes and alignments only,
// so a table's stored layout is the same in every process whatever its
// pointer width; application offsets and sizes are the class's own.
//
// The record routines (store, fetch, size, compare, convert) walk a ring of
// sibling descriptors; a structure's components are a ring of their own.
// Stored offsets count from the start of the record (from the start of the
// element, inside an array element); a structure's components carry offsets
// in the same record, so only the application side nests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine286/array.h"
#include "engine286/file_format.h"
#include "engine286/key_compare.h"
#include "engine286/stored_record.h"

class dbTableDescriptor;
class dbFieldDescriptor;

// Index and delete flags of a field, given with its description.
enum dbFieldFlags : unsigned {
  dbHashed = 1,                   // a hash index on the field
  dbIndexed = 2,                  // a T-tree index on the field
  dbCascadeDelete = 8,            // removing the last back reference removes the target
  dbIndexBeingBuilt = 0x80000000  // set while a new index of the field is filled
};

// A scalar in its stored C++ form (a string as the address of its
// characters): the result of a query method, or one bound of an index
// search.
union dbScalarValue {
  bool b;
  int8_t i1;
  int16_t i2;
  int32_t i4;
  int64_t i8;
  float r4;
  double r8;
  char* s;
  oid_t ref;
};

// A query method of a structure (a date's year, month ...): called with a
// stored record, it reads the structure from it and returns its result.
// Owned by its field descriptor.
class dbAnyMethodTrampoline {
 public:
  explicit dbAnyMethodTrampoline(dbFieldDescriptor* fd) : descriptor(fd) {}
  virtual ~dbAnyMethodTrampoline() = default;

  // Calls the method on the structure held by the stored record that
  // starts at `record` and writes its result to `result` (an int for
  // every method in use).
  virtual void invoke(byte const* record, void* result) = 0;
  // Returns the fast form of this trampoline (which reads the structure's
  // stored bytes directly) and deletes this one. Only valid when the
  // structure's stored layout equals its application layout.
  virtual dbAnyMethodTrampoline* makeFast() = 0;

  // The method's own descriptor: after layout its components point at the
  // first component of the structure and its stored offset is the
  // structure's.
  dbFieldDescriptor* descriptor;
};

// The lengths of an application object's strings as a measuring walk
// (calculateRecordSize) found them, handed to the walk that writes the same
// object right after (storeRecordFields), so that each string is read and
// measured once. Holds the first `capacity` strings in walk order; the
// writing walk measures any further ones itself. Valid only while the
// object's strings stay as they were measured.
struct dbMeasuredStrings {
  static constexpr size_t capacity = 16;
  size_t length[capacity];  // NUL included
  size_t count = 0;         // lengths the measuring walk stored
  size_t taken = 0;         // lengths the writing walk used
};

class dbFieldDescriptor {
 public:
  // Attribute bits (`attr`).
  enum {
    ComponentOfArray = 1,    // inside an array element
    HasArrayComponents = 2,  // has strings or arrays: a varying part
    OneToOneMapping = 4,     // stored bytes equal the application bytes
    Updated = 8              // key changed by the running update
  };

  // A component made from a name alone (a string's character, an
  // element): it starts one-to-one, with everything else zero.
  explicit dbFieldDescriptor(char const* name);
  // A member of a record or structure class at `appOffset`, `size` bytes
  // long (stored size, application size and alignment all start as
  // `size`), with its index flags, the name of its inverse reference field
  // (null = none) and its components. The type starts as a structure until
  // the member's describeField sets it.
  dbFieldDescriptor(char const* name, size_t appOffset, size_t size, unsigned indexFlags,
                    char const* inverseName = nullptr, dbFieldDescriptor* components = nullptr);
  // Frees the full name, the method trampoline and the components.
  ~dbFieldDescriptor();
  dbFieldDescriptor(const dbFieldDescriptor&) = delete;
  dbFieldDescriptor& operator=(const dbFieldDescriptor&) = delete;

  // Joins the rings `a` and `b` so that the result runs through a's
  // descriptors and then b's; returns a (b when a is null).
  static dbFieldDescriptor* join(dbFieldDescriptor* a, dbFieldDescriptor* b);

  // Frees every descriptor of the ring that starts at `first`.
  static void destroyRing(dbFieldDescriptor* first);

  // Finds the member of this ring whose interned name is `name` (a
  // canonical pointer, compared as a pointer); null when absent.
  dbFieldDescriptor* find(char const* name);
  // Finds a component of this structure the same way.
  dbFieldDescriptor* findComponent(char const* name) {
    return components != nullptr ? components->find(name) : nullptr;
  }

  // ---- Record routines; `this` is the first member of a ring ----

  // The stored size of the application object `app` of a table whose
  // fixed part is `fixedSize` bytes: the fixed size plus the varying parts
  // (each string's length + 1; each array's alignment padding, elements
  // and their own varying parts). With `measured`, the strings' lengths
  // are kept there for the storeRecordFields that follows.
  size_t calculateRecordSize(void const* app, size_t fixedSize,
                             dbMeasuredStrings* measured = nullptr) const;

  // Writes the fields of `app` into the stored record at `record`; varying
  // parts go from `position` on (the fixed size, for a whole record).
  // Returns the position after them. A null string is stored as "".
  // `measured` (optional) holds the string lengths calculateRecordSize
  // found for the same object; with `record` null only the position
  // advances, and the lengths are stored there instead.
  size_t storeRecordFields(byte* record, void const* app, size_t position,
                           dbMeasuredStrings* measured = nullptr) const;

  // Fills `app` from the stored record at `record`. Strings and arrays with
  // a one-to-one element layout point into the record (unowned); other
  // arrays get owned elements, fetched one by one. Every string and array
  // is checked against the record first (stored_record.h: a damaged one
  // throws dbDamagedRecord); the caller has checked that the record holds
  // its fixed part.
  void fetchRecordFields(void* app, byte const* record) const;

  // Sets the Updated attribute of every hashed or indexed field whose value
  // in `app` differs from the stored one; clears it on the others. Returns
  // true when no key changed.
  bool markUpdatedFields(byte const* record, void const* app);

  // Converts the stored record at `src`, laid out by each field's old
  // layout (oldType, oldOffset, oldSize; tpUnknown = a field the old table
  // did not have), into the current layout at `dst`. Varying parts go from
  // `position` on; returns the position after them.
  size_t convertRecord(byte* dst, byte const* src, size_t position) const;

  // The size of `src` once converted: `fixedSize` plus each converted
  // string's and array's varying part.
  size_t calculateNewRecordSize(byte const* src, size_t fixedSize) const;

  // Copies the stored record at `src` (laid out as now) to `dst`, varying
  // parts from `position` on, leaving out the varying part of `skip` (its
  // descriptor is left for the caller). Returns the position after them.
  size_t copyRecordExcept(byte* dst, byte const* src, size_t position,
                          dbFieldDescriptor const* skip) const;

  // The end of the last varying part of the stored record at `record`
  // (the fixed size when there is none), leaving out `skip`.
  size_t varyingPartsEnd(byte const* record, size_t fixedSize,
                         dbFieldDescriptor const* skip = nullptr) const;

  // How an index reads this field's key from a record. (Inline: every
  // index search builds one, and a copy returned from a call is read back
  // in wider loads than it was written with, which stalls.)
  dbKeyField keyField() const {
    dbKeyField key;
    key.type = type;
    key.size = storedSize;
    key.offset = storedOffset;
    key.comparator = comparator;
    return key;
  }

  // The referenced table's name (references and arrays of references),
  // else "".
  char const* referencedTableName() const;

  bool isMethod() const { return method != nullptr; }

  // ---- Members, in the order the engine has always kept them ----

  dbFieldDescriptor* next;  // ring of sibling fields
  dbFieldDescriptor* prev;
  dbFieldDescriptor* nextField = nullptr;         // the table's flat list
  dbFieldDescriptor* nextHashedField = nullptr;
  dbFieldDescriptor* nextIndexedField = nullptr;
  dbFieldDescriptor* nextInverseField = nullptr;
  int fieldNo = 0;  // place in the flat list

  char const* name;                   // interned
  char* fullName = nullptr;           // owned: "date.stamp", "ills[]"
  // The referenced table (references and array elements); its name is
  // referencedTableName(), read when needed because the referenced
  // descriptor may be built after this one.
  dbTableDescriptor* refTable = nullptr;
  dbTableDescriptor* defTable = nullptr;  // the table that defines the field
  dbFieldDescriptor* inverse = nullptr;   // the inverse reference field
  char const* inverseRefName = nullptr;   // interned; null = none

  int type = tpStructure;     // stored type code (dbFieldType)
  int appType = tpStructure;  // application type code
  unsigned indexFlags;        // dbFieldFlags

  int storedOffset = 0;
  int appOffset;

  // A structure's components, an array's element, a string's character;
  // for a method, the first component of its structure.
  dbFieldDescriptor* components;

  oid_t hashTable = 0;  // the field's dbHashIndex, 0 = none
  oid_t tTree = 0;      // the field's dbTTreeIndex, 0 = none

  size_t storedSize;
  size_t appSize;
  size_t alignment;

  dbRawComparator comparator = nullptr;  // raw binary keys; null = bytes

  int attr;

  // The stored layout a schema conversion reads from.
  int oldType = tpUnknown;
  int oldOffset = 0;
  int oldSize = 0;

  dbAnyMethodTrampoline* method = nullptr;  // query methods only
  dbArraySetter arraySetter = nullptr;      // arrays only

 private:
  // The recursive walks behind the routines above. `record` bounds every
  // read (stored_record.h); `base` is where this ring's stored offsets
  // count from: the record, or an array element inside it.
  void fetchFields(void* app, dbStoredRecord const& record, byte const* base) const;
  template <bool convert>
  size_t copyFields(byte* dst, dbStoredRecord const& record, byte const* src, size_t position,
                    dbFieldDescriptor const* skip) const;
  size_t partsEnd(dbStoredRecord const& record, byte const* base, size_t end,
                  dbFieldDescriptor const* skip) const;
};
