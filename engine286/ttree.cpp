// The stored T-tree: insert and remove with AVL rebalancing, range search,
// ordered traversals, purge and drop; see ttree.h.
//
// The code works on node ids: taking a node writable may move it
// (copy-on-write), so a node is read again through the working index after
// anything that may have written it. (Addresses stay valid while the file
// grows: the mapping's base never moves.) A subtree is passed as a
// reference to its root id, which a rotation or the freeing of a node may
// replace; the caller then stores the new id in the parent (or the header).
// Left and right cases are one code, parameterised by the side.
#include "engine286/ttree.h"

#include <assert.h>
#include <string.h>

#include <string>

#include "engine286/database.h"
#include "engine286/exception.h"

namespace {

constexpr int pageSize = dbTTreeNode::pageSize;

enum Side { leftSide, rightSide };

Side opposite(Side side) { return side == leftSide ? rightSide : leftSide; }

// The balance a node has when the subtree on `side` is the higher one.
int heavier(Side side) { return side == rightSide ? +1 : -1; }

oid_t childOf(dbTTreeNode const* node, Side side) {
  return side == rightSide ? node->right : node->left;
}

oid_t& childOf(dbTTreeNode* node, Side side) {
  return side == rightSide ? node->right : node->left;
}

// A node's id comes from the tree (a header or a parent): getObject
// checks it leads to a node, and every loop over a node's items is bounded
// by its count, so a damaged tree throws dbDamagedRecord rather than read
// elsewhere.
dbTTreeNode const* readNode(dbDatabaseInternals* db, oid_t nodeId) {
  dbTTreeNode const* node = reinterpret_cast<dbTTreeNode const*>(db->getObject(nodeId, dbTtreeNodeMarker));
  if (node->nItems < 1 || node->nItems > pageSize) {
    db->throwDamaged(nodeId, dbTtreeNodeMarker, -1, "it holds " + std::to_string(node->nItems) + " items");
  }
  return node;
}

// An AVL tree of every possible id is less than 46 levels high: a path
// through more nodes runs in a loop.
constexpr int maxDepth = 64;

void requireDepth(dbDatabaseInternals* db, oid_t nodeId, int depth) {
  if (depth > maxDepth) {
    db->throwDamaged(nodeId, dbTtreeNodeMarker, -1, "its subtree runs in a loop (deeper than " +
                                                        std::to_string(maxDepth) + " levels)");
  }
}

dbTTreeNode* writeNode(dbDatabaseInternals* db, oid_t nodeId) {
  return reinterpret_cast<dbTTreeNode*>(db->put(nodeId));
}

dbTTreeIndex const* readHeader(dbDatabaseInternals* db, oid_t treeId) {
  return reinterpret_cast<dbTTreeIndex const*>(db->getObject(treeId, dbTtreeMarker));
}

// Stores `root` in the header when it changed.
void setRoot(dbDatabaseInternals* db, oid_t treeId, oid_t root) {
  if (readHeader(db, treeId)->root != root) {
    reinterpret_cast<dbTTreeIndex*>(db->put(treeId))->root = root;
  }
}

// Makes room at `pos` in a node's items by moving items pos..count-1 up one.
void openGap(dbTTreeNode* node, int pos, int count) {
  memmove(&node->item[pos + 1], &node->item[pos], sizeof(oid_t) * (count - pos));
}

// Closes the gap at `pos` by moving items pos+1..count-1 down one.
void closeGap(dbTTreeNode* node, int pos, int count) {
  memmove(&node->item[pos], &node->item[pos + 1], sizeof(oid_t) * (count - pos - 1));
}

// The key of record `oid` (inline: every comparison of a descent reads one).
void const* keyOf(dbDatabaseInternals* db, dbKeyField const& field, oid_t oid) {
  return field.valueIn(db->getRow(oid));
}

// Starts loading the node `nodeId` (0 = none): its head and its last
// items, which a descent reads first.
void prefetchNode(dbDatabaseInternals* db, oid_t nodeId) {
  if (nodeId == 0) return;
  byte const* node = db->prefetchAddress(nodeId);
  if (node == nullptr) return;  // a damaged id: the read that follows says so
  __builtin_prefetch(node);
  __builtin_prefetch(node + sizeof(dbTTreeNode) - 4);
}

// Starts loading the key of record `oid` into the cache. Keys live in
// records scattered over the file, so a descent mostly waits for them;
// asking for the next candidates early lets those waits overlap.
void prefetchKey(dbDatabaseInternals* db, dbKeyField const& field, oid_t oid) {
  byte const* record = db->prefetchAddress(oid);
  if (record != nullptr) __builtin_prefetch(record + field.offset);
}

// The int4 key of record `oid`.
int32_t int4KeyOf(dbDatabaseInternals* db, dbKeyField const& field, oid_t oid) {
  int32_t key;
  memcpy(&key, keyOf(db, field, oid), sizeof key);
  return key;
}

// The first position p in a node of int4 keys with key(p) >= target, given
// key(0) < target <= key(nItems - 1).
//
// A binary search over 125 items waits for seven records one after the
// other. Integer keys let the position be estimated from the keys at both
// ends of the range still open: numbers handed out in order fill a node's
// range densely, and then the first estimate is the answer. The records
// around an estimate are read at once, so an estimate a little off costs
// no more than an exact one; estimates that keep missing (keys spread
// unevenly) give way to bisection.
int int4LowerBound(dbDatabaseInternals* db, dbKeyField const& field, dbTTreeNode const* node, int64_t target) {
  int lo = 0, hi = node->nItems - 1;  // key(lo) < target <= key(hi)
  int64_t loKey = int4KeyOf(db, field, node->item[lo]);
  int64_t hiKey = int4KeyOf(db, field, node->item[hi]);
  for (int round = 0; hi - lo > 1; round++) {
    int span = hi - lo;
    int p = (lo + hi + 1) / 2;
    int first = p, last = p;
    if (round < 3) {
      // Keys that fill their range leave no doubt: two items decide.
      // Otherwise the estimate is usually a few places off.
      int window = hiKey - loKey == span ? 2 : 6;
      p = lo + int((target - loKey) * span / (hiKey - loKey));
      first = std::max(lo + 1, p - window / 2);
      last = std::min(hi - 1, first + window - 1);
      first = std::max(lo + 1, last - window + 1);
    }
    for (int i = first; i <= last; i++) prefetchKey(db, field, node->item[i]);
    for (int i = first; i <= last; i++) {
      int64_t key = int4KeyOf(db, field, node->item[i]);
      if (key >= target) {
        hi = i;
        hiKey = key;
        break;
      }
      lo = i;
      loKey = key;
    }
  }
  return hi;
}

// A new node holding only record `oid`; unused item slots are zero.
oid_t newLeaf(dbDatabaseInternals* db, oid_t oid) {
  oid_t nodeId = db->allocateObject(dbTtreeNodeMarker);
  dbTTreeNode* node = writeNode(db, nodeId);
  memset(node, 0, sizeof *node);
  node->nItems = 1;
  node->item[0] = oid;
  return nodeId;
}

// The last record of a subtree's rightmost node (towards rightSide) or the
// first record of its leftmost node (towards leftSide).
oid_t outermostRecord(dbDatabaseInternals* db, oid_t nodeId, Side side) {
  dbTTreeNode const* node = readNode(db, nodeId);
  for (int depth = 2; childOf(node, side) != 0; depth++) {
    requireDepth(db, childOf(node, side), depth);
    node = readNode(db, childOf(node, side));
  }
  return side == rightSide ? node->item[node->nItems - 1] : node->item[0];
}

// Insertion and removal, with the rebalancing they need.
class TreeEditor {
 public:
  TreeEditor(dbDatabaseInternals* db, dbKeyField const& field) : db_(db), field_(field) {}

  // Inserts record `oid` with key `key` into the subtree `nodeId`; true when
  // the subtree grew in height.
  bool insert(oid_t& nodeId, oid_t oid, void const* key) {
    Descent descent(*this, nodeId);
    dbTTreeNode const* node = readNode(db_, nodeId);
    int n = node->nItems;
    // The last key is usually compared next, and then one of the children
    // is read: ask for all of them at once.
    prefetchKey(db_, field_, node->item[n - 1]);
    prefetchNode(db_, node->left);
    prefetchNode(db_, node->right);
    int d = compareKey(key, node->item[0]);
    if (d > 0) {
      int e = compareKey(key, node->item[n - 1]);
      if (e < 0) return insertInside(nodeId, oid, key);
      if ((node->right != 0 && e > 0) || n == pageSize) {
        return insertIntoChild(nodeId, rightSide, oid, key);
      }
      dbTTreeNode* w = writeNode(db_, nodeId);
      w->item[n] = oid;
      w->nItems = int16_t(n + 1);
      return false;
    }
    // At or below the first key: to the front when there is room and there
    // is no left subtree to descend into, or the key equals the first one.
    if ((node->left == 0 || d == 0) && n < pageSize) {
      dbTTreeNode* w = writeNode(db_, nodeId);
      openGap(w, 0, n);
      w->item[0] = oid;
      w->nItems = int16_t(n + 1);
      return false;
    }
    return insertIntoChild(nodeId, leftSide, oid, key);
  }

  // Removes record `oid` with key `key` from the subtree `nodeId`.
  dbTTreeIndex::RemoveResult remove(oid_t& nodeId, oid_t oid, void const* key) {
    Descent descent(*this, nodeId);
    dbTTreeNode const* node = readNode(db_, nodeId);
    int d = compareKey(key, node->item[0]);
    if (d <= 0) {
      if (node->left != 0) {
        dbTTreeIndex::RemoveResult h = removeFromChild(nodeId, leftSide, oid, key);
        if (h != dbTTreeIndex::notFound) return h;
      }
      // A key below this node's first key could only be in its left
      // subtree: the record is not in the tree.
      dbCheck(d == 0);
    }
    node = readNode(db_, nodeId);
    int n = node->nItems;
    if (compareKey(key, node->item[n - 1]) <= 0) {
      for (int i = 0; i < n; i++) {
        if (node->item[i] == oid) return removeAt(nodeId, i);
      }
    }
    if (node->right != 0) return removeFromChild(nodeId, rightSide, oid, key);
    return dbTTreeIndex::notFound;
  }

 private:
  // One level of the editor's recursion. An insert into a full node goes
  // on from that node with the item it pushed out, so a sound tree nests
  // at most twice as deep as it is high.
  class Descent {
   public:
    Descent(TreeEditor& editor, oid_t nodeId) : editor(editor) {
      requireDepth(editor.db_, nodeId, ++editor.depth_ / 2);
    }
    ~Descent() { --editor.depth_; }
    Descent(const Descent&) = delete;
    Descent& operator=(const Descent&) = delete;

   private:
    TreeEditor& editor;
  };

  // Compares a key with the key of record `oid`.
  int compareKey(void const* key, oid_t oid) const { return field_.compare(key, keyOf(db_, field_, oid)); }

  // The key lies strictly between the node's first and last keys.
  bool insertInside(oid_t& nodeId, oid_t oid, void const* key) {
    dbTTreeNode const* node = readNode(db_, nodeId);
    int p = unequalPosition(node, key);
    return insertAt(nodeId, p != 0 ? p : bisectPosition(node, key), oid);
  }

  // For an int4 key that no item of the node has: its place, found by
  // estimate; 0 otherwise. (Among equal keys the place is the one
  // bisectPosition gives, so that equal keys keep the order they had.)
  int unequalPosition(dbTTreeNode const* node, void const* key) const {
    if (field_.type != tpInt4) return 0;
    int32_t target;
    memcpy(&target, key, sizeof target);
    int p = int4LowerBound(db_, field_, node, target);
    return int4KeyOf(db_, field_, node->item[p]) == target ? 0 : p;
  }

  // The place for `key` between the node's first and last items, by
  // bisection; at an item with an equal key when there is one.
  int bisectPosition(dbTTreeNode const* node, void const* key) const {
    int lo = 1, hi = node->nItems - 1;
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      // Either half may come next.
      prefetchKey(db_, field_, node->item[(lo + mid) / 2]);
      prefetchKey(db_, field_, node->item[(mid + 1 + hi) / 2]);
      int c = compareKey(key, node->item[mid]);
      if (c <= 0) {
        hi = mid;
        if (c == 0) break;
      } else {
        lo = mid + 1;
      }
    }
    return hi;
  }

  // Inserts record `oid` at position p of a node whose first item's key is
  // below its key and whose last item's key is above it.
  bool insertAt(oid_t& nodeId, int p, oid_t oid) {
    int n = readNode(db_, nodeId)->nItems;
    dbTTreeNode* w = writeNode(db_, nodeId);
    if (n < pageSize) {
      openGap(w, p, n);
      w->item[p] = oid;
      w->nItems = int16_t(n + 1);
      return false;
    }
    // Full: push out an end item towards the lower subtree and insert it
    // again from this node, so that it descends there.
    oid_t pushed;
    if (w->balance < 0) {
      pushed = w->item[n - 1];
      openGap(w, p, n - 1);
      w->item[p] = oid;
    } else {
      pushed = w->item[0];
      closeGap(w, 0, p);
      w->item[p - 1] = oid;
    }
    return insert(nodeId, pushed, field_.valueOf(db_, pushed));
  }

  // Inserts into the child on `side` (a new leaf when there is none) and
  // rebalances this node when that subtree grew.
  bool insertIntoChild(oid_t& nodeId, Side side, oid_t oid, void const* key) {
    oid_t child = childOf(readNode(db_, nodeId), side);
    bool grew;
    if (child == 0) {
      child = newLeaf(db_, oid);
      grew = true;
    } else {
      grew = insert(child, oid, key);
    }
    storeChild(nodeId, side, child);
    return grew && rebalanceAfterGrowth(nodeId, side);
  }

  dbTTreeIndex::RemoveResult removeFromChild(oid_t& nodeId, Side side, oid_t oid,
                                             void const* key) {
    oid_t child = childOf(readNode(db_, nodeId), side);
    dbTTreeIndex::RemoveResult h = remove(child, oid, key);
    storeChild(nodeId, side, child);
    if (h == dbTTreeIndex::heightDecreased) {
      return rebalanceAfterShrink(nodeId, side) ? dbTTreeIndex::heightDecreased
                                                : dbTTreeIndex::heightUnchanged;
    }
    return h;
  }

  // Removes item `i` of node `nodeId`. A node that would empty is replaced
  // by its only child; a node with at most minItems items takes the nearest
  // record of a subtree in place of the removed one.
  dbTTreeIndex::RemoveResult removeAt(oid_t& nodeId, int i) {
    dbTTreeNode const* node = readNode(db_, nodeId);
    int n = node->nItems;
    if (n == 1 && (node->left == 0 || node->right == 0)) {
      oid_t only = node->left != 0 ? node->left : node->right;
      db_->freeObject(nodeId);
      nodeId = only;
      return dbTTreeIndex::heightDecreased;
    }
    dbTTreeNode* w = writeNode(db_, nodeId);
    if (n <= dbTTreeNode::minItems && w->left != 0 && w->balance != +1) {
      oid_t prev = outermostRecord(db_, w->left, rightSide);
      openGap(w, 0, i);
      w->item[0] = prev;
      return removeMoved(nodeId, leftSide, prev);
    }
    if (n <= dbTTreeNode::minItems && w->right != 0) {
      oid_t next = outermostRecord(db_, w->right, leftSide);
      closeGap(w, i, n);
      w->item[n - 1] = next;
      return removeMoved(nodeId, rightSide, next);
    }
    closeGap(w, i, n);
    w->nItems = int16_t(n - 1);
    return dbTTreeIndex::heightUnchanged;
  }

  // Removes from the subtree on `side` a record that has just moved into
  // this node.
  dbTTreeIndex::RemoveResult removeMoved(oid_t& nodeId, Side side, oid_t moved) {
    dbTTreeIndex::RemoveResult h =
        removeFromChild(nodeId, side, moved, field_.valueOf(db_, moved));
    dbCheck(h != dbTTreeIndex::notFound);
    return h;
  }

  void storeChild(oid_t nodeId, Side side, oid_t child) {
    if (childOf(readNode(db_, nodeId), side) != child) {
      childOf(writeNode(db_, nodeId), side) = child;
    }
  }

  void setBalance(oid_t nodeId, int balance) {
    if (readNode(db_, nodeId)->balance != balance) writeNode(db_, nodeId)->balance = int8_t(balance);
  }

  // The subtree on `side` grew; true when this subtree grew too.
  bool rebalanceAfterGrowth(oid_t& nodeId, Side side) {
    int heavy = heavier(side);
    int balance = readNode(db_, nodeId)->balance;
    if (balance == -heavy) {
      setBalance(nodeId, 0);
      return false;
    }
    if (balance == 0) {
      setBalance(nodeId, heavy);
      return true;
    }
    oid_t child = childOf(readNode(db_, nodeId), side);
    if (readNode(db_, child)->balance == heavy) {
      rotateSingle(nodeId, side, 0, 0);
    } else {
      rotateDouble(nodeId, side);
    }
    return false;
  }

  // The subtree on `side` shrank; true when this subtree shrank too.
  bool rebalanceAfterShrink(oid_t& nodeId, Side side) {
    Side other = opposite(side);
    int heavy = heavier(other);
    int balance = readNode(db_, nodeId)->balance;
    if (balance == -heavy) {
      setBalance(nodeId, 0);
      return true;
    }
    if (balance == 0) {
      setBalance(nodeId, heavy);
      return false;
    }
    int childBalance = readNode(db_, childOf(readNode(db_, nodeId), other))->balance;
    if (childBalance == -heavy) {
      rotateDouble(nodeId, other);
      return true;
    }
    if (childBalance == 0) {
      rotateSingle(nodeId, other, heavy, -heavy);
      return false;
    }
    rotateSingle(nodeId, other, 0, 0);
    return true;
  }

  // Lifts the child C on `side` above node N: N takes C's inner subtree and
  // becomes C's child. The balances afterwards are given; C takes N's place.
  void rotateSingle(oid_t& nodeId, Side side, int nodeBalance, int childBalance) {
    Side other = opposite(side);
    dbTTreeNode* n = writeNode(db_, nodeId);
    oid_t childId = childOf(n, side);
    dbTTreeNode* c = writeNode(db_, childId);
    childOf(n, side) = childOf(c, other);
    childOf(c, other) = nodeId;
    n->balance = int8_t(nodeBalance);
    c->balance = int8_t(childBalance);
    nodeId = childId;
  }

  // Lifts the inner grandchild G (C's child on the other side, C being N's
  // child on `side`) above both N and C; G takes N's place.
  void rotateDouble(oid_t& nodeId, Side side) {
    Side other = opposite(side);
    int heavy = heavier(side);
    dbTTreeNode* n = writeNode(db_, nodeId);
    oid_t childId = childOf(n, side);
    dbTTreeNode* c = writeNode(db_, childId);
    oid_t grandId = childOf(c, other);
    dbTTreeNode* g = writeNode(db_, grandId);
    childOf(c, other) = childOf(g, side);
    childOf(g, side) = childId;
    childOf(n, side) = childOf(g, other);
    childOf(g, other) = nodeId;
    n->balance = int8_t(g->balance == heavy ? -heavy : 0);
    c->balance = int8_t(g->balance == -heavy ? heavy : 0);
    g->balance = 0;
    nodeId = grandId;
  }

  dbDatabaseInternals* db_;
  dbKeyField const& field_;
  int depth_ = 0;  // nested insert and remove calls
};

// How a range search ended in a subtree.
enum class SearchState { goOn, pastHighKey, cursorFull };

// The pruned in-order range search.
class TreeSearch {
 public:
  explicit TreeSearch(dbDatabaseInternals* db, dbSearchContext& sc) : db_(db), sc_(sc) {}

  SearchState search(oid_t nodeId, int depth = 1) {
    requireDepth(db_, nodeId, depth);
    dbTTreeNode const* node = readNode(db_, nodeId);
    sc_.probes += 1;
    int n = node->nItems;
    int from = 0;
    bool leftMayMatch = true;
    // One of the children is read next: ask for both now.
    prefetchNode(db_, node->left);
    prefetchNode(db_, node->right);
    if (sc_.lowKey != nullptr) {
      // Both end keys are usually compared: let their reads overlap.
      prefetchKey(db_, sc_.field, node->item[0]);
      prefetchKey(db_, sc_.field, node->item[n - 1]);
      // Below the low bound when compare(low, key) >= lowLimit.
      int lowLimit = sc_.lowInclusive ? 1 : 0;
      if (compareLow(node->item[0]) >= lowLimit) {
        leftMayMatch = false;
        from = compareLow(node->item[n - 1]) >= lowLimit ? n : firstAbove(node, lowLimit);
      }
    }
    if (leftMayMatch && node->left != 0) {
      SearchState state = search(node->left, depth + 1);
      if (state != SearchState::goOn) return state;
    }
    int highLimit = sc_.highInclusive ? 1 : 0;
    for (int i = from; i < n; i++) {
      oid_t oid = node->item[i];
      if (i + 1 < n) prefetchKey(db_, sc_.field, node->item[i + 1]);
      if (sc_.highKey != nullptr &&
          sc_.field.compare(keyOf(db_, sc_.field, oid), sc_.highKey) >= highLimit) {
        return SearchState::pastHighKey;
      }
      if (sc_.condition == nullptr || sc_.condition->holds(oid)) {
        if (!sc_.cursor->add(oid)) return SearchState::cursorFull;
      }
    }
    return node->right != 0 ? search(node->right, depth + 1) : SearchState::goOn;
  }

 private:
  int compareLow(oid_t oid) const {
    return sc_.field.compare(sc_.lowKey, keyOf(db_, sc_.field, oid));
  }

  // The first position with compare(low, item) < lowLimit, knowing that
  // the first item is below the bound and the last one is not.
  int firstAbove(dbTTreeNode const* node, int lowLimit) const {
    if (sc_.field.type == tpInt4) {
      int32_t low;
      memcpy(&low, sc_.lowKey, sizeof low);
      return int4LowerBound(db_, sc_.field, node, int64_t(low) + (lowLimit == 0 ? 1 : 0));
    }
    int lo = 1, hi = node->nItems - 1;
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      // Either half may come next.
      prefetchKey(db_, sc_.field, node->item[(lo + mid) / 2]);
      prefetchKey(db_, sc_.field, node->item[(mid + 1 + hi) / 2]);
      if (compareLow(node->item[mid]) < lowLimit) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    return hi;
  }

  dbDatabaseInternals* db_;
  dbSearchContext& sc_;
};

// In-order walk of a subtree, ascending or descending, passing over the
// first `skip` records that satisfy the condition (`skip` counts down).
bool traverse(dbDatabaseInternals* db, oid_t nodeId, bool ascending, dbRecordSink* cursor,
              dbRecordCondition* condition, int64_t& skip, int depth = 1) {
  requireDepth(db, nodeId, depth);
  dbTTreeNode const* node = readNode(db, nodeId);
  Side first = ascending ? leftSide : rightSide;
  if (childOf(node, first) != 0 &&
      !traverse(db, childOf(node, first), ascending, cursor, condition, skip, depth + 1)) {
    return false;
  }
  int n = node->nItems;
  if (condition == nullptr && skip >= n) {
    skip -= n;  // every item is skipped: none need be read
  } else {
    for (int k = 0; k < n; k++) {
      oid_t oid = node->item[ascending ? k : n - 1 - k];
      if (condition != nullptr && !condition->holds(oid)) continue;
      if (skip > 0) {
        skip -= 1;
      } else if (!cursor->add(oid)) {
        return false;
      }
    }
  }
  oid_t second = childOf(node, opposite(first));
  return second == 0 || traverse(db, second, ascending, cursor, condition, skip, depth + 1);
}

void freeSubtree(dbDatabaseInternals* db, oid_t nodeId, int depth = 1) {
  if (nodeId == 0) return;
  requireDepth(db, nodeId, depth);
  dbTTreeNode const* node = readNode(db, nodeId);
  oid_t left = node->left, right = node->right;
  db->freeObject(nodeId);
  freeSubtree(db, left, depth + 1);
  freeSubtree(db, right, depth + 1);
}

}  // namespace

oid_t dbTTreeIndex::create(dbDatabaseInternals* db) {
  oid_t treeId = db->allocateObject(dbTtreeMarker);
  reinterpret_cast<dbTTreeIndex*>(db->put(treeId))->root = 0;
  return treeId;
}

void dbTTreeIndex::insert(dbDatabaseInternals* db, oid_t treeId, oid_t oid, dbKeyField const& field) {
  oid_t root = readHeader(db, treeId)->root;
  if (root == 0) {
    root = newLeaf(db, oid);
  } else {
    TreeEditor(db, field).insert(root, oid, field.valueOf(db, oid));
  }
  setRoot(db, treeId, root);
}

void dbTTreeIndex::remove(dbDatabaseInternals* db, oid_t treeId, oid_t oid, dbKeyField const& field) {
  oid_t root = readHeader(db, treeId)->root;
  dbCheck(root != 0);  // an empty tree holds no record
  RemoveResult result = TreeEditor(db, field).remove(root, oid, field.valueOf(db, oid));
  dbCheck(result != notFound);  // nothing has been changed
  setRoot(db, treeId, root);
}

bool dbTTreeIndex::find(dbDatabaseInternals* db, oid_t treeId, dbSearchContext& sc) {
  assert(sc.cursor != nullptr);
  oid_t root = readHeader(db, treeId)->root;
  return root == 0 || TreeSearch(db, sc).search(root) != SearchState::cursorFull;
}

bool dbTTreeIndex::traverseForward(dbDatabaseInternals* db, oid_t treeId, dbRecordSink* cursor,
                                   dbRecordCondition* condition, int64_t skip) {
  oid_t root = readHeader(db, treeId)->root;
  return root == 0 || traverse(db, root, /*ascending=*/true, cursor, condition, skip);
}

bool dbTTreeIndex::traverseBackward(dbDatabaseInternals* db, oid_t treeId, dbRecordSink* cursor,
                                    dbRecordCondition* condition, int64_t skip) {
  oid_t root = readHeader(db, treeId)->root;
  return root == 0 || traverse(db, root, /*ascending=*/false, cursor, condition, skip);
}

oid_t dbTTreeIndex::first(dbDatabaseInternals* db, oid_t treeId) {
  oid_t root = readHeader(db, treeId)->root;
  return root == 0 ? 0 : outermostRecord(db, root, leftSide);
}

oid_t dbTTreeIndex::last(dbDatabaseInternals* db, oid_t treeId) {
  oid_t root = readHeader(db, treeId)->root;
  return root == 0 ? 0 : outermostRecord(db, root, rightSide);
}

void dbTTreeIndex::purge(dbDatabaseInternals* db, oid_t treeId) {
  freeSubtree(db, readHeader(db, treeId)->root);
  setRoot(db, treeId, 0);
}

void dbTTreeIndex::drop(dbDatabaseInternals* db, oid_t treeId) {
  purge(db, treeId);
  db->freeObject(treeId);
}
