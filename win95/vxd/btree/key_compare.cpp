/*
 * Handles keys through their length fields and through the loadKey and compare callbacks the tree
 * carries. A search for a record's own key loads it into the cursor's searchKey, then lets
 * SearchTree descend with the tree's order. BuildIndexRecord turns the record at the cursor into a
 * parent record, sized by IndexKeySize.
 */
#include "btree/key_compare.h"

#include <cstring>

#include "btree/node_search.h"
#include "format/endian.h"
#include "memory/arena.h"
#include "record/volume_record.h"

Result SearchForRecordKey(const uint8_t* record, uint16_t available, BTreeCursor* cursor) {
  const BTreeControl* tree = cursor->tree;
  if (tree->compare == nullptr || tree->loadKey == nullptr) return kErrBadTree;
  std::memset(&cursor->searchKey, 0, sizeof(cursor->searchKey));
  const Result r = tree->loadKey(record, available, cursor);
  if (r != kOk) return r;
  cursor->compare = tree->compare;
  return SearchTree(cursor);
}

Result IndexKeySize(const uint8_t* record, const BTreeCursor* cursor, uint16_t* keySize,
                    uint16_t* keyLength) {
  const VolumeRecord* volume = cursor->volume;
  if (volume->kind == kVolumeKindHfs) {
    *keySize = cursor->tree->hfsIndexKeySize;
    *keyLength = static_cast<uint16_t>(*keySize - 1);
    return kOk;
  }
  if (volume->kind == kVolumeKindHfsPlus) {
    *keyLength = ReadBE16(record);
    *keySize = static_cast<uint16_t>(*keyLength + 2u);
    // Lengths 0xFFFE and 0xFFFF would wrap the sum to 0 or 1; pinned to 0xFFFF, the size fails the
    // caller's limit checks instead.
    if (*keyLength > 0xFFFD) *keySize = 0xFFFF;
    return kOk;
  }
  return kErrBadVolumeKind;
}

Result BuildIndexRecord(BTreeCursor* cursor, uint8_t** buffer, uint16_t* keySize) {
  *buffer = nullptr;
  *keySize = 0;
  Result r = ReadNode(cursor);
  if (r != kOk) return r;
  r = LocateRecord(cursor);
  if (r != kOk) return r;
  // IndexKeySize may read a 16-bit length, so two bytes must exist before the size itself can be
  // checked.
  if (cursor->recordSize < 2) return kErrRecordOffset;
  uint16_t size = 0;
  uint16_t length = 0;
  r = IndexKeySize(cursor->record, cursor, &size, &length);
  if (r != kOk) return r;
  if (size > kMaxIndexKeySize) return kErrInvalid;
  if (size > cursor->recordSize) return kErrRecordOffset;
  auto* out = static_cast<uint8_t*>(ArenaAlloc(size + 8u));
  if (out == nullptr) return kErrNoMemory;
  std::memset(out, 0, size + 8u);
  std::memcpy(out, cursor->record, size);
  if (cursor->volume->kind == kVolumeKindHfs) {
    // The length byte must match the fixed index key size, whatever the source record held: size
    // 38 stores 37.
    out[0] = static_cast<uint8_t>(size - 1);
  } else {
    WriteBE16(out, length);
  }
  *buffer = out;
  *keySize = size;
  return kOk;
}
