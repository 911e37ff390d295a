// The fields a compiled query reads (see query_fields.h).
#include "engine286/query_fields.h"

#include "engine286/expression.h"
#include "engine286/query.h"

namespace {

// Depth-first over the operands; the compiler bounds a tree's height
// (dbMaxExprHeight), so the recursion is bounded too.
void visitTree(dbExprNode const* node, std::function<void(dbFieldDescriptor const&)> const& visit) {
  if (node == nullptr) return;
  if (node->field != nullptr) visit(*node->field);
  for (dbExprNode const* operand : node->operand) visitTree(operand, visit);
}

}  // namespace

void dbForEachQueryField(dbCompiledQuery const& query,
                         std::function<void(dbFieldDescriptor const&)> const& visit) {
  if (!query.compiled()) return;
  visitTree(query.tree, visit);
  for (dbOrderByNode const* key = query.order; key != nullptr; key = key->next) {
    if (key->field != nullptr) visit(*key->field);
    visitTree(key->expr, visit);
  }
  for (dbFollowByNode const* follow = query.follow; follow != nullptr; follow = follow->next) {
    visit(*follow->field);
  }
}

bool dbQueryReadsField(dbCompiledQuery const& query, dbFieldDescriptor const& field) {
  bool found = false;
  dbForEachQueryField(query, [&](dbFieldDescriptor const& fd) { found = found || &fd == &field; });
  return found;
}
