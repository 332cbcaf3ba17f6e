// What a key is: catalog and extents-overflow key order, search set-up for
// each tree, index key sizes and index records.
#pragma once
#include <cstdint>

#include "btree/node_access.h"
#include "format/result.h"

// Largest index key BuildIndexRecord accepts.
constexpr uint16_t kMaxIndexKeySize = 1016;

// Search key against the current record's key (see KeyCompare).
Result CompareCatalogKeys(BTreeCursor* cursor, int16_t* order);
// Same for the extents tree; in a leaf, a record of the same fork that covers
// the wanted block answers 0 and sets extentHit/extentHitIndex.
Result CompareExtentKeys(BTreeCursor* cursor, int16_t* order);

// name: length-prefixed in the volume's name unit (byte or UTF-16 unit, host
// order). nameLength is its length prefix.
Result SearchCatalog(const void* name, uint16_t nameLength, uint32_t parentID, BTreeCursor* cursor,
                     VolumeRecord* volume);
// 0x2030 for file ID 3.
Result SearchExtents(uint32_t fileID, uint8_t forkType, uint32_t fileBlock, BTreeCursor* cursor,
                     VolumeRecord* volume);
// record: a leaf or index record of the cursor's tree, available bytes long.
// 0x205B for a tree that is neither catalog nor extents.
Result SearchForRecordKey(const uint8_t* record, uint16_t available, BTreeCursor* cursor);

// Size of the index key of a record (HFS: hfsIndexKeySize; HFS+: keyLength + 2)
// and the value of its key length field. 0x205A for other volume kinds.
Result IndexKeySize(const uint8_t* record, const BTreeCursor* cursor, uint16_t* keySize, uint16_t* keyLength);
// Index record for the node holding the cursor's current record. *buffer comes
// from the arena, keySize + 8 bytes; the caller stores the child number at
// buffer + keySize and releases the buffer with keySize + 8. 0x2012 above 1016.
Result BuildIndexRecord(BTreeCursor* cursor, uint8_t** buffer, uint16_t* keySize);
