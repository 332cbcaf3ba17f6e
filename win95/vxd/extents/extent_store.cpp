/*
 * Puts changed extents back where they came from, in the caller's first record or in a leaf of the
 * overflow tree, and inserts new overflow records. For a stored overflow record the cursor must
 * already stand on it; its node is read again before the change. AddOverflowRecord leaves the
 * cursor in that position, so StoreExtentRecord can follow it directly.
 */
#include "extents/extent_store.h"

#include "btree/insert_delete.h"
#include "btree/key_compare.h"
#include "btree/node_search.h"
#include "extents/extent_keys.h"
#include "format/extents_codec.h"
#include "record/volume_record.h"

namespace {

uint32_t EncodedSize(const VolumeRecord* volume) {
  return volume->kind == kVolumeKindHfs ? kHfsExtentsRecordSize : kHfsPlusExtentsRecordSize;
}

void Encode(const VolumeRecord* volume, uint8_t* dst, ExtentsEntry* record) {
  if (volume->kind == kVolumeKindHfs) {
    EncodeHfsExtentsEntry(dst, record);
  } else {
    EncodeHfsPlusExtentsEntry(dst, record);
  }
}

}  // namespace

Result StoreExtentRecord(uint8_t inOverflow, ExtentInfo* firstRecord, ExtentsEntry* record,
                         BTreeCursor* cursor, VolumeRecord* volume) {
  if (volume->kind != kVolumeKindHfs && volume->kind != kVolumeKindHfsPlus) return kErrBadVolumeKind;
  // The cap keeps the copies inside both extent arrays, whatever count the volume record gives.
  const uint32_t slots =
      volume->extentsPerRecord < kExtentsPerRecord ? volume->extentsPerRecord : kExtentsPerRecord;
  if (inOverflow == 0) {
    if (firstRecord == nullptr) return kErrInvalid;
    // Only memory changes here: the cursor is not used and slots past the count keep their values.
    for (uint32_t i = 0; i < slots; ++i) firstRecord[i] = record->extents[i];
    return kOk;
  }
  Result r = ReadNode(cursor);
  if (r != kOk) return r;
  r = LocateRecord(cursor);
  if (r != kOk) return r;
  // Encoding happens in place, so a shorter record would let it run over the bytes that follow.
  if (cursor->descriptor.kind != kLeafNode || cursor->recordSize < EncodedSize(volume))
    return kErrRecordOffset;
  // The key stays the one on disk: only the extents change.
  ExtentsEntry onDisk = {};
  if (volume->kind == kVolumeKindHfs) {
    DecodeHfsExtentsEntry(cursor->record, &onDisk);
  } else {
    DecodeHfsPlusExtentsEntry(cursor->record, &onDisk);
  }
  for (uint32_t i = 0; i < slots; ++i) onDisk.extents[i] = record->extents[i];
  Encode(volume, cursor->record, &onDisk);
  return WriteNode(false, cursor, kOrderLinks);
}

Result AddOverflowRecord(uint32_t fileID, uint8_t forkType, uint32_t startBlock, BTreeCursor* cursor,
                         VolumeRecord* volume) {
  // An HFS key holds a 16-bit start block.
  if (volume->kind == kVolumeKindHfs && startBlock > 0xFFFF) return kErrInvalid;
  Result r = SearchExtents(fileID, forkType, startBlock, cursor, volume);
  if (r != kOk) return r;
  if (cursor->searchResult != NotFound) return kErrBTreeInconsistent;

  ExtentsEntry entry = {};
  entry.forkType = forkType;
  entry.fileID = fileID;
  entry.startBlock = startBlock;
  entry.extents[0].startBlock = 0;
  // The count must not be 0: a record covers only the blocks its extents add up to, and the second
  // search below has to find startBlock in it. With startBlock 500 it covers block 500 alone.
  entry.extents[0].blockCount = 1;
  // Sized for the larger HFS Plus record; an HFS volume inserts only the front part.
  uint8_t bytes[kHfsPlusExtentsRecordSize] = {};
  Encode(volume, bytes, &entry);
  r = InsertRecord(bytes, static_cast<uint16_t>(EncodedSize(volume)), true, cursor);
  if (r != kOk) return r;

  // Searching again puts the cursor on the new record and proves that it can be reached by its
  // key.
  r = SearchExtents(fileID, forkType, startBlock, cursor, volume);
  if (r != kOk) return r;
  return cursor->searchResult == Found ? kOk : kErrBTreeInconsistent;
}
