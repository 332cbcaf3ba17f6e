// Extents-overflow key order, the overflow tree's search set-up, and the block
// map a tree file uses when its first extent record is not enough.
#pragma once
#include <cstdint>

#include "btree/node_access.h"
#include "format/result.h"

// Search key against the current record's key (see KeyCompare); in a leaf, a
// record of the same fork that covers the wanted block answers 0 and sets
// extentHit/extentHitIndex.
[[nodiscard]] Result CompareExtentKeys(BTreeCursor* cursor, int16_t* order);
// The key at the start of an extents record into the cursor's search key.
[[nodiscard]] Result LoadExtentsKey(const uint8_t* record, uint16_t available, BTreeCursor* cursor);

// 0x2030 for file ID 3.
[[nodiscard]] Result SearchExtents(uint32_t fileID, uint8_t forkType, uint32_t fileBlock, BTreeCursor* cursor,
                                   VolumeRecord* volume);

// TreeBlockMap for trees other than the overflow tree itself: the tree file's
// first record, then the overflow tree through a scratch cursor.
[[nodiscard]] Result MapTreeFileBlock(BTreeCursor* cursor, uint32_t fileBlock, ExtentInfo* run);

// Hands the overflow tree its key order; it maps only through its own first record.
void BindExtentsTree(BTreeControl* tree);
