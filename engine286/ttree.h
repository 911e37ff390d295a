// The T-tree index of a field declared indexed: an AVL-balanced binary tree
// whose nodes each hold up to 125 record ids in key order. It answers range
// searches and ordered traversals.
//
// Stored form (little-endian):
//   header dbTTreeIndex (kind 2)  {int4 root node id, 0 = empty}
//   node dbTTreeNode (kind 3)     512 bytes, laid out below
// Keys are never copied into the tree: every comparison reads the key from
// the record through the field's stored offset (dbKeyField). All keys of a
// node's left subtree are at most its first item's key, all keys of its
// right subtree at least its last item's key; equal keys may sit in several
// nodes.
//
// Every operation runs inside the caller's exclusive transaction (the
// searches inside any transaction) and changes stored objects only through
// copy-on-write, so a rollback or a crash leaves the committed tree as it
// was.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "engine286/file_format.h"
#include "engine286/search_context.h"

class dbDatabaseInternals;

// One stored node.
struct dbTTreeNode {
  static constexpr int pageSize = 125;  // record ids per node
  // A node with at most this many items fills itself up from a subtree when
  // one of its items is removed, rather than shrinking.
  static constexpr int minItems = pageSize - 2;

  oid_t left;              // left child, 0 = none
  oid_t right;             // right child, 0 = none
  int8_t balance;          // right subtree height minus left: -1, 0 or +1
  uint8_t pad;
  int16_t nItems;          // 1 to 125
  oid_t item[pageSize];    // record ids in ascending key order
};
static_assert(sizeof(dbTTreeNode) == 512);
static_assert(offsetof(dbTTreeNode, left) == 0);
static_assert(offsetof(dbTTreeNode, right) == 4);
static_assert(offsetof(dbTTreeNode, balance) == 8);
static_assert(offsetof(dbTTreeNode, nItems) == 10);
static_assert(offsetof(dbTTreeNode, item) == 12);

// The tree's header, and the operations on a tree given by its id.
struct dbTTreeIndex {
  // Results of removing a record from a subtree.
  enum RemoveResult {
    notFound = -1,          // the record is not in the subtree
    heightUnchanged = 0,
    heightDecreased = 1,
  };

  oid_t root;  // 0 = empty

  // Creates an empty tree; returns its id.
  static oid_t create(dbDatabaseInternals* db);

  // Adds record `oid`, its key read from the record by `field`.
  static void insert(dbDatabaseInternals* db, oid_t treeId, oid_t oid, dbKeyField const& field);

  // Removes record `oid`, found through the key stored in the record. The
  // internal check fails (dbException dbInternalError, tree unchanged) when the
  // record is not in the tree.
  static void remove(dbDatabaseInternals* db, oid_t treeId, oid_t oid, dbKeyField const& field);

  // Adds to sc.cursor, in ascending key order, every record whose key lies
  // within the bounds (sc.lowKey / sc.highKey, each null = unbounded, each
  // inclusive or exclusive) and that satisfies sc.condition. Returns false
  // when the cursor took no more, true when the search ran to its end.
  static bool find(dbDatabaseInternals* db, oid_t treeId, dbSearchContext& sc);

  // Add every record (satisfying `condition`, when given) to `cursor` in
  // ascending / descending key order, passing over the first `skip` of
  // them. Return false when the cursor took no more. Without a condition,
  // a node all of whose records are passed over counts by its item count,
  // no record read; the walk still visits every node before the first
  // record it adds.
  static bool traverseForward(dbDatabaseInternals* db, oid_t treeId, dbRecordSink* cursor,
                              dbRecordCondition* condition = nullptr, int64_t skip = 0);
  static bool traverseBackward(dbDatabaseInternals* db, oid_t treeId, dbRecordSink* cursor,
                               dbRecordCondition* condition = nullptr, int64_t skip = 0);

  // The first / last record of the key order: the one traverseForward /
  // traverseBackward adds first. 0 when the tree is empty. Reads only the
  // nodes down the tree's left / right edge, no record.
  static oid_t first(dbDatabaseInternals* db, oid_t treeId);
  static oid_t last(dbDatabaseInternals* db, oid_t treeId);

  // Frees every node; the tree is then empty.
  static void purge(dbDatabaseInternals* db, oid_t treeId);

  // Frees every node and the header.
  static void drop(dbDatabaseInternals* db, oid_t treeId);
};
static_assert(sizeof(dbTTreeIndex) == 4);
