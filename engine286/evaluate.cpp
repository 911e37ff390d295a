// The evaluator of compiled conditions (see evaluate.h).
#include "engine286/evaluate.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "engine286/array.h"
#include "engine286/cursor.h"
#include "engine286/database.h"
#include "engine286/exception.h"
#include "engine286/field_descriptor.h"
#include "engine286/query_limit.h"
#include "engine286/stored_record.h"
#include "engine286/table_descriptor.h"

// ---------------------------------------------------------------------------
// Temporaries and errors

dbInheritedAttribute::~dbInheritedAttribute() { release({0, nullptr, 0}); }

char* dbInheritedAttribute::allocateTemporary(size_t n) {
  if (n > dbMaxTemporaryBytes || tempTotal + n > dbMaxTemporaryBytes) {
    dbEvaluationError(*this, dbOutOfMemory, "String temporaries of a query are too large",
                      static_cast<int>(n > 0x7FFFFFFF ? 0x7FFFFFFF : n));
  }
  tempTotal += n;
  dbQueryLimit::pollBytes(n);  // the caller fills it: a copy, a case mapping
  if (tempUsed + n <= inlineSize) {
    char* p = tempBuf + tempUsed;
    tempUsed += n;
    return p;
  }
  void* mem = ::operator new(sizeof(HeapBlock) + n);
  HeapBlock* block = static_cast<HeapBlock*>(mem);
  block->next = tempChain;
  block->size = n;
  tempChain = block;
  return reinterpret_cast<char*>(block + 1);
}

void dbInheritedAttribute::release(Mark m) {
  while (tempChain != m.chain && tempChain != nullptr) {
    HeapBlock* block = tempChain;
    tempChain = block->next;
    ::operator delete(block);
  }
  tempUsed = m.used;
  tempTotal = m.total;
}

void dbEvaluationError(dbInheritedAttribute& iattr, int errorClass, char const* msg, int arg) {
  if (iattr.db != nullptr && iattr.reportErrors) iattr.db->reportError(errorClass, msg, arg);
  // Every class reported here throws; without a database (or should a
  // handler have swallowed it) the evaluation must still not go on.
  throw dbException(errorClass, msg, arg);
}

namespace {

// Thrown when an index with an EXISTS variable runs out of range: that
// EXISTS ends with false.
struct ExistsEnd {
  int level;
};

// Thrown when a reference on a path names no live row of the table it
// refers to (its row was removed, or the id now belongs to a row of
// another table): the record being evaluated does not satisfy the
// condition, whatever surrounds the path.
struct DanglingReference {};

// ---------------------------------------------------------------------------
// Integer and real helpers: no undefined behaviour for any input.

int64_t wrapAdd(int64_t a, int64_t b) { return static_cast<int64_t>(uint64_t(a) + uint64_t(b)); }
int64_t wrapSub(int64_t a, int64_t b) { return static_cast<int64_t>(uint64_t(a) - uint64_t(b)); }
int64_t wrapMul(int64_t a, int64_t b) { return static_cast<int64_t>(uint64_t(a) * uint64_t(b)); }
int64_t wrapNeg(int64_t a) { return static_cast<int64_t>(0 - uint64_t(a)); }

int64_t powerInt(dbInheritedAttribute& iattr, int64_t base, int64_t exp) {
  if (base == 0 && exp < 0) dbEvaluationError(iattr, dbArithmeticError, "Raise zero to negative power");
  if (base == 2) return exp >= 0 && exp < 64 ? static_cast<int64_t>(uint64_t(1) << exp) : 0;
  uint64_t e = static_cast<uint64_t>(exp);
  if (exp < 0) {
    base = 1 / base;  // only 1 and -1 stay non-zero
    e = 0 - e;
  }
  uint64_t result = 1;
  uint64_t b = static_cast<uint64_t>(base);
  while (e != 0) {
    if (e & 1) result *= b;
    b *= b;
    e >>= 1;
  }
  return static_cast<int64_t>(result);
}

double powerRealInt(dbInheritedAttribute& iattr, double base, int64_t exp) {
  if (base == 0.0 && exp < 0) dbEvaluationError(iattr, dbArithmeticError, "Raise zero to negative power");
  uint64_t e = static_cast<uint64_t>(exp);
  if (exp < 0) {
    base = 1.0 / base;
    e = 0 - e;
  }
  double result = 1.0;
  while (e != 0) {
    if (e & 1) result *= base;
    base *= base;
    e >>= 1;
  }
  return result;
}

int64_t realToInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (v < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);  // truncation toward zero
}

// ---------------------------------------------------------------------------
// Strings

// Counts the bytes one long piece of string work touches and charges them
// to the thread's bound (query_limit.h) a slice at a time: a LIKE over long
// texts can take seconds in a single evaluation.
class StringWork {
 public:
  void add(size_t bytes) {
    counted += bytes;
    if (counted >= slice) {
      dbQueryLimit::pollBytes(counted);
      counted = 0;
    }
  }

 private:
  static constexpr size_t slice = 64 * dbQueryStepBytes;
  size_t counted = 0;
};

// LIKE: "%" any sequence, "_" one byte, `esc` (or -1 for none) followed by
// a byte matches exactly that byte. A pattern ending in its escape
// character is a mismatch.
bool matchLike(char const* str, char const* pattern, int esc) {
  char const* wildcard = nullptr;  // pattern position after the last "%"
  char const* strpos = nullptr;    // string position that "%" last matched up to
  StringWork work;  // "%" makes the work the product of the two lengths
  for (;;) {
    work.add(1);
    int pc = static_cast<unsigned char>(*pattern);
    if (esc >= 0 && pc == esc) {
      if (pattern[1] != '\0' && *str != '\0' && pattern[1] == *str) {
        str += 1;
        pattern += 2;
        continue;
      }
    } else if (pc == '%') {
      pattern += 1;
      wildcard = pattern;
      strpos = str;
      continue;
    } else if (*str == '\0') {
      return pc == '\0';
    } else if (pc == '_' || pc == static_cast<unsigned char>(*str)) {
      str += 1;
      pattern += 1;
      continue;
    }
    // Mismatch: let the last "%" swallow one more byte.
    if (wildcard == nullptr || *strpos == '\0') return false;
    str = ++strpos;
    pattern = wildcard;
  }
}

// Whether the `m` bytes at `pat` occur in the `n` bytes at `text`.
bool containsBytes(char const* text, size_t n, char const* pat, size_t m) {
  if (m == 0) return true;
  if (m > n) return false;
  StringWork work;  // the work can be the product of the two lengths
  if (n + 1 <= 512) {
    for (size_t i = 0; i + m <= n; i++) {
      if (std::memcmp(text + i, pat, m) == 0) return true;
      work.add(m);
    }
    return false;
  }
  // Boyer-Moore-Horspool with a shift table indexed by byte value.
  size_t shift[256];
  for (size_t& s : shift) s = m;
  for (size_t i = 0; i + 1 < m; i++) shift[static_cast<unsigned char>(pat[i])] = m - 1 - i;
  for (size_t i = m - 1; i < n; i += shift[static_cast<unsigned char>(text[i])]) {
    size_t j = m, k = i + 1;
    while (j > 0 && text[k - 1] == pat[j - 1]) {
      j -= 1;
      k -= 1;
    }
    if (j == 0) return true;
    work.add(m - j + 1);
  }
  return false;
}

// `upper` / `lower`: ASCII letters change; a code page 950 lead byte
// (0x81-0xFE) and the byte after it pass unchanged.
void mapCase(char* out, char const* in, int size, bool upper) {
  int n = size - 1;
  int i = 0;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c >= 0x81 && c <= 0xFE && i + 1 < n) {
      out[i] = in[i];
      out[i + 1] = in[i + 1];
      i += 2;
      continue;
    }
    if (upper && c >= 'a' && c <= 'z') c -= 'a' - 'A';
    if (!upper && c >= 'A' && c <= 'Z') c += 'a' - 'A';
    out[i++] = static_cast<char>(c);
  }
  out[n] = '\0';
}

void setTemporaryString(dbInheritedAttribute& iattr, dbExprValue& v, char const* text, size_t len) {
  char* p = iattr.allocateTemporary(len + 1);
  std::memcpy(p, text, len);
  p[len] = '\0';
  v.str.base = p;
  v.str.size = static_cast<int>(len + 1);
}

// ---------------------------------------------------------------------------
// Reading stored values

template <class T>
T readAt(byte const* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The length of the string (characters with the NUL) or array (elements)
// `fd` of the stored record at `record`, checked against the record.
int64_t storedLength(byte const* record, dbFieldDescriptor const* fd) {
  dbStoredRecord stored(record);
  byte const* pair = record + fd->storedOffset;
  if (fd->type == tpString) return int64_t(dbReadString(stored, record, pair).size);
  return dbReadArray(stored, record, pair, fd->components->storedSize).count;
}

// The longest string or array of the record: an EXISTS variable past it
// can index nothing the record holds.
int64_t longestVarying(dbTableDescriptor const* table, byte const* record) {
  int64_t longest = 0;
  if (table == nullptr || record == nullptr) return 0;
  for (dbFieldDescriptor const* fd = table->firstField; fd != nullptr; fd = fd->nextField) {
    if ((fd->type == tpString || fd->type == tpArray) &&
        (fd->attr & dbFieldDescriptor::ComponentOfArray) == 0) {
      longest = std::max(longest, storedLength(record, fd));
    }
  }
  return longest;
}

// Checks an index into something of `count` elements. With an EXISTS
// variable as the index, the length counts towards that EXISTS' bound and
// running out of range ends it.
void checkIndex(dbInheritedAttribute& iattr, dbExprNode const* indexNode, int64_t index, int64_t count) {
  bool isVariable = indexNode->cop == dbvmVariable;
  if (isVariable) {
    dbInheritedAttribute::ExistsSlot& slot = iattr.exists[indexNode->offs];
    if (count > slot.bound) slot.bound = count;
  }
  if (index >= 0 && index < count) return;
  if (isVariable) throw ExistsEnd{indexNode->offs};
  char msg[64];
  std::snprintf(msg, sizeof msg, "Index %d is out of range", static_cast<int>(index));
  dbEvaluationError(iattr, dbIndexOutOfRange, msg, static_cast<int>(index));
}

template <class T>
bool inArray(dbExprValue const& arr, T value) {
  dbQueryLimit::pollBytes(size_t(arr.array.size) * sizeof(T));
  for (uint32_t i = 0; i < arr.array.size; i++) {
    if (readAt<T>(arr.array.base + i * sizeof(T)) == value) return true;
  }
  return false;
}

bool isParameterLoad(dbExprNode const* e) { return e->cop >= dbvmLoadVarBool && e->cop <= dbvmLoadVarRawBinary; }

// The value of parameter load `e` (isParameterLoad), its variable read at
// its address plus `paramBase`.
void loadParameter(dbExprNode const* e, size_t paramBase, dbExprValue& v) {
  byte const* p = static_cast<byte const*>(e->var) + paramBase;
  switch (e->cop) {
    case dbvmLoadVarBool:
      v.bvalue = *p != 0;
      return;
    case dbvmLoadVarInt1:
      v.ivalue = readAt<int8_t>(p);
      return;
    case dbvmLoadVarInt2:
      v.ivalue = readAt<int16_t>(p);
      return;
    case dbvmLoadVarInt4:
      v.ivalue = readAt<int32_t>(p);
      return;
    case dbvmLoadVarInt8:
      v.ivalue = readAt<int64_t>(p);
      return;
    case dbvmLoadVarReal4:
      v.fvalue = readAt<float>(p);
      return;
    case dbvmLoadVarReal8:
      v.fvalue = readAt<double>(p);
      return;
    case dbvmLoadVarString:
    case dbvmLoadVarStringPtr: {
      char const* s = reinterpret_cast<char const*>(p);
      if (e->cop == dbvmLoadVarStringPtr) s = *reinterpret_cast<char const* const*>(s);
      if (s == nullptr) s = "";
      v.str.base = s;
      v.str.size = static_cast<int>(std::strlen(s) + 1);
      return;
    }
    case dbvmLoadVarReference:
      v.oid = readAt<oid_t>(p);
      return;
    case dbvmLoadVarArrayOfRef:
    case dbvmLoadVarArrayOfRefPtr: {
      dbAnyArray const* a = e->cop == dbvmLoadVarArrayOfRef
                                ? reinterpret_cast<dbAnyArray const*>(p)
                                : *reinterpret_cast<dbAnyArray const* const*>(p);
      v.array.base = static_cast<byte const*>(a->base());
      v.array.size = a->length();
      v.array.record = nullptr;
      return;
    }
    case dbvmLoadVarRawBinary:
      v.raw = p;
      return;
    default:
      dbCheck(false);
  }
}

void evaluate(dbExprNode const* e, dbInheritedAttribute& iattr, dbExprValue& v);

// Where a load reads: the record or element (`base`) and the stored
// record that holds it. Every read through it is checked against that
// record (stored_record.h), so a damaged record cannot send it outside.
struct StoredPlace {
  byte const* record;
  byte const* base;

  // The `size` bytes at offset `offset` of the base.
  byte const* field(int offset, size_t size) const {
    return dbReadField(dbStoredRecord(record), size_t(base - record) + size_t(offset), size);
  }
  template <class T>
  T read(int offset) const {
    return readAt<T>(field(offset, sizeof(T)));
  }
};

// The place a load reads: its base operand's, else the record's own.
StoredPlace loadPlace(dbExprNode const* e, dbInheritedAttribute& iattr) {
  if (e->operand[0] == nullptr) return {iattr.record, iattr.record};
  dbExprValue b;
  evaluate(e->operand[0], iattr, b);
  return {b.record, b.base};
}

int64_t evalInt(dbExprNode const* e, dbInheritedAttribute& iattr) {
  dbExprValue v;
  evaluate(e, iattr, v);
  return v.ivalue;
}
double evalReal(dbExprNode const* e, dbInheritedAttribute& iattr) {
  dbExprValue v;
  evaluate(e, iattr, v);
  return v.fvalue;
}
bool evalBool(dbExprNode const* e, dbInheritedAttribute& iattr) {
  dbExprValue v;
  evaluate(e, iattr, v);
  return v.bvalue != 0;
}

int compareStrings(dbExprValue const& a, dbExprValue const& b) {
  dbQueryLimit::pollBytes(static_cast<size_t>(std::min(a.str.size, b.str.size)));
  return std::strcmp(a.str.base, b.str.base);
}

// The six comparisons of an ordered family, by their place (= <> > >= < <=).
bool relate(int place, int cmp) {
  switch (place) {
    case 0: return cmp == 0;
    case 1: return cmp != 0;
    case 2: return cmp > 0;
    case 3: return cmp >= 0;
    case 4: return cmp < 0;
    default: return cmp <= 0;
  }
}
template <class T>
int threeWay(T a, T b) {
  return a < b ? -1 : (a == b ? 0 : 1);
}

// The indexing that the body of EXISTS level `level` does before anything
// else, when it indexes a field of the record itself (no path) with that
// EXISTS' variable; null otherwise. Every operation evaluates its first
// operand first, so following first operands from the root reaches what is
// evaluated first; loading such a field can neither fail nor change
// anything. When the variable is past that field's length, the body would
// end the EXISTS at once: the loop ends there without the throw, which
// costs more than a whole iteration.
dbExprNode const* leadingFieldIndex(dbExprNode const* body, int level) {
  for (dbExprNode const* e = body; e != nullptr && e->cop != dbvmExists; e = e->operand[0]) {
    if (e->cop != dbvmGetAt && e->cop != dbvmCharAt) continue;
    dbExprNode const* of = e->operand[0];
    dbExprNode const* index = e->operand[1];
    bool direct = (of->cop == dbvmLoadArray || of->cop == dbvmLoadString) && of->operand[0] == nullptr;
    return direct && index->cop == dbvmVariable && index->offs == level ? e : nullptr;
  }
  return nullptr;
}

// How many elements (characters, for a string) the leading indexing of
// `leading` can reach in the record.
int64_t leadingCount(dbExprNode const* leading, dbInheritedAttribute const& iattr) {
  int64_t length = storedLength(iattr.record, leading->operand[0]->field);
  return leading->cop == dbvmCharAt ? length - 1 : length;
}

bool evaluateExists(dbExprNode const* e, dbInheritedAttribute& iattr) {
  int level = e->offs;
  dbInheritedAttribute::ExistsSlot saved = iattr.exists[level];
  dbInheritedAttribute::ExistsSlot& slot = iattr.exists[level];
  slot.index = 0;
  slot.bound = longestVarying(e->refTable, iattr.record);
  dbExprNode const* leading = leadingFieldIndex(e->operand[0], level);
  int64_t leadingEnd = leading != nullptr ? leadingCount(leading, iattr) : INT64_MAX;
  bool result = false;
  for (;;) {
    if (slot.index >= leadingEnd) break;  // the body would end the EXISTS right away
    dbQueryLimit::poll();  // nested EXISTS can multiply to any amount of work
    dbInheritedAttribute::Mark m = iattr.mark();
    try {
      result = evalBool(e->operand[0], iattr);
    } catch (ExistsEnd const& end) {
      if (end.level != level) throw;
      result = false;
      iattr.release(m);
      break;
    }
    iattr.release(m);  // the body's strings are not needed any more
    if (result) break;
    slot.index += 1;
    if (slot.index >= slot.bound) break;  // past every length: nothing left to find
  }
  iattr.exists[level] = saved;
  return result;
}

void evaluate(dbExprNode const* e, dbInheritedAttribute& iattr, dbExprValue& v) {
  dbExprValue l, r;
  switch (e->cop) {
    // ---- field loads ----
    case dbvmLoadBool:
      v.bvalue = loadPlace(e, iattr).read<uint8_t>(e->field->storedOffset) != 0;
      return;
    case dbvmLoadInt1:
      v.ivalue = loadPlace(e, iattr).read<int8_t>(e->field->storedOffset);
      return;
    case dbvmLoadInt2:
      v.ivalue = loadPlace(e, iattr).read<int16_t>(e->field->storedOffset);
      return;
    case dbvmLoadInt4:
      v.ivalue = loadPlace(e, iattr).read<int32_t>(e->field->storedOffset);
      return;
    case dbvmLoadInt8:
      v.ivalue = loadPlace(e, iattr).read<int64_t>(e->field->storedOffset);
      return;
    case dbvmLoadReal4:
      v.fvalue = loadPlace(e, iattr).read<float>(e->field->storedOffset);
      return;
    case dbvmLoadReal8:
      v.fvalue = loadPlace(e, iattr).read<double>(e->field->storedOffset);
      return;
    case dbvmLoadString: {
      StoredPlace place = loadPlace(e, iattr);
      dbCheck(place.record != nullptr);  // strings come from stored records only
      dbStoredText text =
          dbReadString(dbStoredRecord(place.record), place.base, place.base + e->field->storedOffset);
      v.str.base = text.chars;
      v.str.size = static_cast<int>(text.size);
      return;
    }
    case dbvmLoadReference: {
      // Array elements of parameters have no descriptor: their id is at 0,
      // in the caller's memory.
      StoredPlace place = loadPlace(e, iattr);
      if (e->field == nullptr || place.record == nullptr) {
        v.oid = readAt<oid_t>(place.base + (e->field != nullptr ? e->field->storedOffset : 0));
      } else {
        v.oid = place.read<oid_t>(e->field->storedOffset);
      }
      return;
    }
    case dbvmLoadArray: {
      StoredPlace place = loadPlace(e, iattr);
      dbCheck(place.record != nullptr);  // arrays come from stored records only
      dbStoredArray a = dbReadArray(dbStoredRecord(place.record), place.base,
                                    place.base + e->field->storedOffset, e->field->components->storedSize);
      v.array.base = a.elements;
      v.array.size = a.count;
      v.array.record = place.record;
      return;
    }
    case dbvmLoadRawBinary:
      v.raw = loadPlace(e, iattr).field(e->field->storedOffset, e->field->storedSize);
      return;

    // ---- query methods ----
    case dbvmInvokeMethodBool:
    case dbvmInvokeMethodInt1:
    case dbvmInvokeMethodInt2:
    case dbvmInvokeMethodInt4:
    case dbvmInvokeMethodInt8:
    case dbvmInvokeMethodReal4:
    case dbvmInvokeMethodReal8:
    case dbvmInvokeMethodString:
    case dbvmInvokeMethodReference: {
      StoredPlace place = loadPlace(e, iattr);
      // The method reads the structure's stored bytes: inside the fixed
      // part of a record, or inside an array element (which its array's
      // check placed inside the record).
      if (place.base == place.record) dbRequireFixedPart(place.record, e->field->defTable->fixedSize);
      byte const* base = place.base;
      dbScalarValue result;
      std::memset(&result, 0, sizeof result);
      e->field->method->invoke(base, &result);
      switch (e->cop) {
        case dbvmInvokeMethodBool: v.bvalue = result.b; break;
        case dbvmInvokeMethodInt1: v.ivalue = result.i1; break;
        case dbvmInvokeMethodInt2: v.ivalue = result.i2; break;
        case dbvmInvokeMethodInt4: v.ivalue = result.i4; break;
        case dbvmInvokeMethodInt8: v.ivalue = result.i8; break;
        case dbvmInvokeMethodReal4: v.fvalue = result.r4; break;
        case dbvmInvokeMethodReal8: v.fvalue = result.r8; break;
        case dbvmInvokeMethodReference: v.oid = result.ref; break;
        default: {
          // A string result is copied into a temporary; the method's buffer is freed.
          char* s = result.s;
          setTemporaryString(iattr, v, s != nullptr ? s : "", s != nullptr ? std::strlen(s) : 0);
          delete[] s;
        }
      }
      return;
    }

    // ---- paths ----
    case dbvmDeref: {
      evaluate(e->operand[0], iattr, l);
      if (l.oid == 0) dbEvaluationError(iattr, dbNullReference, "Null object reference is accessed");
      dbCheck(iattr.db != nullptr);
      // Reading another table's row with this table's layout would follow
      // its bytes as offsets: the target must be a row of the right table.
      if (!iattr.db->isRowOfTable(l.oid, e->operand[0]->refTable)) throw DanglingReference{};
      v.base = v.record = reinterpret_cast<byte const*>(iattr.db->getRow(l.oid));
      return;
    }
    case dbvmGetAt: {
      evaluate(e->operand[0], iattr, l);
      int64_t index = evalInt(e->operand[1], iattr);
      checkIndex(iattr, e->operand[1], index, l.array.size);
      v.base = l.array.base + index * e->offs;
      v.record = l.array.record;
      return;
    }
    case dbvmCharAt: {
      evaluate(e->operand[0], iattr, l);
      int64_t index = evalInt(e->operand[1], iattr);
      checkIndex(iattr, e->operand[1], index, l.str.size - 1);
      v.ivalue = static_cast<unsigned char>(l.str.base[index]);
      return;
    }
    case dbvmLength:
      evaluate(e->operand[0], iattr, l);
      v.ivalue = l.array.size;
      return;
    case dbvmStringLength:
      evaluate(e->operand[0], iattr, l);
      v.ivalue = l.str.size - 1;
      return;

    // ---- parameters ----
    case dbvmLoadVarBool:
    case dbvmLoadVarInt1:
    case dbvmLoadVarInt2:
    case dbvmLoadVarInt4:
    case dbvmLoadVarInt8:
    case dbvmLoadVarReal4:
    case dbvmLoadVarReal8:
    case dbvmLoadVarString:
    case dbvmLoadVarStringPtr:
    case dbvmLoadVarReference:
    case dbvmLoadVarArrayOfRef:
    case dbvmLoadVarArrayOfRefPtr:
    case dbvmLoadVarRawBinary:
      loadParameter(e, iattr.paramBase, v);
      return;

    // ---- constants ----
    case dbvmLoadTrue:
      v.bvalue = 1;
      return;
    case dbvmLoadFalse:
      v.bvalue = 0;
      return;
    case dbvmLoadNull:
      v.oid = 0;
      return;
    case dbvmLoadIntConstant:
      v.ivalue = e->ivalue;
      return;
    case dbvmLoadRealConstant:
      v.fvalue = e->fvalue;
      return;
    case dbvmLoadStringConstant:
      v.str.base = e->str;
      v.str.size = e->len;
      return;
    case dbvmCurrent:
      v.oid = iattr.oid;
      return;
    case dbvmFirst:
      v.oid = iattr.table != nullptr ? iattr.table->firstRow : 0;
      return;
    case dbvmLast:
      v.oid = iattr.table != nullptr ? iattr.table->lastRow : 0;
      return;

    // ---- logical ----
    case dbvmOrBool:
      v.bvalue = evalBool(e->operand[0], iattr) || evalBool(e->operand[1], iattr);
      return;
    case dbvmAndBool:
      v.bvalue = evalBool(e->operand[0], iattr) && evalBool(e->operand[1], iattr);
      return;
    case dbvmNotBool:
      v.bvalue = !evalBool(e->operand[0], iattr);
      return;
    case dbvmIsNull:
      evaluate(e->operand[0], iattr, l);
      v.bvalue = l.oid == 0;
      return;

    // ---- integer ----
    case dbvmNegInt:
      v.ivalue = wrapNeg(evalInt(e->operand[0], iattr));
      return;
    case dbvmAbsInt: {
      int64_t a = evalInt(e->operand[0], iattr);
      v.ivalue = a < 0 ? wrapNeg(a) : a;
      return;
    }
    case dbvmNotInt:
      v.ivalue = ~evalInt(e->operand[0], iattr);
      return;
    case dbvmAddInt:
    case dbvmSubInt:
    case dbvmMulInt:
    case dbvmDivInt:
    case dbvmAndInt:
    case dbvmOrInt:
    case dbvmPowerInt: {
      int64_t a = evalInt(e->operand[0], iattr);
      int64_t b = evalInt(e->operand[1], iattr);
      switch (e->cop) {
        case dbvmAddInt: v.ivalue = wrapAdd(a, b); break;
        case dbvmSubInt: v.ivalue = wrapSub(a, b); break;
        case dbvmMulInt: v.ivalue = wrapMul(a, b); break;
        case dbvmDivInt:
          if (b == 0) dbEvaluationError(iattr, dbArithmeticError, "Division by zero");
          v.ivalue = (b == -1) ? wrapNeg(a) : a / b;  // INT64_MIN / -1 wraps to INT64_MIN
          break;
        case dbvmAndInt: v.ivalue = a & b; break;
        case dbvmOrInt: v.ivalue = a | b; break;
        default: v.ivalue = powerInt(iattr, a, b);
      }
      return;
    }

    // ---- real ----
    case dbvmNegReal:
      v.fvalue = -evalReal(e->operand[0], iattr);
      return;
    case dbvmAbsReal:
      v.fvalue = std::fabs(evalReal(e->operand[0], iattr));
      return;
    case dbvmAddReal:
    case dbvmSubReal:
    case dbvmMulReal:
    case dbvmDivReal:
    case dbvmPowerReal: {
      double a = evalReal(e->operand[0], iattr);
      double b = evalReal(e->operand[1], iattr);
      switch (e->cop) {
        case dbvmAddReal: v.fvalue = a + b; break;
        case dbvmSubReal: v.fvalue = a - b; break;
        case dbvmMulReal: v.fvalue = a * b; break;
        case dbvmDivReal:
          if (b == 0.0) dbEvaluationError(iattr, dbArithmeticError, "Division by zero");
          v.fvalue = a / b;
          break;
        default:
          if (a < 0) dbEvaluationError(iattr, dbArithmeticError, "Power operator returns complex result");
          if (a == 0.0 && b < 0) dbEvaluationError(iattr, dbArithmeticError, "Raise zero to negative power");
          v.fvalue = std::pow(a, b);
      }
      return;
    }
    case dbvmPowerRealInt: {
      double a = evalReal(e->operand[0], iattr);
      int64_t b = evalInt(e->operand[1], iattr);
      v.fvalue = powerRealInt(iattr, a, b);
      return;
    }

    // ---- comparisons ----
    case dbvmEqInt: case dbvmNeInt: case dbvmGtInt: case dbvmGeInt: case dbvmLtInt: case dbvmLeInt: {
      int64_t a = evalInt(e->operand[0], iattr);
      int64_t b = evalInt(e->operand[1], iattr);
      v.bvalue = relate(e->cop - dbvmEqInt, threeWay(a, b));
      return;
    }
    case dbvmEqReal: case dbvmNeReal: case dbvmGtReal: case dbvmGeReal: case dbvmLtReal: case dbvmLeReal: {
      double a = evalReal(e->operand[0], iattr);
      double b = evalReal(e->operand[1], iattr);
      switch (e->cop) {  // direct operators keep NaN unequal to everything
        case dbvmEqReal: v.bvalue = a == b; break;
        case dbvmNeReal: v.bvalue = a != b; break;
        case dbvmGtReal: v.bvalue = a > b; break;
        case dbvmGeReal: v.bvalue = a >= b; break;
        case dbvmLtReal: v.bvalue = a < b; break;
        default: v.bvalue = a <= b;
      }
      return;
    }
    case dbvmEqString: case dbvmNeString: case dbvmGtString: case dbvmGeString: case dbvmLtString:
    case dbvmLeString:
      evaluate(e->operand[0], iattr, l);
      evaluate(e->operand[1], iattr, r);
      v.bvalue = relate(e->cop - dbvmEqString, compareStrings(l, r));
      return;
    case dbvmEqRawBinary: case dbvmNeRawBinary: case dbvmGtRawBinary: case dbvmGeRawBinary:
    case dbvmLtRawBinary: case dbvmLeRawBinary:
      evaluate(e->operand[0], iattr, l);
      evaluate(e->operand[1], iattr, r);
      v.bvalue = relate(e->cop - dbvmEqRawBinary, e->comparator(l.raw, r.raw, e->rawSize));
      return;
    case dbvmEqBool:
    case dbvmNeBool: {
      bool a = evalBool(e->operand[0], iattr);
      bool b = evalBool(e->operand[1], iattr);
      v.bvalue = (a == b) == (e->cop == dbvmEqBool);
      return;
    }
    case dbvmEqReference:
    case dbvmNeReference:
      evaluate(e->operand[0], iattr, l);
      evaluate(e->operand[1], iattr, r);
      v.bvalue = (l.oid == r.oid) == (e->cop == dbvmEqReference);
      return;

    // ---- between: the upper bound only when x >= low ----
    case dbvmBetweenInt: {
      int64_t x = evalInt(e->operand[0], iattr);
      v.bvalue = x >= evalInt(e->operand[1], iattr) && x <= evalInt(e->operand[2], iattr);
      return;
    }
    case dbvmBetweenReal: {
      double x = evalReal(e->operand[0], iattr);
      v.bvalue = x >= evalReal(e->operand[1], iattr) && x <= evalReal(e->operand[2], iattr);
      return;
    }
    case dbvmBetweenString: {
      evaluate(e->operand[0], iattr, l);
      evaluate(e->operand[1], iattr, r);
      v.bvalue = compareStrings(l, r) >= 0;
      if (v.bvalue) {
        evaluate(e->operand[2], iattr, r);
        v.bvalue = compareStrings(l, r) <= 0;
      }
      return;
    }
    case dbvmBetweenRawBinary: {
      evaluate(e->operand[0], iattr, l);
      evaluate(e->operand[1], iattr, r);
      v.bvalue = e->comparator(l.raw, r.raw, e->rawSize) >= 0;
      if (v.bvalue) {
        evaluate(e->operand[2], iattr, r);
        v.bvalue = e->comparator(l.raw, r.raw, e->rawSize) <= 0;
      }
      return;
    }

    // ---- like ----
    case dbvmLikeString:
      evaluate(e->operand[0], iattr, l);
      evaluate(e->operand[1], iattr, r);
      v.bvalue = matchLike(l.str.base, r.str.base, -1);
      return;
    case dbvmLikeEscapeString:
      evaluate(e->operand[0], iattr, l);
      evaluate(e->operand[1], iattr, r);
      v.bvalue = matchLike(l.str.base, r.str.base, static_cast<int>(e->operand[2]->ivalue));
      return;

    // ---- in: the left value in the element's width ----
    case dbvmInArrayBool:
      evaluate(e->operand[0], iattr, l);
      evaluate(e->operand[1], iattr, r);
      v.bvalue = false;
      for (uint32_t i = 0; i < r.array.size && !v.bvalue; i++) {
        v.bvalue = (r.array.base[i] != 0) == (l.bvalue != 0);
      }
      return;
    case dbvmInArrayInt1:
    case dbvmInArrayInt2:
    case dbvmInArrayInt4:
    case dbvmInArrayInt8:
      evaluate(e->operand[0], iattr, l);
      evaluate(e->operand[1], iattr, r);
      switch (e->cop) {
        case dbvmInArrayInt1: v.bvalue = inArray<int8_t>(r, static_cast<int8_t>(l.ivalue)); break;
        case dbvmInArrayInt2: v.bvalue = inArray<int16_t>(r, static_cast<int16_t>(l.ivalue)); break;
        case dbvmInArrayInt4: v.bvalue = inArray<int32_t>(r, static_cast<int32_t>(l.ivalue)); break;
        default: v.bvalue = inArray<int64_t>(r, l.ivalue);
      }
      return;
    case dbvmInArrayReal4:
      evaluate(e->operand[0], iattr, l);
      evaluate(e->operand[1], iattr, r);
      v.bvalue = inArray<float>(r, static_cast<float>(l.fvalue));
      return;
    case dbvmInArrayReal8:
      evaluate(e->operand[0], iattr, l);
      evaluate(e->operand[1], iattr, r);
      v.bvalue = inArray<double>(r, l.fvalue);
      return;
    case dbvmInArrayReference:
      evaluate(e->operand[0], iattr, l);
      evaluate(e->operand[1], iattr, r);
      v.bvalue = inArray<oid_t>(r, l.oid);
      return;
    case dbvmInArrayString:
      evaluate(e->operand[0], iattr, l);
      evaluate(e->operand[1], iattr, r);
      v.bvalue = false;
      dbCheck(r.array.record != nullptr || r.array.size == 0);  // arrays of strings are stored ones
      for (uint32_t i = 0; i < r.array.size && !v.bvalue; i++) {
        byte const* element = r.array.base + i * sizeof(dbVarying);
        dbStoredText text = dbReadString(dbStoredRecord(r.array.record), element, element);
        dbQueryLimit::pollBytes(std::min(size_t(l.str.size), size_t(text.size)));
        v.bvalue = std::strcmp(l.str.base, text.chars) == 0;
      }
      return;
    case dbvmInString:
      evaluate(e->operand[0], iattr, l);
      evaluate(e->operand[1], iattr, r);
      v.bvalue = containsBytes(r.str.base, r.str.size - 1, l.str.base, l.str.size - 1);
      return;

    // ---- conversions ----
    case dbvmIntToReal:
      v.fvalue = static_cast<double>(evalInt(e->operand[0], iattr));
      return;
    case dbvmRealToInt:
      v.ivalue = realToInt(evalReal(e->operand[0], iattr));
      return;
    case dbvmIntToReference:
      v.oid = static_cast<oid_t>(static_cast<uint64_t>(evalInt(e->operand[0], iattr)));
      return;
    case dbvmIntToString: {
      char buf[32];
      std::to_chars_result t = std::to_chars(buf, buf + sizeof buf, evalInt(e->operand[0], iattr));
      setTemporaryString(iattr, v, buf, t.ptr - buf);
      return;
    }
    case dbvmRealToString: {
      // "%f" without the locale: six decimals, at most 309 integer digits.
      char buf[400];
      std::to_chars_result t =
          std::to_chars(buf, buf + sizeof buf, evalReal(e->operand[0], iattr), std::chars_format::fixed, 6);
      setTemporaryString(iattr, v, buf, t.ec == std::errc() ? t.ptr - buf : 0);
      return;
    }

    // ---- string functions ----
    case dbvmUpperString:
    case dbvmLowerString: {
      evaluate(e->operand[0], iattr, l);
      char* p = iattr.allocateTemporary(l.str.size);
      mapCase(p, l.str.base, l.str.size, e->cop == dbvmUpperString);
      v.str.base = p;
      v.str.size = l.str.size;
      return;
    }
    case dbvmStringConcat: {
      evaluate(e->operand[0], iattr, l);
      evaluate(e->operand[1], iattr, r);
      size_t size = size_t(l.str.size - 1) + size_t(r.str.size);
      char* p = iattr.allocateTemporary(size);
      std::memcpy(p, l.str.base, l.str.size - 1);
      std::memcpy(p + l.str.size - 1, r.str.base, r.str.size);
      v.str.base = p;
      v.str.size = static_cast<int>(size);
      return;
    }

    // ---- exists ----
    case dbvmExists:
      v.bvalue = evaluateExists(e, iattr);
      return;
    case dbvmVariable:
      v.ivalue = iattr.exists[e->offs].index;
      return;

    case dbvmVoid:
      v.bvalue = 1;
      return;

    default:  // an expression list never reaches evaluation
      dbCheck(false);
  }
}

}  // namespace

void dbEvaluateNode(dbExprNode const* expr, dbInheritedAttribute& iattr, dbExprValue& result) {
  try {
    evaluate(expr, iattr, result);
  } catch (DanglingReference const&) {
    // A value (an ORDER BY key) cannot be had through a reference that
    // leads nowhere: it reads as a null reference.
    dbEvaluationError(iattr, dbNullReference, "Null object reference is accessed");
  }
}

void dbEvaluateFixedValue(dbExprNode const* expr, dbDatabaseInternals* db, size_t paramBase, dbExprValue& result) {
  if (isParameterLoad(expr)) {
    loadParameter(expr, paramBase, result);
    return;
  }
  dbInheritedAttribute iattr;
  iattr.db = db;
  iattr.paramBase = paramBase;
  dbEvaluateNode(expr, iattr, result);
}

bool dbEvaluateCondition(dbExprNode const* expr, dbInheritedAttribute& iattr) {
  dbExprValue v;
  try {
    evaluate(expr, iattr, v);
  } catch (DanglingReference const&) {
    return false;
  }
  return v.bvalue != 0;
}

bool dbMatchLike(char const* str, char const* pattern, int esc) { return matchLike(str, pattern, esc); }

bool dbRelate(int place, int cmp) { return relate(place, cmp); }

// ---------------------------------------------------------------------------
// The database's entry points

bool dbDatabaseInternals::evaluate(dbExprNode* expr, oid_t oid, dbTable* table, dbAnyCursor* cursor,
                          bool reportErrors) {
  dbQueryLimit::poll();
  dbInheritedAttribute iattr;
  iattr.db = this;
  iattr.reportErrors = reportErrors;
  // The index searches read their keys at the same base: whichever path
  // answers a condition, it sees the same parameter values.
  iattr.paramBase = cursor != nullptr ? cursor->getParamBase() : 0;
  iattr.oid = oid;
  iattr.record = reinterpret_cast<byte const*>(getRow(oid));
  iattr.table = table;
  return dbEvaluateCondition(expr, iattr);
}

void dbDatabaseInternals::evaluateNode(dbExprNode* expr, dbInheritedAttribute& iattr, dbExprValue& sattr) {
  dbEvaluateNode(expr, iattr, sattr);
}
