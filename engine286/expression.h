// dbExprNode: one node of a compiled query condition, and the process-wide
// allocator the nodes come from.
//
// The compiler (compiler.h) checks every operand's type and picks a typed
// operation for every operator, so the evaluator (evaluate.h) dispatches on
// the operation code alone. Every integer width is widened to int64 and
// every real to float64 on load.
//
// Subtrees hang only in operand[0..2]; a node owns them, and a string
// literal's text. Copying a node copies its subtrees and its text;
// destroying it returns its subtree to the allocator. The compiler keeps
// trees at most dbMaxExprHeight nodes high, so every recursive walk over a
// tree (evaluation, copy, free) has bounded depth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine286/key_compare.h"
#include "engine286/sync_w32.h"

class dbFieldDescriptor;
class dbTableDescriptor;

// The type of the value a node produces.
enum dbExprType : uint8_t {
  dbTypeInteger,    // int64
  dbTypeBool,
  dbTypeReal,       // float64
  dbTypeString,
  dbTypeReference,
  dbTypeArray,
  dbTypeRawBinary,
  dbTypeFreeVar,    // internal: an EXISTS variable before its use is known
  dbTypeList,       // internal: an expression list, only right of IN
  dbTypeVoid        // internal: the empty condition
};

// Operation codes, by family. The numbering is internal.
enum dbvmCode : uint8_t {
  // Field loads: operand[0] is the base (null = the current record),
  // `field` the stored field.
  dbvmLoadBool, dbvmLoadInt1, dbvmLoadInt2, dbvmLoadInt4, dbvmLoadInt8,
  dbvmLoadReal4, dbvmLoadReal8, dbvmLoadString, dbvmLoadReference,
  dbvmLoadArray, dbvmLoadRawBinary,
  // Query methods of a structure field: operand[0] base, `field` the method.
  dbvmInvokeMethodBool, dbvmInvokeMethodInt1, dbvmInvokeMethodInt2,
  dbvmInvokeMethodInt4, dbvmInvokeMethodInt8, dbvmInvokeMethodReal4,
  dbvmInvokeMethodReal8, dbvmInvokeMethodString, dbvmInvokeMethodReference,
  // Paths: a record from a reference; an array element's address (offs =
  // element size); a string's character.
  dbvmDeref, dbvmGetAt, dbvmCharAt,
  dbvmLength, dbvmStringLength,
  // Parameters: `var` is the bound address.
  dbvmLoadVarBool, dbvmLoadVarInt1, dbvmLoadVarInt2, dbvmLoadVarInt4,
  dbvmLoadVarInt8, dbvmLoadVarReal4, dbvmLoadVarReal8, dbvmLoadVarString,
  dbvmLoadVarStringPtr, dbvmLoadVarReference, dbvmLoadVarArrayOfRef,
  dbvmLoadVarArrayOfRefPtr, dbvmLoadVarRawBinary,
  // Constants.
  dbvmLoadTrue, dbvmLoadFalse, dbvmLoadNull, dbvmLoadIntConstant,
  dbvmLoadRealConstant, dbvmLoadStringConstant, dbvmCurrent, dbvmFirst,
  dbvmLast,
  // Logical.
  dbvmOrBool, dbvmAndBool, dbvmNotBool, dbvmIsNull,
  // Integer arithmetic.
  dbvmNegInt, dbvmAddInt, dbvmSubInt, dbvmMulInt, dbvmDivInt, dbvmAndInt,
  dbvmOrInt, dbvmNotInt, dbvmAbsInt, dbvmPowerInt,
  // Real arithmetic.
  dbvmNegReal, dbvmAddReal, dbvmSubReal, dbvmMulReal, dbvmDivReal,
  dbvmAbsReal, dbvmPowerReal, dbvmPowerRealInt,
  // Comparisons, six per ordered family in the order = <> > >= < <=.
  dbvmEqInt, dbvmNeInt, dbvmGtInt, dbvmGeInt, dbvmLtInt, dbvmLeInt,
  dbvmEqReal, dbvmNeReal, dbvmGtReal, dbvmGeReal, dbvmLtReal, dbvmLeReal,
  dbvmEqString, dbvmNeString, dbvmGtString, dbvmGeString, dbvmLtString, dbvmLeString,
  dbvmEqRawBinary, dbvmNeRawBinary, dbvmGtRawBinary, dbvmGeRawBinary,
  dbvmLtRawBinary, dbvmLeRawBinary,
  dbvmEqBool, dbvmNeBool, dbvmEqReference, dbvmNeReference,
  // BETWEEN: operand[0] between operand[1] and operand[2].
  dbvmBetweenInt, dbvmBetweenReal, dbvmBetweenString, dbvmBetweenRawBinary,
  // LIKE: operand[0] like operand[1] [escape operand[2], a string literal].
  dbvmLikeString, dbvmLikeEscapeString,
  // IN: operand[0] in the array or string operand[1].
  dbvmInArrayBool, dbvmInArrayInt1, dbvmInArrayInt2, dbvmInArrayInt4,
  dbvmInArrayInt8, dbvmInArrayReal4, dbvmInArrayReal8, dbvmInArrayString,
  dbvmInArrayReference, dbvmInString,
  // Conversions.
  dbvmIntToReal, dbvmRealToInt, dbvmIntToReference, dbvmIntToString,
  dbvmRealToString,
  // String functions.
  dbvmUpperString, dbvmLowerString, dbvmStringConcat,
  // EXISTS (operand[0] the body, offs the nesting index) and its variable.
  dbvmExists, dbvmVariable,
  // The empty condition: every record.
  dbvmVoid,
  // Internal: an expression list right of IN, chained through operand[1]
  // (operand[0] the element); never reaches evaluation.
  dbvmList
};

// The highest tree (and the deepest nesting of the text) the compiler
// accepts; deeper ones are query errors.
const int dbMaxExprHeight = 1000;

// Deepest EXISTS nesting.
const int dbMaxFreeVars = 3;

class dbExprNode {
 public:
  uint8_t cop;    // dbvmCode
  uint8_t type;   // dbExprType of the result
  uint16_t offs;  // array element size (dbvmGetAt) or EXISTS nesting index
  uint16_t height = 1;  // 1 for a leaf; bounded by dbMaxExprHeight

  dbExprNode* operand[3] = {nullptr, nullptr, nullptr};

  dbFieldDescriptor* field = nullptr;   // loads and method calls
  dbTableDescriptor* refTable = nullptr;  // reference results: the table referred to

  // Literals and parameters.
  int64_t ivalue = 0;
  double fvalue = 0;
  char* str = nullptr;   // string literal (owned), NUL-terminated
  int len = 0;           // its length including the NUL
  void const* var = nullptr;  // parameter address

  // Raw binary comparisons and BETWEEN: the field's comparator and size.
  dbRawComparator comparator = nullptr;
  size_t rawSize = 0;

  // A node from the allocator with its operands; height follows them.
  static dbExprNode* create(uint8_t cop, uint8_t type, dbExprNode* left = nullptr,
                            dbExprNode* right = nullptr, dbExprNode* right2 = nullptr);
  // A deep copy (subtrees and literal text).
  dbExprNode* copy() const;
  // Recomputes height from the operands.
  void updateHeight();
  // Returns `node` and its subtree to the allocator; nothing for null.
  static void destroy(dbExprNode* node);
};

// Owns a subtree while the compiler works on it (freed on a compile error).
struct dbExprNodeDeleter {
  void operator()(dbExprNode* node) const { dbExprNode::destroy(node); }
};
typedef std::unique_ptr<dbExprNode, dbExprNodeDeleter> dbExprNodePtr;

// The process-wide free list of nodes: blocks of 1024 nodes from the heap,
// freed only at exit. Thread-safe.
class dbExprNodeAllocator {
 public:
  dbExprNodeAllocator() = default;
  ~dbExprNodeAllocator();
  dbExprNodeAllocator(const dbExprNodeAllocator&) = delete;
  dbExprNodeAllocator& operator=(const dbExprNodeAllocator&) = delete;

  // A default-initialised node.
  dbExprNode* allocate();
  // Returns one node (not its subtree); frees its literal text.
  void deallocate(dbExprNode* node);

  // The one instance, made at its first use.
  static dbExprNodeAllocator& instance();
  // False once the instance has been destroyed at exit; a compiled form
  // destroyed after that leaves its tree alone.
  static bool isAlive();

  dbMutex mutex;

 private:
  static const int blockSize = 1024;
  struct Block {
    Block* next;
    dbExprNode nodes[blockSize];
  };
  dbExprNode* freeList = nullptr;  // linked through operand[0]
  Block* blocks = nullptr;
};
