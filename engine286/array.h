// Array fields as the application holds them: what storing and fetching a
// record needs of them.
//
// An array field of a record class is a dbArray<T>: {element count, element
// pointer, allocated count}. Allocated 0 means the elements are not owned:
// after a fetch they point into the mapped data file (or at data the caller
// supplied) and must never be written through or freed. Allocated > 0 means
// the array owns a heap block of that many elements.
//
// The record layer only reads the count and the elements, and sets an
// array through its setter (attachStorage); the application edits arrays
// through the members of dbArray<T> (append, insert, remove...), which
// first copy unowned elements into storage of their own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "engine286/exception.h"
#include "engine286/fatal_assert.h"

class dbFieldDescriptor;

// The untyped view of every dbArray<T>. All three members live here (none
// in dbArray<T>), so a record class that holds arrays stays a
// standard-layout class whose member offsets are well defined.
class dbAnyArray {
 public:
  uint32_t length() const { return count; }
  // The first element (null when there is none).
  void const* base() const { return elements; }
  // True when the array owns its elements.
  bool isOwner() const { return allocated != 0; }

 protected:
  dbAnyArray() = default;
  ~dbAnyArray() = default;

  uint32_t count = 0;
  void* elements = nullptr;
  uint32_t allocated = 0;  // owned elements; 0 = not owned
};

// Sets an application array to `n` elements: at `data` (not owned) when
// data is given or n is 0, else to n new default elements that the array
// owns and the caller fills. The record fetch calls it for every array
// field, through the field descriptor.
typedef void (*dbArraySetter)(dbAnyArray* array, void* data, size_t n);

// An array of T (a reference, or a scalar such as int1) in a record.
template <class T>
class dbArray : public dbAnyArray {
  static_assert(std::is_trivially_copyable_v<T>,
                "array elements are copied byte-wise from and to the data file");

 public:
  dbArray() = default;
  // A copy owns its own elements.
  dbArray(const dbArray& other) { assign(other.get(), other.count); }
  dbArray& operator=(const dbArray& other) {
    if (this != &other) {
      T* old = owned();
      assign(other.get(), other.count);
      delete[] old;
    }
    return *this;
  }
  // Moving takes the elements over; the source is left empty.
  dbArray(dbArray&& other) noexcept { take(other); }
  dbArray& operator=(dbArray&& other) noexcept {
    if (this != &other) {
      delete[] owned();
      take(other);
    }
    return *this;
  }
  ~dbArray() { delete[] owned(); }

  T const* get() const { return static_cast<T const*>(elements); }
  // Element i; the internal check fails when i is not below the count.
  T const& operator[](size_t i) const {
    dbCheck(i < count);
    return get()[i];
  }

  // Element i for writing: only an owned array may be written; the internal
  // check fails when i is not below the count or the elements are not owned.
  T& at(size_t i) {
    dbCheck(i < count && allocated != 0);
    return static_cast<T*>(elements)[i];
  }
  void append(T const& value) { insert(value, count); }
  // Inserts `value` at `index` (<= length). Grows into new owned storage of
  // twice the count (8 from empty) when the array is full or not owned.
  void insert(T const& value, size_t index) {
    dbFatalAssert(index <= count, "index <= len", "array.h", 167);
    T const v = value;  // `value` may be one of this array's elements
    T* data = static_cast<T*>(elements);
    if (count < allocated) {
      moveElements(data + index + 1, data + index, count - index);
      data[index] = v;
    } else {
      uint32_t size = count == 0 ? 8 : 2 * count;
      T* grown = new T[size]();
      copyElements(grown, data, index);
      grown[index] = v;
      copyElements(grown + index + 1, data + index, count - index);
      delete[] owned();
      elements = grown;
      allocated = size;
    }
    count += 1;
  }
  // Removes the element at `index` (< length). An unowned array gets an
  // owned copy of the rest, unless the last element goes.
  void remove(size_t index) {
    dbFatalAssert(index < count, "index < len", "array.h", 189);
    count -= 1;
    T* data = static_cast<T*>(elements);
    if (index == count || allocated != 0) {
      if (index < count) moveElements(data + index, data + index + 1, count - index);
    } else {
      T* copy = new T[count];
      copyElements(copy, data, index);
      copyElements(copy + index, data + index + 1, count - index);
      elements = copy;
      allocated = count;
    }
  }
  // Frees owned elements; the array is then empty.
  void clear() {
    delete[] owned();
    count = 0;
    elements = nullptr;
    allocated = 0;
  }
  // (std::copy_n rather than memcpy: GCC's bounds check of an inlined
  // memcpy into a freshly grown array followed a path where the element
  // count and the index disagree, which the assertion in insert() rules
  // out, and warned of a write past the array's end.)
  static void copyElements(T* dst, T const* src, size_t n) { std::copy_n(src, n, dst); }
  // Overlapping ranges in either direction.
  static void moveElements(T* dst, T const* src, size_t n) {
    if (n != 0) std::memmove(static_cast<void*>(dst), src, n * sizeof(T));
  }

  // The array setter of dbArray<T> (see dbArraySetter).
  static void attachStorage(dbAnyArray* any, void* data, size_t n) {
    dbArray* array = static_cast<dbArray*>(any);
    delete[] array->owned();
    array->count = static_cast<uint32_t>(n);
    if (data != nullptr || n == 0) {
      array->elements = data;
      array->allocated = 0;
    } else {
      array->elements = new T[n]();  // null references, zero bytes
      array->allocated = static_cast<uint32_t>(n);
    }
  }

 private:
  T* owned() const { return allocated != 0 ? static_cast<T*>(elements) : nullptr; }
  void take(dbArray& other) {
    count = other.count;
    elements = other.elements;
    allocated = other.allocated;
    other.count = 0;
    other.elements = nullptr;
    other.allocated = 0;
  }
  // Makes this array own a copy of n elements (the old block is the caller's).
  void assign(T const* data, size_t n) {
    count = static_cast<uint32_t>(n);
    allocated = static_cast<uint32_t>(n);
    elements = n != 0 ? new T[n] : nullptr;
    if (n != 0) std::memcpy(elements, data, n * sizeof(T));
  }
};
