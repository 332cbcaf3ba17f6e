// The cursor every B-tree operation works through, and node access: node
// number to volume blocks, reading and writing a node through the block cache,
// and finding a record inside a node.
#pragma once
#include <cstdint>

#include "cache/block_cache.h"
#include "format/records.h"
#include "format/result.h"
#include "record/btree_control.h"

struct VolumeRecord;
struct BTreeCursor;

// Search outcomes (BTreeCursor::searchResult).
constexpr int16_t Found = 0;
constexpr int16_t NotFound = 1;
constexpr int16_t BadHeight = 2;

struct BTreePathEntry {
  uint32_t node;
  uint16_t recordIndex;
};

struct BTreeCursor {
  VolumeRecord* volume;
  BTreeControl* tree;
  uint32_t node;
  uint32_t nodeSector;       // volume-relative first 512-byte block of the node
  uint16_t nodeSectorCount;  // nodeSize / 512
  uint8_t* nodeBuffer;       // in the block cache: valid until another block is brought in
  NodeDescriptorInfo descriptor;
  uint16_t recordIndex;
  uint16_t recordOffset;
  uint16_t recordSize;
  uint8_t* record;  // nodeBuffer + recordOffset
  union {
    CatalogKeyInfo catalog;
    ExtentsEntry extents;
  } searchKey;
  KeyCompare compare;
  ExtentInfo extentHit;
  uint8_t extentHitIndex;
  uint32_t parentMatches;
  int16_t searchResult;                    // Found, NotFound or BadHeight
  uint8_t* parentKey;                      // index record the parent level holds for this node, or null
  BTreePathEntry path[kMaxTreeDepth + 1];  // indexed by height 1..32; entry 0 unused
  // Sibling-loop detection for NextRecord and StepBack (Brent's method): the
  // node marked last, sibling moves since, the moves before the next mark, the
  // node the last move reached and its direction. A move from elsewhere or the
  // other way starts a new walk.
  uint32_t loopMark;
  uint32_t loopSteps;
  uint32_t loopLimit;
  uint32_t loopLast;
  uint8_t loopBackward;
};

// Clears every field and binds the cursor to the volume and tree.
void InitCursor(VolumeRecord* volume, BTreeControl* tree, BTreeCursor* cursor);

// node -> nodeSector, nodeSectorCount. 0x2030 for a node number at or beyond
// totalNodes (node 0 is always allowed), a node not covered by the tree file's
// extents, a node past the volume's last allocation block, or a node larger
// than an allocation block whose blocks do not follow each other on disk.
[[nodiscard]] Result MapNode(BTreeCursor* cursor);
// MapNode, then the node through the cache into nodeBuffer, descriptor decoded.
// 0x2031 when the descriptor's numRecords cannot fit in the node.
[[nodiscard]] Result ReadNode(BTreeCursor* cursor);
// encode: descriptor into bytes 0-13 first. Then the node's blocks go back
// through the cache (they become dirty there), at least at order in the flush.
[[nodiscard]] Result WriteNode(bool encode, BTreeCursor* cursor, WriteOrder order = kOrderGained);
// From recordIndex: recordOffset, recordSize, record. recordIndex may equal
// numRecords: the start of free space, size 0 (an insertion point at the end).
// 0x203F when recordIndex > numRecords, an offset lies below 14, the offsets
// are out of order, or a record reaches into the offset table.
[[nodiscard]] Result LocateRecord(BTreeCursor* cursor);
