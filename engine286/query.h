// dbQuery: a query as application code builds it, and its compiled form.
//
// A query is a chain of elements: pieces of query-language text and typed
// parameters, which are the addresses of the caller's variables. Text
// pieces are copied when appended, so the caller may reuse or free its
// buffer at once (the query reads its texts again whenever it recompiles).
// Parameters are not copied: bound variables, string parameters included,
// must stay valid while the query is used, and a parameter's value is read
// each time the query runs.
//
// Which appended string becomes what: a string appended right after a text
// piece is a string parameter (so "oid=" followed by a string compares with
// that string); any other string is text. After addExpression() the next
// string is text again.
//
// The compiled form (dbCompiledQuery) is filled by dbQueryCompiler
// (compiler.h) at the query's first execution and read by the executor.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine286/reference.h"
#include "engine286/sync_w32.h"

class dbTableDescriptor;
class dbFieldDescriptor;
class dbExprNode;

// One piece of a query. Elements come from dbQueryElementAllocator and go
// back to it when their query is reset. A text element owns a copy of its
// text (allocated and freed by the allocator); a parameter element only
// points at the caller's variable.
struct dbQueryElement {
  // What the element is; the numbers are what the compiler reads.
  enum ElementType : uint8_t {
    qExpression = 0,         // query text (NUL-terminated)
    qVarBool = 1,            // one byte, 0 = false
    qVarInt1 = 2,
    qVarInt2 = 3,
    qVarInt4 = 4,
    qVarInt8 = 5,
    qVarReal4 = 6,
    qVarReal8 = 7,
    qVarString = 8,          // the characters themselves
    qVarStringPtr = 9,       // a variable holding a pointer to the characters
    qVarReference = 10,      // a record id; `ref` is the referenced table
    qVarArrayOfRef = 11,     // a dbArray of references
    qVarArrayOfRefPtr = 12,  // a variable holding a pointer to such an array
    qVarRawData = 13         // the bytes themselves
  };

  dbQueryElement* next;
  void const* ptr;         // the element's own copy of the text (null for
                           // none), or the address of the bound variable
  uint8_t type;            // an ElementType
  dbTableDescriptor* ref;  // reference parameters only: the table referred to
};

// The process-wide free list of query elements. Elements are never returned
// to the heap before exit; at exit the free list is freed, and chains
// returned after that (queries destroyed later) are freed at once. The text
// copies of text elements are heap blocks of their own, freed as soon as
// their element is returned. Thread-safe.
class dbQueryElementAllocator {
 public:
  dbQueryElementAllocator() = default;
  ~dbQueryElementAllocator();
  dbQueryElementAllocator(const dbQueryElementAllocator&) = delete;
  dbQueryElementAllocator& operator=(const dbQueryElementAllocator&) = delete;

  // An element of `type` for `ptr`. For a text element (qExpression) `ptr`
  // is a NUL-terminated text (or null) which is copied; the caller's buffer
  // is not referred to afterwards.
  dbQueryElement* allocate(uint8_t type, void const* ptr, dbTableDescriptor* table);
  // Frees the text copies of the chain starting at `first` (linked through
  // next, ending in null) and returns its elements in one splice. Nothing
  // for an empty chain (first == null).
  void freeChain(dbQueryElement* first);

  // The one instance, made at its first use so that queries constructed
  // statically anywhere find it ready (and it outlives them).
  static dbQueryElementAllocator& instance();

 private:
  dbMutex mutex;
  dbQueryElement* freeList = nullptr;
};

// One ORDER BY key: a field of the table (or the length of an array field),
// or an expression of scalar type. Exactly one of field and expr is set.
struct dbOrderByNode {
  dbOrderByNode* next;
  dbFieldDescriptor* field;
  dbTableDescriptor* table;
  dbExprNode* expr;
  bool ascent;
};

// One FOLLOW BY field: a reference to the query's table or an array of such.
struct dbFollowByNode {
  dbFollowByNode* next;
  dbFieldDescriptor* field;
};

// The compiled form of a query, for one table under one schema version.
class dbCompiledQuery {
 public:
  // Where a START FROM traversal begins.
  enum IteratorInit : uint8_t {
    StartFromAny = 0,       // no START FROM
    StartFromFirst = 1,
    StartFromLast = 2,
    StartFromRef = 3,       // a reference parameter
    StartFromArray = 4,     // an array-of-references parameter
    StartFromArrayPtr = 5   // a pointer to an array-of-references parameter
  };

  dbExprNode* tree = nullptr;        // the condition; null = not compiled
  dbOrderByNode* order = nullptr;    // ORDER BY keys in written order
  dbFollowByNode* follow = nullptr;  // FOLLOW BY fields, last written first
  dbTableDescriptor* table = nullptr;
  int32_t schemaVersion = 0;
  uint8_t startFrom = StartFromAny;
  void const* root = nullptr;        // the START FROM parameter's address

  dbCompiledQuery() = default;
  dbCompiledQuery(const dbCompiledQuery&) = delete;
  dbCompiledQuery& operator=(const dbCompiledQuery&) = delete;

  bool compiled() const { return tree != nullptr; }
  // Frees the tree and both lists and clears every field but the schema
  // version.
  void destroy();
};

// The first piece of a date helper's expression: a field and, optionally,
// one of its components ("stamp").
struct dbFieldPath {
  char const* field;
  char const* component;  // null = none
};

// A piece of condition built outside a query (by the date helpers), then
// spliced into one with dbQuery::addExpression. It owns its elements until
// then, text copies included. Move-only.
class dbQueryExpression {
 public:
  // Starts with the field (and ".component") as text, copied; the next
  // string appended is text.
  explicit dbQueryExpression(dbFieldPath path);
  dbQueryExpression(dbQueryExpression&& other) noexcept;
  dbQueryExpression& operator=(dbQueryExpression&& other) noexcept;
  ~dbQueryExpression();

  // The dbQuery append rules; text is copied, parameters are bound.
  dbQueryExpression& addElement(uint8_t type, void const* ptr, dbTableDescriptor* table = nullptr);
  dbQueryExpression& addString(char const* str);
  dbQueryExpression& addIntParameter(int32_t const* var);

 private:
  friend class dbQuery;
  void clear();

  dbQueryElement* first = nullptr;
  dbQueryElement* last = nullptr;
  bool operand = false;  // the last element appended was text
};

// A query: the element chain plus its compiled form. Building a query is
// not locked and belongs to one thread; running it may happen on several
// threads (the executor holds `mutex` while it checks and compiles).
// Not copyable (the executor may hold its mutex and compiled form); the
// element chain and the text copies it owns go when the query is reset or
// destroyed.
class dbQuery : public dbCompiledQuery {
 public:
  dbQuery() = default;
  // A query of one text element (copied); the next string appended is a
  // parameter.
  explicit dbQuery(char const* text);
  ~dbQuery();
  dbQuery(const dbQuery&) = delete;
  dbQuery& operator=(const dbQuery&) = delete;

  // Appends one element; every other append goes through here. Text
  // (qExpression) is copied; for any other type `ptr` is bound as it is.
  dbQuery& addElement(uint8_t type, void const* ptr, dbTableDescriptor* table = nullptr);
  // A string parameter right after text (bound to `str`'s characters, read
  // when the query runs), copied text otherwise.
  dbQuery& addString(char const* str);
  // An int4 parameter bound to `*var`.
  dbQuery& addIntParameter(int32_t const* var);
  // A reference parameter bound to the record id at `ref` (a
  // dbReference<T>), whose records are in `table` (T's table).
  dbQuery& addReference(void const* ref, dbTableDescriptor* table);
  // The same for a typed reference: T's table is its registered one.
  template <class T>
  dbQuery& addReference(dbReference<T> const* ref) {
    return addReference(ref, &T::dbDescriptor);
  }
  // "(", the expression's elements, ")"; the next string is text. Takes
  // the expression's elements (it is empty afterwards).
  dbQuery& addExpression(dbQueryExpression& expr);
  dbQuery& addExpression(dbQueryExpression&& expr) { return addExpression(expr); }

  // reset(), then `text` (copied) as the first element.
  dbQuery& assignText(char const* text);
  // reset(), then addExpression().
  dbQuery& assignExpression(dbQueryExpression& expr);
  dbQuery& assignExpression(dbQueryExpression&& expr) { return assignExpression(expr); }

  // Destroys the compiled form, returns every element to the allocator
  // (freeing the text copies) and clears both flags.
  void reset();

  dbQueryElement* getElements() const { return elements; }

  dbMutex mutex;              // serialises the query's compilation
  bool mutexLocked = false;   // set while the executor checks and compiles

  // Is the compiled form there for `forTable` under `forSchemaVersion`?
  // Lets a select that runs a compiled query again skip the mutex. The
  // form is published by markReady() after a compile under the mutex
  // (release) and read after a true answer here (acquire).
  bool isReadyFor(dbTableDescriptor const* forTable, int32_t forSchemaVersion) const {
    return readyTable.load(std::memory_order_acquire) == forTable &&
           readySchemaVersion.load(std::memory_order_relaxed) == forSchemaVersion;
  }
  // Under the mutex: the compiled form is about to change (null) or is
  // now complete for its table and schema version.
  void markUnready() { readyTable.store(nullptr, std::memory_order_release); }
  void markReady() {
    readySchemaVersion.store(schemaVersion, std::memory_order_relaxed);
    readyTable.store(table, std::memory_order_release);
  }

 private:
  dbQueryElement* elements = nullptr;
  dbQueryElement** nextElement = &elements;  // the last element's next link
  bool operand = false;                      // the last element was text
  std::atomic<dbTableDescriptor const*> readyTable{nullptr};  // null: not ready
  std::atomic<int32_t> readySchemaVersion{0};
};
