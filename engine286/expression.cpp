// Expression nodes: construction, copy, destruction and their allocator
// (see expression.h).
#include "engine286/expression.h"

#include <cassert>
#include <cstring>

namespace {
// Set when the allocator instance is destroyed at exit.
bool allocatorDestroyed = false;
}  // namespace

dbExprNodeAllocator& dbExprNodeAllocator::instance() {
  static dbExprNodeAllocator allocator;
  return allocator;
}

bool dbExprNodeAllocator::isAlive() { return !allocatorDestroyed; }

dbExprNodeAllocator::~dbExprNodeAllocator() {
  mutex.lock();
  while (blocks != nullptr) {
    Block* b = blocks;
    blocks = b->next;
    delete b;
  }
  freeList = nullptr;
  allocatorDestroyed = true;
  mutex.unlock();
}

dbExprNode* dbExprNodeAllocator::allocate() {
  dbCriticalSection cs(mutex);
  if (freeList == nullptr) {
    Block* b = new Block;
    b->next = blocks;
    blocks = b;
    // Hand out the first node; thread the other 1023 onto the free list.
    for (int i = blockSize - 1; i > 0; i--) {
      b->nodes[i].operand[0] = freeList;
      freeList = &b->nodes[i];
    }
    dbExprNode* node = &b->nodes[0];
    *node = dbExprNode();
    return node;
  }
  dbExprNode* node = freeList;
  freeList = node->operand[0];
  *node = dbExprNode();
  return node;
}

void dbExprNodeAllocator::deallocate(dbExprNode* node) {
  if (node->cop == dbvmLoadStringConstant) delete[] node->str;
  node->str = nullptr;
  dbCriticalSection cs(mutex);
  node->operand[0] = freeList;
  freeList = node;
}

dbExprNode* dbExprNode::create(uint8_t cop, uint8_t type, dbExprNode* left, dbExprNode* right,
                               dbExprNode* right2) {
  dbExprNode* node = dbExprNodeAllocator::instance().allocate();
  node->cop = cop;
  node->type = type;
  node->offs = 0;
  node->operand[0] = left;
  node->operand[1] = right;
  node->operand[2] = right2;
  node->updateHeight();
  return node;
}

void dbExprNode::updateHeight() {
  int h = 0;
  for (dbExprNode* op : operand) {
    if (op != nullptr && op->height > h) h = op->height;
  }
  // Saturate: the compiler rejects anything above dbMaxExprHeight anyway.
  height = static_cast<uint16_t>(h < 0xFFFE ? h + 1 : 0xFFFF);
}

dbExprNode* dbExprNode::copy() const {
  dbExprNode* node = dbExprNodeAllocator::instance().allocate();
  *node = *this;
  if (cop == dbvmLoadStringConstant && str != nullptr) {
    node->str = new char[len];
    std::memcpy(node->str, str, len);
  }
  for (int i = 0; i < 3; i++) {
    node->operand[i] = operand[i] != nullptr ? operand[i]->copy() : nullptr;
  }
  return node;
}

void dbExprNode::destroy(dbExprNode* node) {
  // Recursion for all operands but the last present one, which is walked
  // in a loop: an expression list is a long chain through its last operand.
  while (node != nullptr) {
    int last = 2;
    while (last >= 0 && node->operand[last] == nullptr) last -= 1;
    for (int i = 0; i < last; i++) destroy(node->operand[i]);
    dbExprNode* next = last >= 0 ? node->operand[last] : nullptr;
    dbExprNodeAllocator::instance().deallocate(node);
    node = next;
  }
}
