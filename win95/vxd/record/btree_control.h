// The open state of one B-tree of a mounted volume. Two live in every
// VolumeRecord: the catalog tree and the extents-overflow tree.
#pragma once
#include <cstdint>

#include "format/records.h"
#include "format/result.h"

struct BTreeCursor;

// A key comparison: *order receives -1 when the search key orders before the
// key of the cursor's current record, 0 when equal, +1 when after. A non-zero
// result ends the search with that code.
using KeyCompare = Result (*)(BTreeCursor* cursor, int16_t* order);
// Decodes the key at the start of record (available bytes) into the cursor's
// search key.
using RecordKeyLoader = Result (*)(const uint8_t* record, uint16_t available, BTreeCursor* cursor);
// File block of the tree file to the run of volume allocation blocks holding it
// (start and blocks left in its extent); 0x2032 when nothing maps it.
using TreeBlockMap = Result (*)(BTreeCursor* cursor, uint32_t fileBlock, ExtentInfo* run);
// Node allocation, which needs the allocator above the tree code: a new node,
// zeroed in the cache with the cursor on it; a node given back; every node but
// the header and map nodes freed.
using TreeNodeTake = Result (*)(uint32_t* node, BTreeCursor* cursor);
using TreeNodeGive = Result (*)(uint32_t node, BTreeCursor* cursor);
using TreeEmptied = Result (*)(BTreeCursor* cursor);
// At least count nodes free, the tree file grown as needed; 0x2019 when it cannot grow.
using TreeNodeReserve = Result (*)(uint32_t count, BTreeCursor* cursor);

constexpr uint32_t kExtentsFileID = 3;
constexpr uint32_t kCatalogFileID = 4;
constexpr uint16_t kHfsExtentsIndexKeySize = 8;
constexpr uint16_t kHfsCatalogIndexKeySize = 38;

// Node kinds.
constexpr int8_t kLeafNode = -1;
constexpr int8_t kIndexNode = 0;
constexpr int8_t kHeaderNode = 1;
constexpr int8_t kMapNode = 2;

// The deepest tree the search path can describe.
constexpr uint16_t kMaxTreeDepth = 32;
// Largest node the driver works with: a node must fit in the block cache with
// room to spare for the other blocks an operation touches.
constexpr uint32_t kMaxNodeSize = 32768;

struct BTreeControl {
  // The decoded header record (node 0, record 0).
  uint16_t treeDepth;
  uint32_t rootNode;  // 0: empty tree
  uint32_t leafRecords;
  uint32_t firstLeafNode;
  uint32_t lastLeafNode;
  uint16_t nodeSize;
  uint16_t maxKeyLength;
  uint32_t totalNodes;
  uint32_t freeNodes;
  uint32_t clumpSize;
  uint8_t btreeType;
  uint32_t attributes;

  uint32_t fileID;           // 3 extents overflow, 4 catalog
  ForkInfo forkInfo;         // where the tree file's nodes lie
  uint32_t firstMapNode;     // the header node's fLink; 0 when the header's map record is the only one
  uint16_t hfsIndexKeySize;  // HFS: fixed index key size with its length byte (8 or 38)
  uint16_t headerMapOffset;  // record 2 of the header node
  uint16_t headerMapSize;
  uint8_t headerDirty;  // header fields or firstMapNode changed since the last write-back

  // Handed in by whoever opens the tree, so that the tree code knows nothing of
  // what its keys mean or where its file lies. Null mapBlock: the tree file's
  // first extent record only; null compare or loadKey: no key searches.
  KeyCompare compare;
  RecordKeyLoader loadKey;
  TreeBlockMap mapBlock;
  // Null: the tree cannot change shape (0x205B from inserts and deletes that need a node).
  TreeNodeTake newNode;
  TreeNodeGive freeNode;
  TreeEmptied emptied;
  TreeNodeReserve reserveNodes;  // null: only the nodes already free count
};

// Copies the decoded header record into the first fields and back.
inline void SetTreeHeader(BTreeControl* tree, const BTreeHeaderInfo& header) {
  tree->treeDepth = header.treeDepth;
  tree->rootNode = header.rootNode;
  tree->leafRecords = header.leafRecords;
  tree->firstLeafNode = header.firstLeafNode;
  tree->lastLeafNode = header.lastLeafNode;
  tree->nodeSize = header.nodeSize;
  tree->maxKeyLength = header.maxKeyLength;
  tree->totalNodes = header.totalNodes;
  tree->freeNodes = header.freeNodes;
  tree->clumpSize = header.clumpSize;
  tree->btreeType = header.btreeType;
  tree->attributes = header.attributes;
}

inline void GetTreeHeader(const BTreeControl& tree, BTreeHeaderInfo* header) {
  header->treeDepth = tree.treeDepth;
  header->rootNode = tree.rootNode;
  header->leafRecords = tree.leafRecords;
  header->firstLeafNode = tree.firstLeafNode;
  header->lastLeafNode = tree.lastLeafNode;
  header->nodeSize = tree.nodeSize;
  header->maxKeyLength = tree.maxKeyLength;
  header->totalNodes = tree.totalNodes;
  header->freeNodes = tree.freeNodes;
  header->clumpSize = tree.clumpSize;
  header->btreeType = tree.btreeType;
  header->attributes = tree.attributes;
}
