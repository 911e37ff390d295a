// Query construction: elements, the append rules, expressions and the
// compiled form's clean-up (see query.h).
#include "engine286/query.h"

#include <cassert>
#include <cstring>

#include "engine286/expression.h"

namespace {
// Set when the element allocator is destroyed at exit.
bool elementAllocatorDestroyed = false;

// The copy a text element keeps of its text; null stays null.
char const* copyText(void const* text) {
  // A null text gives a null element pointer; otherwise the copy includes the terminating NUL, so
  // "x=" takes a block of 3 bytes.
  if (text == nullptr) return nullptr;
  size_t size = std::strlen(static_cast<char const*>(text)) + 1;
  char* copy = new char[size];
  std::memcpy(copy, text, size);
  return copy;
}
}  // namespace

// ---------------------------------------------------------------------------
// dbQueryElementAllocator

dbQueryElementAllocator& dbQueryElementAllocator::instance() {
  // Built at the first call, so a query constructed statically finds it ready; the language makes
  // this first construction thread-safe.
  static dbQueryElementAllocator allocator;
  return allocator;
}

// Under the mutex, the free list is freed and the flag is set, so any chain returned later is
// deleted directly instead of being kept.
dbQueryElementAllocator::~dbQueryElementAllocator() {
  mutex.lock();
  while (freeList != nullptr) {
    dbQueryElement* e = freeList;
    freeList = e->next;
    delete e;
  }
  elementAllocatorDestroyed = true;
  mutex.unlock();
}

dbQueryElement* dbQueryElementAllocator::allocate(uint8_t type, void const* ptr,
                                                  dbTableDescriptor* table) {
  dbQueryElement* e = nullptr;
  {
    dbCriticalSection cs(mutex);
    // Once the flag is set, no element is taken from the list and every element comes fresh from
    // the heap.
    if (freeList != nullptr && !elementAllocatorDestroyed) {
      e = freeList;
      freeList = e->next;
    }
  }
  if (e == nullptr) e = new dbQueryElement;
  e->next = nullptr;
  // Only text elements copy what `ptr` points at; every parameter element keeps the caller's
  // address, which is read each time the query runs.
  e->ptr = type == dbQueryElement::qExpression ? copyText(ptr) : ptr;
  e->type = type;
  e->ref = table;
  return e;
}

void dbQueryElementAllocator::freeChain(dbQueryElement* first) {
  if (first == nullptr) return;
  // Free the text copies (outside the lock) and find the chain's end.
  dbQueryElement* last = first;
  // This walk happens outside the lock. It frees each text copy and finds the chain's last
  // element, so the splice below is a single constant-time step under the mutex.
  for (dbQueryElement* e = first; e != nullptr; e = e->next) {
    if (e->type == dbQueryElement::qExpression) {
      delete[] static_cast<char const*>(e->ptr);
      e->ptr = nullptr;
    }
    last = e;
  }
  if (elementAllocatorDestroyed) {
    // A query destroyed after exit's clean-up: free its elements directly.
    while (first != nullptr) {
      dbQueryElement* e = first;
      first = e->next;
      delete e;
    }
    return;
  }
  dbCriticalSection cs(mutex);
  // The whole chain goes onto the head of the free list at once, so its elements keep their order
  // for reuse.
  last->next = freeList;
  freeList = first;
}

// ---------------------------------------------------------------------------
// dbCompiledQuery

void dbCompiledQuery::destroy() {
  // Expression trees are freed only while dbExprNodeAllocator::isAlive() is true; after that they
  // are left alone.
  if (tree != nullptr && dbExprNodeAllocator::isAlive()) {
    dbExprNode::destroy(tree);
  }
  while (order != nullptr) {
    dbOrderByNode* o = order;
    order = o->next;
    if (o->expr != nullptr && dbExprNodeAllocator::isAlive()) dbExprNode::destroy(o->expr);
    delete o;
  }
  while (follow != nullptr) {
    dbFollowByNode* f = follow;
    follow = f->next;
    delete f;
  }
  // The schema version is kept; every other field returns to its empty value.
  tree = nullptr;
  table = nullptr;
  startFrom = StartFromAny;
  root = nullptr;
}

// ---------------------------------------------------------------------------
// dbQueryExpression

dbQueryExpression::dbQueryExpression(dbFieldPath path) {
  // For example, the path {"when", "year"} yields three copied text elements, "when", "." and
  // "year".
  addElement(dbQueryElement::qExpression, path.field);
  if (path.component != nullptr) {
    addElement(dbQueryElement::qExpression, ".");
    addElement(dbQueryElement::qExpression, path.component);
  }
  // addElement left `operand` true after the text, which would make the next string a parameter;
  // clearing it makes that string text.
  operand = false;  // the first string appended afterwards is text
}

dbQueryExpression::dbQueryExpression(dbQueryExpression&& other) noexcept
    : first(other.first), last(other.last), operand(other.operand) {
  other.first = other.last = nullptr;
  other.operand = false;
}

dbQueryExpression& dbQueryExpression::operator=(dbQueryExpression&& other) noexcept {
  if (this != &other) {
    clear();
    first = other.first;
    last = other.last;
    operand = other.operand;
    other.first = other.last = nullptr;
    other.operand = false;
  }
  return *this;
}

dbQueryExpression::~dbQueryExpression() { clear(); }

void dbQueryExpression::clear() {
  // Both ends are null together (an empty chain) or both are set.
  assert((first == nullptr) == (last == nullptr));
  dbQueryElementAllocator::instance().freeChain(first);
  first = last = nullptr;
  operand = false;
}

dbQueryExpression& dbQueryExpression::addElement(uint8_t type, void const* ptr,
                                                 dbTableDescriptor* table) {
  dbQueryElement* e = dbQueryElementAllocator::instance().allocate(type, ptr, table);
  if (last == nullptr) {
    first = e;
  } else {
    last->next = e;
  }
  last = e;
  // For example, addString("x=") then addString(s) gives text and then a string parameter; a third
  // addString is text again, because the flag dropped after the parameter.
  operand = (type == dbQueryElement::qExpression);
  return *this;
}

dbQueryExpression& dbQueryExpression::addString(char const* str) {
  return addElement(operand ? dbQueryElement::qVarString : dbQueryElement::qExpression, str);
}

dbQueryExpression& dbQueryExpression::addIntParameter(int32_t const* var) {
  return addElement(dbQueryElement::qVarInt4, var);
}

// ---------------------------------------------------------------------------
// dbQuery

dbQuery::dbQuery(char const* text) { addElement(dbQueryElement::qExpression, text); }

dbQuery::~dbQuery() { reset(); }

dbQuery& dbQuery::addElement(uint8_t type, void const* ptr, dbTableDescriptor* table) {
  dbQueryElement* e = dbQueryElementAllocator::instance().allocate(type, ptr, table);
  *nextElement = e;
  nextElement = &e->next;
  operand = (type == dbQueryElement::qExpression);
  return *this;
}

dbQuery& dbQuery::addString(char const* str) {
  return addElement(operand ? dbQueryElement::qVarString : dbQueryElement::qExpression, str);
}

dbQuery& dbQuery::addIntParameter(int32_t const* var) {
  return addElement(dbQueryElement::qVarInt4, var);
}

dbQuery& dbQuery::addReference(void const* ref, dbTableDescriptor* table) {
  return addElement(dbQueryElement::qVarReference, ref, table);
}

dbQuery& dbQuery::addExpression(dbQueryExpression& expr) {
  addElement(dbQueryElement::qExpression, "(");
  if (expr.first != nullptr) {
    *nextElement = expr.first;
    nextElement = &expr.last->next;
    expr.first = expr.last = nullptr;
    expr.operand = false;
  }
  addElement(dbQueryElement::qExpression, ")");
  // The ")" set `operand`; the string after an expression must be text.
  operand = false;  // the next string appended is text
  return *this;
}

dbQuery& dbQuery::assignText(char const* text) {
  reset();
  return addElement(dbQueryElement::qExpression, text);
}

dbQuery& dbQuery::assignExpression(dbQueryExpression& expr) {
  reset();
  return addExpression(expr);
}

void dbQuery::reset() {
  // The compiled form goes first: nothing in it may outlive the texts.
  markUnready();
  destroy();
  dbQueryElementAllocator::instance().freeChain(elements);
  elements = nullptr;
  nextElement = &elements;
  operand = false;
  mutexLocked = false;
}
