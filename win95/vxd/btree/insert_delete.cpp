#include "btree/insert_delete.h"

#include <cstring>

#include "btree/key_compare.h"
#include "btree/node_records.h"
#include "btree/node_search.h"
#include "format/endian.h"
#include "memory/arena.h"
#include "memory/scratch.h"
#include "record/volume_record.h"

namespace {

// A new node through the allocator the tree was handed.
Result TakeNode(uint32_t* node, BTreeCursor* cursor) {
  return cursor->tree->newNode != nullptr ? cursor->tree->newNode(node, cursor) : kErrBadTree;
}

// Index records handed to SearchForRecordKey hold their whole key.
constexpr uint16_t kIndexRecordBound = kMaxIndexKeySize + 8;

Result Insert(const uint8_t* data, uint16_t length, bool shift, BTreeCursor* cursor);
Result EraseAndEmpty(BTreeCursor* cursor);

uint16_t NodeSize(const BTreeCursor* cursor) {
  return cursor->tree->nodeSize;
}

Result ChildOfRecord(BTreeCursor* cursor, uint32_t* child) {
  uint16_t keySize = 0;
  uint16_t keyLength = 0;
  Result r = IndexKeySize(cursor->record, cursor, &keySize, &keyLength);
  if (r != kOk) return r;
  if (static_cast<uint32_t>(keySize) + 4u > cursor->recordSize) return kErrRecordOffset;
  *child = ReadBE32(cursor->record + keySize);
  return kOk;
}

// Index record (key and child pointer) for the node at the cursor, from its
// record 0. Arena buffer of *size + 4 + 4 bytes; *size is the key size.
Result IndexRecordFor(BTreeCursor* cursor, uint8_t** buffer, uint16_t* size) {
  const uint32_t node = cursor->node;
  cursor->recordIndex = 0;
  Result r = BuildIndexRecord(cursor, buffer, size);
  if (r != kOk) return r;
  WriteBE32(*buffer + *size, node);
  return kOk;
}

void GiveIndexRecord(uint8_t* buffer, uint16_t size) {
  if (buffer != nullptr) ArenaRelease(buffer, size + 8u);
}

// A scratch copy of the cursor searched for an index record's key; the parent
// level's entry is then at path[level].
Result SearchParentLevel(const uint8_t* key, BTreeCursor* from, BTreeCursor* scratch) {
  std::memcpy(scratch, from, sizeof(*scratch));
  Result r = SearchForRecordKey(key, kIndexRecordBound, scratch);
  if (r != kOk) return r;
  return SearchDamage(scratch);
}

Result CreateFirstLeaf(const uint8_t* data, uint16_t length, BTreeCursor* cursor) {
  BTreeControl* tree = cursor->tree;
  uint32_t node = 0;
  Result r = TakeNode(&node, cursor);
  if (r != kOk) return r;
  if (!InsertIntoNode(cursor->nodeBuffer, 0, data, length, NodeSize(cursor))) return kErrRecordTooLarge;
  cursor->descriptor.kind = kLeafNode;
  cursor->descriptor.height = 1;
  cursor->descriptor.numRecords = 1;
  r = WriteNode(true, cursor);
  if (r != kOk) return r;
  tree->treeDepth = 1;
  tree->rootNode = tree->firstLeafNode = tree->lastLeafNode = node;
  tree->leafRecords = 1;
  tree->headerDirty = 1;
  cursor->recordIndex = 0;
  return kOk;
}

// The record would start its node: put it at the end of the left sibling if
// it fits there, which changes no first key.
Result ShiftToLeftSibling(uint16_t length, BTreeCursor* cursor, bool* shifted) {
  *shifted = false;
  if (cursor->recordIndex != 0 || cursor->descriptor.bLink == 0) return kOk;
  const uint32_t node = cursor->node;
  cursor->node = cursor->descriptor.bLink;
  Result r = ReadNode(cursor);
  if (r != kOk) return r;
  if (length <= SpaceForRecord(cursor->nodeBuffer, 0, NodeSize(cursor))) {
    cursor->recordIndex = cursor->descriptor.numRecords;
    *shifted = true;
    return LocateRecord(cursor);
  }
  cursor->node = node;
  return ReadNode(cursor);
}

Result ChooseSplit(uint16_t length, BTreeCursor* cursor, uint16_t* k) {
  const uint16_t n = cursor->descriptor.numRecords;
  if (cursor->recordIndex > n) return kErrRecordIndex;
  uint16_t moved = static_cast<uint16_t>(n - cursor->recordIndex);
  while (moved < n && SpaceForRecord(cursor->nodeBuffer, moved, NodeSize(cursor)) <= length) ++moved;
  if (moved == 0 || moved >= n) moved = static_cast<uint16_t>((n + 1) / 2);
  *k = moved;
  return kOk;
}

Result MoveRecordsRight(uint32_t from, uint32_t to, uint16_t k, BTreeCursor* cursor) {
  cursor->node = from;
  Result r = ReadNode(cursor);
  if (r != kOk) return r;
  if (cursor->descriptor.numRecords < 2) return kErrBadNode;
  if (k >= cursor->descriptor.numRecords) return kErrInvalid;
  const uint16_t bufferSize = cursor->volume->recordBufferSize;
  auto* buffer = static_cast<uint8_t*>(ArenaAlloc(bufferSize));
  if (buffer == nullptr) return kErrNoMemory;
  for (uint16_t i = 0; i < k && r == kOk; ++i) {
    cursor->node = from;
    r = ReadNode(cursor);
    if (r != kOk) break;
    cursor->recordIndex = static_cast<uint16_t>(cursor->descriptor.numRecords - 1);
    r = LocateRecord(cursor);
    if (r != kOk) break;
    const uint16_t size = cursor->recordSize;
    if (size > bufferSize) {
      r = kErrRecordTooLarge;
      break;
    }
    std::memcpy(buffer, cursor->record, size);
    if (!RemoveFromNode(cursor->nodeBuffer, cursor->recordIndex, NodeSize(cursor))) {
      r = kErrBadNode;
      break;
    }
    --cursor->descriptor.numRecords;
    r = WriteNode(true, cursor, kOrderLost);
    if (r != kOk) break;
    cursor->node = to;
    r = ReadNode(cursor);
    if (r != kOk) break;
    if (!InsertIntoNode(cursor->nodeBuffer, 0, buffer, size, NodeSize(cursor))) {
      r = kErrBadNode;
      break;
    }
    ++cursor->descriptor.numRecords;
    r = WriteNode(true, cursor);
  }
  ArenaRelease(buffer, bufferSize);
  return r;
}

Result NewRoot(const uint8_t* left, uint16_t leftLength, const uint8_t* right, uint16_t rightLength,
               BTreeCursor* cursor) {
  BTreeControl* tree = cursor->tree;
  if (tree->treeDepth >= kMaxTreeDepth) return kErrSearchTooDeep;
  uint32_t node = 0;
  Result r = TakeNode(&node, cursor);
  if (r != kOk) return r;
  if (!InsertIntoNode(cursor->nodeBuffer, 0, left, leftLength, NodeSize(cursor)) ||
      !InsertIntoNode(cursor->nodeBuffer, 1, right, rightLength, NodeSize(cursor))) {
    return kErrRecordTooLarge;
  }
  cursor->descriptor.kind = kIndexNode;
  cursor->descriptor.height = static_cast<uint8_t>(tree->treeDepth + 1);
  cursor->descriptor.numRecords = 2;
  r = WriteNode(true, cursor, kOrderLinks);
  if (r != kOk) return r;
  ++tree->treeDepth;
  tree->rootNode = node;
  tree->headerDirty = 1;
  return kOk;
}

// The new node's entry goes into the level above, which may split in turn.
Result InsertIndexRecord(const uint8_t* record, uint16_t length, uint8_t height, BTreeCursor* cursor) {
  const uint32_t level = height + 1u;
  if (level > cursor->tree->treeDepth) return kOk;
  void* raw = nullptr;
  auto* scratch = ScratchTake<BTreeCursor>(&raw);
  if (scratch == nullptr) return kErrNoMemory;
  Result r = SearchParentLevel(record, cursor, scratch);
  if (r == kOk) {
    scratch->parentKey = nullptr;
    scratch->node = scratch->path[level].node;
    scratch->recordIndex = scratch->path[level].recordIndex;
    r = Insert(record, length, true, scratch);
  }
  ScratchGive<BTreeCursor>(raw);
  return r;
}

Result SplitNode(uint16_t k, BTreeCursor* cursor) {
  BTreeControl* tree = cursor->tree;
  const uint32_t n = cursor->node;
  Result r = ReadNode(cursor);
  if (r != kOk) return r;
  const NodeDescriptorInfo old = cursor->descriptor;
  if (old.numRecords < 2) return kErrBadNode;

  uint32_t m = 0;
  r = TakeNode(&m, cursor);
  if (r != kOk) return r;
  cursor->descriptor.fLink = old.fLink;
  cursor->descriptor.bLink = n;
  cursor->descriptor.kind = old.kind;
  cursor->descriptor.height = old.height;
  r = WriteNode(true, cursor);
  if (r != kOk) return r;
  cursor->node = n;
  r = ReadNode(cursor);
  if (r != kOk) return r;
  cursor->descriptor.fLink = m;
  r = WriteNode(true, cursor, kOrderLost);
  if (r != kOk) return r;
  if (old.fLink != 0) {
    cursor->node = old.fLink;
    r = ReadNode(cursor);
    if (r != kOk) return r;
    cursor->descriptor.bLink = m;
    r = WriteNode(true, cursor, kOrderLinks);
    if (r != kOk) return r;
  }
  if (tree->lastLeafNode == n && old.kind == kLeafNode) {
    tree->lastLeafNode = m;
    tree->headerDirty = 1;
  }
  r = MoveRecordsRight(n, m, k, cursor);
  if (r != kOk) return r;

  uint8_t* left = nullptr;
  uint16_t leftSize = 0;
  cursor->node = n;
  r = IndexRecordFor(cursor, &left, &leftSize);
  if (r != kOk) return r;
  uint8_t* right = nullptr;
  uint16_t rightSize = 0;
  cursor->node = m;
  r = IndexRecordFor(cursor, &right, &rightSize);
  if (r == kOk) {
    if (old.height >= tree->treeDepth) {
      r = NewRoot(left, static_cast<uint16_t>(leftSize + 4), right, static_cast<uint16_t>(rightSize + 4),
                  cursor);
    } else {
      cursor->node = m;
      r = InsertIndexRecord(right, static_cast<uint16_t>(rightSize + 4), old.height, cursor);
    }
    GiveIndexRecord(right, rightSize);
  }
  GiveIndexRecord(left, leftSize);
  // The split goes to the disk on its own, before the record that caused it:
  // that record may land in the new node, or a later removal empty it, and a
  // new node written with the nodes that lose records would follow the links
  // to it onto the disk. Frees and header records wait for the change's end.
  if (r == kOk) r = FlushVolumeBuffers(cursor->volume, kOrderErased);
  cursor->node = n;
  return r;
}

Result UpdateParentKey(BTreeCursor* cursor);

// An entry replaced by one of its own size is written over where it lies,
// which needs no room; a first entry passes the new key up.
Result OverwriteEntry(const uint8_t* record, uint16_t length, BTreeCursor* scratch) {
  std::memcpy(scratch->record, record, length);
  Result r = WriteNode(true, scratch, kOrderLinks);
  if (r != kOk || scratch->recordIndex != 0) return r;
  return UpdateParentKey(scratch);
}

// After an insertion at index 0 of node X: the parent's entry for X gets X's
// new first key (found through parentKey while a key is being replaced).
Result UpdateParentKey(BTreeCursor* cursor) {
  const uint32_t x = cursor->node;
  uint8_t* record = nullptr;
  uint16_t size = 0;
  Result r = IndexRecordFor(cursor, &record, &size);
  if (r != kOk) return r;
  const uint32_t level = cursor->descriptor.height + 1u;
  if (level > cursor->tree->treeDepth) {
    GiveIndexRecord(record, size);
    return kOk;
  }
  void* raw = nullptr;
  auto* scratch = ScratchTake<BTreeCursor>(&raw);
  if (scratch == nullptr) {
    GiveIndexRecord(record, size);
    return kErrNoMemory;
  }
  r = SearchParentLevel(cursor->parentKey != nullptr ? cursor->parentKey : record, cursor, scratch);
  if (r == kOk) {
    scratch->node = scratch->path[level].node;
    scratch->recordIndex = scratch->path[level].recordIndex;
    r = ReadNode(scratch);
  }
  if (r == kOk) r = LocateRecord(scratch);
  uint32_t child = 0;
  if (r == kOk) r = ChildOfRecord(scratch, &child);
  // Only X's own entry may be replaced.
  if (r == kOk && child != x) r = kErrBTreeInconsistent;
  if (r == kOk && scratch->recordSize == size + 4u) {
    r = OverwriteEntry(record, static_cast<uint16_t>(size + 4), scratch);
    ScratchGive<BTreeCursor>(raw);
    GiveIndexRecord(record, size);
    return r;
  }
  if (r == kOk && !RemoveFromNode(scratch->nodeBuffer, scratch->recordIndex, NodeSize(scratch)))
    r = kErrBadNode;
  if (r == kOk) {
    --scratch->descriptor.numRecords;
    r = WriteNode(true, scratch, kOrderLinks);
  }
  if (r == kOk) r = Insert(record, static_cast<uint16_t>(size + 4), false, scratch);
  ScratchGive<BTreeCursor>(raw);
  GiveIndexRecord(record, size);
  return r;
}

Result Insert(const uint8_t* data, uint16_t length, bool shift, BTreeCursor* cursor) {
  BTreeControl* tree = cursor->tree;
  for (;;) {
    if (cursor->node == 0) {
      if (tree->rootNode != 0) return kErrBadBTreeHeader;
      return CreateFirstLeaf(data, length, cursor);
    }
    Result r = ReadNode(cursor);
    if (r != kOk) return r;
    if (cursor->recordIndex > cursor->descriptor.numRecords) return kErrRecordIndex;
    bool shifted = false;
    if (shift) {
      r = ShiftToLeftSibling(length, cursor, &shifted);
      if (r != kOk) return r;
    }
    if (!shifted && length > SpaceForRecord(cursor->nodeBuffer, 0, NodeSize(cursor))) {
      if (cursor->recordIndex >= cursor->descriptor.numRecords && cursor->descriptor.fLink != 0) {
        cursor->node = cursor->descriptor.fLink;
        cursor->recordIndex = 0;
        shift = false;
        continue;
      }
      const uint32_t n = cursor->node;
      const uint16_t i = cursor->recordIndex;
      uint16_t k = 0;
      r = ChooseSplit(length, cursor, &k);
      if (r != kOk) return r;
      r = SplitNode(k, cursor);
      if (r != kOk) return r;
      cursor->node = n;
      r = ReadNode(cursor);
      if (r != kOk) return r;
      if (i > cursor->descriptor.numRecords) {
        cursor->recordIndex = static_cast<uint16_t>(i - cursor->descriptor.numRecords);
        cursor->node = cursor->descriptor.fLink;
        r = ReadNode(cursor);
        if (r != kOk) return r;
      } else {
        cursor->recordIndex = i;
      }
      if (length > SpaceForRecord(cursor->nodeBuffer, 0, NodeSize(cursor))) return kErrRecordTooLarge;
    }
    if (!InsertIntoNode(cursor->nodeBuffer, cursor->recordIndex, data, length, NodeSize(cursor))) {
      return kErrBadNode;
    }
    ++cursor->descriptor.numRecords;
    r = WriteNode(true, cursor, cursor->descriptor.kind == kLeafNode ? kOrderGained : kOrderLinks);
    if (r != kOk) return r;
    if (cursor->descriptor.kind == kLeafNode) {
      ++tree->leafRecords;
      tree->headerDirty = 1;
    }
    if (cursor->recordIndex == 0) return UpdateParentKey(cursor);
    return kOk;
  }
}

// erased: where the node's zeroing falls in the flush, after whatever still
// points to it.
Result FreeEmptyNode(BTreeCursor* cursor, WriteOrder erased) {
  BTreeControl* tree = cursor->tree;
  const uint32_t x = cursor->node;
  Result r = ReadNode(cursor);
  if (r != kOk) return r;
  const uint32_t f = cursor->descriptor.fLink;
  const uint32_t b = cursor->descriptor.bLink;
  std::memset(cursor->nodeBuffer, 0, NodeSize(cursor));
  r = WriteNode(false, cursor, erased);
  if (r != kOk) return r;
  if (b != 0) {
    cursor->node = b;
    r = ReadNode(cursor);
    if (r != kOk) return r;
    cursor->descriptor.fLink = f;
    r = WriteNode(true, cursor, kOrderLost);
    if (r != kOk) return r;
  }
  if (f != 0) {
    cursor->node = f;
    r = ReadNode(cursor);
    if (r != kOk) return r;
    cursor->descriptor.bLink = b;
    r = WriteNode(true, cursor, kOrderLost);
    if (r != kOk) return r;
  }
  if (tree->firstLeafNode == x) tree->firstLeafNode = f;
  if (tree->lastLeafNode == x) tree->lastLeafNode = b;
  tree->headerDirty = 1;
  cursor->node = x;
  return tree->freeNode != nullptr ? tree->freeNode(x, cursor) : kErrBadTree;
}

// While the root is an index node with one entry, its child becomes the root.
Result CollapseRoot(BTreeCursor* cursor, bool* collapsed) {
  BTreeControl* tree = cursor->tree;
  *collapsed = false;
  for (;;) {
    Result r = ReadNode(cursor);
    if (r != kOk) return r;
    const NodeDescriptorInfo& d = cursor->descriptor;
    if (cursor->node != tree->rootNode || d.height != tree->treeDepth || d.kind != kIndexNode ||
        d.numRecords != 1 || d.fLink != 0 || d.bLink != 0) {
      return kOk;
    }
    *collapsed = true;
    if (tree->treeDepth <= 1) return EraseAndEmpty(cursor);
    cursor->recordIndex = 0;
    r = LocateRecord(cursor);
    if (r != kOk) return r;
    uint32_t child = 0;
    r = ChildOfRecord(cursor, &child);
    if (r != kOk) return r;
    if (child == 0 || child == cursor->node || child >= tree->totalNodes) return kErrBTreeInconsistent;
    tree->rootNode = child;
    --tree->treeDepth;
    tree->headerDirty = 1;
    // Only the header pointed to the old root: its zeroing follows the header.
    r = FreeEmptyNode(cursor, kOrderFreed);
    if (r != kOk) return r;
    cursor->node = child;
  }
}

// The parent's entry for the cursor's node: old key out, new key in.
Result ReplaceParentKey(uint8_t* old, const uint8_t* record, uint16_t length, BTreeCursor* cursor) {
  const uint32_t x = cursor->node;
  const uint32_t level = cursor->descriptor.height + 1u;
  if (level > cursor->tree->treeDepth) return kOk;
  void* raw = nullptr;
  auto* scratch = ScratchTake<BTreeCursor>(&raw);
  if (scratch == nullptr) return kErrNoMemory;
  Result r = SearchParentLevel(old, cursor, scratch);
  if (r == kOk) {
    scratch->node = scratch->path[level].node;
    scratch->recordIndex = scratch->path[level].recordIndex;
    r = ReadNode(scratch);
  }
  if (r == kOk) r = LocateRecord(scratch);
  uint32_t child = 0;
  if (r == kOk) r = ChildOfRecord(scratch, &child);
  if (r == kOk && child != x) r = kErrBTreeInconsistent;
  const bool inPlace = r == kOk && scratch->recordSize == length;
  if (r == kOk && !inPlace && !RemoveFromNode(scratch->nodeBuffer, scratch->recordIndex, NodeSize(scratch)))
    r = kErrBadNode;
  if (r == kOk && !inPlace) {
    --scratch->descriptor.numRecords;
    r = WriteNode(true, scratch, kOrderLost);
  }
  if (r == kOk) {
    scratch->parentKey = old;
    r = inPlace ? OverwriteEntry(record, length, scratch) : Insert(record, length, false, scratch);
    scratch->parentKey = nullptr;
  }
  ScratchGive<BTreeCursor>(raw);
  return r;
}

// Whether the parent entry at the cursor, replaced by a record of length
// bytes, still fits its node: the room Insert would find after the removal.
bool ReplacementFits(const BTreeCursor* parent, uint16_t length) {
  const uint8_t* node = parent->nodeBuffer;
  const uint32_t size = NodeSize(parent);
  const uint16_t n = parent->descriptor.numRecords;
  if (n == 0 || parent->recordIndex >= n) return false;
  const uint32_t start = RecordOffset(node, n, size);
  const uint32_t removed = RecordSizeAt(node, parent->recordIndex, size);
  if (removed > start) return false;
  if (removed == length) return true;  // written over in place
  const int64_t room = static_cast<int64_t>(size) - 2 * (n - 1) - (start - removed) - 6;
  return length <= room;
}

// Nodes the new first key of node `child` (old: its parent's key for it) may
// take on its way up: none while every parent has room for it after losing
// the old key; once one has not, a split there and on every level above it
// (a key change after a split may split the level above once more) and a new root.
Result NodesForNewKey(uint8_t* old, uint16_t length, uint32_t child, uint8_t height, BTreeCursor* scratch,
                      uint32_t* nodes) {
  BTreeControl* tree = scratch->tree;
  for (uint32_t level = height + 1u; level <= tree->treeDepth; ++level) {
    Result r = SearchForRecordKey(old, kIndexRecordBound, scratch);
    if (r == kOk) r = SearchDamage(scratch);
    if (r != kOk) return r;
    scratch->node = scratch->path[level].node;
    scratch->recordIndex = scratch->path[level].recordIndex;
    r = ReadNode(scratch);
    if (r == kOk) r = LocateRecord(scratch);
    uint32_t entryChild = 0;
    if (r == kOk) r = ChildOfRecord(scratch, &entryChild);
    if (r != kOk) return r;
    if (entryChild != child) return kErrBTreeInconsistent;
    if (!ReplacementFits(scratch, length)) {
      *nodes = 2u * (tree->treeDepth - level + 1u) + 1u;
      return kOk;
    }
    // Only a first entry passes the change up.
    if (scratch->recordIndex != 0) return kOk;
    child = scratch->node;
  }
  return kOk;
}

// What Delete at the cursor will need from the node allocator, worked out
// before anything is written: nodes the parent keys may take, less the nodes
// emptied (they are freed before any key moves up).
Result NodesForDelete(const BTreeCursor* cursor, uint32_t* nodes) {
  *nodes = 0;
  BTreeControl* tree = cursor->tree;
  void* raw = nullptr;
  auto* s = ScratchTake<BTreeCursor>(&raw);
  if (s == nullptr) return kErrNoMemory;
  std::memcpy(s, cursor, sizeof(*s));
  uint32_t freed = 0;
  uint32_t need = 0;
  Result r = kOk;
  for (uint32_t steps = 0; r == kOk; ++steps) {
    if (steps > kMaxTreeDepth) {
      r = kErrBTreeInconsistent;
      break;
    }
    r = ReadNode(s);
    if (r != kOk) break;
    const NodeDescriptorInfo d = s->descriptor;
    if (s->recordIndex >= d.numRecords) {
      r = kErrRecordIndex;
      break;
    }
    const uint32_t level = d.height + 1u;
    if (d.numRecords == 1) {
      // The node empties: the tree's last record, or its entry goes from the parent.
      if (s->node == tree->rootNode || (d.kind == kLeafNode && tree->leafRecords <= 1)) break;
      ++freed;
      if (level > tree->treeDepth) break;
      s->node = s->path[level].node;
      s->recordIndex = s->path[level].recordIndex;
      continue;
    }
    if (s->recordIndex != 0 || level > tree->treeDepth) break;
    const uint32_t node = s->node;
    uint8_t* old = nullptr;
    uint16_t oldSize = 0;
    r = IndexRecordFor(s, &old, &oldSize);
    if (r != kOk) break;
    uint8_t* fresh = nullptr;
    uint16_t freshSize = 0;
    s->node = node;
    s->recordIndex = 1;
    r = BuildIndexRecord(s, &fresh, &freshSize);
    if (r == kOk) {
      r = NodesForNewKey(old, static_cast<uint16_t>(freshSize + 4), node, d.height, s, &need);
      GiveIndexRecord(fresh, freshSize);
    }
    GiveIndexRecord(old, oldSize);
    break;
  }
  ScratchGive<BTreeCursor>(raw);
  if (r == kOk) *nodes = need > freed ? need - freed : 0;
  return r;
}

// The last node of the tree goes: checkers want free nodes erased.
Result EraseAndEmpty(BTreeCursor* cursor) {
  Result r = ReadNode(cursor);
  if (r != kOk) return r;
  std::memset(cursor->nodeBuffer, 0, NodeSize(cursor));
  r = WriteNode(false, cursor, kOrderErased);
  if (r != kOk) return r;
  return cursor->tree->emptied != nullptr ? cursor->tree->emptied(cursor) : kErrBadTree;
}

Result Delete(BTreeCursor* cursor) {
  BTreeControl* tree = cursor->tree;
  for (;;) {
    Result r = ReadNode(cursor);
    if (r != kOk) return r;
    if (cursor->recordIndex >= cursor->descriptor.numRecords) return kErrRecordIndex;
    const uint16_t index = cursor->recordIndex;
    uint8_t* old = nullptr;
    uint16_t oldSize = 0;
    if (cursor->descriptor.numRecords > 1 && index == 0) {
      r = IndexRecordFor(cursor, &old, &oldSize);
      if (r != kOk) return r;
      r = ReadNode(cursor);
    }
    if (r == kOk && !RemoveFromNode(cursor->nodeBuffer, index, NodeSize(cursor))) r = kErrBadNode;
    if (r == kOk) {
      --cursor->descriptor.numRecords;
      r = WriteNode(true, cursor, kOrderLost);
    }
    const NodeDescriptorInfo d = cursor->descriptor;
    bool done = false;
    if (r == kOk && d.numRecords == 0 && cursor->node == tree->rootNode) {
      r = EraseAndEmpty(cursor);  // the root's last record
      done = true;
    }
    if (r == kOk && !done) {
      if (d.kind == kLeafNode) {
        if (tree->leafRecords != 0) --tree->leafRecords;
        tree->headerDirty = 1;
        if (tree->leafRecords == 0) {
          r = EraseAndEmpty(cursor);
          done = true;
        }
      } else if (d.kind == kIndexNode) {
        bool collapsed = false;
        r = CollapseRoot(cursor, &collapsed);
        done = collapsed;
      } else {
        r = kErrBadNode;
      }
    }
    if (r == kOk && !done && d.numRecords > 0) {
      if (index == 0 && old != nullptr) {
        uint8_t* fresh = nullptr;
        uint16_t freshSize = 0;
        r = IndexRecordFor(cursor, &fresh, &freshSize);
        if (r == kOk) {
          r = ReplaceParentKey(old, fresh, static_cast<uint16_t>(freshSize + 4), cursor);
          GiveIndexRecord(fresh, freshSize);
        }
      }
      done = true;
    }
    GiveIndexRecord(old, oldSize);
    if (r != kOk || done) return r;

    r = FreeEmptyNode(cursor, kOrderErased);
    if (r != kOk) return r;
    const uint32_t level = d.height + 1u;
    if (level > tree->treeDepth) return kOk;
    cursor->node = cursor->path[level].node;
    cursor->recordIndex = cursor->path[level].recordIndex;
  }
}

}  // namespace

Result InsertRecord(const uint8_t* data, uint16_t length, bool shift, BTreeCursor* cursor) {
  if (cursor->searchResult == BadHeight) return kErrBTreeInconsistent;
  return Insert(data, length, shift, cursor);
}

Result DeleteRecord(BTreeCursor* cursor) {
  if (cursor->searchResult == BadHeight) return kErrBTreeInconsistent;
  cursor->parentKey = nullptr;
  // A parent key that grows can split its node: the nodes are had before the
  // first write, so that a full tree refuses the delete instead of losing
  // the parent's entry half-way.
  uint32_t nodes = 0;
  Result r = NodesForDelete(cursor, &nodes);
  if (r != kOk) return r;
  BTreeControl* tree = cursor->tree;
  if (nodes > tree->freeNodes) {
    if (tree->reserveNodes == nullptr) return kErrNoSpace;
    r = tree->reserveNodes(nodes, cursor);
    if (r != kOk) return r;
  }
  return Delete(cursor);
}

Result DeleteNeedsNodes(const BTreeCursor* cursor, uint32_t* nodes) {
  return NodesForDelete(cursor, nodes);
}
