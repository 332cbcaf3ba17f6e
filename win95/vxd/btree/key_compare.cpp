#include "btree/key_compare.h"

#include <cstring>

#include "btree/node_search.h"
#include "btree/scratch.h"
#include "catalog/fork_map.h"
#include "format/catalog_codec.h"
#include "format/endian.h"
#include "format/extents_codec.h"
#include "fsd/arena.h"
#include "names/name_order.h"
#include "volume/volume_record.h"

namespace {

constexpr uint32_t kRootParentID = 1;

bool KnownKind(const VolumeRecord* volume) {
  return volume->kind == kVolumeKindHfs || volume->kind == kVolumeKindHfsPlus;
}

uint32_t ExtentsKeySize(const VolumeRecord* volume) {
  return volume->kind == kVolumeKindHfs ? 8u : 12u;
}

uint32_t ExtentsRecordSize(const VolumeRecord* volume) {
  return volume->kind == kVolumeKindHfs ? kHfsExtentsRecordSize : kHfsPlusExtentsRecordSize;
}

// Decodes a catalog key of at most available bytes; false when it runs past them.
bool DecodeCatalogKey(const VolumeRecord* volume, const uint8_t* src, uint32_t available,
                      CatalogKeyInfo* key) {
  return volume->kind == kVolumeKindHfs ? DecodeHfsCatalogKey(src, available, key)
                                        : DecodeHfsPlusCatalogKey(src, available, key);
}

void DecodeExtentsKey(const VolumeRecord* volume, const uint8_t* src, ExtentsEntry* entry) {
  if (volume->kind == kVolumeKindHfs) {
    DecodeHfsExtentsKey(src, entry);
  } else {
    DecodeHfsPlusExtentsKey(src, entry);
  }
}

}  // namespace

Result CompareCatalogKeys(BTreeCursor* cursor, int16_t* order) {
  const VolumeRecord* volume = cursor->volume;
  if (!KnownKind(volume)) return kErrBadVolumeKind;
  void* raw = nullptr;
  auto* key = ScratchTake<CatalogKeyInfo>(&raw);
  if (key == nullptr) return kErrNoMemory;
  Result result = kOk;
  std::memset(key, 0, sizeof(*key));
  if (!DecodeCatalogKey(volume, cursor->record, cursor->recordSize, key)) {
    result = kErrRecordOffset;
  } else {
    const CatalogKeyInfo& search = cursor->searchKey.catalog;
    if (search.parentID > key->parentID) {
      *order = 1;
    } else if (search.parentID < key->parentID) {
      *order = -1;
    } else {
      ++cursor->parentMatches;
      const int16_t names = volume->kind == kVolumeKindHfs ? CompareHfsNames(search.name.hfs, key->name.hfs)
                            : volume->binaryNameOrder != 0
                                ? CompareHfsxBinaryNames(search.name.hfsPlus, key->name.hfsPlus)
                                : CompareHfsPlusNames(search.name.hfsPlus, key->name.hfsPlus);
      if (names > 0) {
        *order = 1;
      } else if (names == 0) {
        *order = 0;
      } else {
        // Under the root's parent the search never stops early.
        *order = key->parentID == kRootParentID ? 1 : -1;
      }
    }
  }
  ScratchGive<CatalogKeyInfo>(raw);
  return result;
}

Result CompareExtentKeys(BTreeCursor* cursor, int16_t* order) {
  const VolumeRecord* volume = cursor->volume;
  if (!KnownKind(volume)) return kErrBadVolumeKind;
  const bool leaf = cursor->descriptor.kind == kLeafNode;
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
  if (search.fileID != record.fileID) {
    *order = search.fileID > record.fileID ? 1 : -1;
    return kOk;
  }
  if (search.forkType != record.forkType) {
    *order = search.forkType > record.forkType ? 1 : -1;
    return kOk;
  }
  if (!leaf) {
    *order = search.startBlock > record.startBlock ? 1 : search.startBlock < record.startBlock ? -1 : 0;
    return kOk;
  }
  // Leaf of the same fork: does this record cover the wanted block?
  std::memcpy(search.extents, record.extents, sizeof(search.extents));
  ExtentInfo hit = {};
  uint8_t slot = 0;
  if (MapExtentRecord(search.startBlock, record.startBlock, record.extents, &hit, &slot, volume) == kOk) {
    cursor->extentHit = hit;
    cursor->extentHitIndex = slot;
    *order = 0;
  } else {
    *order = 1;
  }
  return kOk;
}

Result SearchCatalog(const void* name, uint16_t nameLength, uint32_t parentID, BTreeCursor* cursor,
                     VolumeRecord* volume) {
  if (!KnownKind(volume)) return kErrBadVolumeKind;
  if (nameLength > kHfsPlusNameMax) return kErrNameTooLongForVolume;
  InitCursor(volume, &volume->catalogTree, cursor);
  CatalogKeyInfo& key = cursor->searchKey.catalog;
  key.keyLength = kHfsCatalogKeyMaxLength;
  key.reserved = 0;
  key.parentID = parentID;
  key.nameLength = nameLength;
  key.nameKind = volume->nameCharSize;
  const uint32_t unit = volume->kind == kVolumeKindHfs ? 1u : 2u;
  std::memcpy(key.name.hfs, name, (nameLength + 1u) * unit);
  cursor->compare = CompareCatalogKeys;
  return SearchTree(cursor);
}

Result SearchExtents(uint32_t fileID, uint8_t forkType, uint32_t fileBlock, BTreeCursor* cursor,
                     VolumeRecord* volume) {
  if (fileID == kExtentsFileID) return kErrBTreeInconsistent;
  InitCursor(volume, &volume->extentsTree, cursor);
  ExtentsEntry& key = cursor->searchKey.extents;
  key.keyLength = kHfsExtentsKeyLength;
  key.forkType = forkType;
  key.fileID = fileID;
  key.startBlock = fileBlock;
  cursor->compare = CompareExtentKeys;
  return SearchTree(cursor);
}

Result SearchForRecordKey(const uint8_t* record, uint16_t available, BTreeCursor* cursor) {
  const VolumeRecord* volume = cursor->volume;
  const uint32_t fileID = cursor->tree->fileID;
  if (fileID != kExtentsFileID && fileID != kCatalogFileID) return kErrBadTree;
  if (!KnownKind(volume)) return kErrBadVolumeKind;
  std::memset(&cursor->searchKey, 0, sizeof(cursor->searchKey));
  if (fileID == kExtentsFileID) {
    if (available < ExtentsKeySize(volume)) return kErrRecordOffset;
    DecodeExtentsKey(volume, record, &cursor->searchKey.extents);
    cursor->compare = CompareExtentKeys;
  } else {
    if (!DecodeCatalogKey(volume, record, available, &cursor->searchKey.catalog)) return kErrRecordOffset;
    cursor->compare = CompareCatalogKeys;
  }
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
    out[0] = static_cast<uint8_t>(size - 1);
  } else {
    WriteBE16(out, length);
  }
  *buffer = out;
  *keySize = size;
  return kOk;
}
