// dbTableDescriptor: registration, the layout of a table's fields, and the
// comparison with and writing of a table's stored definition (see
// table_descriptor.h).
#include "engine286/table_descriptor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine286/database.h"
#include "engine286/exception.h"
#include "engine286/symtab.h"

namespace {

// The process-wide list of registered descriptors. Both are constant-
// initialised, so descriptors built during static initialisation of any
// source file find them ready.
dbTableDescriptor* registeredTables = nullptr;
std::mutex registryMutex;

char const* internName(char const* name) {
  dbSymbolTable::add(name, 0, true);
  return name;
}

char* copyText(std::string const& text) {
  char* copy = new char[text.size() + 1];
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

size_t alignUp(size_t position, size_t alignment) {
  return alignment <= 1 ? position : (position + alignment - 1) / alignment * alignment;
}

// The alignment of the first stored member of a ring (the place where a
// structure starts).
size_t firstStoredAlignment(dbFieldDescriptor const* first) {
  if (first->method != nullptr) return 1;
  if (first->type == tpStructure) return firstStoredAlignment(first->components);
  return first->alignment;
}

// Counts one application member into the running application size, from
// which the check that a class was described whole is made.
template <class Layout>
void addAppMember(Layout& layout, size_t size, size_t alignment) {
  layout.appSize = alignUp(layout.appSize, alignment) + size;
  layout.appAlignment = std::max(layout.appAlignment, alignment);
}

char const* orEmpty(char const* text) { return text != nullptr ? text : ""; }

}  // namespace

// ---------------------------------------------------------------------------
// A stored table row

dbStoredTable::dbStoredTable(dbTable const* row) : record(reinterpret_cast<byte const*>(row)) {
  dbRequireFixedPart(record.start, sizeof(dbTable));
  tableName = dbReadString(record, record.start, reinterpret_cast<byte const*>(&row->name)).chars;
  byte const* pair = reinterpret_cast<byte const*>(&row->fields);
  dbStoredArray stored = dbReadArray(record, record.start, pair, sizeof(dbFieldRecord));
  // A row starts at a multiple of 8 in the file: the entries' offset must
  // keep their words aligned.
  if (stored.count != 0 && (stored.elements - record.start) % alignof(dbFieldRecord) != 0) {
    dbThrowDamaged(record.start, long(pair - record.start), "its field entries are not aligned");
  }
  entries = reinterpret_cast<dbFieldRecord const*>(stored.elements);
  count = stored.count;
  for (size_t i = 0; i < count; i++) {
    text(i, &dbFieldRecord::name);
    text(i, &dbFieldRecord::tableName);
    text(i, &dbFieldRecord::inverse);
  }
}

char const* dbStoredTable::text(size_t i, dbVarying dbFieldRecord::*text) const {
  byte const* base = reinterpret_cast<byte const*>(entries + i);
  return dbReadString(record, base, reinterpret_cast<byte const*>(&(entries[i].*text))).chars;
}

// ---------------------------------------------------------------------------
// Registration

dbTableDescriptor::dbTableDescriptor(char const* tableName, dbDatabase* database,
                                     size_t classSize, dbDescribeFunc describeFunc,
                                     dbTableDescriptor* original)
    : nextTable(nullptr),
      name(internName(tableName)),
      nextFieldLink(&firstField),
      db(database),
      fixedDatabase(database != nullptr),
      cloneOf(original),
      describe(describeFunc) {
  columns = describe();
  dbCheck(columns != nullptr);
  Layout layout{sizeof(dbRecord), 0, 1};
  int attr = dbFieldDescriptor::OneToOneMapping;
  layoutFields(columns, "", sizeof(dbRecord), dbHashed | dbIndexed, attr, layout);
  fixedSize = layout.storedOffset;
  appSize = alignUp(layout.appSize, layout.appAlignment);
  dbFieldDescriptor* fd = columns;
  do {
    nColumns += 1;
  } while ((fd = fd->next) != columns);
  if (appSize < classSize) {
    std::fprintf(stderr, "Warning: may be not all fields of the class '%s' were described\n", name);
  }
  if (cloneOf == nullptr) {
    std::lock_guard<std::mutex> guard(registryMutex);
    nextTable = registeredTables;
    registeredTables = this;
  }
}

dbTableDescriptor::~dbTableDescriptor() {
  if (cloneOf == nullptr) {
    std::lock_guard<std::mutex> guard(registryMutex);
    for (dbTableDescriptor** link = &registeredTables; *link != nullptr; link = &(*link)->nextTable) {
      if (*link == this) {
        *link = nextTable;
        break;
      }
    }
  }
  dbFieldDescriptor::destroyRing(columns);
}

dbTableDescriptor* dbTableDescriptor::firstRegistered() {
  std::lock_guard<std::mutex> guard(registryMutex);
  return registeredTables;
}

dbTableDescriptor* dbTableDescriptor::clone(dbDatabase* database) {
  return new dbTableDescriptor(name, database, appSize, describe, this);
}

dbFieldDescriptor* dbTableDescriptor::findFieldByName(char const* fieldName) {
  char const* symbol = dbSymbolTable::find(fieldName, std::strlen(fieldName));
  return symbol != nullptr ? findField(symbol) : nullptr;
}

// ---------------------------------------------------------------------------
// Layout

// Lays out the ring that starts at `first`: the table's top-level fields, a
// structure's components or an array's element. `prefix` begins the full
// names; `appBase` is the stored offset where the ring's application
// object would start if its stored bytes were its application bytes (12
// for the table, the structure's start for its components, 0 for an
// element): a field stored elsewhere clears one-to-one from `attr`.
// `indexMask` holds the index flags the
// enclosing field allows. `attr` is the enclosing layout's attribute word.
// Returns the largest alignment.
size_t dbTableDescriptor::layoutFields(dbFieldDescriptor* first, std::string const& prefix,
                                       int appBase, unsigned indexMask, int& attr,
                                       Layout& layout) {
  size_t maxAlignment = 1;
  dbFieldDescriptor* fd = first;
  do {
    if (fd->method != nullptr) {
      // The rest of the ring are the structure's query methods: they read
      // the structure from its stored offset, through its first component.
      dbCheck(fd != first);
      do {
        dbCheck(fd->method != nullptr);
        if (fd->components != nullptr) dbFieldDescriptor::destroyRing(fd->components);
        fd->components = first;
        fd->storedOffset = first->storedOffset;
        fd->defTable = this;
        fd->fullName = copyText(prefix + fd->name);
      } while ((fd = fd->next) != first);
      break;
    }
    std::string fullName = prefix + fd->name;
    fd->fullName = copyText(fullName);
    fd->defTable = this;
    fd->indexFlags &= indexMask | ~unsigned(dbHashed | dbIndexed);
    fd->attr = (attr & dbFieldDescriptor::ComponentOfArray) | dbFieldDescriptor::OneToOneMapping;
    if (fd->inverseRefName != nullptr) {
      bool isReference = fd->type == tpReference ||
                         (fd->type == tpArray && fd->components->type == tpReference);
      dbCheck(isReference && (attr & dbFieldDescriptor::ComponentOfArray) == 0);
      fd->nextInverseField = inverseFields;
      inverseFields = fd;
    }
    *nextFieldLink = fd;
    nextFieldLink = &fd->nextField;
    fd->fieldNo = static_cast<int>(nFields++);

    switch (fd->type) {
      case tpString:
        attr = (attr & ~dbFieldDescriptor::OneToOneMapping) | dbFieldDescriptor::HasArrayComponents;
        addAppMember(layout, sizeof(char const*), alignof(char const*));
        break;
      case tpArray: {
        attr = (attr & ~dbFieldDescriptor::OneToOneMapping) | dbFieldDescriptor::HasArrayComponents;
        // The element is laid out on its own, from offset 0 of an element;
        // the array's own attributes then tell whether its element block
        // may be copied whole and whether elements have varying parts.
        dbFieldDescriptor* elem = fd->components;
        int elemAttr = fd->attr | dbFieldDescriptor::ComponentOfArray;
        Layout elemLayout{0, 0, 1};
        layoutFields(elem, fullName, 0, 0, elemAttr, elemLayout);
        fd->attr = (fd->attr & dbFieldDescriptor::ComponentOfArray) |
                   (elemAttr & (dbFieldDescriptor::OneToOneMapping | dbFieldDescriptor::HasArrayComponents));
        if (elem->storedSize != elem->appSize) fd->attr &= ~dbFieldDescriptor::OneToOneMapping;
        addAppMember(layout, sizeof(dbAnyArray), alignof(dbAnyArray));
        break;
      }
      case tpStructure: {
        // The components are compared with the structure's own start, so
        // that a structure whose stored bytes are its application bytes
        // (both date types) is one-to-one wherever it sits in the record.
        size_t start = alignUp(layout.storedOffset, firstStoredAlignment(fd->components));
        fd->alignment = layoutFields(fd->components, fullName + ".", static_cast<int>(start),
                                     fd->indexFlags, fd->attr, layout);
        fd->storedOffset = fd->components->storedOffset;
        fd->storedSize = alignUp(layout.storedOffset - fd->storedOffset, fd->alignment);
        if (fd->storedSize != fd->appSize) fd->attr &= ~dbFieldDescriptor::OneToOneMapping;
        if ((fd->attr & dbFieldDescriptor::OneToOneMapping) != 0) {
          // Its query methods may then read the structure's bytes whole.
          dbFieldDescriptor* c = fd->components;
          do {
            if (c->method != nullptr) c->method = c->method->makeFast();
          } while ((c = c->next) != fd->components);
        }
        if ((fd->attr & dbFieldDescriptor::OneToOneMapping) == 0 ||
            fd->storedOffset != appBase + fd->appOffset) {
          attr &= ~dbFieldDescriptor::OneToOneMapping;
        }
        attr |= fd->attr & dbFieldDescriptor::HasArrayComponents;
        break;
      }
      default:
        addAppMember(layout, fd->appSize, fd->alignment);
        break;
    }

    if (fd->type != tpStructure) {
      fd->storedOffset = static_cast<int>(alignUp(layout.storedOffset, fd->alignment));
      layout.storedOffset = fd->storedOffset + fd->storedSize;
      if (fd->storedOffset != appBase + fd->appOffset) attr &= ~dbFieldDescriptor::OneToOneMapping;
      if ((fd->indexFlags & (dbHashed | dbIndexed)) != 0) {
        dbCheck((attr & dbFieldDescriptor::ComponentOfArray) == 0);
        if ((fd->indexFlags & dbHashed) != 0) {
          fd->nextHashedField = hashedFields;
          hashedFields = fd;
        }
        if ((fd->indexFlags & dbIndexed) != 0) {
          fd->nextIndexedField = indexedFields;
          indexedFields = fd;
        }
      }
    }
    maxAlignment = std::max(maxAlignment, fd->alignment);
  } while ((fd = fd->next) != first);
  return maxAlignment;
}

// ---------------------------------------------------------------------------
// The stored definition

bool dbTableDescriptor::equal(dbTable const* table) {
  dbStoredTable stored(table);
  if (static_cast<size_t>(table->nColumns) != nColumns || stored.fieldCount() != nFields ||
      static_cast<size_t>(table->fixedSize) != fixedSize) {
    return false;
  }
  size_t i = 0;
  for (dbFieldDescriptor* fd = firstField; fd != nullptr; fd = fd->nextField, i++) {
    dbFieldRecord const* entry = stored.entry(i);
    if (std::strcmp(fd->fullName, stored.text(i, &dbFieldRecord::name)) != 0 ||
        std::strcmp(fd->referencedTableName(), stored.text(i, &dbFieldRecord::tableName)) != 0 ||
        std::strcmp(orEmpty(fd->inverseRefName), stored.text(i, &dbFieldRecord::inverse)) != 0 ||
        fd->storedOffset != entry->offset || fd->type != entry->type) {
      return false;
    }
  }
  i = 0;
  for (dbFieldDescriptor* fd = firstField; fd != nullptr; fd = fd->nextField, i++) {
    fd->hashTable = stored.entry(i)->hashTable;
    fd->tTree = stored.entry(i)->tTree;
  }
  return true;
}

bool dbTableDescriptor::matchStored(dbTable* table, bool allowFieldRemoval) {
  dbStoredTable stored(table);
  size_t nStored = stored.fieldCount();
  bool same = nStored == nFields;
  size_t found = 0;
  // The row is writable (the caller's copy): taken-over indices are
  // cleared in it.
  dbFieldRecord* entries = const_cast<dbFieldRecord*>(stored.entry(0));
  for (dbFieldDescriptor* fd = firstField; fd != nullptr; fd = fd->nextField) {
    fd->oldType = tpUnknown;
    fd->oldOffset = 0;
    fd->oldSize = 0;
    fd->hashTable = 0;
    fd->tTree = 0;
    dbFieldRecord* entry = nullptr;
    size_t at = 0;
    for (; at < nStored; at++) {
      if (std::strcmp(fd->fullName, stored.text(at, &dbFieldRecord::name)) == 0) {
        entry = &entries[at];
        break;
      }
    }
    if (entry == nullptr) {
      same = false;
      continue;
    }
    // Only these changes of type can be converted.
    bool bothScalar = fd->type <= tpReal8 && entry->type >= tpBool && entry->type <= tpReal8;
    bool sameReference = fd->type == tpReference && entry->type == tpReference &&
                         std::strcmp(fd->referencedTableName(),
                                     stored.text(at, &dbFieldRecord::tableName)) == 0;
    bool sameKind = (fd->type == tpString || fd->type > tpReference) && fd->type == entry->type;
    dbCheck(bothScalar || sameReference || sameKind);
    fd->oldType = entry->type;
    fd->oldOffset = entry->offset;
    fd->oldSize = entry->size;
    if (fd->type != entry->type || fd->storedOffset != entry->offset) same = false;
    if (fd->type == entry->type) {
      // An index of an unchanged field is kept; the row then no longer
      // names it, so rewriting the definition does not drop it.
      if ((fd->indexFlags & dbHashed) != 0 && entry->hashTable != 0) {
        fd->hashTable = entry->hashTable;
        entry->hashTable = 0;
      }
      if ((fd->indexFlags & dbIndexed) != 0 && entry->tTree != 0) {
        fd->tTree = entry->tTree;
        entry->tTree = 0;
      }
    }
    found += 1;
  }
  if (!allowFieldRemoval) dbCheck(found == nStored);
  return same;
}

size_t dbTableDescriptor::definitionSize() const {
  size_t size = sizeof(dbTable) + nFields * sizeof(dbFieldRecord) + std::strlen(name) + 1;
  for (dbFieldDescriptor* fd = firstField; fd != nullptr; fd = fd->nextField) {
    size += std::strlen(fd->fullName) + 1 + std::strlen(fd->referencedTableName()) + 1 +
            std::strlen(orEmpty(fd->inverseRefName)) + 1;
  }
  return size;
}

void dbTableDescriptor::storeDefinition(dbTable* table) {
  byte* row = reinterpret_cast<byte*>(table);
  // Writes `text` at `pos`, its offset counted from `base`.
  auto storeText = [row](dbVarying& v, size_t base, size_t pos, char const* text) {
    size_t length = std::strlen(text) + 1;
    v.size = static_cast<int32_t>(length);
    v.offs = static_cast<offs_t>(pos - base);
    std::memcpy(row + pos, text, length);
    return pos + length;
  };
  std::memset(row + sizeof(dbRecord), 0, definitionSize() - sizeof(dbRecord));
  table->fields.size = static_cast<int32_t>(nFields);
  table->fields.offs = sizeof(dbTable);
  table->fixedSize = static_cast<int32_t>(fixedSize);
  table->nRows = 0;
  table->nColumns = static_cast<int32_t>(nColumns);
  table->firstRow = 0;
  table->lastRow = 0;
  size_t pos = sizeof(dbTable) + nFields * sizeof(dbFieldRecord);
  pos = storeText(table->name, 0, pos, name);
  size_t element = sizeof(dbTable);
  for (dbFieldDescriptor* fd = firstField; fd != nullptr; fd = fd->nextField) {
    dbFieldRecord* entry = reinterpret_cast<dbFieldRecord*>(row + element);
    pos = storeText(entry->name, element, pos, fd->fullName);
    pos = storeText(entry->tableName, element, pos, fd->referencedTableName());
    pos = storeText(entry->inverse, element, pos, orEmpty(fd->inverseRefName));
    entry->type = fd->type;
    entry->offset = fd->storedOffset;
    entry->size = static_cast<int32_t>(fd->storedSize);
    entry->hashTable = fd->hashTable;
    entry->tTree = fd->tTree;
    element += sizeof(dbFieldRecord);
  }
  dbCheck(pos == definitionSize());
}

// ---------------------------------------------------------------------------
// Inverse references

void dbTableDescriptor::checkInverseReferences() {
  for (dbFieldDescriptor* fd = inverseFields; fd != nullptr; fd = fd->nextInverseField) {
    dbFieldDescriptor* target = fd->type == tpArray ? fd->components : fd;
    dbTableDescriptor* refTable = target->refTable;
    dbFieldDescriptor* inverse = refTable != nullptr ? refTable->findField(fd->inverseRefName) : nullptr;
    char message[512];
    if (inverse == nullptr) {
      std::snprintf(message, sizeof message,
                    "Failed to locate inverse reference field %s.%s for field %s.%s",
                    refTable != nullptr ? refTable->name : "", fd->inverseRefName, name,
                    fd->fullName);
      fd->inverse = nullptr;
      dbInternals(db)->handleError(dbInconsistentInverseReference, message);
      continue;
    }
    fd->inverse = inverse;
    if (inverse->inverseRefName != fd->name) {
      std::snprintf(message, sizeof message,
                    "Inverse references for field %s.%s is %s.%s, but its inverse reference is %s",
                    name, fd->fullName, refTable->name, fd->inverseRefName,
                    orEmpty(inverse->inverseRefName));
      dbInternals(db)->handleError(dbInconsistentInverseReference, message);
    }
  }
}
