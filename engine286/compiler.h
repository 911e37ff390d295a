// dbQueryCompiler: turns a dbQuery's elements into a typed expression tree
// for one table.
//
// The query language: a condition over the fields of one table, optionally
// followed by START FROM ... FOLLOW BY ... and ORDER BY .... Keywords are
// lower case ("AND" is an ordinary name). Text after a complete condition
// and its ORDER BY part is ignored: callers paste client text and rely on
// it. A query that does not compile is a query error (dbQueryError): it is
// reported, nothing is thrown, and the query selects nothing.
//
// Query texts arrive from the network, so any text must compile or fail
// cleanly: the text is bounded (maxQueryTextLength) and so is what its
// compiled form may take (maxCompiledBytes, counting the nodes, the copies
// of an IN list's left side and the string literals), both reported as
// errors; nesting is bounded (dbMaxExprHeight) and reported as an error,
// bytes above 0x7F outside string literals are refused, integer constants
// are range-checked, scanned names are looked up without being interned,
// and a failed compilation frees everything it built.
#pragma once

#include <cstdint>
#include <string>

#include "engine286/expression.h"
#include "engine286/query.h"

class dbTableDescriptor;
class dbFieldDescriptor;

// The parts of one query text as dbQueryCompiler reads it for a table.
struct dbQueryTextParts {
  std::string condition;  // as written; "" for the void condition (every record)
  std::string ordering;   // the START FROM / ORDER BY part as written; "" for none
};

// Contract:
//  - compile() destroys the query's previous compiled form, then compiles
//    the query for `table`. On success the query holds the tree, the
//    table, the START FROM kind and root, and the ORDER BY and FOLLOW BY
//    lists, and true is returned. On failure the error is reported as a
//    query error through the table's database (the message and its
//    position in the current line of the current text element; printed to
//    the standard error stream by the database, or here when the table has
//    no database), the query stays uncompiled and false is returned.
//  - One compiler belongs to one thread (forThisThread()); compilations
//    on different threads need no lock. The caller serialises compilations
//    of one query (the query's mutex).
class dbQueryCompiler {
 public:
  dbQueryCompiler();
  ~dbQueryCompiler();
  dbQueryCompiler(const dbQueryCompiler&) = delete;
  dbQueryCompiler& operator=(const dbQueryCompiler&) = delete;

  bool compile(dbTableDescriptor* table, dbQuery& query);

  // Reads `text` as one query text for `table`, the way compile() does,
  // and gives its two parts separately: the condition, from the start of
  // the text to the end of its last token, and the START FROM / ORDER BY
  // part, from its first token to the end of its last one. Neither ends in
  // a comment or blanks; the text after them, which compile() ignores, is
  // left out. So "(" condition ")" followed by the ordering compiles to
  // what the text did, and the condition can be joined with other
  // conditions without reaching into them. False, with the error reported
  // as by compile(), when the text does not compile.
  bool split(dbTableDescriptor* table, char const* text, dbQueryTextParts& parts);

  // The calling thread's compiler.
  static dbQueryCompiler& forThisThread();

  // The last error of this compiler: its message ("" when the last
  // compilation succeeded) and reported position.
  std::string const& lastErrorMessage() const { return errorMessage; }
  int lastErrorPosition() const { return errorPosition; }

  // Token codes; the keywords' codes are their values in dbSymbolTable.
  enum Token {
    tkn_ident = 1, tkn_lpar, tkn_rpar, tkn_lbr, tkn_rbr, tkn_dot, tkn_comma,
    tkn_power, tkn_iconst, tkn_sconst, tkn_fconst, tkn_add, tkn_sub, tkn_mul,
    tkn_div, tkn_and, tkn_or, tkn_not, tkn_null, tkn_eq, tkn_ne, tkn_gt,
    tkn_ge, tkn_lt, tkn_le, tkn_between, tkn_escape, tkn_exists, tkn_like,
    tkn_in, tkn_length, tkn_lower, tkn_upper, tkn_abs, tkn_is, tkn_integer,
    tkn_real, tkn_string, tkn_first, tkn_last, tkn_current, tkn_var,
    tkn_col, tkn_true, tkn_false, tkn_where, tkn_follow, tkn_start,
    tkn_from, tkn_order, tkn_by, tkn_asc, tkn_desc, tkn_eof, tkn_insert,
    tkn_into, tkn_select, tkn_table, tkn_all
  };

  // Longest string literal and name.
  static const int maxStringLength = 4096;
  // Longest query text (all text pieces of a query together): far above
  // any condition the client builds.
  static const size_t maxQueryTextLength = 64 * 1024;
  // Most memory the compiled form of one query may take: room for any
  // text of maxQueryTextLength that grows with its length alone (an IN
  // list of one-digit numbers, say), not for one that multiplies it.
  static const size_t maxCompiledBytes = 32 * 1024 * 1024;

 private:
  struct CompileError {};  // unwinds from error() to compile()
  struct DepthGuard;
  struct PathState;

  // ---- scanner ----
  int scan();
  // Reports `msg` at `pos` (see compile()) and unwinds to compile(). A
  // negative position means the one before the scanner's; others are
  // raised to the first position; positions count within the line.
  [[noreturn]] void error(char const* msg, int pos = -1);
  void report(char const* msg, int pos);
  int scanNumber(char const* text, int pos);
  int scanName(char const* text, int pos);
  int scanString(char const* text, int pos);
  void pushBack(int token) {
    lex = token;
    hasToken = true;
  }

  // ---- grammar, lowest precedence first ----
  dbExprNodePtr disjunction();
  dbExprNodePtr conjunction();
  dbExprNodePtr comparison();
  dbExprNodePtr addition();
  dbExprNodePtr multiplication();
  dbExprNodePtr power();
  dbExprNodePtr userDefinedOperator();
  dbExprNodePtr term();
  dbExprNodePtr nameOperand(int pos);
  dbExprNodePtr parenthesised();
  dbExprNodePtr constant(int token);
  dbExprNodePtr negation(int pos);
  dbExprNodePtr complement(int pos);
  dbExprNodePtr rowReference(int token);
  dbExprNodePtr functionCall(int token);
  dbExprNodePtr parameter(int pos);
  dbExprNodePtr field(dbExprNodePtr base, dbFieldDescriptor* fd);
  dbExprNodePtr path(dbExprNodePtr expr);
  dbExprNodePtr function(int token, int argPos, dbExprNodePtr arg);
  dbExprNodePtr existsClause();
  dbExprNodePtr relation(int cop, dbExprNodePtr left, int leftPos, dbExprNodePtr right, int rightPos);
  dbExprNodePtr between(dbExprNodePtr left, int rightPos);
  dbExprNodePtr like(dbExprNodePtr left, int rightPos);
  dbExprNodePtr in(dbExprNodePtr left, int rightPos);
  dbExprNodePtr negatedTest(dbExprNodePtr left);
  dbExprNodePtr nullTest(dbExprNodePtr left, int rightPos);
  dbExprNodePtr arithmetic(int token, dbExprNodePtr left, int leftPos, dbExprNodePtr right,
                           int rightPos);
  void startFrom();
  void followBy();
  void orderBy();

  // A node from the allocator; errors when the tree gets too high.
  dbExprNodePtr node(int cop, int type, dbExprNodePtr a = nullptr, dbExprNodePtr b = nullptr,
                     dbExprNodePtr c = nullptr);
  // Counts `bytes` more towards maxCompiledBytes; errors beyond it.
  void charge(size_t bytes);
  // What a copy of `tree` would take.
  static size_t sizeOf(dbExprNode const* tree);

  // ---- state of one compilation ----
  dbTableDescriptor* table = nullptr;
  dbQuery* query = nullptr;
  dbQueryElement* queryElement = nullptr;  // current element
  int currPos = 0;                // in the current text element
  int tokenPos = 0;               // where the last scanned token starts
  int previousTokenEnd = 0;       // where the token scanned before it ends
  int firstPos = 0;               // earliest position an error may report
  int offsetWithinStatement = 0;  // added to positions: counts from the line's start
  int lex = 0;                    // the current token
  bool hasToken = false;          // lex was pushed back
  int depth = 0;                  // nesting of the text, bounded by dbMaxExprHeight
  size_t compiledBytes = 0;       // taken so far, bounded by maxCompiledBytes

  // The last literal, name and parameter scanned.
  int64_t ivalue = 0;
  double fvalue = 0;
  char* svalue;                   // maxStringLength + 1 bytes
  int slen = 0;                   // string literal length including its NUL
  char const* name = nullptr;     // canonical pointer of the name, null when not interned
  std::string nameText;           // the name's text as written
  int varType = 0;                // dbQueryElement::ElementType
  void const* varPtr = nullptr;
  dbTableDescriptor* varRefTable = nullptr;

  // EXISTS variables in scope, innermost last.
  struct Binding {
    std::string name;
    bool used;
  };
  Binding bindings[dbMaxFreeVars];
  int nFreeVars = 0;

  // What compile() builds besides the tree; freed on failure.
  dbOrderByNode* order = nullptr;
  dbOrderByNode** orderTail = &order;
  dbFollowByNode* follow = nullptr;

  std::string errorMessage;
  int errorPosition = 0;

  // Where the parts of the last compiled text end (split()): positions in
  // the text element that held them.
  int conditionEnd = 0;
  int orderingStart = 0;
  int orderingEnd = 0;
  // Where the last real written as digits alone ends: a number is read as
  // a real when "e" or "E" follows its digits, even when no exponent does
  // ("5east" is 5.0 and a name). -1 for none.
  int bareRealEnd = -1;
  // The text of a part of the last compiled text, from `begin` to `end`,
  // reading as it did there.
  std::string partText(char const* text, int begin, int end) const;
};
