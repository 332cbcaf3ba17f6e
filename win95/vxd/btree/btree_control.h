// The open state of one B-tree of a mounted volume. Two live in every
// VolumeRecord: the catalog tree and the extents-overflow tree.
#pragma once
#include <cstdint>

#include "format/records.h"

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
};

// Copies the decoded header record into the first fields and back.
void SetTreeHeader(BTreeControl* tree, const BTreeHeaderInfo& header);
void GetTreeHeader(const BTreeControl& tree, BTreeHeaderInfo* header);
