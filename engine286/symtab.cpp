// The process-wide table of interned names (see symtab.h).
#include "engine286/symtab.h"

#include <cassert>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace {

struct dbSymbolEntry {
  dbSymbolEntry* next;
  char* name;
  uint32_t hash;
  int32_t value;
  bool owned;  // the entry copied the name and frees it at exit
};

// The table's state. It is made at the first use (which may be during the
// static construction of table descriptors in any translation unit) and
// destroyed after everything constructed later, so descriptors that hold
// canonical pointers go first.
class SymbolTableState {
 public:
  SymbolTableState() = default;
  ~SymbolTableState() {
    std::lock_guard<std::mutex> guard(mutex);
    for (dbSymbolEntry*& head : buckets) {
      while (head != nullptr) {
        dbSymbolEntry* e = head;
        head = e->next;
        if (e->owned) delete[] e->name;
        delete e;
      }
    }
    closed = true;
  }

  // Finds the entry for `len` bytes at `name`; caller holds the mutex.
  dbSymbolEntry* lookup(char const* name, size_t len, uint32_t h) {
    for (dbSymbolEntry* e = buckets[h % dbSymbolTable::hashTableSize]; e != nullptr; e = e->next) {
      if (e->hash == h && std::strncmp(e->name, name, len) == 0 && e->name[len] == '\0') {
        return e;
      }
    }
    return nullptr;
  }

  std::mutex mutex;
  dbSymbolEntry* buckets[dbSymbolTable::hashTableSize] = {};
  bool closed = false;  // entries already freed at exit
};

SymbolTableState& state() {
  static SymbolTableState table;
  return table;
}

}  // namespace

unsigned dbSymbolTable::hash(char const* name, size_t len) {
  uint32_t h = 0;
  for (size_t i = 0; i < len; i++) {
    h = h * 31 + static_cast<unsigned char>(name[i]);
  }
  return h;
}

int dbSymbolTable::add(char const*& name, int value, bool allocate) {
  SymbolTableState& table = state();
  size_t len = std::strlen(name);
  uint32_t h = hash(name, len);
  std::lock_guard<std::mutex> guard(table.mutex);
  if (!table.closed) {
    if (dbSymbolEntry* e = table.lookup(name, len, h)) {
      name = e->name;
      return e->value;
    }
  }
  dbSymbolEntry* e = new dbSymbolEntry;
  if (allocate) {
    char* copy = new char[len + 1];
    std::memcpy(copy, name, len + 1);
    e->name = copy;
  } else {
    e->name = const_cast<char*>(name);
  }
  e->hash = h;
  e->value = value;
  e->owned = allocate;
  name = e->name;
  if (table.closed) {
    // After exit's clean-up nothing is kept; the entry only answers this call.
    e->next = nullptr;
    return value;
  }
  dbSymbolEntry*& head = table.buckets[h % hashTableSize];
  e->next = head;
  head = e;
  return value;
}

int dbSymbolTable::add(char*& name, int value, bool allocate) {
  char const* p = name;
  int result = add(p, value, allocate);
  name = const_cast<char*>(p);  // canonical names are never written through
  return result;
}

char const* dbSymbolTable::find(char const* name, size_t len, int* value) {
  SymbolTableState& table = state();
  uint32_t h = hash(name, len);
  std::lock_guard<std::mutex> guard(table.mutex);
  dbSymbolEntry* e = table.closed ? nullptr : table.lookup(name, len, h);
  if (value != nullptr) *value = e != nullptr ? e->value : 0;
  return e != nullptr ? e->name : nullptr;
}
