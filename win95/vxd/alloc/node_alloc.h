// Nodes of a B-tree file: the node-allocation map (header map record and map
// nodes), taking and giving back nodes, and growing the tree file when no node
// is free.
#pragma once
#include <cstdint>

#include "btree/node_access.h"
#include "format/result.h"

struct VolumeRecord;

// Marks a free node in use; grows the tree file once when none is free.
// 0x2019 when there is still none.
[[nodiscard]] Result AllocateNode(uint32_t* node, BTreeControl* tree, VolumeRecord* volume);
// Clears the node's map bit and counts it free.
[[nodiscard]] Result FreeNodeBit(uint32_t node, BTreeControl* tree, VolumeRecord* volume);
// A zeroed node buffer in the cache for node (offset entry 0 = 14) and a
// cleared descriptor; the caller sets kind and height and writes it.
[[nodiscard]] Result InitNode(uint32_t node, BTreeCursor* cursor);
// AllocateNode + InitNode.
[[nodiscard]] Result NewNode(uint32_t* node, BTreeCursor* cursor);
// A clump more for the tree file (through the allocator and its extent
// records), its nodes counted free, and map nodes for them.
[[nodiscard]] Result GrowTreeFile(BTreeControl* tree, VolumeRecord* volume);
// Adds as many map nodes as it takes for the map to cover nodes 0..count-1.
[[nodiscard]] Result EnsureMapCovers(uint32_t count, BTreeControl* tree, VolumeRecord* volume);
// Writes an empty map node (kind 2, one record of nodeSize - 20 bytes).
[[nodiscard]] Result CreateMapNode(uint32_t node, BTreeControl* tree, VolumeRecord* volume);
// Every node but the header and the map nodes free; the header record of an
// empty tree.
[[nodiscard]] Result EmptyTree(BTreeControl* tree, VolumeRecord* volume);

// Hands the tree node allocation (NewNode, FreeNodeBit, EmptyTree).
void BindTreeNodes(BTreeControl* tree);
