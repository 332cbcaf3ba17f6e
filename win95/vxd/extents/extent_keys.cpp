/*
 * Orders the extents-overflow tree's keys and finds the record that maps a given fork block.
 * SearchExtents fills the cursor's search key and sets CompareExtentKeys as its order before the
 * tree is searched; a leaf match leaves the mapping in the cursor as well as answering 0.
 * MapTreeFileBlock uses this to locate blocks of another tree's file. The overflow tree's own file
 * ID is refused, so that finding one of its nodes cannot start another search of it.
 */
#include "extents/extent_keys.h"

#include <cstring>

#include "btree/node_search.h"
#include "extents/fork_map.h"
#include "format/extents_codec.h"
#include "memory/scratch.h"
#include "record/volume_record.h"

namespace {

bool KnownKind(const VolumeRecord* volume) {
  return volume->kind == kVolumeKindHfs || volume->kind == kVolumeKindHfsPlus;
}

uint32_t ExtentsKeySize(const VolumeRecord* volume) {
  return volume->kind == kVolumeKindHfs ? 8u : 12u;
}

uint32_t ExtentsRecordSize(const VolumeRecord* volume) {
  return volume->kind == kVolumeKindHfs ? kHfsExtentsRecordSize : kHfsPlusExtentsRecordSize;
}

void DecodeExtentsKey(const VolumeRecord* volume, const uint8_t* src, ExtentsEntry* entry) {
  if (volume->kind == kVolumeKindHfs) {
    DecodeHfsExtentsKey(src, entry);
  } else {
    DecodeHfsPlusExtentsKey(src, entry);
  }
}

}  // namespace

Result CompareExtentKeys(BTreeCursor* cursor, int16_t* order) {
  const VolumeRecord* volume = cursor->volume;
  if (!KnownKind(volume)) return kErrBadVolumeKind;
  const bool leaf = cursor->descriptor.kind == kLeafNode;
  // A leaf record must hold the key and its extents, since both are decoded below; an index record
  // is only read as far as its key.
  if (cursor->recordSize < (leaf ? ExtentsRecordSize(volume) : ExtentsKeySize(volume)))
    return kErrRecordOffset;
  ExtentsEntry record = {};
  if (leaf) {
    if (volume->kind == kVolumeKindHfs) {
      DecodeHfsExtentsEntry(cursor->record, &record);
    } else {
      DecodeHfsPlusExtentsEntry(cursor->record, &record);
    }
  } else {
    DecodeExtentsKey(volume, cursor->record, &record);
  }

  ExtentsEntry& search = cursor->searchKey.extents;
  // File ID decides first, then fork type, then the block; a later field counts only when the
  // earlier ones are equal.
  if (search.fileID != record.fileID) {
    *order = search.fileID > record.fileID ? 1 : -1;
    return kOk;
  }
  if (search.forkType != record.forkType) {
    *order = search.forkType > record.forkType ? 1 : -1;
    return kOk;
  }
  // An index record has no extents to test, so the start blocks are compared as plain numbers.
  if (!leaf) {
    *order = search.startBlock > record.startBlock ? 1 : search.startBlock < record.startBlock ? -1 : 0;
    return kOk;
  }
  // Leaf of the same fork: does this record cover the wanted block?
  std::memcpy(search.extents, record.extents, sizeof(search.extents));
  ExtentInfo hit = {};
  uint8_t slot = 0;
  // A record starting at file block 100 with 8 blocks in all covers 100 to 107: a search for 105
  // answers 0 and keeps the mapping, one for 108 answers 1.
  if (MapExtentRecord(search.startBlock, record.startBlock, record.extents, &hit, &slot, volume) == kOk) {
    cursor->extentHit = hit;
    cursor->extentHitIndex = slot;
    *order = 0;
  } else {
    *order = 1;
  }
  return kOk;
}

Result LoadExtentsKey(const uint8_t* record, uint16_t available, BTreeCursor* cursor) {
  if (!KnownKind(cursor->volume)) return kErrBadVolumeKind;
  if (available < ExtentsKeySize(cursor->volume)) return kErrRecordOffset;
  DecodeExtentsKey(cursor->volume, record, &cursor->searchKey.extents);
  return kOk;
}

Result SearchExtents(uint32_t fileID, uint8_t forkType, uint32_t fileBlock, BTreeCursor* cursor,
                     VolumeRecord* volume) {
  if (fileID == kExtentsFileID) return kErrBTreeInconsistent;
  InitCursor(volume, &volume->extentsTree, cursor);
  ExtentsEntry& key = cursor->searchKey.extents;
  // CompareExtentKeys does not look at the key length, so one value serves both volume kinds.
  key.keyLength = kHfsExtentsKeyLength;
  key.forkType = forkType;
  key.fileID = fileID;
  key.startBlock = fileBlock;
  cursor->compare = CompareExtentKeys;
  return SearchTree(cursor);
}

Result MapTreeFileBlock(BTreeCursor* cursor, uint32_t fileBlock, ExtentInfo* run) {
  BTreeControl* tree = cursor->tree;
  VolumeRecord* volume = cursor->volume;
  uint8_t slot = 0;
  Result r = MapExtentRecord(fileBlock, 0, tree->forkInfo.extents, run, &slot, volume);
  // Success and real errors both end here; only an unmapped block goes on to the overflow tree.
  if (r != kErrBlockNotMapped) return r;
  if (tree->fileID == kExtentsFileID) return kErrBlockNotMapped;

  void* raw = nullptr;
  // SearchExtents sets its cursor up afresh for the overflow tree, so the caller's cursor, which
  // belongs to another tree, cannot be lent to it.
  auto* search = ScratchTake<BTreeCursor>(&raw);
  if (search == nullptr) return kErrNoMemory;
  r = SearchExtents(tree->fileID, kDataForkType, fileBlock, search, volume);
  if (r == kOk) {
    // The hit lives in the scratch cursor and must be copied out before that is given back.
    if (search->searchResult == Found) {
      *run = search->extentHit;
    } else {
      r = kErrBlockNotMapped;
    }
  }
  ScratchGive<BTreeCursor>(raw);
  return r;
}

void BindExtentsTree(BTreeControl* tree) {
  tree->compare = CompareExtentKeys;
  tree->loadKey = LoadExtentsKey;
  tree->mapBlock = nullptr;
}
