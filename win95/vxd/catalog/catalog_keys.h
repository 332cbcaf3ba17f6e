// Catalog key order and the catalog tree's search set-up.
#pragma once
#include <cstdint>

#include "btree/node_access.h"
#include "format/result.h"

// Search key against the current record's key (see KeyCompare).
[[nodiscard]] Result CompareCatalogKeys(BTreeCursor* cursor, int16_t* order);
// The key at the start of a catalog record into the cursor's search key.
[[nodiscard]] Result LoadCatalogKey(const uint8_t* record, uint16_t available, BTreeCursor* cursor);

// name: length-prefixed in the volume's name unit (byte or UTF-16 unit, host
// order). nameLength is its length prefix.
[[nodiscard]] Result SearchCatalog(const void* name, uint16_t nameLength, uint32_t parentID,
                                   BTreeCursor* cursor, VolumeRecord* volume);

// Hands the catalog tree its key order and its block map (through the
// extents-overflow tree).
void BindCatalogTree(BTreeControl* tree);
