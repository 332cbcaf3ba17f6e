#include "btree/node_search.h"

#include "btree/key_compare.h"
#include "format/endian.h"
#include "record/volume_record.h"

namespace {

// A node reached by a move must be of the level expected: height h, a leaf at
// height 1 and an index node above it. Heights give BadHeight, kinds 0x2031.
enum class Level { kOk, kBadHeight, kBadKind };

Level CheckLevel(const BTreeCursor* cursor, uint32_t expectedHeight) {
  const NodeDescriptorInfo& d = cursor->descriptor;
  if (d.height == 0 || d.height > cursor->tree->treeDepth) return Level::kBadHeight;
  if (expectedHeight != 0 && d.height != expectedHeight) return Level::kBadHeight;
  if ((d.height == 1) != (d.kind == kLeafNode)) return Level::kBadKind;
  if (d.height > 1 && d.kind != kIndexNode) return Level::kBadKind;
  return Level::kOk;
}

// Child node number of the index record at the cursor.
Result ChildOf(BTreeCursor* cursor, uint32_t* child) {
  uint16_t keySize = 0;
  uint16_t keyLength = 0;
  const Result r = IndexKeySize(cursor->record, cursor, &keySize, &keyLength);
  if (r != kOk) return r;
  if (static_cast<uint32_t>(keySize) + 4u > cursor->recordSize) return kErrRecordOffset;
  *child = ReadBE32(cursor->record + keySize);
  return kOk;
}

// Brent's cycle detection over the nodes a walk of siblings visits: a chain
// that comes back to a node it passed is a damaged tree, not an endless walk.
// cursor->node is the node just moved to.
Result NoteSiblingMove(BTreeCursor* cursor, uint32_t from, bool backward) {
  if (cursor->loopLimit == 0 || from != cursor->loopLast || (cursor->loopBackward != 0) != backward) {
    cursor->loopMark = from;
    cursor->loopLimit = 1;
    cursor->loopSteps = 0;
    cursor->loopBackward = backward ? 1 : 0;
  }
  cursor->loopLast = cursor->node;
  if (cursor->node == cursor->loopMark) return kErrBadNode;
  if (++cursor->loopSteps == cursor->loopLimit) {
    cursor->loopMark = cursor->node;
    cursor->loopSteps = 0;
    cursor->loopLimit = cursor->loopLimit < 0x80000000u ? cursor->loopLimit * 2 : cursor->loopLimit;
  }
  return kOk;
}

// The sibling just read must continue the level of the node left.
Result CheckSibling(const BTreeCursor* cursor, int8_t kind, uint8_t height) {
  if (cursor->descriptor.kind != kind || cursor->descriptor.height != height) return kErrBadNode;
  return kOk;
}

}  // namespace

Result SearchTree(BTreeCursor* cursor) {
  BTreeControl* tree = cursor->tree;
  cursor->recordIndex = 0;
  cursor->recordOffset = 0;
  cursor->record = nullptr;
  cursor->parentMatches = 0;
  cursor->loopLimit = 0;
  cursor->node = tree->rootNode;
  if (tree->rootNode == 0) {
    cursor->searchResult = NotFound;
    return kOk;
  }

  uint32_t moves = 0;
  uint32_t expectedHeight = 0;  // 0: the root, any height up to treeDepth
  for (;;) {
    Result r = ReadNode(cursor);
    if (r != kOk) return r;
    const Level level = CheckLevel(cursor, expectedHeight);
    if (level == Level::kBadHeight) {
      cursor->searchResult = BadHeight;
      return kOk;
    }
    if (level == Level::kBadKind) return kErrBadNode;
    const uint32_t h = cursor->descriptor.height;
    const bool leaf = cursor->descriptor.kind == kLeafNode;
    cursor->path[h].node = cursor->node;

    // Linear scan: stop before the first record the key does not follow.
    const uint16_t n = cursor->descriptor.numRecords;
    int16_t order = 1;
    cursor->recordIndex = 0;
    while (cursor->recordIndex < n) {
      r = LocateRecord(cursor);
      if (r != kOk) return r;
      r = cursor->compare(cursor, &order);
      if (r != kOk) return r;
      if (order <= 0) break;
      ++cursor->recordIndex;
    }
    cursor->path[h].recordIndex = cursor->recordIndex;

    if (order == 0) {  // equal
      if (leaf) {
        cursor->searchResult = Found;
        return kOk;
      }
    } else if (order < 0 || n == 0) {  // before
      if (leaf) {
        cursor->searchResult = NotFound;
        return kOk;
      }
      if (cursor->recordIndex > 0 || cursor->descriptor.bLink != 0) {
        r = StepBack(cursor);
        if (r != kOk) return r;
        if (cursor->descriptor.height != h) {
          cursor->searchResult = BadHeight;
          return kOk;
        }
      } else {
        r = LocateRecord(cursor);
        if (r != kOk) return r;
      }
    } else {  // past the end
      if (cursor->descriptor.fLink != 0) {
        cursor->node = cursor->descriptor.fLink;
        cursor->recordIndex = 0;
        cursor->recordOffset = 0;
        expectedHeight = h;
        if (++moves >= kMaxSearchMoves) return kErrSearchTooDeep;
        continue;
      }
      if (leaf) {
        cursor->searchResult = NotFound;
        return kOk;
      }
      cursor->recordIndex = static_cast<uint16_t>(n - 1);
      r = LocateRecord(cursor);
      if (r != kOk) return r;
    }

    // Descend through the record at the cursor.
    uint32_t child = 0;
    r = ChildOf(cursor, &child);
    if (r != kOk) return r;
    cursor->node = child;
    cursor->recordIndex = 0;
    cursor->recordOffset = 0;
    expectedHeight = h - 1;
    if (++moves >= kMaxSearchMoves) return kErrSearchTooDeep;
  }
}

Result StepBack(BTreeCursor* cursor) {
  // The caller's node buffer may have been replaced since it was read.
  Result r = ReadNode(cursor);
  if (r != kOk) return r;
  if (cursor->recordIndex > 0) {
    if (cursor->recordIndex > cursor->descriptor.numRecords)
      cursor->recordIndex = cursor->descriptor.numRecords;
    --cursor->recordIndex;
    return LocateRecord(cursor);
  }
  if (cursor->descriptor.bLink == 0) return kErrBTreeInconsistent;
  const int8_t kind = cursor->descriptor.kind;
  const uint8_t height = cursor->descriptor.height;
  const uint32_t from = cursor->node;
  cursor->node = cursor->descriptor.bLink;
  r = NoteSiblingMove(cursor, from, true);
  if (r != kOk) return r;
  r = ReadNode(cursor);
  if (r != kOk) return r;
  r = CheckSibling(cursor, kind, height);
  if (r != kOk) return r;
  if (cursor->descriptor.numRecords == 0) return kErrBadNode;
  cursor->recordIndex = static_cast<uint16_t>(cursor->descriptor.numRecords - 1);
  return LocateRecord(cursor);
}

Result NextRecord(BTreeCursor* cursor) {
  Result r = ReadNode(cursor);
  if (r != kOk) return r;
  const uint16_t n = cursor->descriptor.numRecords;
  if (cursor->recordIndex < n) ++cursor->recordIndex;
  if (cursor->recordIndex >= n) {
    cursor->recordIndex = n;
    if (cursor->descriptor.fLink == 0) return kErrBTreeInconsistent;
    const int8_t kind = cursor->descriptor.kind;
    const uint8_t height = cursor->descriptor.height;
    const uint32_t from = cursor->node;
    cursor->node = cursor->descriptor.fLink;
    cursor->recordIndex = 0;
    r = NoteSiblingMove(cursor, from, false);
    if (r != kOk) return r;
    r = ReadNode(cursor);
    if (r != kOk) return r;
    r = CheckSibling(cursor, kind, height);
    if (r != kOk) return r;
    // Emptied nodes leave the chain; an empty one in it is damage.
    if (cursor->descriptor.numRecords == 0) return kErrBadNode;
  }
  return LocateRecord(cursor);
}

uint32_t NextRecordBudget(const BTreeControl& tree) {
  if (tree.nodeSize <= kNodeDescriptorSize + 2) return 0;
  const uint64_t perNode = (tree.nodeSize - kNodeDescriptorSize) / 2u - 1u;
  const uint64_t budget = perNode * tree.totalNodes;
  return budget > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(budget);
}

Result SearchDamage(const BTreeCursor* cursor) {
  return cursor->searchResult == BadHeight ? kErrBTreeInconsistent : kOk;
}

Result SearchStatus(const BTreeCursor* cursor) {
  if (cursor->searchResult == Found) return kOk;
  return cursor->searchResult == NotFound ? kErrNotFound : kErrBTreeInconsistent;
}
