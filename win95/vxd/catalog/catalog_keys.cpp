/*
 * Orders catalog records by parent ID first and name second, and starts catalog searches in that
 * order. SearchCatalog fills the cursor's search key and hands the cursor to the tree search; the
 * comparison decodes the record under the cursor and sets it against that key. BindCatalogTree
 * gives the tree itself the same comparison, so both must agree on one order.
 */
#include "catalog/catalog_keys.h"

#include <cstring>

#include "btree/node_search.h"
#include "extents/extent_keys.h"
#include "format/catalog_codec.h"
#include "memory/scratch.h"
#include "names/name_order.h"
#include "record/volume_record.h"

namespace {

constexpr uint32_t kRootParentID = 1;

bool KnownKind(const VolumeRecord* volume) {
  return volume->kind == kVolumeKindHfs || volume->kind == kVolumeKindHfsPlus;
}

// Decodes a catalog key of at most available bytes; false when it runs past them.
bool DecodeCatalogKey(const VolumeRecord* volume, const uint8_t* src, uint32_t available,
                      CatalogKeyInfo* key) {
  return volume->kind == kVolumeKindHfs ? DecodeHfsCatalogKey(src, available, key)
                                        : DecodeHfsPlusCatalogKey(src, available, key);
}

}  // namespace

// The order is that of the search key relative to the record's key: search parent 20 against
// record parent 16 gives 1, and names count only when the parents are equal. On an error order is
// left unwritten, so the result has to be tested first.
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
      // LookupByName reads this after a search: zero there means no compared record had the wanted
      // parent, which tells a missing parent from a missing name. It counts comparisons, not the
      // folder's children.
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

Result LoadCatalogKey(const uint8_t* record, uint16_t available, BTreeCursor* cursor) {
  if (!KnownKind(cursor->volume)) return kErrBadVolumeKind;
  if (!DecodeCatalogKey(cursor->volume, record, available, &cursor->searchKey.catalog))
    return kErrRecordOffset;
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
  // The length prefix takes one unit itself, so a five-character name copies 6 bytes on HFS and 12
  // on HFS Plus.
  std::memcpy(key.name.hfs, name, (nameLength + 1u) * unit);
  cursor->compare = CompareCatalogKeys;
  return SearchTree(cursor);
}

void BindCatalogTree(BTreeControl* tree) {
  tree->compare = CompareCatalogKeys;
  tree->loadKey = LoadCatalogKey;
  tree->mapBlock = MapTreeFileBlock;
}
