// What the tree code knows of keys without knowing what they mean: index key
// sizes, index records and a search for a record's own key through the order
// the tree was handed.
#pragma once
#include <cstdint>

#include "btree/node_access.h"
#include "format/result.h"

// Largest index key BuildIndexRecord accepts.
constexpr uint16_t kMaxIndexKeySize = 1016;

// record: a leaf or index record of the cursor's tree, available bytes long.
// 0x205B for a tree opened without a key order.
[[nodiscard]] Result SearchForRecordKey(const uint8_t* record, uint16_t available, BTreeCursor* cursor);

// Size of the index key of a record (HFS: hfsIndexKeySize; HFS+: keyLength + 2)
// and the value of its key length field. 0x205A for other volume kinds.
[[nodiscard]] Result IndexKeySize(const uint8_t* record, const BTreeCursor* cursor, uint16_t* keySize,
                                  uint16_t* keyLength);
// Index record for the node holding the cursor's current record. *buffer comes
// from the arena, keySize + 8 bytes; the caller stores the child number at
// buffer + keySize and releases the buffer with keySize + 8. 0x2012 above 1016.
[[nodiscard]] Result BuildIndexRecord(BTreeCursor* cursor, uint8_t** buffer, uint16_t* keySize);
