// dbScanMatcher: compiling a scan condition into direct tests, and running
// them on a stored record; see scan_matcher.h.
#include "engine286/scan_matcher.h"

#include <algorithm>
#include <cstring>

#include "engine286/evaluate.h"
#include "engine286/field_descriptor.h"
#include "engine286/stored_record.h"

namespace {

// Returned by add() for a part the matcher does not cover; real node indices count up from 0, so
// they never reach this value.
const size_t notCovered = SIZE_MAX;

// Reads a T from any byte address; memcpy means a field's stored offset need not be aligned for T.
template <class T>
T readAt(byte const* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// A load of one of the record's own fields (not through a reference).
bool isOwnField(dbExprNode const* e, dbvmCode load) {
  return e != nullptr && e->cop == load && e->operand[0] == nullptr && e->field != nullptr;
}

// Accepts a load of any integer width; add() keeps the load code in fieldType, and test() uses it
// to choose the read.
bool isOwnIntField(dbExprNode const* e) {
  return e != nullptr && e->cop >= dbvmLoadInt1 && e->cop <= dbvmLoadInt8 && e->operand[0] == nullptr &&
         e->field != nullptr;
}

// A value that stays the same for the whole select: a literal or a
// parameter.
bool isFixedInt(dbExprNode const* e) {
  return e != nullptr && (e->cop == dbvmLoadIntConstant || (e->cop >= dbvmLoadVarInt1 && e->cop <= dbvmLoadVarInt8));
}
bool isFixedString(dbExprNode const* e) {
  return e != nullptr &&
         (e->cop == dbvmLoadStringConstant || e->cop == dbvmLoadVarString || e->cop == dbvmLoadVarStringPtr);
}

// Only '%' and '_' are checked: an escaped pattern never reaches this test, because add() sends it
// straight to TextLike.
bool hasWildcard(std::string const& text) { return text.find_first_of("%_") != std::string::npos; }

}  // namespace

// The root of the condition becomes node 0, which matches() tests. On failure nodes is cleared, so
// no partial tree is left behind.
bool dbScanMatcher::compile(dbDatabaseInternals* database, dbExprNode const* condition, size_t base) {
  db = database;
  paramBase = base;
  nodes.clear();
  if (add(condition) == notCovered) {
    nodes.clear();
    return false;
  }
  return true;
}

size_t dbScanMatcher::add(dbExprNode const* e) {
  if (e == nullptr) return notCovered;
  // The slot is reserved before the operands recurse, so a parent always has a lower index than
  // its operands. The node is built in the local n and stored at the end, because the recursive
  // calls can reallocate nodes.
  size_t index = nodes.size();
  nodes.emplace_back();
  Node n;
  // The value of a literal or parameter, read once (as the evaluator would
  // read it on every row).
  auto fixedValue = [&](dbExprNode const* valueNode) {
    dbExprValue v;
    dbEvaluateFixedValue(valueNode, db, paramBase, v);
    return v;
  };
  switch (e->cop) {
    case dbvmAndBool:
    case dbvmOrBool:
      n.kind = e->cop == dbvmAndBool ? And : Or;
      n.left = add(e->operand[0]);
      // One uncovered operand makes the whole condition uncovered; compile() then drops the nodes
      // already appended.
      if (n.left == notCovered) return notCovered;
      n.right = add(e->operand[1]);
      if (n.right == notCovered) return notCovered;
      break;
    case dbvmNotBool:
      n.kind = Not;
      n.left = add(e->operand[0]);
      if (n.left == notCovered) return notCovered;
      break;
    case dbvmLoadBool:
      if (!isOwnField(e, dbvmLoadBool)) return notCovered;
      n.kind = BoolField;
      n.offset = e->field->storedOffset;
      break;
    case dbvmEqInt: case dbvmNeInt: case dbvmGtInt: case dbvmGeInt: case dbvmLtInt: case dbvmLeInt:
      if (!isOwnIntField(e->operand[0]) || !isFixedInt(e->operand[1])) return notCovered;
      n.kind = IntCompare;
      // The operator's distance from dbvmEqInt, which dbRelate reads in the order Node lists: = <>
      // > >= < <=.
      n.place = e->cop - dbvmEqInt;
      n.fieldType = e->operand[0]->cop;
      n.offset = e->operand[0]->field->storedOffset;
      // The parameter is read here, once; a change to it after compile() is not seen by test().
      n.number = fixedValue(e->operand[1]).ivalue;
      break;
    case dbvmEqString: case dbvmNeString: case dbvmGtString: case dbvmGeString: case dbvmLtString:
    case dbvmLeString:
      if (!isOwnField(e->operand[0], dbvmLoadString) || !isFixedString(e->operand[1])) return notCovered;
      n.kind = TextCompare;
      n.place = e->cop - dbvmEqString;
      n.offset = e->operand[0]->field->storedOffset;
      n.text = fixedValue(e->operand[1]).str.base;
      break;
    case dbvmLikeString:
    case dbvmLikeEscapeString: {
      if (!isOwnField(e->operand[0], dbvmLoadString) || !isFixedString(e->operand[1])) return notCovered;
      n.offset = e->operand[0]->field->storedOffset;
      std::string pattern = fixedValue(e->operand[1]).str.base;
      if (e->cop == dbvmLikeEscapeString) {
        n.kind = TextLike;
        n.escape = static_cast<int>(e->operand[2]->ivalue);
        n.text = pattern;
        break;
      }
      size_t length = pattern.size();
      if (!hasWildcard(pattern)) {
        n.kind = TextEquals;
        n.text = pattern;
      } else if (length >= 1 && pattern[length - 1] == '%' && !hasWildcard(pattern.substr(0, length - 1))) {
        n.kind = TextStarts;
        n.text = pattern.substr(0, length - 1);
        size_t headLength = std::min<size_t>(8, n.text.size());
        std::memcpy(&n.head, n.text.data(), headLength);
        std::memset(&n.headMask, 0xFF, headLength);
      } else if (length >= 3 && pattern[0] == '%' && pattern[length - 1] == '%' &&
                 !hasWildcard(pattern.substr(1, length - 2))) {
        // '%b%' becomes a search for "b". '%%' (too short) and '%%%' (its middle holds '%') fall
        // through to TextLike.
        n.kind = TextContains;
        n.text = pattern.substr(1, length - 2);
      } else {
        n.kind = TextLike;
        n.text = pattern;
      }
      break;
    }
    default:
      return notCovered;
  }
  nodes[index] = n;
  return index;
}

// Reads through dbReadString, which checks the string against the record; a damaged string throws
// rather than being read.
dbStoredText dbScanMatcher::textOf(Node const& n, byte const* record) const {
  return dbReadString(dbStoredRecord(record), record, record + n.offset);
}

bool dbScanMatcher::test(size_t index, byte const* record) const {
  Node const& n = nodes[index];
  switch (n.kind) {
    case And:
      return test(n.left, record) && test(n.right, record);
    case Or:
      return test(n.left, record) || test(n.right, record);
    case Not:
      return !test(n.left, record);
    case BoolField:
      // Any nonzero byte counts as true.
      return record[n.offset] != 0;
    case IntCompare: {
      byte const* p = record + n.offset;
      int64_t v;
      switch (n.fieldType) {
        case dbvmLoadInt1: v = readAt<int8_t>(p); break;
        case dbvmLoadInt2: v = readAt<int16_t>(p); break;
        case dbvmLoadInt4: v = readAt<int32_t>(p); break;
        default: v = readAt<int64_t>(p); break;
      }
      // The sign comes from two comparisons, not a subtraction, so INT64_MIN against INT64_MAX
      // cannot overflow.
      return dbRelate(n.place, v < n.number ? -1 : (n.number < v ? 1 : 0));
    }
    case TextCompare:
      return dbRelate(n.place, std::strcmp(textOf(n, record).chars, n.text.c_str()));
    case TextEquals:
      return std::strcmp(textOf(n, record).chars, n.text.c_str()) == 0;
    case TextStarts: {
      // The stored size counts the NUL: a text too short to hold the
      // prefix is told without reading it, and a long enough one is
      // compared as bytes (the prefix holds no NUL, so this is strncmp's
      // answer).
      dbStoredText text = textOf(n, record);
      // For "CHAN SI", size is 8, so 7 characters stand against the 8 of "CHAN SIU": the answer is
      // false without reading the text.
      if (text.size - 1 < n.text.size()) return false;
      byte const* p = reinterpret_cast<byte const*>(text.chars);
      // With size at least 8, the 8-byte read stays inside the text and its NUL. For "ABCDEFG" the
      // NUL falls in byte 8 and is masked off when the prefix has 7 bytes.
      if (text.size >= 8) {  // the first 8 bytes are the text's own: one masked test
        if ((readAt<uint64_t>(p) & n.headMask) != n.head) return false;
        // Only a prefix longer than 8 bytes has a rest to compare; the length check above keeps it
        // inside the text.
        return n.text.size() <= 8 || std::memcmp(p + 8, n.text.data() + 8, n.text.size() - 8) == 0;
      }
      // The text is shorter than 8 bytes, but its length is at least the prefix's, so all the
      // prefix's bytes lie inside it.
      return std::memcmp(p, n.text.data(), n.text.size()) == 0;
    }
    case TextContains:
      return std::strstr(textOf(n, record).chars, n.text.c_str()) != nullptr;
    case TextLike:
      return dbMatchLike(textOf(n, record).chars, n.text.c_str(), n.escape);
  }
  return false;
}
