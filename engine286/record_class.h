// How a record class describes its fields and registers as a table.
//
// A record class is a plain standard-layout class: data members only, no
// virtual functions. It lists the members that are stored with DB_FIELDS
// inside the class and registers its table with DB_REGISTER outside it,
// in one source file:
//
//   class Employee {
//    public:
//     char const* id;
//     int4 permission;
//     dbDateTime messageDate;
//     dbReference<Patient> patient;
//     dbArray<dbReference<Ill>> ills;
//
//     DB_FIELDS(Employee,
//               DB_FIELD(id),
//               DB_KEY(permission, dbIndexed),
//               DB_FIELD(messageDate),
//               DB_FIELD(patient),
//               DB_FIELD(ills));
//   };
//   DB_REGISTER(Employee);  // in one .cpp: the table "Employee"
//
// Only the member types below can be fields; any other type (an unsigned
// integer, plain char, std::string, a pointer...) is refused at compile
// time. Their stored sizes and alignments are fixed here (dbStoredForm),
// never taken from the compiler, so the stored layout of a table is the
// same whatever the pointer width of the process:
//
//   member type             code  stored size / alignment
//   bool                    0     1 / 1
//   int1 (signed char)      1     1 / 1
//   int2 (short)            2     2 / 2
//   int4 (int)              3     4 / 4
//   int8 (int64_t)          4     8 / 8
//   real4 (float)           5     4 / 4
//   real8 (double)          6     8 / 8
//   char const* (a string)  7     8 / 4   {length with NUL, offset}
//   dbReference<T>          8     4 / 4   T's table
//   dbArray<T>              9     8 / 4   {count, offset}
//   dbDateTime              19    its component `stamp`: int4
//   vexlaTDateTime          19    its component `stamp`: real8
//
// Strings are held as `char const*`: after a fetch they point into the
// mapped data file and must not be written through. A null string is
// stored as "" and comes back as "".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "engine286/array.h"
#include "engine286/datetime.h"
#include "engine286/exception.h"
#include "engine286/field_descriptor.h"
#include "engine286/reference.h"
#include "engine286/table_descriptor.h"
#include "engine286/vexla_datetime.h"

// The engine's names of the integer widths.
typedef signed char int1;
typedef int16_t int2;
typedef int32_t int4;
typedef int64_t int8;
typedef float real4;
typedef double real8;

// ---------------------------------------------------------------------------
// Stored forms

// The stored form of a member type with a fixed stored size; undefined for
// every type that cannot be a field (or is a structure).
template <class T>
struct dbStoredForm;

template <int Type, size_t Size, size_t Alignment>
struct dbFixedStoredForm {
  static constexpr int type = Type;
  static constexpr size_t size = Size;
  static constexpr size_t alignment = Alignment;
};

template <> struct dbStoredForm<bool> : dbFixedStoredForm<tpBool, 1, 1> {};
template <> struct dbStoredForm<int1> : dbFixedStoredForm<tpInt1, 1, 1> {};
template <> struct dbStoredForm<int2> : dbFixedStoredForm<tpInt2, 2, 2> {};
template <> struct dbStoredForm<int4> : dbFixedStoredForm<tpInt4, 4, 4> {};
template <> struct dbStoredForm<int8> : dbFixedStoredForm<tpInt8, 8, 8> {};
template <> struct dbStoredForm<real4> : dbFixedStoredForm<tpReal4, 4, 4> {};
template <> struct dbStoredForm<real8> : dbFixedStoredForm<tpReal8, 8, 8> {};
template <> struct dbStoredForm<char const*> : dbFixedStoredForm<tpString, 8, 4> {};
template <> struct dbStoredForm<char*> : dbFixedStoredForm<tpString, 8, 4> {};
template <class T> struct dbStoredForm<dbReference<T>> : dbFixedStoredForm<tpReference, 4, 4> {};
template <class T> struct dbStoredForm<dbArray<T>> : dbFixedStoredForm<tpArray, 8, 4> {};

// Whether a member type can be a field.
template <class T>
struct dbIsStorable : std::bool_constant<requires { dbStoredForm<T>::type; }> {};
template <> struct dbIsStorable<dbDateTime> : std::true_type {};
template <> struct dbIsStorable<vexlaTDateTime> : std::true_type {};
template <class T> struct dbIsStorable<dbArray<T>> : dbIsStorable<T> {};

// ---------------------------------------------------------------------------
// describeField: one overload per member type, each filling in the
// descriptor it is given (built with the member's name, offset, size and
// flags) and returning it.

// Scalars, strings' and arrays' fixed parts: type, stored size, alignment.
template <class T>
dbFieldDescriptor* dbSetStoredForm(dbFieldDescriptor* fd) {
  fd->type = fd->appType = dbStoredForm<T>::type;
  fd->storedSize = dbStoredForm<T>::size;
  fd->alignment = dbStoredForm<T>::alignment;
  return fd;
}

template <class T>
  requires(std::is_arithmetic_v<T>)
dbFieldDescriptor* describeField(dbFieldDescriptor* fd, T*) {
  static_assert(sizeof(T) == dbStoredForm<T>::size, "a scalar is held as it is stored");
  return dbSetStoredForm<T>(fd);
}

// A string: its one component "[]" is its characters (int1).
dbFieldDescriptor* dbDescribeString(dbFieldDescriptor* fd);
inline dbFieldDescriptor* describeField(dbFieldDescriptor* fd, char const**) {
  return dbDescribeString(fd);
}
inline dbFieldDescriptor* describeField(dbFieldDescriptor* fd, char**) {
  return dbDescribeString(fd);
}

// Dates: structures of their own components (date_fields.cpp).
dbFieldDescriptor* describeField(dbFieldDescriptor* fd, dbDateTime*);
dbFieldDescriptor* describeField(dbFieldDescriptor* fd, vexlaTDateTime*);

// A reference to a record of class T: T's table is its referenced table.
template <class T>
dbFieldDescriptor* describeField(dbFieldDescriptor* fd, dbReference<T>*) {
  dbSetStoredForm<dbReference<T>>(fd);
  fd->refTable = &T::dbDescriptor;
  return fd;
}

// An array of T: its one component "[]" describes an element.
template <class T>
dbFieldDescriptor* describeField(dbFieldDescriptor* fd, dbArray<T>*) {
  dbSetStoredForm<dbArray<T>>(fd);
  fd->arraySetter = &dbArray<T>::attachStorage;
  fd->components = describeField(new dbFieldDescriptor("[]", 0, sizeof(T), 0), static_cast<T*>(nullptr));
  return fd;
}

// ---------------------------------------------------------------------------
// Query methods of a structure

// Calls method `method` of T on a copy of the structure read from a stored
// record, field by field; the copy starts as T's default (no date).
template <class T, class R>
class dbMethodTrampoline : public dbAnyMethodTrampoline {
 public:
  typedef R (T::*Method)() const;

  dbMethodTrampoline(dbFieldDescriptor* fd, Method method)
      : dbAnyMethodTrampoline(fd), method(method) {}

  void invoke(byte const* record, void* result) override {
    T value;
    descriptor->components->fetchRecordFields(&value, record);
    *static_cast<R*>(result) = (value.*method)();
  }
  dbAnyMethodTrampoline* makeFast() override;

  Method method;
};

// The same for a structure whose stored bytes are its application bytes:
// the structure is copied from the record whole.
template <class T, class R>
class dbMethodFastTrampoline : public dbMethodTrampoline<T, R> {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  using dbMethodTrampoline<T, R>::dbMethodTrampoline;

  void invoke(byte const* record, void* result) override {
    T value;
    std::memcpy(static_cast<void*>(&value), record + this->descriptor->storedOffset, sizeof(T));
    *static_cast<R*>(result) = (value.*(this->method))();
  }
  dbAnyMethodTrampoline* makeFast() override { return this; }
};

template <class T, class R>
dbAnyMethodTrampoline* dbMethodTrampoline<T, R>::makeFast() {
  dbAnyMethodTrampoline* fast = new dbMethodFastTrampoline<T, R>(descriptor, method);
  delete this;
  return fast;
}

// Describes `method` of structure class C as a component that queries can
// call (date.year). Only scalar results are allowed: the internal check
// fails for any other.
template <class C, class R>
dbFieldDescriptor* describeMethod(dbFieldDescriptor* fd, R (C::*method)() const) {
  describeField(fd, static_cast<R*>(nullptr));
  dbCheck(fd->type < tpArray);
  fd->type = fd->appType = fd->type + tpMethodBool;
  fd->method = new dbMethodTrampoline<C, R>(fd, method);
  return fd;
}

// ---------------------------------------------------------------------------
// Describing a class

// The descriptor of member `name` of type T at `offset`.
template <class T>
dbFieldDescriptor* dbDescribeMember(char const* name, size_t offset, unsigned flags,
                                    char const* inverseName = nullptr) {
  static_assert(dbIsStorable<T>::value,
                "this member type cannot be a field: use bool, int1, int2, int4, int8, real4, "
                "real8, char const*, dbDateTime, vexlaTDateTime, dbReference<T> or dbArray<T>");
  return describeField(new dbFieldDescriptor(name, offset, sizeof(T), flags, inverseName),
                       static_cast<T*>(nullptr));
}

// Joins descriptors into one ring in the order given.
dbFieldDescriptor* dbJoinFields(std::initializer_list<dbFieldDescriptor*> fields);

// A stored member; with index flags (dbHashed, dbIndexed); with an inverse
// reference field of the referenced table (and dbCascadeDelete, if wanted).
#define DB_FIELD(member) DB_KEY(member, 0)
#define DB_KEY(member, flags) \
  ::dbDescribeMember<decltype(dbSelf::member)>(#member, offsetof(dbSelf, member), (flags))
#define DB_RELATION(member, inverse, flags)                                                 \
  ::dbDescribeMember<decltype(dbSelf::member)>(#member, offsetof(dbSelf, member), (flags), \
                                               #inverse)

// Inside the class: its table's descriptor and its field description.
#define DB_FIELDS(Class, ...)                                                   \
  static dbTableDescriptor dbDescriptor;                                        \
  static dbFieldDescriptor* describeFields() {                                  \
    using dbSelf = Class;                                                       \
    static_assert(std::is_standard_layout_v<Class>,                             \
                  "a record class holds data members only, all of one access"); \
    return ::dbJoinFields({__VA_ARGS__});                                       \
  }

// In one source file: registers the class's table under the class's name.
#define DB_REGISTER(Class) \
  dbTableDescriptor Class::dbDescriptor(#Class, nullptr, sizeof(Class), &Class::describeFields)

// The same for one database only: the table is bound to the dbDatabase
// object `database` and no other database ever gets it.
#define DB_REGISTER_IN(Class, database) \
  dbTableDescriptor Class::dbDescriptor(#Class, &(database), sizeof(Class), &Class::describeFields)
