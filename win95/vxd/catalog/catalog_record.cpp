/*
 * Adds catalog records and rewrites existing ones. An insertion reserves tree nodes, makes sure
 * the key is free, inserts a record with only its key and type set, and looks it up again so that
 * the caller holds cursor and entry on it. Rewriting encodes an entry over the record under the
 * cursor and works only at unchanged size. WriteBackRecord wraps such a rewrite in the volume's
 * change mark and a flush.
 */
#include "catalog/catalog_record.h"

#include <cstring>

#include "alloc/node_alloc.h"
#include "btree/insert_delete.h"
#include "catalog/catalog_lookup.h"
#include "flush/volume_flush.h"
#include "flush/volume_mark.h"
#include "format/catalog_codec.h"
#include "memory/arena.h"
#include "memory/scratch.h"
#include "record/volume_record.h"

namespace {

constexpr uint32_t kEncodeRoom = kHfsPlusCatalogRecordMaxEncoded > kHfsCatalogRecordMaxEncoded
                                     ? kHfsPlusCatalogRecordMaxEncoded
                                     : kHfsCatalogRecordMaxEncoded;

// Key and record encoded into dst; *length counts an HFS+ thread's name too.
Result Encode(const VolumeRecord* volume, uint8_t* dst, CatalogEntry* entry, uint16_t* length) {
  if (volume->kind == kVolumeKindHfs) {
    EncodeHfsCatalogRecord(dst, entry, volume->header.blockSize, length);
    return kOk;
  }
  if (volume->kind != kVolumeKindHfsPlus) return kErrBadVolumeKind;
  EncodeHfsPlusCatalogRecord(dst, entry, length);
  if (entry->recordType == kHfsPlusFolderThreadRecord || entry->recordType == kHfsPlusFileThreadRecord) {
    // A length above the maximum counts as an empty name, adding only the 2 bytes of the length
    // unit; a five-unit name adds 12.
    const uint16_t n = entry->thread.name.hfsPlus[0] > kHfsPlusNameMax ? 0 : entry->thread.name.hfsPlus[0];
    *length = static_cast<uint16_t>(*length + 2 + 2 * n);
  }
  return kOk;
}

uint32_t FileID(const CatalogEntry& entry) {
  return entry.file.fileID;
}

bool IsFileType(uint16_t type) {
  return type == kHfsPlusFileRecord || type == kHfsFileRecord;
}

}  // namespace

Result ReserveCatalogNodes(VolumeRecord* volume, uint32_t count) {
  BTreeControl* tree = &volume->catalogTree;
  while (tree->freeNodes < count) {
    const uint32_t before = tree->freeNodes;
    const Result r = GrowTreeFile(tree, volume);
    if (r != kOk) return r;
    // Growth that reports success but adds no free node would keep this loop running for ever, so
    // it ends as a full volume.
    if (tree->freeNodes <= before) return kErrNoSpace;
  }
  return kOk;
}

uint32_t CatalogNodesFor(const VolumeRecord* volume, uint32_t steps) {
  // Allows each step one node per level and two more: at depth 3, two steps ask for 10 nodes.
  return steps * (volume->catalogTree.treeDepth + 2u);
}

bool IsThreadType(uint16_t type) {
  return type == kHfsPlusFolderThreadRecord || type == kHfsPlusFileThreadRecord ||
         type == kHfsFolderThreadRecord || type == kHfsFileThreadRecord;
}

// extra is the number of bytes added to the encoded size of the blank record. For an HFS Plus
// thread it has to cover the whole name with its length unit, 12 bytes for five units, or a later
// RewriteRecord with the name filled in finds a different size and refuses.
Result InsertCatalogRecord(uint32_t parentID, const void* name, uint16_t extra, uint16_t type,
                           BTreeCursor* cursor, CatalogEntry* entry, VolumeRecord* volume) {
  // An insertion may split a node on every level and add a root.
  Result r = ReserveCatalogNodes(volume, volume->catalogTree.treeDepth + 1u);
  if (r != kOk) return r;
  r = LookupByName(parentID, name, cursor, entry, volume);
  if (r == kOk) return kErrExists;
  if (volume->catalogTree.rootNode != 0) {
    if (r == kErrParentNotFound) {
      // A thread's parent ID is the ID of the object it belongs to, so a new thread may well be
      // the first record under it. Any other record needs its parent to be present already.
      if (!IsThreadType(type)) return kErrPathMissing;
    } else if (r != kErrNotFound) {
      // Damage, a failed read or a bad name: never insert on such a search.
      return r;
    }
  } else if (r != kErrNotFound && r != kErrParentNotFound) {
    return r;
  }

  // The lookup may have left data in entry; clearing it makes every field but the key and type
  // start as zero in the new record.
  std::memset(entry, 0, sizeof(CatalogEntry));
  const uint16_t length = NameLength(name, volume->nameCharSize);
  if (length > volume->maxNameLength) return kErrNameTooLongForVolume;
  std::memcpy(&entry->key.name, name, (length + 1u) * volume->nameCharSize);
  entry->key.parentID = parentID;
  entry->recordType = type;

  auto* buffer = static_cast<uint8_t*>(ArenaAlloc(kEncodeRoom));
  if (buffer == nullptr) return kErrNoMemory;
  uint16_t size = 0;
  r = Encode(volume, buffer, entry, &size);
  if (r == kOk && volume->kind == kVolumeKindHfsPlus && IsThreadType(type)) {
    // The thread's name is still empty here; the caller's extra stands for it.
    size = static_cast<uint16_t>(size - 2);
  }
  if (r == kOk) r = InsertRecord(buffer, static_cast<uint16_t>(size + extra), true, cursor);
  ArenaRelease(buffer, kEncodeRoom);
  if (r != kOk) return r;
  // The insertion may have split nodes and moved records, so the new record is found afresh
  // instead of relying on the old cursor position.
  r = LookupByName(parentID, name, cursor, entry, volume);
  return r;
}

Result RewriteRecord(bool reread, BTreeCursor* cursor, CatalogEntry* entry) {
  Result r;
  // With reread the node is read and the record located again before writing. ReplaceRecord passes
  // false because its lookup has just placed the cursor.
  if (reread) {
    r = ReadNode(cursor);
    if (r != kOk) return r;
    r = LocateRecord(cursor);
    if (r != kOk) return r;
  }
  auto* buffer = static_cast<uint8_t*>(ArenaAlloc(kEncodeRoom));
  if (buffer == nullptr) return kErrNoMemory;
  uint16_t size = 0;
  r = Encode(cursor->volume, buffer, entry, &size);
  // An encoding of another length would overrun the next record or leave stale bytes behind, so
  // nothing is written unless the sizes match.
  if (r == kOk && size != cursor->recordSize) r = kErrRecordOffset;
  if (r == kOk) {
    std::memcpy(cursor->record, buffer, size);
    r = WriteNode(true, cursor);
  }
  ArenaRelease(buffer, kEncodeRoom);
  return r;
}

Result ReplaceRecord(VolumeRecord* volume, CatalogEntry* entry) {
  void* rawCursor = nullptr;
  auto* cursor = ScratchTake<BTreeCursor>(&rawCursor);
  if (cursor == nullptr) return kErrNoMemory;
  void* rawFound = nullptr;
  auto* found = ScratchTake<CatalogEntry>(&rawFound);
  Result r = kErrNoMemory;
  if (found != nullptr) {
    r = LookupByName(entry->key.parentID, &entry->key.name, cursor, found, volume);
    // A name now held by another object must not receive this one's record.
    if (r == kOk && found->recordType != entry->recordType) r = kErrNotFound;
    // The type test above comes first, so by now both entries are files and both file IDs can be
    // read.
    if (r == kOk && IsFileType(entry->recordType) && FileID(*found) != FileID(*entry)) r = kErrNotFound;
    if (r == kOk) r = RewriteRecord(false, cursor, entry);
    ScratchGive<CatalogEntry>(rawFound);
  }
  ScratchGive<BTreeCursor>(rawCursor);
  return r;
}

Result WriteBackRecord(VolumeRecord* volume, CatalogEntry* entry) {
  // An attribute or date change is a change like any other: the volume is
  // marked in use before it.
  const Result begun = BeginVolumeChange(volume);
  if (begun != kOk) return begun;
  const Result r = ReplaceRecord(volume, entry);
  // The flush runs even when the replacement failed, since the volume is already marked; the
  // replacement's error then takes precedence over the flush's.
  const Result flushed = FlushVolume(volume);
  return r != kOk ? r : flushed;
}
