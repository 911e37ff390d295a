// The query compiler: scanner, grammar, type checks and the compiled form
// (see compiler.h).
#include "engine286/compiler.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "engine286/database.h"
#include "engine286/symtab.h"
#include "engine286/table_descriptor.h"

namespace {

// Short alias so the keyword table below can name the compiler's tokens compactly.
typedef dbQueryCompiler Q;

// The keywords and their tokens. Matched before the symbol table is
// consulted, so a field that happens to be interned under a keyword's name
// first cannot take the keyword away.
struct Keyword {
  char const* name;
  int token;
};
// Matching is exact and case-sensitive: keywordToken compares length and then bytes, so "AND" or
// "Order" is not a keyword here and goes on to the symbol-table lookup in scanName.
const Keyword keywords[] = {
    {"and", Q::tkn_and},         {"or", Q::tkn_or},           {"not", Q::tkn_not},
    {"like", Q::tkn_like},       {"escape", Q::tkn_escape},   {"between", Q::tkn_between},
    {"in", Q::tkn_in},           {"is", Q::tkn_is},           {"null", Q::tkn_null},
    {"true", Q::tkn_true},       {"false", Q::tkn_false},     {"exists", Q::tkn_exists},
    {"first", Q::tkn_first},     {"last", Q::tkn_last},       {"current", Q::tkn_current},
    {"length", Q::tkn_length},   {"lower", Q::tkn_lower},     {"upper", Q::tkn_upper},
    {"abs", Q::tkn_abs},         {"integer", Q::tkn_integer}, {"real", Q::tkn_real},
    {"string", Q::tkn_string},   {"start", Q::tkn_start},     {"from", Q::tkn_from},
    {"follow", Q::tkn_follow},   {"by", Q::tkn_by},           {"order", Q::tkn_order},
    {"asc", Q::tkn_asc},         {"desc", Q::tkn_desc},       {"where", Q::tkn_where},
    {"all", Q::tkn_all},         {"insert", Q::tkn_insert},   {"into", Q::tkn_into},
    {"select", Q::tkn_select},   {"table", Q::tkn_table}};

// Linear search over the table; returns 0 when nothing matches, and scanName treats any nonzero
// result as a keyword. The length test comes first, so "orders" (6 bytes) never matches "order"
// (5) on a shared prefix.
int keywordToken(char const* text, size_t len) {
  for (Keyword const& k : keywords) {
    if (std::strlen(k.name) == len && std::memcmp(k.name, text, len) == 0) return k.token;
  }
  return 0;
}

// Character classes, ASCII only: bytes above 0x7F are never letters,
// digits or spaces, whatever the process locale says.
bool isAsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// OR-ing 0x20 folds upper case onto lower case: 'A' (0x41) becomes 'a' (0x61). Neighbours fold
// outside the range, so they stay non-letters: '@' (0x40) becomes '`' (0x60), below 'a', and '['
// (0x5B) becomes '{' (0x7B), above 'z'.
bool isAsciiLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
// A name may start with a letter, '$' or '_'; digits are allowed only after the first character,
// so "2x" scans as a number followed by a name.
bool isNameStart(unsigned char c) { return isAsciiLetter(c) || c == '$' || c == '_'; }
bool isNameChar(unsigned char c) { return isNameStart(c) || isAsciiDigit(c); }

// Relies on every parameter load opcode lying in the contiguous range
// dbvmLoadVarBool..dbvmLoadVarRawBinary.
bool isParameterLoad(dbExprNode const* e) {
  return e->cop >= dbvmLoadVarBool && e->cop <= dbvmLoadVarRawBinary;
}
bool isFieldLoad(dbExprNode const* e) {
  // The field test matters: path() builds the element load of a parameter array as
  // dbvmLoadReference with no field, and that node must not count as a field load.
  return e->cop >= dbvmLoadBool && e->cop <= dbvmLoadRawBinary && e->field != nullptr;
}
// A stored field of the query's own record (no dereference, no element).
bool isPlainField(dbExprNode const* e) { return isFieldLoad(e) && e->operand[0] == nullptr; }
// Integers and reals count as numbers; both mix in arithmetic, comparisons and BETWEEN, with the
// integer side converted to real.
bool isNumber(dbExprNode const* e) { return e->type == dbTypeInteger || e->type == dbTypeReal; }

// Mirrors a comparison for swapped sides, within its family of six
// (= <> > >= < <=): > and < trade places, so do >= and <=.
uint8_t mirror(uint8_t cop, uint8_t familyBase) {
  static const uint8_t mirrored[6] = {0, 1, 4, 5, 2, 3};
  return familyBase + mirrored[cop - familyBase];
}

// Every compiler's constructor calls this, and compilers are per thread, so call_once makes sure
// the keywords are added to the symbol table once even when several threads construct compilers at
// the same moment.
void registerKeywords() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (Keyword const& k : keywords) {
      char const* name = k.name;
      dbSymbolTable::add(name, k.token, false);
    }
  });
}

}  // namespace

// Counts one level of nesting for as long as it lives.
struct dbQueryCompiler::DepthGuard {
  // On overflow, error() throws out of the constructor, so the destructor never runs and depth
  // stays raised. compile() resets depth to 0 before each run, so nothing carries over to the next
  // query.
  explicit DepthGuard(dbQueryCompiler& c) : compiler(c) {
    if (++compiler.depth > dbMaxExprHeight) {
      compiler.error("Expression is nested too deeply", compiler.tokenPos);
    }
  }
  ~DepthGuard() { compiler.depth -= 1; }
  dbQueryCompiler& compiler;
};

// One byte beyond maxStringLength holds the terminating NUL that scanString writes after the
// longest allowed constant.
dbQueryCompiler::dbQueryCompiler() : svalue(new char[maxStringLength + 1]) { registerKeywords(); }

dbQueryCompiler::~dbQueryCompiler() { delete[] svalue; }

// The compiler keeps all parse state in members, so each thread gets its own instance, and it is
// reused for every compile on that thread.
dbQueryCompiler& dbQueryCompiler::forThisThread() {
  static thread_local dbQueryCompiler compiler;
  return compiler;
}

// ---------------------------------------------------------------------------
// Errors

void dbQueryCompiler::error(char const* msg, int pos) {
  // A negative pos means "here": the last character consumed (currPos - 1). Positions before
  // firstPos are clamped to it, so an error never points into a leading "where" that term()
  // skipped.
  if (pos < 0) {
    pos = currPos > 0 ? currPos - 1 : 0;
  } else if (pos < firstPos) {
    pos = firstPos;
  }
  // After a newline, offsetWithinStatement is minus the line's start, so positions become column
  // numbers. Example: in "a = 1\nb !" the newline is at 5, the offset is -6, and an error at 8 is
  // reported as 2. The offset is skipped when it would make the position negative.
  if (pos + offsetWithinStatement >= 0) pos += offsetWithinStatement;
  report(msg, pos);
  throw CompileError();
}

// Records the message and position for the caller, then prints it through the table's database, or
// to stderr when there is no table or the table only carries the clone marker instead of a
// database.
void dbQueryCompiler::report(char const* msg, int pos) {
  errorMessage = msg;
  errorPosition = pos;
  dbDatabase* db = table != nullptr ? table->getDatabase() : nullptr;
  if (db != nullptr && db != dbTableDescriptor::cloneMarker()) {
    db->reportError(dbQueryError, msg, pos);  // prints "<msg> in position <pos>"
  } else {
    std::fprintf(stderr, "%s in position %d\n", msg, pos);
  }
}

// ---------------------------------------------------------------------------
// Scanner

int dbQueryCompiler::scan() {
  // pushBack() sets hasToken, so the next scan returns the same token again without reading any
  // text.
  if (hasToken) {
    hasToken = false;
    return lex;
  }
  // The end of the previous token, taken before whitespace is skipped; compile() uses it to cut
  // the condition and ordering texts without trailing blanks.
  previousTokenEnd = currPos;
  for (;;) {
    if (queryElement == nullptr) {
      tokenPos = currPos;
      return lex = tkn_eof;
    }
    // A parameter element is one whole token. Positions restart at 0 because the next text element
    // is a separate string.
    if (queryElement->type != dbQueryElement::qExpression) {
      // A parameter is one token of its own.
      varType = queryElement->type;
      varPtr = queryElement->ptr;
      varRefTable = queryElement->ref;
      queryElement = queryElement->next;
      currPos = tokenPos = 0;
      offsetWithinStatement = 0;
      return lex = tkn_var;
    }
    char const* text = static_cast<char const*>(queryElement->ptr);
    if (text == nullptr) text = "";
    int pos = currPos;
    unsigned char c;
    for (;;) {
      c = text[pos];
      if (c == '\n') {
        pos += 1;
        // pos is now the index just past the newline, so error positions after it are counted from
        // the start of this line.
        offsetWithinStatement = -pos;  // positions count from the line's start
      } else if (isAsciiSpace(c)) {
        pos += 1;
      } else if (c == '-' && text[pos + 1] == '-') {
        while (text[pos] != '\0' && text[pos] != '\n') pos += 1;
      } else {
        break;
      }
    }
    if (c == '\0') {
      // No token can span two text elements: reaching a text's NUL ends the current token.
      if (queryElement->next == nullptr) {
        // The end of input stays at the end of the last text, so that
        // errors there point behind its last token.
        currPos = tokenPos = pos;
        return lex = tkn_eof;
      }
      // The end of a text element ends the token; go on with the next one.
      queryElement = queryElement->next;
      currPos = 0;
      offsetWithinStatement = 0;
      continue;
    }
    tokenPos = pos;
    currPos = pos + 1;
    switch (c) {
      case '(': return lex = tkn_lpar;
      case ')': return lex = tkn_rpar;
      case '[': return lex = tkn_lbr;
      case ']': return lex = tkn_rbr;
      case '.': return lex = tkn_dot;
      case ',': return lex = tkn_comma;
      case '^': return lex = tkn_power;
      case '+': return lex = tkn_add;
      case '-': return lex = tkn_sub;
      case '*': return lex = tkn_mul;
      case '/': return lex = tkn_div;
      case '=': return lex = tkn_eq;
      case ':': return lex = tkn_col;
      // The look-ahead at text[currPos] is in bounds even at the end, because every text ends with
      // a NUL, which matches none of the tested characters.
      case '<':
        if (text[currPos] == '=') {
          currPos += 1;
          return lex = tkn_le;
        }
        if (text[currPos] == '>') {
          currPos += 1;
          return lex = tkn_ne;
        }
        return lex = tkn_lt;
      case '>':
        if (text[currPos] == '=') {
          currPos += 1;
          return lex = tkn_ge;
        }
        return lex = tkn_gt;
      case '!':
        if (text[currPos] != '=') error("Invalid token '!'", tokenPos);
        currPos += 1;
        return lex = tkn_ne;
      case '|':
        if (text[currPos] != '|') error("Invalid token '|'", tokenPos);
        currPos += 1;
        // Since "||" becomes tkn_add, arithmetic() concatenates two strings but adds two numbers,
        // so "1 || 2" evaluates to 3.
        return lex = tkn_add;  // "||" concatenates like "+"
      case '\'':
        return lex = scanString(text, pos);
      default:
        if (isAsciiDigit(c)) return lex = scanNumber(text, pos);
        if (isNameStart(c)) return lex = scanName(text, pos);
        // error() always throws, so no case falls out of this switch.
        error("Invalid symbol", tokenPos);
    }
  }
}

// Copies the literal's content into svalue without its quotes, turning each doubled apostrophe
// into one. Example: 'it''s' yields "it's" with n=4 and slen=5; slen counts the NUL, so '' gives
// slen 1, which like() treats as an empty escape.
int dbQueryCompiler::scanString(char const* text, int pos) {
  int p = pos + 1;
  int n = 0;
  for (;;) {
    char c = text[p];
    if (c == '\0') error("Unterminated character constant", pos);
    if (c == '\'') {
      if (text[p + 1] != '\'') {
        p += 1;
        break;
      }
      p += 2;  // '' stands for one apostrophe
    } else {
      p += 1;
    }
    // The closing quote breaks out before this check, so the limit counts content characters only;
    // storing character maxStringLength+1 fails.
    if (n == maxStringLength) error("String constant too long", pos);
    svalue[n++] = c;
  }
  svalue[n] = '\0';
  slen = n + 1;
  currPos = p;
  return tkn_sconst;
}

// Only unsigned numbers are read here; a leading minus is its own token and is folded in by
// negation().
int dbQueryCompiler::scanNumber(char const* text, int pos) {
  int p = pos;
  while (isAsciiDigit(text[p])) p += 1;
  char c = text[p];
  // A '.', 'e' or 'E' right after the digits sends the number down the real path, so "5east"
  // reaches from_chars. That call reads just "5", since "ea" is not an exponent, and currPos stops
  // after the 5.
  if (c == '.' || c == 'e' || c == 'E') {
    // from_chars reads the longest real there is, as "%lf" would, but
    // never looks at the process locale.
    char const* end = text + p + std::strlen(text + p);
    std::from_chars_result r = std::from_chars(text + pos, end, fvalue);
    if (r.ec != std::errc()) error("Bad floating point constant", pos);
    currPos = static_cast<int>(r.ptr - text);
    // "5east": the digits alone, read as a real because a letter follows.
    if (std::find_if(text + pos, r.ptr, [](char d) { return !isAsciiDigit(d); }) == r.ptr) {
      bareRealEnd = currPos;
    }
    return tkn_fconst;
  }
  // Nine digits are at most 999,999,999, so the plain loop cannot overflow; longer runs go to
  // from_chars, which reports an out-of-range value, and twenty nines give "Bad integer constant".
  if (p - pos <= 9) {
    int64_t v = 0;
    for (int i = pos; i < p; i++) v = v * 10 + (text[i] - '0');
    ivalue = v;
  } else {
    std::from_chars_result r = std::from_chars(text + pos, text + p, ivalue);
    if (r.ec != std::errc() || r.ptr != text + p) error("Bad integer constant", pos);
  }
  currPos = p;
  return tkn_iconst;
}

int dbQueryCompiler::scanName(char const* text, int pos) {
  int p = pos;
  // The check runs inside the loop, so an over-long name fails as soon as it passes
  // maxStringLength rather than after the whole run is read.
  while (isNameChar(text[p])) {
    p += 1;
    if (p - pos > maxStringLength) error("Name too long", pos);
  }
  size_t len = p - pos;
  currPos = p;
  if (int token = keywordToken(text + pos, len)) return token;
  // Looked up, never interned: a name no table knows is simply not found.
  name = dbSymbolTable::find(text + pos, len);
  // The raw text is kept even when the symbol lookup returns null, because EXISTS variable names
  // are compared by text in nameOperand and may not be interned at all.
  nameText.assign(text + pos, len);
  return tkn_ident;
}

// ---------------------------------------------------------------------------
// Nodes

void dbQueryCompiler::charge(size_t bytes) {
  // A running total for one compile() call, which compile() resets to 0; every node, string
  // constant and copied IN operand adds to it.
  compiledBytes += bytes;
  if (compiledBytes > maxCompiledBytes) error("Query is too large to compile", tokenPos);
}

// Recursive byte estimate of a subtree: one node each, plus the stored length of each string
// constant. Used to charge each copy of the left side of an IN list before the copy is made.
size_t dbQueryCompiler::sizeOf(dbExprNode const* tree) {
  if (tree == nullptr) return 0;
  size_t bytes = sizeof(dbExprNode);
  if (tree->cop == dbvmLoadStringConstant && tree->str != nullptr) bytes += size_t(tree->len);
  for (dbExprNode const* operand : tree->operand) bytes += sizeOf(operand);
  return bytes;
}

dbExprNodePtr dbQueryCompiler::node(int cop, int type, dbExprNodePtr a, dbExprNodePtr b,
                                    dbExprNodePtr c) {
  // Charged first: a text that would take too much fails before it does.
  charge(sizeof(dbExprNode));
  // The children are released into the new node, which takes them over; if the height check below
  // throws, n owns the whole subtree and frees it while unwinding.
  dbExprNodePtr n(dbExprNode::create(static_cast<uint8_t>(cop), static_cast<uint8_t>(type),
                                     a.release(), b.release(), c.release()));
  if (n->height > dbMaxExprHeight) error("Expression is nested too deeply", tokenPos);
  return n;
}

namespace {

// The load of a stored field by its type code.
struct LoadOp {
  uint8_t cop;
  uint8_t type;
};
// Stored types and query methods map to their load or invoke opcode and result type. Anything
// else, tpStructure among them, yields dbvmVoid, which field() reports as "Field not found".
LoadOp loadOpOf(int fieldType) {
  switch (fieldType) {
    case tpBool: return {dbvmLoadBool, dbTypeBool};
    case tpInt1: return {dbvmLoadInt1, dbTypeInteger};
    case tpInt2: return {dbvmLoadInt2, dbTypeInteger};
    case tpInt4: return {dbvmLoadInt4, dbTypeInteger};
    case tpInt8: return {dbvmLoadInt8, dbTypeInteger};
    case tpReal4: return {dbvmLoadReal4, dbTypeReal};
    case tpReal8: return {dbvmLoadReal8, dbTypeReal};
    case tpString: return {dbvmLoadString, dbTypeString};
    case tpReference: return {dbvmLoadReference, dbTypeReference};
    case tpArray: return {dbvmLoadArray, dbTypeArray};
    case tpRawBinary: return {dbvmLoadRawBinary, dbTypeRawBinary};
    case tpMethodBool: return {dbvmInvokeMethodBool, dbTypeBool};
    case tpMethodInt1: return {dbvmInvokeMethodInt1, dbTypeInteger};
    case tpMethodInt2: return {dbvmInvokeMethodInt2, dbTypeInteger};
    case tpMethodInt4: return {dbvmInvokeMethodInt4, dbTypeInteger};
    case tpMethodInt8: return {dbvmInvokeMethodInt8, dbTypeInteger};
    case tpMethodReal4: return {dbvmInvokeMethodReal4, dbTypeReal};
    case tpMethodReal8: return {dbvmInvokeMethodReal8, dbTypeReal};
    case tpMethodString: return {dbvmInvokeMethodString, dbTypeString};
    case tpMethodReference: return {dbvmInvokeMethodReference, dbTypeReference};
    default: return {dbvmVoid, dbTypeVoid};
  }
}

// The load of a parameter by its element kind.
LoadOp paramOpOf(int kind) {
  switch (kind) {
    case dbQueryElement::qVarBool: return {dbvmLoadVarBool, dbTypeBool};
    case dbQueryElement::qVarInt1: return {dbvmLoadVarInt1, dbTypeInteger};
    case dbQueryElement::qVarInt2: return {dbvmLoadVarInt2, dbTypeInteger};
    case dbQueryElement::qVarInt4: return {dbvmLoadVarInt4, dbTypeInteger};
    case dbQueryElement::qVarInt8: return {dbvmLoadVarInt8, dbTypeInteger};
    case dbQueryElement::qVarReal4: return {dbvmLoadVarReal4, dbTypeReal};
    case dbQueryElement::qVarReal8: return {dbvmLoadVarReal8, dbTypeReal};
    case dbQueryElement::qVarString: return {dbvmLoadVarString, dbTypeString};
    case dbQueryElement::qVarStringPtr: return {dbvmLoadVarStringPtr, dbTypeString};
    case dbQueryElement::qVarReference: return {dbvmLoadVarReference, dbTypeReference};
    case dbQueryElement::qVarArrayOfRef: return {dbvmLoadVarArrayOfRef, dbTypeArray};
    case dbQueryElement::qVarArrayOfRefPtr: return {dbvmLoadVarArrayOfRefPtr, dbTypeArray};
    case dbQueryElement::qVarRawData: return {dbvmLoadVarRawBinary, dbTypeRawBinary};
    default: return {dbvmVoid, dbTypeVoid};
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Grammar

dbExprNodePtr dbQueryCompiler::disjunction() {
  // Right-recursive: "a or b or c" parses as a or (b or c). The DepthGuard counts each level, so a
  // long chain fails at dbMaxExprHeight instead of exhausting the stack.
  dbExprNodePtr left = conjunction();
  if (lex != tkn_or) return left;
  // lex already holds "or", so currPos points just past that word; errors about the right operand
  // are reported there.
  int rightPos = currPos;
  DepthGuard guard(*this);
  dbExprNodePtr right = disjunction();
  int cop;
  if (left->type == dbTypeBool && right->type == dbTypeBool) {
    cop = dbvmOrBool;
  } else if (left->type == dbTypeInteger && right->type == dbTypeInteger) {
    cop = dbvmOrInt;
  } else {
    error("Bad operands for OR operator", rightPos);
  }
  // Both sides have the same type once the check passes; the unassigned cop is never used, because
  // error() throws.
  int type = left->type;
  return node(cop, type, std::move(left), std::move(right));
}

dbExprNodePtr dbQueryCompiler::conjunction() {
  // Called by disjunction, so AND binds tighter than OR: "a or b and c" is a or (b and c).
  dbExprNodePtr left = comparison();
  if (lex != tkn_and) return left;
  int rightPos = currPos;
  DepthGuard guard(*this);
  dbExprNodePtr right = conjunction();
  int cop;
  if (left->type == dbTypeBool && right->type == dbTypeBool) {
    cop = dbvmAndBool;
  } else if (left->type == dbTypeInteger && right->type == dbTypeInteger) {
    cop = dbvmAndInt;
  } else {
    error("Bad operands for AND operator", rightPos);
  }
  int type = left->type;
  return node(cop, type, std::move(left), std::move(right));
}

namespace {

// The typed comparison of `left` and `right` by the comparison token's
// place in = <> > >= < <= (0..5). Converts an operand where the rules
// allow; on a type mismatch leaves both alone and returns the message
// (and whether the left side is to blame).
struct Comparison {
  int cop = 0;
  char const* error = nullptr;
  bool blameLeft = false;
};

}  // namespace

// Example: with x an integer, "x > 1.5" wraps x in dbvmIntToReal and gives dbvmEqReal+2. "ref = 0"
// wraps the 0 in dbvmIntToReference. A string against a real fails on the right side, since a
// string is not a number.
static Comparison chooseComparison(int rel, dbExprNodePtr& left, dbExprNodePtr& right) {
  Comparison c;
  auto convert = [](dbExprNodePtr& e, int cop, int type) {
    e.reset(dbExprNode::create(cop, type, e.release()));
  };
  if (left->type == dbTypeReal || right->type == dbTypeReal) {
    if (!isNumber(left.get())) {
      c.error = "operands of relation operator should be of intger, real or string type";
      c.blameLeft = true;
      return c;
    }
    if (!isNumber(right.get())) {
      c.error = "operands of relation operator should be of intger, real or string type";
      return c;
    }
    if (left->type == dbTypeInteger) convert(left, dbvmIntToReal, dbTypeReal);
    if (right->type == dbTypeInteger) convert(right, dbvmIntToReal, dbTypeReal);
    c.cop = dbvmEqReal + rel;
  } else if (left->type == dbTypeInteger && right->type == dbTypeInteger) {
    c.cop = dbvmEqInt + rel;
  } else if (left->type == dbTypeString && right->type == dbTypeString) {
    c.cop = dbvmEqString + rel;
  } else if ((left->type == dbTypeReference || right->type == dbTypeReference) &&
             (left->type == dbTypeReference || left->type == dbTypeInteger) &&
             (right->type == dbTypeReference || right->type == dbTypeInteger)) {
    // rel 0 and 1 are = and <>; ordering comparisons of references are rejected.
    if (rel > 1) {
      c.error = "References can be checked only for equality";
      return c;
    }
    if (left->type == dbTypeInteger) convert(left, dbvmIntToReference, dbTypeReference);
    if (right->type == dbTypeInteger) convert(right, dbvmIntToReference, dbTypeReference);
    c.cop = dbvmEqReference + rel;
  } else if (left->type == dbTypeBool && right->type == dbTypeBool) {
    if (rel > 1) {
      c.error = "Boolean variables can be checked only for equality";
      return c;
    }
    c.cop = dbvmEqBool + rel;
  } else if (left->type == dbTypeRawBinary && right->type == dbTypeRawBinary) {
    // A raw binary comparison needs a field on at least one side, because its comparator and byte
    // size come from that field's descriptor.
    if (!isFieldLoad(left.get()) && !isFieldLoad(right.get())) {
      c.error = "Operations with raw binary types should include at least one record field";
      return c;
    }
    c.cop = dbvmEqRawBinary + rel;
  } else {
    c.error = "operands of relation operator should be of integer, real or string type";
  }
  return c;
}

namespace {
// The field's comparator and size for a raw binary comparison.
void setRawComparator(dbExprNode* n, dbExprNode const* left, dbExprNode const* right) {
  // Uses whichever side is a field load, and falls back to byte-wise comparison when the field has
  // no comparator of its own.
  dbExprNode const* f = isFieldLoad(left) ? left : right;
  n->comparator = f->field->comparator != nullptr ? f->field->comparator : dbCompareRawBytes;
  n->rawSize = f->field->storedSize;
}
// The family base of a comparison code, for mirroring.
uint8_t familyOf(int cop) {
  if (cop >= dbvmEqInt && cop <= dbvmLeInt) return dbvmEqInt;
  if (cop >= dbvmEqReal && cop <= dbvmLeReal) return dbvmEqReal;
  if (cop >= dbvmEqString && cop <= dbvmLeString) return dbvmEqString;
  if (cop >= dbvmEqRawBinary && cop <= dbvmLeRawBinary) return dbvmEqRawBinary;
  if (cop == dbvmEqBool || cop == dbvmNeBool) return dbvmEqBool;
  return dbvmEqReference;
}
}  // namespace

dbExprNodePtr dbQueryCompiler::relation(int token, dbExprNodePtr left, int leftPos,
                                        dbExprNodePtr right, int rightPos) {
  // Relies on the six comparison tokens being consecutive in the same order as the six codes of
  // each family, so rel indexes both.
  int rel = token - tkn_eq;  // = <> > >= < <= are consecutive tokens
  Comparison c = chooseComparison(rel, left, right);
  if (c.error != nullptr) error(c.error, c.blameLeft ? leftPos : rightPos);
  int cop = c.cop;
  // Example: "? >= x" becomes "x <= ?". Both sides are swapped when both are parameters too;
  // mirroring keeps the meaning either way.
  if (isParameterLoad(left.get())) {
    // Keep the field on the left: the index search looks for it there.
    std::swap(left, right);
    cop = mirror(static_cast<uint8_t>(cop), familyOf(cop));
  }
  // Read before the move; after the swap both sides of a raw binary comparison have that type
  // anyway.
  bool raw = left->type == dbTypeRawBinary;
  dbExprNodePtr n = node(cop, dbTypeBool, std::move(left), std::move(right));
  if (raw) setRawComparator(n.get(), n->operand[0], n->operand[1]);
  return n;
}

dbExprNodePtr dbQueryCompiler::between(dbExprNodePtr left, int rightPos) {
  // addition() stops at AND, so the AND separating the bounds is not taken as a logical operator.
  // Its term() then scans past the AND to reach the high bound.
  dbExprNodePtr low = addition();
  if (lex != tkn_and) error("AND expected", tokenPos);
  dbExprNodePtr high = addition();
  dbExprNodePtr* all[3] = {&left, &low, &high};
  int cop;
  // If any of the three operands is real, all three must be numbers, and each integer among them
  // is converted to real.
  if (left->type == dbTypeReal || low->type == dbTypeReal || high->type == dbTypeReal) {
    for (dbExprNodePtr* e : all) {
      if (!isNumber(e->get())) {
        error("operand of BETWEEN operator should be of integer, real or string type", rightPos);
      }
    }
    for (dbExprNodePtr* e : all) {
      if ((*e)->type == dbTypeInteger) {
        e->reset(dbExprNode::create(dbvmIntToReal, dbTypeReal, e->release()));
      }
    }
    cop = dbvmBetweenReal;
  } else if (left->type == low->type && low->type == high->type &&
             (left->type == dbTypeInteger || left->type == dbTypeString ||
              (left->type == dbTypeRawBinary && isFieldLoad(left.get())))) {
    cop = left->type == dbTypeInteger  ? dbvmBetweenInt
          : left->type == dbTypeString ? dbvmBetweenString
                                       : dbvmBetweenRawBinary;
  } else {
    error("operands of BETWEEN operator should be of integer, real or string type", rightPos);
  }
  dbExprNodePtr n = node(cop, dbTypeBool, std::move(left), std::move(low), std::move(high));
  // Both arguments are operand[0]: the raw BETWEEN case was accepted only when the left operand is
  // a field load.
  if (cop == dbvmBetweenRawBinary) setRawComparator(n.get(), n->operand[0], n->operand[0]);
  return n;
}

dbExprNodePtr dbQueryCompiler::like(dbExprNodePtr left, int rightPos) {
  dbExprNodePtr right = addition();
  if (left->type != dbTypeString || right->type != dbTypeString) {
    error("operands of LIKE operator should be of string type", rightPos);
  }
  // Without ESCAPE, lex already holds the token after the pattern.
  if (lex != tkn_escape) return node(dbvmLikeString, dbTypeBool, std::move(left), std::move(right));
  if (scan() != tkn_sconst) error("String literal espected after ESCAPE", tokenPos);
  // Scans past the escape literal, since no operand parser consumed it.
  lex = scan();
  if (slen <= 1) {
    // An empty escape literal means no escape character.
    return node(dbvmLikeString, dbTypeBool, std::move(left), std::move(right));
  }
  dbExprNodePtr esc = node(dbvmLoadIntConstant, dbTypeInteger);
  // Only the literal's first character is used ('ab' escapes with 'a'); casting through unsigned
  // char keeps bytes above 0x7F positive.
  esc->ivalue = static_cast<unsigned char>(svalue[0]);
  return node(dbvmLikeEscapeString, dbTypeBool, std::move(left), std::move(right), std::move(esc));
}

dbExprNodePtr dbQueryCompiler::in(dbExprNodePtr left, int rightPos) {
  dbExprNodePtr right = addition();
  switch (right->type) {
    case dbTypeString:
      if (left->type != dbTypeString) error("Left operand of IN expression hasn't string type", rightPos);
      return node(dbvmInString, dbTypeBool, std::move(left), std::move(right));
    case dbTypeArray: {
      dbFieldDescriptor* elem = right->field != nullptr ? right->field->components : nullptr;
      // A parameter array has no field descriptor, so its elements are taken to be references.
      int elemType = elem != nullptr ? elem->type : tpReference;  // parameters: references
      int cop = -1;
      switch (elemType) {
        case tpBool:
          if (left->type == dbTypeBool) cop = dbvmInArrayBool;
          break;
        case tpInt1:
        case tpInt2:
        case tpInt4:
        case tpInt8:
          // Assumes tpInt1..tpInt8 and dbvmInArrayInt1.. are in the same consecutive order, so
          // tpInt4 maps to dbvmInArrayInt1+2.
          if (left->type == dbTypeInteger) cop = dbvmInArrayInt1 + (elemType - tpInt1);
          break;
        case tpReal4:
        case tpReal8:
          // An integer left side is not converted for a real array; it falls through to the
          // type-mismatch error.
          if (left->type == dbTypeReal) cop = elemType == tpReal4 ? dbvmInArrayReal4 : dbvmInArrayReal8;
          break;
        case tpString:
          if (left->type == dbTypeString) cop = dbvmInArrayString;
          break;
        case tpReference:
          // An integer left side is converted to a reference for a reference array, mirroring the
          // equality rules.
          if (left->type == dbTypeInteger) {
            left = node(dbvmIntToReference, dbTypeReference, std::move(left));
          }
          if (left->type == dbTypeReference) cop = dbvmInArrayReference;
          break;
      }
      if (cop < 0) error("Type of selective expression of IN operator doesn't match type of the array", rightPos);
      return node(cop, dbTypeBool, std::move(left), std::move(right));
    }
    case dbTypeList: {
      // left = e1 or left = e2 or ...: each comparison gets its own copy of
      // the left side. The disjunctions are joined as a balanced tree, which
      // keeps its height low for long lists; evaluation stays left to right.
      std::vector<dbExprNodePtr> terms;
      int i = 1;
      size_t leftSize = sizeOf(left.get());
      // The list chains its items through operand[1]; parenthesised() builds a list only when a
      // comma follows, so there are at least two items and terms is never empty.
      for (dbExprNode* item = right.get(); item != nullptr; item = item->operand[1], i++) {
        charge(leftSize);  // before the copy: a long list of a large left side fails early
        dbExprNodePtr l(left->copy());
        dbExprNodePtr r(item->operand[0]);
        // The item's expression now belongs to r; nulling the slot keeps the list, which is freed
        // when right goes out of scope, from freeing it a second time.
        item->operand[0] = nullptr;
        Comparison c = chooseComparison(0, l, r);
        if (c.error != nullptr) {
          char msg[96];
          std::snprintf(msg, sizeof msg, "Expression %d in right part of IN operator have incompatible type", i);
          // Items are counted from 1 in the message; error() throws, so c.cop is never read after
          // a failure.
          error(msg, rightPos);
        }
        int cop = c.cop;
        if (isParameterLoad(l.get())) std::swap(l, r);  // "=" needs no mirroring
        bool raw = l->type == dbTypeRawBinary;
        dbExprNodePtr n = node(cop, dbTypeBool, std::move(l), std::move(r));
        if (raw) setRawComparator(n.get(), n->operand[0], n->operand[1]);
        terms.push_back(std::move(n));
      }
      // Pairs are joined in rounds. Five terms t0..t4 become (t0|t1),(t2|t3),t4, then
      // ((t0|t1)|(t2|t3)),t4, then a single tree whose height grows with log2 of the count and not
      // with the count.
      while (terms.size() > 1) {
        std::vector<dbExprNodePtr> joined;
        for (size_t k = 0; k + 1 < terms.size(); k += 2) {
          joined.push_back(node(dbvmOrBool, dbTypeBool, std::move(terms[k]), std::move(terms[k + 1])));
        }
        if (terms.size() % 2 != 0) joined.push_back(std::move(terms.back()));
        terms = std::move(joined);
      }
      return std::move(terms[0]);
    }
    default:
      // error() throws, so control never leaves this function without a node.
      error("List of expressions or array expected", rightPos);
  }
}

dbExprNodePtr dbQueryCompiler::comparison() {
  // Taken before addition() scans, so it points just past the previous token, where an error about
  // the left side is reported.
  int leftPos = currPos;
  dbExprNodePtr left = addition();
  int token = lex;
  int rightPos = currPos;
  // Only one comparison is parsed per level; the node returned goes back to conjunction() with lex
  // set to the token after it.
  switch (token) {
    case tkn_eq:
    case tkn_ne:
    case tkn_gt:
    case tkn_ge:
    case tkn_lt:
    case tkn_le: {
      dbExprNodePtr right = addition();
      return relation(token, std::move(left), leftPos, std::move(right), rightPos);
    }
    case tkn_between:
      return between(std::move(left), rightPos);
    case tkn_like:
      return like(std::move(left), rightPos);
    case tkn_in:
      return in(std::move(left), rightPos);
    case tkn_not:
      return negatedTest(std::move(left));
    case tkn_is:
      return nullTest(std::move(left), rightPos);
    default:
      return left;
  }
}

// "not" followed by "between", "like" or "in".
dbExprNodePtr dbQueryCompiler::negatedTest(dbExprNodePtr left) {
  dbExprNodePtr test;
  switch (scan()) {
    case tkn_between:
      // The position passed is just past the keyword, so errors about the right side point there.
      // The NOT node wraps the whole test: "x not like 'a%'" is not (x like 'a%').
      test = between(std::move(left), currPos);
      break;
    case tkn_like:
      test = like(std::move(left), currPos);
      break;
    case tkn_in:
      test = in(std::move(left), currPos);
      break;
    default:
      error("LIKE, BETWEEN or IN expected", tokenPos);
  }
  return node(dbvmNotBool, dbTypeBool, std::move(test));
}

// "is" ["not"] "null".
dbExprNodePtr dbQueryCompiler::nullTest(dbExprNodePtr left, int rightPos) {
  bool negate = false;
  // lex held "is"; the following tokens are scanned directly here.
  int token = scan();
  if (token == tkn_not) {
    negate = true;
    if (scan() != tkn_null) error("NULL expected", tokenPos);
  } else if (token != tkn_null) {
    error("[NOT] NULL expected", tokenPos);
  }
  if (left->type != dbTypeReference) {
    error("IS [NOT] NULL predicate can be applied only to references", rightPos);
  }
  // The NULL keyword was consumed by this function itself, so lex is moved on to the token after
  // it.
  lex = scan();
  dbExprNodePtr test = node(dbvmIsNull, dbTypeBool, std::move(left));
  return negate ? node(dbvmNotBool, dbTypeBool, std::move(test)) : std::move(test);
}

dbExprNodePtr dbQueryCompiler::arithmetic(int token, dbExprNodePtr left, int leftPos,
                                          dbExprNodePtr right, int rightPos) {
  // Two strings allow only "+" (concatenation); "-" is rejected here, and "*", "/" and "^" fall
  // through to the final type error.
  if (left->type == dbTypeString && right->type == dbTypeString) {
    if (token == tkn_add) return node(dbvmStringConcat, dbTypeString, std::move(left), std::move(right));
    if (token == tkn_sub) error("Operation - is not defined for strings", rightPos);
  }
  if (left->type == dbTypeReal || right->type == dbTypeReal) {
    if (!isNumber(left.get())) error("operands of arithmetic operators should be of integer or real type", leftPos);
    if (!isNumber(right.get())) error("operands of arithmetic operator should be of integer or real type", rightPos);
    // Examples: 2 ^ 0.5 converts the 2 and uses dbvmPowerReal; 2.0 ^ 3 keeps the 3 as an integer
    // and uses dbvmPowerRealInt.
    if (token == tkn_power) {
      // An integer base becomes real; an integer exponent stays integer.
      if (left->type == dbTypeInteger) left = node(dbvmIntToReal, dbTypeReal, std::move(left));
      int cop = right->type == dbTypeInteger ? dbvmPowerRealInt : dbvmPowerReal;
      return node(cop, dbTypeReal, std::move(left), std::move(right));
    }
    if (left->type == dbTypeInteger) left = node(dbvmIntToReal, dbTypeReal, std::move(left));
    if (right->type == dbTypeInteger) right = node(dbvmIntToReal, dbTypeReal, std::move(right));
    int cop = token == tkn_add ? dbvmAddReal
              : token == tkn_sub ? dbvmSubReal
              : token == tkn_mul ? dbvmMulReal
                                 : dbvmDivReal;
    return node(cop, dbTypeReal, std::move(left), std::move(right));
  }
  if (left->type == dbTypeInteger && right->type == dbTypeInteger) {
    // The last alternative covers tkn_power, so two integers raised give dbvmPowerInt.
    int cop = token == tkn_add   ? dbvmAddInt
              : token == tkn_sub ? dbvmSubInt
              : token == tkn_mul ? dbvmMulInt
              : token == tkn_div ? dbvmDivInt
                                 : dbvmPowerInt;
    return node(cop, dbTypeInteger, std::move(left), std::move(right));
  }
  error("operands of arithmentic operator should be of integer or real type", rightPos);
}

dbExprNodePtr dbQueryCompiler::addition() {
  int leftPos = currPos;
  dbExprNodePtr left = multiplication();
  // Left-associative: a - b - c is (a - b) - c. The loop does not recurse, so a long chain is
  // bounded by node()'s height check rather than a DepthGuard.
  while (lex == tkn_add || lex == tkn_sub) {
    int token = lex;
    int rightPos = currPos;
    dbExprNodePtr right = multiplication();
    left = arithmetic(token, std::move(left), leftPos, std::move(right), rightPos);
  }
  return left;
}

dbExprNodePtr dbQueryCompiler::multiplication() {
  int leftPos = currPos;
  dbExprNodePtr left = power();
  // Called by addition(), so * and / bind tighter than + and -.
  while (lex == tkn_mul || lex == tkn_div) {
    int token = lex;
    int rightPos = currPos;
    dbExprNodePtr right = power();
    left = arithmetic(token, std::move(left), leftPos, std::move(right), rightPos);
  }
  return left;
}

dbExprNodePtr dbQueryCompiler::power() {
  int leftPos = currPos;
  dbExprNodePtr left = userDefinedOperator();
  // Right-recursive: 2 ^ 3 ^ 2 is 2 ^ (3 ^ 2) = 512, each level counted by the DepthGuard.
  if (lex != tkn_power) return left;
  int rightPos = currPos;
  DepthGuard guard(*this);
  dbExprNodePtr right = power();
  return arithmetic(tkn_power, std::move(left), leftPos, std::move(right), rightPos);
}

dbExprNodePtr dbQueryCompiler::userDefinedOperator() {
  // No two-argument user functions are registered: the operand passes.
  return term();
}

// The load of `fd` (a field of the record at `base`, or of the current
// record when `base` is null). A structure must go on with "." and one of
// its components; a query method becomes its call.
dbExprNodePtr dbQueryCompiler::field(dbExprNodePtr base, dbFieldDescriptor* fd) {
  // A structure has no load of its own: each "." component step goes one level down until a
  // loadable field is reached.
  while (fd->type == tpStructure) {
    if (scan() != tkn_dot) error("'.' expected", tokenPos);
    if (scan() != tkn_ident) error("identifier expected", tokenPos);
    dbFieldDescriptor* component = name != nullptr ? fd->findComponent(name) : nullptr;
    if (component == nullptr) error("Field not found", tokenPos);
    fd = component;
  }
  LoadOp op = loadOpOf(fd->type);
  if (op.cop == dbvmVoid) error("Field not found", tokenPos);
  // base is null for the current record, a dbvmDeref for a "." through a reference, or a dbvmGetAt
  // for an array element.
  dbExprNodePtr load = node(op.cop, op.type, std::move(base));
  load->field = fd;
  // A reference load carries its target table, which path() requires before it accepts a following
  // ".".
  if (fd->type == tpReference) load->refTable = fd->refTable;
  return load;
}

// Any "." name and "[" index that follow `expr`. Starts by scanning; leaves
// the first token after the path in lex.
dbExprNodePtr dbQueryCompiler::path(dbExprNodePtr expr) {
  for (;;) {
    int token = scan();
    if (token == tkn_dot) {
      // Only a reference with a known table can be followed; a free variable (an integer) or a
      // constant fails here.
      if (expr->type != dbTypeReference || expr->refTable == nullptr) {
        error("Left operand of '.' should be structure or reference", tokenPos);
      }
      dbTableDescriptor* refTable = expr->refTable;
      if (scan() != tkn_ident) error("identifier expected", tokenPos);
      dbFieldDescriptor* fd = name != nullptr ? refTable->findField(name) : nullptr;
      if (fd == nullptr) error("Field not found", tokenPos);
      dbExprNodePtr record = node(dbvmDeref, dbTypeVoid, std::move(expr));
      expr = field(std::move(record), fd);
    } else if (token == tkn_lbr) {
      int bracketPos = tokenPos;
      if (expr->type != dbTypeArray && expr->type != dbTypeString) {
        error("Index can be applied only to arrays", bracketPos);
      }
      int indexPos = currPos;
      // The index is a full expression up to the ']': "a[i + 1]".
      dbExprNodePtr index = disjunction();
      if (lex != tkn_rbr) error("']' expected", tokenPos);
      if (index->type != dbTypeInteger) error("Index should have integer type", indexPos);
      // A string index yields a character code and ends the path, so "'abc'[1]" is allowed but
      // nothing may follow it.
      if (expr->type == dbTypeString) {
        // A character's code ends the path.
        dbExprNodePtr c = node(dbvmCharAt, dbTypeInteger, std::move(expr), std::move(index));
        lex = scan();
        return c;
      }
      dbFieldDescriptor* elem = expr->field != nullptr ? expr->field->components : nullptr;
      dbTableDescriptor* elemTable = expr->refTable;  // parameters: the array's table
      dbExprNodePtr at = node(dbvmGetAt, dbTypeVoid, std::move(expr), std::move(index));
      // The element stride: the element field's stored size, or one oid_t for a parameter array of
      // references.
      at->offs = static_cast<uint16_t>(elem != nullptr ? elem->storedSize : sizeof(oid_t));
      if (elem != nullptr) {
        expr = field(std::move(at), elem);
      } else {
        expr = node(dbvmLoadReference, dbTypeReference, std::move(at));
        expr->refTable = elemTable;
      }
    } else {
      return expr;
    }
  }
}

// The argument is a single operand parsed by term(), so the function binds tighter than any
// operator: "length name + 1" is (length name) + 1. Each failing case ends in error(), which
// throws, so no case falls into the next.
dbExprNodePtr dbQueryCompiler::function(int token, int argPos, dbExprNodePtr arg) {
  int type = arg->type;
  switch (token) {
    case tkn_length:
      if (type == dbTypeArray) return node(dbvmLength, dbTypeInteger, std::move(arg));
      if (type == dbTypeString) return node(dbvmStringLength, dbTypeInteger, std::move(arg));
      error("LENGTH function is defined only for arrays and strings", argPos);
    case tkn_lower:
      if (type != dbTypeString) error("LOWER function can be applied only to string argument", argPos);
      return node(dbvmLowerString, dbTypeString, std::move(arg));
    case tkn_upper:
      if (type != dbTypeString) error("UPPER function can be applied only to string argument", argPos);
      return node(dbvmUpperString, dbTypeString, std::move(arg));
    case tkn_abs:
      if (type == dbTypeInteger) return node(dbvmAbsInt, dbTypeInteger, std::move(arg));
      if (type == dbTypeReal) return node(dbvmAbsReal, dbTypeReal, std::move(arg));
      error("ABS function can be applied only to integer or real expression", argPos);
    case tkn_integer:
      if (type != dbTypeReal) error("INTEGER function can be applied only to expression of real type", argPos);
      return node(dbvmRealToInt, dbTypeInteger, std::move(arg));
    case tkn_real:
      if (type != dbTypeInteger) error("REAL function can be applied only to expression of integer type", argPos);
      return node(dbvmIntToReal, dbTypeReal, std::move(arg));
    default:  // tkn_string
      if (type == dbTypeInteger) return node(dbvmIntToString, dbTypeString, std::move(arg));
      if (type == dbTypeReal) return node(dbvmRealToString, dbTypeString, std::move(arg));
      error("STRING function can be applied only to integer or real expression", argPos);
  }
}

// "exists v: body". The variable takes the next slot in bindings, so nested clauses form a stack
// and the slot index becomes the node's offs. The body is one term, usually parenthesised.
dbExprNodePtr dbQueryCompiler::existsClause() {
  if (scan() != tkn_ident) error("Free variable name expected", tokenPos);
  std::string varName = nameText;
  if (scan() != tkn_col) error("':' expected", tokenPos);
  if (nFreeVars == dbMaxFreeVars) error("Too many nested EXISTS clauses\n", tokenPos);
  int bodyPos = currPos;
  int index = nFreeVars++;
  bindings[index].name = varName;
  bindings[index].used = false;
  dbExprNodePtr body = term();
  nFreeVars -= 1;
  if (body->type != dbTypeBool) error("Expresion in EXISTS clause should be of boolean type", bodyPos);
  // A variable the body never names adds nothing, so the EXISTS node is left out and only the body
  // is returned.
  if (!bindings[index].used) return body;
  dbExprNodePtr n = node(dbvmExists, dbTypeBool, std::move(body));
  n->offs = static_cast<uint16_t>(index);
  n->refTable = table;  // its records' lengths bound the variable
  return n;
}

// An operand, chosen by its first token. Each kind has its own function,
// which keeps this frame small: term() is on the stack once per nesting
// level of the text.
dbExprNodePtr dbQueryCompiler::term() {
  // term() is reached once per nesting level of the text, so this guard is what bounds deep
  // parentheses, repeated unary operators and repeated NOT.
  DepthGuard guard(*this);
  int token = scan();
  while (token == tkn_where) {
    // Any number of leading "where" words are skipped; firstPos marks the end of the first one,
    // and error() clamps positions to it.
    if (firstPos == 0) firstPos = currPos;  // errors never point into the skipped word
    token = scan();
  }
  int pos = tokenPos;
  switch (token) {
    case tkn_eof:
    // An empty condition leaves the token in lex for the caller: compile() then sees START or
    // ORDER, or the end of the text.
    case tkn_start:
    case tkn_order:
      // The empty condition; the token stays for the caller.
      return node(dbvmVoid, dbTypeVoid);
    case tkn_ident:
      return nameOperand(pos);
    case tkn_lpar:
      return parenthesised();
    case tkn_iconst:
    case tkn_fconst:
    case tkn_sconst:
    case tkn_null:
    case tkn_true:
    case tkn_false:
      return constant(token);
    case tkn_sub:
      return negation(pos);
    case tkn_add:
      // Like the default case, this ends in error(), which throws, so neither reaches the end of
      // the function.
      error("Using of unary plus operator has no sence", pos);
    case tkn_not:
      return complement(pos);
    case tkn_first:
    case tkn_last:
    case tkn_current:
      return rowReference(token);
    case tkn_exists:
      return existsClause();
    case tkn_length:
    case tkn_lower:
    case tkn_upper:
    case tkn_abs:
    case tkn_integer:
    case tkn_real:
    case tkn_string:
      return functionCall(token);
    case tkn_var:
      return parameter(pos);
    default:
      error("operand expected", pos);
  }
}

// An EXISTS variable in scope (innermost first), else a field of the table.
dbExprNodePtr dbQueryCompiler::nameOperand(int pos) {
  // Searched innermost first, so an inner EXISTS variable hides an outer one with the same name,
  // and either hides a field of that name.
  for (int i = nFreeVars - 1; i >= 0; i--) {
    if (bindings[i].name == nameText) {
      bindings[i].used = true;
      dbExprNodePtr v = node(dbvmVariable, dbTypeInteger);
      v->offs = static_cast<uint16_t>(i);
      return path(std::move(v));
    }
  }
  // name is null when the text was never interned, which means no table has such a field.
  dbFieldDescriptor* fd = name != nullptr ? table->findField(name) : nullptr;
  if (fd == nullptr) error("Field not found", pos);
  return path(field(nullptr, fd));
}

// "(" expression ")", or "(" e1, e2, ... ")", a list for the right of IN.
dbExprNodePtr dbQueryCompiler::parenthesised() {
  // disjunction() scans the first token itself, through term().
  dbExprNodePtr expr = disjunction();
  if (lex == tkn_comma) {
    // List nodes chained through operand[1]; a list is never evaluated, so
    // its chain does not count towards the height.
    charge(sizeof(dbExprNode));
    dbExprNodePtr list(dbExprNode::create(dbvmList, dbTypeList, expr.release()));
    dbExprNode* tail = list.get();
    while (lex == tkn_comma) {
      dbExprNodePtr item = disjunction();
      charge(sizeof(dbExprNode));
      tail->operand[1] = dbExprNode::create(dbvmList, dbTypeList, item.release());
      tail = tail->operand[1];
    }
    expr = std::move(list);
  }
  if (lex != tkn_rpar) error("')' expected", tokenPos);
  lex = scan();
  return expr;
}

// Numeric, null and boolean constants scan the next token here; a string constant instead goes to
// path(), which scans, so a string may be indexed.
dbExprNodePtr dbQueryCompiler::constant(int token) {
  dbExprNodePtr c;
  switch (token) {
    case tkn_iconst:
      c = node(dbvmLoadIntConstant, dbTypeInteger);
      c->ivalue = ivalue;
      break;
    case tkn_fconst:
      c = node(dbvmLoadRealConstant, dbTypeReal);
      c->fvalue = fvalue;
      break;
    case tkn_sconst:
      charge(size_t(slen));
      c = node(dbvmLoadStringConstant, dbTypeString);
      // The copy includes the NUL, and len counts it as well: 'ab' stores 3 bytes with len 3.
      c->str = new char[slen];
      std::memcpy(c->str, svalue, slen);
      c->len = slen;
      return path(std::move(c));  // 'abc'[1]
    case tkn_null:
      c = node(dbvmLoadNull, dbTypeReference);
      break;
    default:
      c = node(token == tkn_true ? dbvmLoadTrue : dbvmLoadFalse, dbTypeBool);
  }
  lex = scan();
  return c;
}

dbExprNodePtr dbQueryCompiler::negation(int pos) {
  // The operand is a term, so minus binds tighter than "^": "-2 ^ 2" is (-2) ^ 2 = 4.
  dbExprNodePtr operand = term();
  if (operand->type == dbTypeInteger) {
    if (operand->cop == dbvmLoadIntConstant) {
      // Constants are folded. The negation is done in unsigned arithmetic, so it is defined for
      // every 64-bit value.
      operand->ivalue = static_cast<int64_t>(0 - static_cast<uint64_t>(operand->ivalue));
      return operand;
    }
    return node(dbvmNegInt, dbTypeInteger, std::move(operand));
  }
  if (operand->type == dbTypeReal) {
    if (operand->cop == dbvmLoadRealConstant) {
      operand->fvalue = -operand->fvalue;
      return operand;
    }
    return node(dbvmNegReal, dbTypeReal, std::move(operand));
  }
  error("Unary minus can be applied only to integer or real expressions", pos);
}

// "not" relation: logical not of a bool, bitwise complement of an integer.
dbExprNodePtr dbQueryCompiler::complement(int pos) {
  // The operand is a whole comparison: "not a = b" is not (a = b). On integers NOT is bitwise, and
  // a constant such as "not 0" folds to -1.
  dbExprNodePtr operand = comparison();
  if (operand->type == dbTypeBool) return node(dbvmNotBool, dbTypeBool, std::move(operand));
  if (operand->type == dbTypeInteger) {
    if (operand->cop == dbvmLoadIntConstant) {
      operand->ivalue = ~operand->ivalue;
      return operand;
    }
    return node(dbvmNotInt, dbTypeInteger, std::move(operand));
  }
  error("NOT operator can be applied only to integer or boolean expressions", pos);
}

// "first", "last", "current": references to rows of the query's table.
dbExprNodePtr dbQueryCompiler::rowReference(int token) {
  int cop = token == tkn_first ? dbvmFirst : token == tkn_last ? dbvmLast : dbvmCurrent;
  dbExprNodePtr r = node(cop, dbTypeReference);
  // The node carries the query's table, so path() can follow it with ".": "current.next.name".
  r->refTable = table;
  return path(std::move(r));
}

dbExprNodePtr dbQueryCompiler::functionCall(int token) {
  int argPos = currPos;
  dbExprNodePtr arg = term();
  dbExprNodePtr result = function(token, argPos, std::move(arg));
  // term() left the token after the argument in lex, and path() begins by scanning; pushing lex
  // back makes that scan return the same token instead of skipping it.
  pushBack(lex);
  return path(std::move(result));
}

dbExprNodePtr dbQueryCompiler::parameter(int pos) {
  LoadOp op = paramOpOf(varType);
  if (op.cop == dbvmVoid) error("operand expected", pos);
  dbExprNodePtr v = node(op.cop, op.type);
  // The node keeps the application's address of the variable, read at evaluation time; refTable is
  // the table recorded with the parameter element.
  v->var = varPtr;
  v->refTable = varRefTable;
  return path(std::move(v));
}

// ---------------------------------------------------------------------------
// START FROM, FOLLOW BY, ORDER BY

void dbQueryCompiler::startFrom() {
  // Entered with lex holding START. A parameter must be a reference, or an array of references, to
  // this same table, and its address becomes the query's root.
  if (scan() != tkn_from) error("FROM expected after START", tokenPos);
  switch (scan()) {
    case tkn_first:
      query->startFrom = dbCompiledQuery::StartFromFirst;
      break;
    case tkn_last:
      query->startFrom = dbCompiledQuery::StartFromLast;
      break;
    case tkn_var:
      switch (varType) {
        case dbQueryElement::qVarReference:
          if (varRefTable != table) error("Incompatiable type of reference variable", tokenPos);
          query->startFrom = dbCompiledQuery::StartFromRef;
          break;
        case dbQueryElement::qVarArrayOfRef:
        case dbQueryElement::qVarArrayOfRefPtr:
          if (varRefTable != table) error("Incompatiable type of array of reference variable", tokenPos);
          query->startFrom = varType == dbQueryElement::qVarArrayOfRef
                                 ? dbCompiledQuery::StartFromArray
                                 : dbCompiledQuery::StartFromArrayPtr;
          break;
        default:
          error("Reference or array of reference variable expected", tokenPos);
      }
      query->root = varPtr;
      break;
    default:
      error("FIRST, LAST or reference varaible expected", tokenPos);
  }
  // scan() sets lex, so when no FOLLOW comes, the token read here is what compile() tests for
  // ORDER.
  if (scan() == tkn_follow) followBy();
}

// Each named field must be a reference to the query's own table, or an array of such references;
// structure fields are entered through "." the way field() enters them.
void dbQueryCompiler::followBy() {
  if (scan() != tkn_by) error("BY expected after FOLLOW", tokenPos);
  do {
    if (scan() != tkn_ident) error("Field name expected", tokenPos);
    dbFieldDescriptor* fd = name != nullptr ? table->findField(name) : nullptr;
    if (fd == nullptr) error("Field not found", tokenPos);
    while (fd->type == tpStructure) {
      if (scan() != tkn_dot) error("'.' expected", tokenPos);
      if (scan() != tkn_ident) error("Field name expected", tokenPos);
      fd = name != nullptr ? fd->findComponent(name) : nullptr;
      if (fd == nullptr) error("Field not found", tokenPos);
    }
    bool compatible =
        (fd->type == tpReference && fd->refTable == table) ||
        (fd->type == tpArray && fd->components != nullptr && fd->components->type == tpReference &&
         fd->components->refTable == table);
    if (!compatible) error("Follow field should be of compatibale reference or array of reference type", tokenPos);
    // New nodes go in front, so "follow by a, b" gives the list b then a.
    follow = new dbFollowByNode{follow, fd};  // the list runs last written first
  } while (scan() == tkn_comma);
}

void dbQueryCompiler::orderBy() {
  if (scan() != tkn_by) error("BY expected after ORDER", tokenPos);
  int parentheses = 0;
  do {
    int token;
    while ((token = scan()) == tkn_lpar) parentheses += 1;
    pushBack(token);
    // Still the pushed-back token's position, since pushBack does not change tokenPos.
    int keyPos = tokenPos;
    dbExprNodePtr key = disjunction();
    bool ascent = true;
    if (lex == tkn_asc || lex == tkn_desc) {
      ascent = lex == tkn_asc;
      lex = scan();
    }
    // A closing parenthesis with no counted opening one left is rejected.
    while (lex == tkn_rpar) {
      if (parentheses == 0) error("Unbalanced parentheses ", tokenPos);
      parentheses -= 1;
      lex = scan();
    }
    dbOrderByNode* o = new dbOrderByNode{nullptr, nullptr, table, nullptr, ascent};
    *orderTail = o;  // linked at once, so a later error frees it
    orderTail = &o->next;
    // A plain field, or LENGTH of a plain field, is kept as the field itself; an array then sorts
    // by its length. Any other key keeps its expression and must be scalar.
    if (isPlainField(key.get())) {
      o->field = key->field;
    } else if (key->cop == dbvmLength && isPlainField(key->operand[0])) {
      o->field = key->operand[0]->field;  // arrays sort by their length
    } else {
      int type = key->type;
      if (type != dbTypeInteger && type != dbTypeBool && type != dbTypeReal && type != dbTypeString &&
          type != dbTypeReference) {
        error("Expressions in ORDER BY part should have scalar type", keyPos);
      }
      o->expr = key.release();
    }
  } while (lex == tkn_comma);
}

// ---------------------------------------------------------------------------
// compile

bool dbQueryCompiler::compile(dbTableDescriptor* table, dbQuery& query) {
  // All parse state is reset because one compiler per thread is reused for every query, and a
  // thrown error can leave state from the last run.
  query.destroy();
  this->table = table;
  this->query = &query;
  queryElement = query.getElements();
  currPos = tokenPos = previousTokenEnd = firstPos = offsetWithinStatement = 0;
  conditionEnd = orderingStart = orderingEnd = 0;
  bareRealEnd = -1;
  hasToken = false;
  depth = 0;
  nFreeVars = 0;
  order = nullptr;
  orderTail = &order;
  follow = nullptr;
  errorMessage.clear();
  errorPosition = 0;
  compiledBytes = 0;

  // Frees whatever ORDER BY and FOLLOW BY nodes were linked before a failure; on success the
  // pointers are cleared first, so later runs never touch lists the query owns.
  auto freeLists = [this] {
    while (order != nullptr) {
      dbOrderByNode* o = order;
      order = o->next;
      dbExprNode::destroy(o->expr);
      delete o;
    }
    while (follow != nullptr) {
      dbFollowByNode* f = follow;
      follow = f->next;
      delete f;
    }
  };

  dbExprNodePtr tree;
  try {
    size_t textLength = 0;
    for (dbQueryElement* e = queryElement; e != nullptr; e = e->next) {
      if (e->type == dbQueryElement::qExpression && e->ptr != nullptr) {
        textLength += std::strlen(static_cast<char const*>(e->ptr));
      }
    }
    // The limit sums the lengths of all text elements; parameter elements add nothing.
    if (textLength > maxQueryTextLength) error("Query text is too long", 0);
    tree = disjunction();
    // The condition must be boolean, or void when it is empty. Otherwise the tree is freed when it
    // goes out of scope and no exception is thrown.
    if (tree->type != dbTypeBool && tree->type != dbTypeVoid) {
      // Reported at position 0, without unwinding.
      report("Conditional expression should have boolean type\n", 0);
      query.startFrom = dbCompiledQuery::StartFromAny;
      query.root = nullptr;
      return false;
    }
    // Example: in "x = 1 order by y", conditionEnd is 5, the end of "1", and orderingStart is 6,
    // where "order" begins. After the ordering is parsed, previousTokenEnd is 16, the end of the
    // text, so orderingEnd is 16 too.
    conditionEnd = previousTokenEnd;
    orderingStart = orderingEnd = tokenPos;
    if (lex == tkn_start) startFrom();
    if (lex == tkn_order) orderBy();
    // When neither START nor ORDER followed, tokenPos is unchanged and the ordering part stays
    // empty (start equals end).
    if (tokenPos != orderingStart) orderingEnd = previousTokenEnd;
    // Anything after this is ignored: callers paste client text and rely on it.
  } catch (CompileError&) {
    freeLists();
    query.startFrom = dbCompiledQuery::StartFromAny;
    query.root = nullptr;
    return false;
  } catch (...) {
    freeLists();
    query.startFrom = dbCompiledQuery::StartFromAny;
    query.root = nullptr;
    throw;
  }
  // Ownership moves to the query; order and follow are cleared so the next compile's cleanup never
  // frees them.
  query.tree = tree.release();
  query.table = table;
  query.order = order;
  query.follow = follow;
  order = nullptr;
  follow = nullptr;
  return true;
}

std::string dbQueryCompiler::partText(char const* text, int begin, int end) const {
  std::string part(text + begin, size_t(end - begin));
  // Cut off from the letter after it, a real written as bare digits would
  // read as an integer (another type, or one too large): it keeps a point.
  if (begin < end && end == bareRealEnd) part += ".0";
  return part;
}

bool dbQueryCompiler::split(dbTableDescriptor* table, char const* text, dbQueryTextParts& parts) {
  if (text == nullptr) text = "";
  // Positions are raw offsets into the text, since newline adjustment applies only to reported
  // error positions.
  dbQuery query(text);  // one text element: the positions are offsets into `text`
  if (!compile(table, query)) return false;
  // A void tree is the empty condition, which matches every record, so the condition text is left
  // empty even if a "where" was written.
  bool everyRecord = query.tree->cop == dbvmVoid;
  parts.condition = everyRecord ? std::string() : partText(text, 0, conditionEnd);
  // The ordering part covers everything from START or ORDER to the end of the last token read,
  // including any START FROM and FOLLOW BY clauses.
  parts.ordering = partText(text, orderingStart, orderingEnd);
  return true;
}
