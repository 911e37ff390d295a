// The query executor (query_executor.h): dbQueryExecutor::select, which
// dbDatabaseInternals::select forwards to, fills a cursor's selection with
// the records a query selects, answering the condition from a hash or
// T-tree index where its shape allows and scanning the table otherwise, and
// brings the selection into ORDER BY order. A large table is scanned by
// several threads when the database has them (parallel_scan.cpp).
//
// Whatever path runs, the records selected are the ones the evaluator would
// select row by row: keys are converted to the field's stored type without
// ever being narrowed to a different key (an out-of-range key selects
// nothing for "=" and drops or empties a range bound), and ranges over real
// fields leave out the NaNs the evaluator never matches.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine286/compiler.h"
#include "engine286/cursor.h"
#include "engine286/evaluate.h"
#include "engine286/field_descriptor.h"
#include "engine286/hash_index.h"
#include "engine286/query.h"
#include "engine286/query_limit.h"
#include "engine286/scan_matcher.h"
#include "engine286/sort_keys.h"
#include "engine286/stored_record.h"
#include "engine286/table_descriptor.h"
#include "engine286/ttree.h"

namespace {

// A condition still to be checked on every record an index finds, by the
// evaluator or, once testDirectly() found it covered, by the scan's direct
// tests, which answer the same for every record (scan_matcher.h).
class dbResidualCondition : public dbRecordCondition {
 public:
  dbResidualCondition(dbDatabaseInternals* db, dbExprNode* expr, dbTable* table, dbAnyCursor* cursor)
      : db(db), expr(expr), table(table), cursor(cursor) {}
  void testDirectly() { direct = matcher.compile(db, expr, cursor->getParamBase()); }
  bool holds(oid_t oid) override {
    return direct ? matcher.matches(reinterpret_cast<byte const*>(db->getRow(oid)))
                  : db->evaluate(expr, oid, table, cursor);
  }

 private:
  dbDatabaseInternals* db;
  dbExprNode* expr;
  dbTable* table;
  dbAnyCursor* cursor;
  dbScanMatcher matcher;
  bool direct = false;
};

bool isFieldLoad(dbExprNode const* e) { return e->cop >= dbvmLoadBool && e->cop <= dbvmLoadRawBinary; }

// Whether `e` is a value an index can search for: a literal or a scalar
// parameter (possibly converted to the field's kind).
bool isSearchKey(dbExprNode const* e) {
  if (e == nullptr) return false;
  if (e->cop == dbvmIntToReal || e->cop == dbvmIntToReference) e = e->operand[0];
  switch (e->cop) {
    case dbvmLoadIntConstant:
    case dbvmLoadRealConstant:
    case dbvmLoadStringConstant:
    case dbvmLoadTrue:
    case dbvmLoadFalse:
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
    case dbvmLoadVarRawBinary:
      return true;
    default:
      return false;
  }
}

// One bound of a search, in the field's stored form. `empty` means that no
// stored value can satisfy it; `present` false that it bounds nothing.
struct dbKeyBound {
  bool present = false;
  bool inclusive = true;
  bool empty = false;
  dbScalarValue value{};
  void const* ptr = nullptr;  // strings and raw binary: the characters or bytes

  void const* key() const { return present ? (ptr != nullptr ? ptr : &value) : nullptr; }
};

enum dbBoundSide { dbLowBound, dbHighBound, dbExactKey };

// Narrows an integer key to the field's width. Out of the field's range:
// an exact key matches nothing, a low bound above the range or a high bound
// below it empties the search, the other bound falls away.
void narrowInteger(int64_t v, int type, dbBoundSide side, dbKeyBound& b) {
  int64_t min, max;
  switch (type) {
    case tpInt1: min = INT8_MIN; max = INT8_MAX; break;
    case tpInt2: min = INT16_MIN; max = INT16_MAX; break;
    case tpInt4: min = INT32_MIN; max = INT32_MAX; break;
    default: min = INT64_MIN; max = INT64_MAX; break;
  }
  if (v < min || v > max) {
    bool below = v < min;
    if (side == dbExactKey || (side == dbLowBound && !below) || (side == dbHighBound && below)) {
      b.empty = true;
    } else {
      b.present = false;
    }
    return;
  }
  switch (type) {
    case tpInt1: b.value.i1 = static_cast<int8_t>(v); break;
    case tpInt2: b.value.i2 = static_cast<int16_t>(v); break;
    case tpInt4: b.value.i4 = static_cast<int32_t>(v); break;
    default: b.value.i8 = v; break;
  }
}

// A real key for a real4 field: the nearest float, with the bound's
// inclusiveness adjusted so that exactly the floats satisfying the
// comparison with the double key are in range.
void narrowReal(double v, int type, dbBoundSide side, dbKeyBound& b) {
  if (std::isnan(v)) {  // compares false with everything
    b.empty = true;
    return;
  }
  if (type == tpReal8) {
    b.value.r8 = v;
    return;
  }
  float f = v > FLT_MAX    ? std::numeric_limits<float>::infinity()
            : v < -FLT_MAX ? -std::numeric_limits<float>::infinity()
                           : static_cast<float>(v);
  b.value.r4 = f;
  double back = f;
  if (back == v) return;
  switch (side) {
    case dbExactKey: b.empty = true; break;
    case dbLowBound: b.inclusive = back > v; break;   // x > v  <=>  x >= f when f > v
    case dbHighBound: b.inclusive = back < v; break;  // x < v  <=>  x <= f when f < v
  }
}

// Whether two keys of `field` (both present) are the same value.
bool sameKey(dbFieldDescriptor const* field, dbKeyBound const& a, dbKeyBound const& b) {
  switch (field->type) {
    case tpString:
      return std::strcmp(static_cast<char const*>(a.ptr), static_cast<char const*>(b.ptr)) == 0;
    case tpRawBinary:
      return std::memcmp(a.ptr, b.ptr, field->storedSize) == 0;
    case tpReal4:
      return a.value.r4 == b.value.r4;
    case tpReal8:
      return a.value.r8 == b.value.r8;
    default:
      return std::memcmp(&a.value, &b.value, field->storedSize) == 0;
  }
}

}  // namespace

// The execution of one index search for a comparison: keys, residual
// condition and the search itself. (Outside the anonymous namespace: the
// cursor lets it record which index answered.)
class dbIndexSearch {
 public:
  dbIndexSearch(dbDatabaseInternals* db, dbAnyCursor* cursor, dbFieldDescriptor* field)
      : db(db), cursor(cursor), field(field) {
    sc.db = db;
    sc.field = field->keyField();
    sc.cursor = cursor;
  }

  // Reads key node `e` into bound `b` for side `side`. False when the
  // value cannot be searched for (a string parameter holding a null
  // pointer): the evaluator then decides, row by row.
  bool readKey(dbExprNode* e, dbBoundSide side, dbKeyBound& b, bool inclusive) {
    dbExprValue v;
    dbEvaluateFixedValue(e, db, cursor->getParamBase(), v);
    b.present = true;
    b.inclusive = inclusive;
    switch (field->type) {
      case tpInt1:
      case tpInt2:
      case tpInt4:
      case tpInt8:
        narrowInteger(v.ivalue, field->type, side, b);
        break;
      case tpReal4:
      case tpReal8:
        narrowReal(e->type == dbTypeInteger ? static_cast<double>(v.ivalue) : v.fvalue,
                   field->type, side, b);
        break;
      case tpString:
        if (v.str.base == nullptr) return false;
        b.ptr = v.str.base;
        break;
      case tpReference:
        b.value.ref = v.oid;
        break;
      case tpRawBinary:
        if (v.raw == nullptr) return false;
        b.ptr = v.raw;
        break;
      default:
        return false;  // never reached: the compiler gives no other key
    }
    return true;
  }

  // LIKE: a search for the pattern, or a T-tree range over its literal
  // prefix; false when the pattern gives no range (see applyIndex).
  bool like(dbExprNode* expr, dbExprNode* andExpr, bool hasHash, bool hasTree, dbTable* tableRow);

  // Runs the search: the hash index for an exact key (`useHash`), else the
  // T-tree over the bounds. An empty bound selects nothing.
  void run(dbKeyBound const& low, dbKeyBound const& high, bool useHash, dbExprNode* residual,
           dbTable* tableRow) {
    cursor->selectPath = useHash ? dbAnyCursor::dbPathHashIndex : dbAnyCursor::dbPathTTreeIndex;
    if (low.empty || high.empty) return;
    dbResidualCondition condition(db, residual, tableRow, cursor);
    sc.condition = residual != nullptr ? &condition : nullptr;
    sc.lowKey = low.key();
    sc.lowInclusive = low.inclusive;
    sc.highKey = high.key();
    sc.highInclusive = high.inclusive;
    // Reals: NaN orders before every number in the index, and no comparison
    // matches it, so an open low end starts at minus infinity.
    double minusInfinity = -std::numeric_limits<double>::infinity();
    float minusInfinity4 = -std::numeric_limits<float>::infinity();
    if (sc.lowKey == nullptr && (field->type == tpReal8 || field->type == tpReal4)) {
      sc.lowKey = field->type == tpReal8 ? static_cast<void const*>(&minusInfinity)
                                         : static_cast<void const*>(&minusInfinity4);
      sc.lowInclusive = true;
    }
    if (useHash) {
      dbHashIndex::find(db, field->hashTable, sc);
    } else {
      dbTTreeIndex::find(db, field->tTree, sc);
    }
    cursor->indexProbes += sc.probes;
  }

 private:
  dbDatabaseInternals* db;
  dbAnyCursor* cursor;
  dbFieldDescriptor* field;
  dbSearchContext sc;
};

namespace {

// Where the literal prefix of a LIKE pattern ends: the first "%", "_" or
// escape character (the pattern's length when there is none).
size_t findWildcard(char const* pattern, int escape) {
  size_t i = 0;
  for (; pattern[i] != '\0'; i++) {
    unsigned char c = static_cast<unsigned char>(pattern[i]);
    if (c == '%' || c == '_' || static_cast<int>(c) == escape) break;
  }
  return i;
}

// The table's metatable row.
dbTable* tableRowOf(dbDatabaseInternals* db, dbTableDescriptor* table) {
  return reinterpret_cast<dbTable*>(db->getRow(table->getTableId()));
}

}  // namespace

bool dbQueryExecutor::applyIndex(dbAnyCursor* cursor, dbExprNode* expr, dbExprNode* andExpr) {
  dbFieldDescriptor* field = expr->operand[0]->field;
  bool hasHash = field->hashTable != 0;
  bool hasTree = field->tTree != 0;
  dbTable* tableRow = tableRowOf(&db, cursor->table);
  dbExprNode* residual = andExpr != nullptr ? andExpr->operand[1] : nullptr;
  dbIndexSearch search(&db, cursor, field);
  dbKeyBound low, high;
  int cop = expr->cop;

  bool isLike = cop == dbvmLikeString || cop == dbvmLikeEscapeString;
  bool isBetween = cop >= dbvmBetweenInt && cop <= dbvmBetweenRawBinary;
  if (!isSearchKey(expr->operand[1]) || (isBetween && !isSearchKey(expr->operand[2]))) return false;

  // The six comparisons of an ordered family: their place in = <> > >= < <=.
  int place = -1;
  if (cop >= dbvmEqInt && cop <= dbvmLeRawBinary) place = (cop - dbvmEqInt) % 6;
  if (cop == dbvmEqReference) place = 0;

  if (place == 0) {
    if (!search.readKey(expr->operand[1], dbExactKey, low, true)) return false;
    // Without a hash index the key bounds a T-tree range at both ends
    // (passed twice, not copied: the copy would stall on its fresh stores).
    search.run(low, hasHash ? high : low, hasHash, residual, tableRow);
    return true;
  }
  if (place >= 2) {
    if (!hasTree) return false;
    bool lower = place <= 3;  // > and >= bound from below
    bool inclusive = place == 3 || place == 5;
    if (!search.readKey(expr->operand[1], lower ? dbLowBound : dbHighBound, lower ? low : high,
                        inclusive)) {
      return false;
    }
    search.run(low, high, false, residual, tableRow);
    return true;
  }
  if (isBetween) {
    if (!hasTree && !hasHash) return false;
    if (!search.readKey(expr->operand[1], dbLowBound, low, true) ||
        !search.readKey(expr->operand[2], dbHighBound, high, true)) {
      return false;
    }
    if (hasHash && !low.empty && !high.empty && low.present && high.present &&
        low.inclusive && high.inclusive && sameKey(field, low, high)) {
      dbKeyBound none;
      search.run(low, none, true, residual, tableRow);
      return true;
    }
    if (!hasTree) return false;
    search.run(low, high, false, residual, tableRow);
    return true;
  }
  if (isLike) {
    return search.like(expr, andExpr, hasHash, hasTree, tableRow);
  }
  return false;  // "<>", bool equality and everything else
}

bool dbIndexSearch::like(dbExprNode* expr, dbExprNode* andExpr, bool hasHash, bool hasTree,
                         dbTable* tableRow) {
  dbKeyBound pattern, none;
  if (!readKey(expr->operand[1], dbExactKey, pattern, true)) return false;
  char const* text = static_cast<char const*>(pattern.ptr);
  int escape = expr->cop == dbvmLikeEscapeString ? static_cast<int>(expr->operand[2]->ivalue) : -1;
  size_t length = std::strlen(text);
  size_t prefix = findWildcard(text, escape);
  dbExprNode* residual = andExpr != nullptr ? andExpr->operand[1] : nullptr;

  if (prefix == length) {  // no wildcard: the pattern is the key
    dbKeyBound high = pattern;
    if (hasHash) {
      run(pattern, none, true, residual, tableRow);
    } else {
      run(pattern, high, false, residual, tableRow);
    }
    return true;
  }
  if (!hasTree) return false;
  if (length == 1 && text[0] == '%' && escape != '%') {  // every record, in key order
    run(none, none, false, residual, tableRow);
    return true;
  }
  if (prefix == 0) return false;  // nothing to bound the range with

  // Low bound: the prefix. High bound: the smallest string above every
  // string that starts with the prefix - the prefix without its trailing
  // 0xFF bytes, last byte raised by one (exclusive); none when the prefix
  // is all 0xFF bytes.
  std::string lowKey(text, prefix);
  std::string highKey = lowKey;
  while (!highKey.empty() && static_cast<unsigned char>(highKey.back()) == 0xFF) highKey.pop_back();
  dbKeyBound low, high;
  low.present = true;
  low.ptr = lowKey.c_str();
  if (!highKey.empty()) {
    highKey.back() = static_cast<char>(static_cast<unsigned char>(highKey.back()) + 1);
    high.present = true;
    high.inclusive = false;
    high.ptr = highKey.c_str();
  }
  bool onlyFinalPercent = prefix + 1 == length && text[prefix] == '%' && escape != '%';
  if (!onlyFinalPercent) {
    // The range is a superset: the LIKE (with the rest of the AND) is
    // checked again on every candidate.
    residual = andExpr != nullptr ? andExpr : expr;
  }
  run(low, high, false, residual, tableRow);
  return true;
}

bool dbQueryExecutor::isIndexApplicable(dbAnyCursor* cursor, dbExprNode* expr, dbExprNode* andExpr,
                                        dbFieldDescriptor*& indexedField) {
  // Only a comparison whose first operand is an indexed field of the
  // selecting table itself; conditions on fields reached through references
  // (and so EXISTS over them) are scanned, as no such field is indexed.
  if (expr->operand[0] == nullptr || expr->operand[1] == nullptr) return false;
  dbExprNode* load = expr->operand[0];
  if (!isFieldLoad(load) || load->operand[0] != nullptr) return false;
  dbFieldDescriptor* field = load->field;
  if (field == nullptr || (field->hashTable == 0 && field->tTree == 0)) return false;
  if ((field->indexFlags & dbIndexBeingBuilt) != 0) return false;  // not complete yet
  if (!applyIndex(cursor, expr, andExpr)) return false;
  indexedField = field;
  return true;
}

void dbQueryExecutor::selectAll(dbAnyCursor* cursor) {
  cursor->beginSelect();
  dbTable const* t = tableRowOf(&db, cursor->table);
  cursor->firstId = t->firstRow;
  cursor->lastId = t->lastRow;
  cursor->nAllRecords = t->nRows;
  cursor->allRecords = true;
  cursor->selectPath = dbAnyCursor::dbPathAllRecords;
}

namespace {

// The reference ids stored in field `fd` of a stored record: one for a
// reference, the elements for an array of references.
void pushReferences(dbAnyCursor* cursor, byte const* record, dbFieldDescriptor const* fd,
                    std::vector<oid_t>& stack) {
  auto push = [&](oid_t oid) {
    if (oid != 0 && !cursor->isMarked(oid)) stack.push_back(oid);
  };
  if (fd->type == tpReference) {
    oid_t oid;
    std::memcpy(&oid, dbReadField(dbStoredRecord(record), fd->storedOffset, sizeof oid), sizeof oid);
    push(oid);
    return;
  }
  dbStoredArray array = dbReadArray(dbStoredRecord(record), record, record + fd->storedOffset, sizeof(oid_t));
  for (uint32_t i = array.count; i-- > 0;) {  // last first: the first is taken first
    oid_t oid;
    std::memcpy(&oid, array.elements + i * sizeof(oid_t), sizeof oid);
    push(oid);
  }
}

}  // namespace

void dbQueryExecutor::followReferences(dbAnyCursor* cursor, dbQuery& query) {
  cursor->checkForDuplicates();
  cursor->selectPath = dbAnyCursor::dbPathFollow;
  dbTable* tableRow = tableRowOf(&db, cursor->table);
  std::vector<oid_t> stack;
  stack.reserve(1024);
  byte const* root = static_cast<byte const*>(query.root) + cursor->paramBase;
  auto pushArray = [&](dbAnyArray const* array) {
    oid_t const* ids = static_cast<oid_t const*>(array->base());
    for (uint32_t i = array->length(); i-- > 0;) {
      if (ids[i] != 0) stack.push_back(ids[i]);
    }
  };
  switch (query.startFrom) {
    case dbCompiledQuery::StartFromFirst:
      if (tableRow->firstRow != 0) stack.push_back(tableRow->firstRow);
      break;
    case dbCompiledQuery::StartFromLast:
      if (tableRow->lastRow != 0) stack.push_back(tableRow->lastRow);
      break;
    case dbCompiledQuery::StartFromRef: {
      oid_t oid;
      std::memcpy(&oid, root, sizeof oid);
      if (oid != 0) stack.push_back(oid);
      break;
    }
    case dbCompiledQuery::StartFromArray:
      pushArray(reinterpret_cast<dbAnyArray const*>(root));
      break;
    case dbCompiledQuery::StartFromArrayPtr: {
      dbAnyArray const* array;
      std::memcpy(&array, root, sizeof array);
      if (array != nullptr) pushArray(array);
      break;
    }
  }
  bool everything = query.tree->cop == dbvmVoid;
  while (!stack.empty()) {
    dbQueryLimit::poll();  // a row visited is a step of the bound's work
    oid_t oid = stack.back();
    stack.pop_back();
    // Ids come from stored references and the caller: only records of this
    // table in use are visited, each once.
    if (cursor->isMarked(oid) || !cursor->isRecordOfTable(oid)) continue;
    if (everything || db.evaluate(query.tree, oid, tableRow, cursor)) {
      if (!cursor->add(oid)) break;
    } else {
      cursor->mark(oid);
    }
    byte const* record = reinterpret_cast<byte const*>(db.getRow(oid));
    for (dbFollowByNode* f = query.follow; f != nullptr; f = f->next) {
      pushReferences(cursor, record, f->field, stack);
    }
  }
  if (query.order != nullptr) sortSelection(cursor->selection, query.order, cursor->paramBase);
}

namespace {

// Moves the ids of records whose real field `fd` is NaN to where the sort
// puts them: after every number ascending, before them descending. (The
// index orders NaN before every number.)
void placeNaNsAsSorted(dbDatabaseInternals* db, dbSelection& selection, dbFieldDescriptor const* fd, bool ascent) {
  if (fd->type != tpReal4 && fd->type != tpReal8) return;
  std::vector<oid_t> numbers, nans;
  for (dbSelection::segment* seg = selection.first; seg != nullptr; seg = seg->next) {
    for (int32_t i = 0; i < seg->nRows; i++) {
      byte const* record = reinterpret_cast<byte const*>(db->getRow(seg->rows[i]));
      byte const* p = dbReadField(dbStoredRecord(record), fd->storedOffset, fd->storedSize);
      double v;
      if (fd->type == tpReal4) {
        float f;
        std::memcpy(&f, p, sizeof f);
        v = f;
      } else {
        std::memcpy(&v, p, sizeof v);
      }
      (std::isnan(v) ? nans : numbers).push_back(seg->rows[i]);
    }
  }
  if (nans.empty()) return;
  std::vector<oid_t>& head = ascent ? numbers : nans;
  std::vector<oid_t>& tail = ascent ? nans : numbers;
  head.insert(head.end(), tail.begin(), tail.end());
  size_t i = 0;
  for (dbSelection::segment* seg = selection.first; seg != nullptr; seg = seg->next) {
    std::memcpy(seg->rows, &head[i], seg->nRows * sizeof(oid_t));
    i += seg->nRows;
  }
}

// The ORDER BY list's only key when it is one field with a T-tree (the
// query is compiled for the cursor's table, so the field is the table's);
// null otherwise.
dbFieldDescriptor* singleTreeKey(dbOrderByNode const* order) {
  if (order == nullptr || order->next != nullptr || order->field == nullptr) return nullptr;
  dbFieldDescriptor* fd = order->field;
  if (fd->tTree == 0 || fd->type == tpArray || (fd->indexFlags & dbIndexBeingBuilt) != 0) return nullptr;
  return fd;
}

// Takes the records of a walk in turn as positions 0, 1, 2, ... of what
// the whole walk would select, up to `limit` of them: adds to the cursor
// those from `start` on, at most `size` (none for a negative start), and
// counts all.
class dbWindowSink : public dbRecordSink {
 public:
  dbWindowSink(dbAnyCursor* cursor, dbSelectWindow const& window, int32_t limit)
      : cursor(cursor), start(window.start), size(window.size), limit(limit) {}
  bool add(oid_t oid) override {
    int32_t position = counted++;
    if (start >= 0 && position >= start && position - start < size) cursor->add(oid);
    return counted < limit;
  }
  int32_t counted = 0;

 private:
  dbAnyCursor* cursor;
  int32_t start;
  int32_t size;
  int32_t limit;
};

}  // namespace

void dbQueryExecutor::selectWindowByWalk(dbAnyCursor* cursor, dbFieldDescriptor* key, bool ascent,
                                         dbExprNode* condition, dbTable* tableRow, dbSelectWindow& window) {
  auto walk = [&](dbRecordSink* sink, dbRecordCondition* check, int64_t skip) {
    if (ascent) {
      dbTTreeIndex::traverseForward(&db, key->tTree, sink, check, skip);
    } else {
      dbTTreeIndex::traverseBackward(&db, key->tTree, sink, check, skip);
    }
  };
  window.taken = true;
  if (condition == nullptr) {
    // Every row of the table is in the tree: the whole walk would select
    // them all, up to the cursor's limit. The walk for the window passes
    // over the nodes before it.
    window.total = std::min(tableRow->nRows, cursor->limit);
    if (window.start < 0 || window.size < 1 || window.start >= window.total) return;
    dbWindowSink page(cursor, dbSelectWindow{0, window.size}, std::min(window.size, window.total - window.start));
    walk(&page, nullptr, window.start);
    return;
  }
  // The condition is tested on every record in the walk's order, as the
  // whole walk would test it (so that an error throws as it would); the
  // matches are counted and the window's ones added.
  dbWindowSink page(cursor, window, cursor->limit);
  dbResidualCondition check(&db, condition, tableRow, cursor);
  check.testDirectly();
  if (cursor->limit > 0) walk(&page, &check, 0);
  window.total = page.counted;
}

bool dbQueryExecutor::prepare(dbTableDescriptor* table, dbQuery& query) {
  db.requireOpen();
  dbCheck(db.getThreadContext() != nullptr);
  // A query run again for the same table and schema skips the mutex.
  if (query.isReadyFor(table, schemaVersion)) return true;
  dbCriticalSection guard(query.mutex);
  query.mutexLocked = true;
  bool ok = true;
  if (!query.compiled() || query.table != table || query.schemaVersion != schemaVersion) {
    query.markUnready();
    query.schemaVersion = schemaVersion;
    ok = dbQueryCompiler::forThisThread().compile(table, query);
  }
  if (ok && query.compiled()) query.markReady();
  query.mutexLocked = false;
  return ok;
}

namespace {

// The query as its text pieces say it, each parameter as "?": what a log
// names when the query is interrupted.
std::string queryText(dbQuery const& query) {
  std::string text;
  for (dbQueryElement const* e = query.getElements(); e != nullptr; e = e->next) {
    if (e->type == dbQueryElement::qExpression) {
      if (e->ptr != nullptr) text += static_cast<char const*>(e->ptr);
    } else {
      text += '?';
    }
  }
  return text;
}

}  // namespace

void dbQueryExecutor::select(dbAnyCursor* cursor, dbQuery& query, dbSelectWindow* window) {
  try {
    selectRows(cursor, query, window);
  } catch (dbQueryInterrupted& interrupted) {
    if (interrupted.getQuery().empty()) interrupted.setQuery(queryText(query));
    throw;
  }
}

void dbQueryExecutor::selectRows(dbAnyCursor* cursor, dbQuery& query, dbSelectWindow* window) {
  // A query that does not compile is reported as a query error: the cursor
  // stays empty.
  dbTableDescriptor* table = cursor->table;
  if (!prepare(table, query)) return;
  cursor->beginSelect();

  if (query.startFrom != dbCompiledQuery::StartFromAny) {
    followReferences(cursor, query);
    return;
  }
  dbExprNode* cond = query.tree;
  if (cond->cop == dbvmVoid && query.order == nullptr) {
    selectAll(cursor);
    return;
  }
  if (cond->cop == dbvmEqReference) {
    dbExprNode* a = cond->operand[0];
    dbExprNode* b = cond->operand[1];
    if (b->cop == dbvmCurrent) std::swap(a, b);
    if (a->cop == dbvmCurrent && b->cop == dbvmLoadVarReference) {
      oid_t oid;
      std::memcpy(&oid, static_cast<byte const*>(b->var) + cursor->paramBase, sizeof oid);
      cursor->selectPath = dbAnyCursor::dbPathCurrent;
      // A null id, a free id or a record of another table selects nothing.
      if (!cursor->isRecordOfTable(oid)) return;
      cursor->selectOnly(oid);
      return;
    }
  }

  // Index attempt by the shape of the whole condition.
  dbFieldDescriptor* indexedField = nullptr;
  bool indexed = false;       // the whole condition was answered
  bool singleSearch = false;  // ... by one index search
  if (cond->cop == dbvmAndBool) {
    indexed = singleSearch = isIndexApplicable(cursor, cond->operand[0], cond, indexedField);
  } else if (cond->cop == dbvmOrBool) {
    cursor->checkForDuplicates();
    dbExprNode* rest = cond;
    while (rest->cop == dbvmOrBool && !cursor->isLimitReached() &&
           isIndexApplicable(cursor, rest->operand[0], nullptr, indexedField)) {
      rest = rest->operand[1];
    }
    if (rest->cop != dbvmOrBool && !cursor->isLimitReached() &&
        isIndexApplicable(cursor, rest, nullptr, indexedField)) {
      indexed = true;
    } else {
      cond = rest;  // the disjuncts no index answered
    }
  } else if (cond->cop != dbvmVoid) {
    indexed = singleSearch = isIndexApplicable(cursor, cond, nullptr, indexedField);
  }
  if (indexed) {
    if (query.order == nullptr) return;
    if (singleSearch && singleTreeKey(query.order) == indexedField) {
      // A T-tree search adds in key order; a hash search finds one key.
      if (!query.order->ascent) cursor->selection.reverse();
      placeNaNsAsSorted(&db, cursor->selection, indexedField, query.order->ascent);
    } else {
      sortSelection(cursor->selection, query.order, cursor->paramBase);
    }
    return;
  }

  dbTable* tableRow = tableRowOf(&db, table);
  bool partlyAnswered = cursor->selection.nRows != 0 || cursor->selectPath != dbAnyCursor::dbPathNone;
  dbExprNode* residual = cond->cop == dbvmVoid ? nullptr : cond;
  dbFieldDescriptor* walkKey = singleTreeKey(query.order);
  if (walkKey != nullptr && !partlyAnswered) {
    // The ORDER BY field's T-tree gives the order: no sort. Real keys are
    // left to the whole walk, which moves the NaNs to their sorted place.
    cursor->selectPath = dbAnyCursor::dbPathTTreeWalk;
    if (window != nullptr && walkKey->type != tpReal4 && walkKey->type != tpReal8) {
      selectWindowByWalk(cursor, walkKey, query.order->ascent, residual, tableRow, *window);
      return;
    }
    dbResidualCondition condition(&db, residual, tableRow, cursor);
    dbRecordCondition* check = residual != nullptr ? &condition : nullptr;
    if (query.order->ascent) {
      dbTTreeIndex::traverseForward(&db, walkKey->tTree, cursor, check);
    } else {
      dbTTreeIndex::traverseBackward(&db, walkKey->tTree, cursor, check);
    }
    placeNaNsAsSorted(&db, cursor->selection, walkKey, query.order->ascent);
    return;
  }

  cursor->selectPath = dbAnyCursor::dbPathScan;
  oid_t from = tableRow->firstRow;  // the rows this thread scans: all, or those past a parallel scan
  if (!cursor->isLimitReached() && parallelScan(cursor, residual, tableRow, from)) {
    cursor->selectPath = dbAnyCursor::dbPathParallelScan;
  }
  // A large selection ordered by fields is sorted by copies of its keys:
  // taken here while each row is at hand, they save reading every
  // selected row again. Only when this walk selects every row.
  std::optional<dbSortKeyCopies> copies;
  if (query.order != nullptr && dbSortKeyCopies::applies(query.order) && cursor->selection.nRows == 0 &&
      tableRow->nRows > dbSortOnDemandRows) {
    // Room for every row at once when all are taken; the row count comes
    // from the file, and no table has more rows than there are ids.
    size_t rows = std::min(static_cast<size_t>(tableRow->nRows), db.getIndexSize());
    copies.emplace(query.order, residual == nullptr ? rows : 0);
  }
  if (!cursor->isLimitReached()) {
    dbScanMatcher matcher;
    bool direct = residual != nullptr && matcher.compile(&db, residual, cursor->paramBase);
    size_t steps = 0;
    for (oid_t oid = from, cameFrom = 0; oid != 0;) {
      dbQueryLimit::poll();  // a row scanned is a step of the bound's work
      db.prefetchRowStartAhead(oid);
      // Each row must be a record that links back to the one before (see
      // neighbourRow), the chain must not loop, and the row must hold the
      // fixed part the matcher reads: a damaged one stops the scan.
      if (cameFrom != 0) db.requireBackLink(oid, cameFrom);
      dbRecord const* row = db.getRow(oid);
      db.requireChainSteps(++steps, oid);
      if (direct) dbRequireFixedPart(reinterpret_cast<byte const*>(row), table->fixedSize);
      cameFrom = oid;
      oid_t next = row->next;
      // A row an index already selected for an earlier disjunct is not
      // checked again: the evaluator would not look at the later ones.
      if (cursor->isMarked(oid)) {
        oid = next;
        continue;
      }
      bool holds = residual == nullptr ||
                   (direct ? matcher.matches(reinterpret_cast<byte const*>(row))
                           : db.evaluate(residual, oid, tableRow, cursor));
      if (holds) {
        int32_t selected = cursor->selection.nRows;
        if (!cursor->add(oid)) break;
        if (copies && cursor->selection.nRows != selected) copies->add(oid, reinterpret_cast<byte const*>(row));
      }
      oid = next;
    }
  }
  // A partly indexed OR is sorted whole, so the answer is in ORDER BY
  // order whichever disjuncts the indices answered.
  if (query.order != nullptr) {
    sortSelection(cursor->selection, query.order, cursor->paramBase, copies ? &*copies : nullptr);
  }
}
