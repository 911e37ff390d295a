// dbFieldDescriptor: construction, rings, and the routines that move a
// record between its stored and its application form (see
// field_descriptor.h).
//
// Every routine walks one ring of sibling descriptors and recurses into
// structures (whose components share the record's stored offsets) and into
// array elements (whose stored offsets, and the offsets inside them, count
// from the start of each element). A ring's query methods, which store
// nothing, come after its stored members and end the walk.
//
// Sizes are measured by the same code that writes: a routine given no
// destination only advances its position, so a size computed first always
// fits what is written after.
//
// Bytes that may come from the mapped file (fetched strings and arrays, the
// old record of a conversion) are copied into a record with memmove: in a
// file whose allocation bitmap is damaged, new space may overlap them.
#include "engine286/field_descriptor.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine286/exception.h"
#include "engine286/stored_record.h"
#include "engine286/symtab.h"
#include "engine286/table_descriptor.h"

namespace {

// The canonical pointer of `name` in the process-wide symbol table.
char const* internName(char const* name) {
  dbSymbolTable::add(name, 0, true);
  return name;
}

size_t alignUp(size_t position, size_t alignment) {
  return alignment <= 1 ? position : (position + alignment - 1) / alignment * alignment;
}

// Stored words are read and written byte-wise: a record field has its
// stored alignment, an application member its own, and neither is assumed.
template <class T>
T load(void const* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}
template <class T>
void save(void* p, T value) {
  std::memcpy(p, &value, sizeof value);
}

// Copies a field of `n` bytes. The sizes of scalars and references are
// copied inline (a memcpy of a size unknown to the compiler is a library
// call, which a fetch would make for every such field of every record).
void copyFieldBytes(void* dst, void const* src, size_t n) {
  switch (n) {
    case 1: std::memcpy(dst, src, 1); break;
    case 2: std::memcpy(dst, src, 2); break;
    case 4: std::memcpy(dst, src, 4); break;
    case 8: std::memcpy(dst, src, 8); break;
    default: std::memcpy(dst, src, n); break;
  }
}

dbVarying varying(int32_t size, size_t offs) { return dbVarying{size, static_cast<offs_t>(offs)}; }

bool isScalar(int type) { return type >= tpBool && type <= tpReal8; }

// A stored scalar of any type, widened.
struct Scalar {
  bool real = false;
  int64_t i = 0;
  double d = 0;
};

Scalar loadScalar(byte const* p, int type) {
  Scalar s;
  switch (type) {
    case tpBool: s.i = p[0] != 0; break;
    case tpInt1: s.i = load<int8_t>(p); break;
    case tpInt2: s.i = load<int16_t>(p); break;
    case tpInt4: s.i = load<int32_t>(p); break;
    case tpInt8: s.i = load<int64_t>(p); break;
    case tpReal4: s.real = true; s.d = load<float>(p); break;
    case tpReal8: s.real = true; s.d = load<double>(p); break;
    default: dbCheck(false);
  }
  return s;
}

// A real truncated toward zero into [lo, hi]: NaN gives 0, values beyond
// the range give its bound (a plain conversion would be undefined).
int64_t truncateSaturated(double d, int64_t lo, int64_t hi) {
  if (std::isnan(d)) return 0;
  d = std::trunc(d);
  if (d <= static_cast<double>(lo)) return lo;
  if (d >= static_cast<double>(hi)) return hi;
  return static_cast<int64_t>(d);
}

// An integer of `bits` bits from a widened scalar: integers keep their low
// bits (two's complement), reals are truncated and saturated.
template <class Int>
Int toInteger(Scalar const& s) {
  if (s.real) {
    return static_cast<Int>(truncateSaturated(s.d, std::numeric_limits<Int>::min(),
                                              std::numeric_limits<Int>::max()));
  }
  return static_cast<Int>(s.i);
}

double toReal(Scalar const& s) { return s.real ? s.d : static_cast<double>(s.i); }

// Writes scalar `s` as stored type `type`.
void saveScalar(byte* p, int type, Scalar const& s) {
  switch (type) {
    case tpBool: p[0] = s.real ? s.d != 0 : s.i != 0; break;
    case tpInt1: save(p, toInteger<int8_t>(s)); break;
    case tpInt2: save(p, toInteger<int16_t>(s)); break;
    case tpInt4: save(p, toInteger<int32_t>(s)); break;
    case tpInt8: save(p, toInteger<int64_t>(s)); break;
    case tpReal4: {
      double d = toReal(s);
      // Beyond float's range the IEEE result is an infinity; say so rather
      // than leave the conversion undefined.
      float f = std::isfinite(d) && std::fabs(d) > FLT_MAX
                    ? (d > 0 ? std::numeric_limits<float>::infinity()
                             : -std::numeric_limits<float>::infinity())
                    : static_cast<float>(d);
      save(p, f);
      break;
    }
    case tpReal8: save(p, toReal(s)); break;
    default: dbCheck(false);
  }
}

// The bytes of a fixed-size stored value of `type`.
size_t scalarSize(int type) {
  static const size_t sizes[] = {1, 1, 2, 4, 8, 4, 8};
  return sizes[type];
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and rings

dbFieldDescriptor::dbFieldDescriptor(char const* name)
    : next(this),
      prev(this),
      name(internName(name)),
      indexFlags(0),
      appOffset(0),
      components(nullptr),
      storedSize(0),
      appSize(0),
      alignment(0),
      attr(OneToOneMapping) {}

dbFieldDescriptor::dbFieldDescriptor(char const* name, size_t appOffset, size_t size,
                                     unsigned indexFlags, char const* inverseName,
                                     dbFieldDescriptor* components)
    : next(this),
      prev(this),
      name(internName(name)),
      inverseRefName(inverseName != nullptr ? internName(inverseName) : nullptr),
      indexFlags(indexFlags),
      appOffset(static_cast<int>(appOffset)),
      components(components),
      storedSize(size),
      appSize(size),
      alignment(size),
      attr(0) {}

dbFieldDescriptor::~dbFieldDescriptor() {
  delete[] fullName;
  // A method's components are its structure's siblings, owned by the ring.
  if (method == nullptr) destroyRing(components);
  delete method;
}

dbFieldDescriptor* dbFieldDescriptor::join(dbFieldDescriptor* a, dbFieldDescriptor* b) {
  if (a == nullptr) return b;
  if (b == nullptr) return a;
  dbFieldDescriptor* aLast = a->prev;
  dbFieldDescriptor* bLast = b->prev;
  aLast->next = b;
  b->prev = aLast;
  bLast->next = a;
  a->prev = bLast;
  return a;
}

void dbFieldDescriptor::destroyRing(dbFieldDescriptor* first) {
  if (first == nullptr) return;
  first->prev->next = nullptr;  // open the ring so the walk ends
  while (first != nullptr) {
    dbFieldDescriptor* next = first->next;
    delete first;
    first = next;
  }
}

dbFieldDescriptor* dbFieldDescriptor::find(char const* name) {
  dbFieldDescriptor* fd = this;
  do {
    if (fd->name == name) return fd;
  } while ((fd = fd->next) != this);
  return nullptr;
}

char const* dbFieldDescriptor::referencedTableName() const {
  dbFieldDescriptor const* fd = type == tpArray ? components : this;
  if (fd != nullptr && fd->type == tpReference && fd->refTable != nullptr) {
    return fd->refTable->name;
  }
  return "";
}

// ---------------------------------------------------------------------------
// Store, fetch and size

// With `record` null only the position advances (measuring).
size_t dbFieldDescriptor::storeRecordFields(byte* record, void const* app, size_t position,
                                            dbMeasuredStrings* measured) const {
  dbFieldDescriptor const* fd = this;
  do {
    if (fd->method != nullptr) break;
    byte const* src = static_cast<byte const*>(app) + fd->appOffset;
    byte* dst = record != nullptr ? record + fd->storedOffset : nullptr;
    switch (fd->type) {
      case tpBool:
        if (dst != nullptr) dst[0] = load<uint8_t>(src) != 0 ? 1 : 0;
        break;
      case tpInt1: case tpInt2: case tpInt4: case tpInt8:
      case tpReal4: case tpReal8: case tpReference: case tpRawBinary:
        if (dst != nullptr) std::memcpy(dst, src, fd->storedSize);
        break;
      case tpString: {
        char const* s = load<char const*>(src);
        if (s == nullptr) s = "";
        size_t length;
        if (record != nullptr && measured != nullptr && measured->taken < measured->count) {
          length = measured->length[measured->taken++];
        } else {
          length = std::strlen(s) + 1;
          if (record == nullptr && measured != nullptr && measured->count < dbMeasuredStrings::capacity) {
            measured->length[measured->count++] = length;
          }
        }
        if (dst != nullptr) {
          save(dst, varying(static_cast<int32_t>(length), position));
          std::memmove(record + position, s, length);  // `s` may lie in the file (see the top)
        }
        position += length;
        break;
      }
      case tpArray: {
        dbAnyArray const* array = reinterpret_cast<dbAnyArray const*>(src);
        dbFieldDescriptor const* elem = fd->components;
        size_t n = array->length();
        position = alignUp(position, elem->alignment);
        if (dst != nullptr) save(dst, varying(static_cast<int32_t>(n), position));
        if (n == 0) break;
        byte const* elements = static_cast<byte const*>(array->base());
        size_t block = position;
        position += n * elem->storedSize;
        if ((fd->attr & OneToOneMapping) != 0) {
          if (record != nullptr) std::memmove(record + block, elements, n * elem->storedSize);
          break;
        }
        // Element by element, each element's varying parts after the whole
        // block, positioned relative to the element.
        for (size_t i = 0; i < n; i++) {
          size_t base = block + i * elem->storedSize;
          position = base + elem->storeRecordFields(record != nullptr ? record + base : nullptr,
                                                    elements + i * elem->appSize, position - base,
                                                    measured);
        }
        break;
      }
      case tpStructure:
        position = fd->components->storeRecordFields(record, src, position, measured);
        break;
      default:
        dbCheck(false);
    }
  } while ((fd = fd->next) != this);
  return position;
}

size_t dbFieldDescriptor::calculateRecordSize(void const* app, size_t fixedSize,
                                              dbMeasuredStrings* measured) const {
  return storeRecordFields(nullptr, app, fixedSize, measured);
}

void dbFieldDescriptor::fetchRecordFields(void* app, byte const* record) const {
  fetchFields(app, dbStoredRecord(record), record);
}

void dbFieldDescriptor::fetchFields(void* app, dbStoredRecord const& record, byte const* base) const {
  dbFieldDescriptor const* fd = this;
  do {
    if (fd->method != nullptr) break;
    byte* dst = static_cast<byte*>(app) + fd->appOffset;
    byte const* src = base + fd->storedOffset;
    switch (fd->type) {
      case tpBool:
        save<bool>(dst, src[0] != 0);  // any byte but 0 reads as true
        break;
      case tpInt1: case tpInt2: case tpInt4: case tpInt8:
      case tpReal4: case tpReal8: case tpReference: case tpRawBinary:
        copyFieldBytes(dst, src, fd->storedSize);
        break;
      case tpString:
        save(dst, dbReadString(record, base, src).chars);
        break;
      case tpArray: {
        dbAnyArray* array = reinterpret_cast<dbAnyArray*>(dst);
        dbFieldDescriptor const* elem = fd->components;
        // Elements left in the file are read as typed values: aligned.
        size_t alignment =
            (fd->attr & OneToOneMapping) != 0 && std::has_single_bit(elem->alignment) ? elem->alignment : 1;
        dbStoredArray stored = dbReadArray(record, base, src, elem->storedSize, alignment);
        size_t n = stored.count;
        if (n == 0) {
          fd->arraySetter(array, nullptr, 0);
        } else if ((fd->attr & OneToOneMapping) != 0) {
          // The elements stay in the file; the array does not own them.
          fd->arraySetter(array, const_cast<byte*>(stored.elements), n);
        } else {
          fd->arraySetter(array, nullptr, n);
          byte* elements = static_cast<byte*>(const_cast<void*>(array->base()));
          for (size_t i = 0; i < n; i++) {
            elem->fetchFields(elements + i * elem->appSize, record, stored.elements + i * elem->storedSize);
          }
        }
        break;
      }
      case tpStructure:
        fd->components->fetchFields(dst, record, base);
        break;
      default:
        dbCheck(false);
    }
  } while ((fd = fd->next) != this);
}

// ---------------------------------------------------------------------------
// Changed keys

bool dbFieldDescriptor::markUpdatedFields(byte const* record, void const* app) {
  bool unchanged = true;
  dbFieldDescriptor* fd = this;
  do {
    if (fd->method != nullptr) break;
    byte const* src = static_cast<byte const*>(app) + fd->appOffset;
    byte const* stored = record + fd->storedOffset;
    if (fd->type == tpStructure) {
      unchanged &= fd->components->markUpdatedFields(record, src);
      continue;
    }
    fd->attr &= ~Updated;
    if ((fd->indexFlags & (dbHashed | dbIndexed)) == 0 || fd->type == tpArray) continue;
    bool equal;
    switch (fd->type) {
      case tpBool: equal = (load<uint8_t>(src) != 0) == (stored[0] != 0); break;
      case tpReal4: equal = load<float>(src) == load<float>(stored); break;
      case tpReal8: equal = load<double>(src) == load<double>(stored); break;
      case tpString: {
        char const* s = load<char const*>(src);
        char const* storedText = dbReadString(dbStoredRecord(record), record, stored).chars;
        equal = std::strcmp(s != nullptr ? s : "", storedText) == 0;
        break;
      }
      default:  // integers, references, raw binary: their bytes
        equal = std::memcmp(src, stored, fd->storedSize) == 0;
        break;
    }
    if (!equal) {
      fd->attr |= Updated;
      unchanged = false;
    }
  } while ((fd = fd->next) != this);
  return unchanged;
}

// ---------------------------------------------------------------------------
// Conversion and copies between stored layouts

// Copies the stored record `record` into the layout of this ring at `dst`.
// With `convert` the source is read by each field's old layout (a schema
// change), else by the current one; `src` is where the ring's source
// offsets count from (the record, or an array element in it). `skip` (an
// array) is left out. With `dst` null only the position advances.
template <bool convert>
size_t dbFieldDescriptor::copyFields(byte* dst, dbStoredRecord const& record, byte const* src,
                                     size_t position, dbFieldDescriptor const* skip) const {
  dbFieldDescriptor const* fd = this;
  do {
    if (fd->method != nullptr) break;
    if (fd == skip) continue;
    int srcType = convert ? fd->oldType : fd->type;
    byte const* from = src + (convert ? fd->oldOffset : fd->storedOffset);
    size_t fromOffset = size_t(from - record.start);
    byte* to = dst != nullptr ? dst + fd->storedOffset : nullptr;
    switch (fd->type) {
      case tpBool: case tpInt1: case tpInt2: case tpInt4: case tpInt8:
      case tpReal4: case tpReal8:
        // A new or non-scalar field stays 0 (the destination is zeroed).
        if (to != nullptr && isScalar(srcType)) {
          dbReadField(record, fromOffset, scalarSize(srcType));
          if (srcType == fd->type) {
            std::memmove(to, from, scalarSize(srcType));
          } else {
            saveScalar(to, fd->type, loadScalar(from, srcType));
          }
        }
        break;
      case tpReference:
        if (to != nullptr && srcType == tpReference) std::memmove(to, dbReadField(record, fromOffset, 4), 4);
        break;
      case tpRawBinary:
        if (to != nullptr && srcType == tpRawBinary) {
          size_t srcSize = convert ? static_cast<size_t>(fd->oldSize) : fd->storedSize;
          size_t n = std::min(srcSize, fd->storedSize);
          std::memmove(to, dbReadField(record, fromOffset, n), n);
        }
        break;
      case tpString: {
        // A new string becomes "".
        dbStoredText text = srcType == tpString ? dbReadString(record, src, from) : dbStoredText{"", 1};
        if (to != nullptr) {
          save(to, varying(static_cast<int32_t>(text.size), position));
          std::memmove(dst + position, text.chars, text.size);
        }
        position += text.size;
        break;
      }
      case tpArray: {
        if (srcType != tpArray) {  // a new array is empty: {0, 0}
          if (to != nullptr) save(to, varying(0, 0));
          break;
        }
        dbFieldDescriptor const* elem = fd->components;
        size_t srcStride = convert ? static_cast<size_t>(elem->oldSize) : elem->storedSize;
        dbStoredArray stored = dbReadArray(record, src, from, srcStride);
        size_t n = stored.count;
        position = alignUp(position, elem->alignment);
        if (to != nullptr) save(to, varying(static_cast<int32_t>(n), position));
        size_t block = position;
        position += n * elem->storedSize;
        for (size_t i = 0; i < n; i++) {
          size_t base = block + i * elem->storedSize;
          position = base + elem->copyFields<convert>(dst != nullptr ? dst + base : nullptr, record,
                                                      stored.elements + i * srcStride,
                                                      position - base, skip);
        }
        break;
      }
      case tpStructure:
        position = fd->components->copyFields<convert>(dst, record, src, position, skip);
        break;
      default:
        dbCheck(false);
    }
  } while ((fd = fd->next) != this);
  return position;
}

size_t dbFieldDescriptor::convertRecord(byte* dst, byte const* src, size_t position) const {
  return copyFields<true>(dst, dbStoredRecord(src), src, position, nullptr);
}

size_t dbFieldDescriptor::calculateNewRecordSize(byte const* src, size_t fixedSize) const {
  return copyFields<true>(nullptr, dbStoredRecord(src), src, fixedSize, nullptr);
}

size_t dbFieldDescriptor::copyRecordExcept(byte* dst, byte const* src, size_t position,
                                           dbFieldDescriptor const* skip) const {
  return copyFields<false>(dst, dbStoredRecord(src), src, position, skip);
}

size_t dbFieldDescriptor::varyingPartsEnd(byte const* record, size_t fixedSize,
                                          dbFieldDescriptor const* skip) const {
  return partsEnd(dbStoredRecord(record), record, fixedSize, skip);
}

size_t dbFieldDescriptor::partsEnd(dbStoredRecord const& record, byte const* base, size_t end,
                                   dbFieldDescriptor const* skip) const {
  dbFieldDescriptor const* fd = this;
  do {
    if (fd->method != nullptr) break;
    if (fd == skip) continue;
    byte const* src = base + fd->storedOffset;
    if (fd->type == tpString) {
      dbStoredText text = dbReadString(record, base, src);
      end = std::max(end, size_t(reinterpret_cast<byte const*>(text.chars) - record.start) + text.size);
    } else if (fd->type == tpArray) {
      dbFieldDescriptor const* elem = fd->components;
      dbStoredArray stored = dbReadArray(record, base, src, elem->storedSize);
      if (stored.count == 0) continue;
      end = std::max(end, size_t(stored.elements - record.start) + stored.count * elem->storedSize);
      if (elem->type != tpString && elem->type != tpArray && elem->type != tpStructure) {
        continue;  // fixed-size elements have no varying parts of their own
      }
      for (size_t i = 0; i < stored.count; i++) {
        end = elem->partsEnd(record, stored.elements + i * elem->storedSize, end, skip);
      }
    } else if (fd->type == tpStructure) {
      end = fd->components->partsEnd(record, base, end, skip);
    }
  } while ((fd = fd->next) != this);
  return end;
}
