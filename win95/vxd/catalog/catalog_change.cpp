#include "catalog/catalog_change.h"

#include <cstddef>
#include <cstring>

#include "alloc/block_alloc.h"
#include "btree/insert_delete.h"
#include "btree/node_search.h"
#include "cache/block_cache.h"
#include "catalog/catalog_lookup.h"
#include "catalog/catalog_record.h"
#include "flush/volume_flush.h"
#include "flush/volume_mark.h"
#include "format/mac_date.h"
#include "memory/scratch.h"
#include "record/name_epoch.h"
#include "record/volume_record.h"

namespace {

const uint16_t kEmptyName[2] = {0, 0};
constexpr uint16_t kHfsxSignature = 0x4858;  // "HX"
// Finder: the item has been placed in its window; cleared on a move.
constexpr uint16_t kFinderInited = 0x0100;
// Most folders a walk to the root may pass: a longer chain is a loop.
constexpr uint32_t kMaxFolderDepth = 65536;

bool IsFolderType(uint16_t t) {
  return t == kHfsPlusFolderRecord || t == kHfsFolderRecord;
}
bool IsFileType(uint16_t t) {
  return t == kHfsPlusFileRecord || t == kHfsFileRecord;
}

bool KeepsFolderCounts(const VolumeRecord* volume) {
  return volume->kind == kVolumeKindHfsPlus && volume->header.signature == kHfsxSignature;
}

uint16_t ObjectType(const VolumeRecord* volume, bool isFile) {
  if (volume->kind == kVolumeKindHfs) return isFile ? kHfsFileRecord : kHfsFolderRecord;
  return isFile ? kHfsPlusFileRecord : kHfsPlusFolderRecord;
}

// The folders directly in folderID, walked from its thread; kErrNotFound when
// it has no thread to start from.
Result CountSubfolders(VolumeRecord* volume, uint32_t folderID, BTreeCursor* cursor, CatalogEntry* entry,
                       uint32_t* count) {
  *count = 0;
  Result r = LookupByName(folderID, kEmptyName, cursor, entry, volume);
  // A damaged leaf chain may loop: no folder holds more than the tree's records.
  for (uint32_t steps = 0; r == kOk; ++steps) {
    if (steps > volume->catalogTree.leafRecords) return kErrBTreeInconsistent;
    r = NextRecord(cursor);
    if (r == kErrBTreeInconsistent) return kOk;  // past the last record
    if (r == kOk) r = DecodeCursorRecord(cursor, entry);
    if (r != kOk || entry->key.parentID != folderID) break;
    if (IsFolderType(entry->recordType)) ++*count;
  }
  return r;
}

uint32_t LowerCount(uint32_t value, int32_t delta) {
  if (delta < 0 && static_cast<uint32_t>(-delta) > value) return 0;
  return static_cast<uint32_t>(static_cast<int64_t>(value) + delta);
}

Result CheckName(const VolumeRecord* volume, const void* name) {
  const uint16_t n = NameLength(name, volume->nameCharSize);
  if (n == 0) return kErrInvalid;
  if (n > volume->maxNameLength) return kErrNameTooLongForVolume;
  return kOk;
}

uint32_t ObjectID(const CatalogEntry& e) {
  return IsFolderType(e.recordType) ? e.folder.folderID : e.file.fileID;
}

// Everything after the key.
void CopyRecordPart(CatalogEntry* to, const CatalogEntry* from) {
  constexpr size_t kOffset = offsetof(CatalogEntry, recordType);
  std::memcpy(reinterpret_cast<uint8_t*>(to) + kOffset, reinterpret_cast<const uint8_t*>(from) + kOffset,
              sizeof(CatalogEntry) - kOffset);
}

bool SameName(const VolumeRecord* volume, const void* a, const void* b) {
  const uint16_t n = NameLength(a, volume->nameCharSize);
  return n == NameLength(b, volume->nameCharSize) && std::memcmp(a, b, (n + 1u) * volume->nameCharSize) == 0;
}

void CopyName(const VolumeRecord* volume, CatalogName* to, const void* name) {
  std::memset(to, 0, sizeof(CatalogName));
  std::memcpy(to, name, (NameLength(name, volume->nameCharSize) + 1u) * volume->nameCharSize);
}

// Scratch cursor and entry, given back in reverse order.
// Given back on every way out of the scope that took it (stack order holds:
// a later Scratch is destroyed first).
struct Scratch {
  Scratch() = default;
  ~Scratch() { Give(); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  void* rawCursor = nullptr;
  void* rawEntry = nullptr;
  BTreeCursor* cursor = nullptr;
  CatalogEntry* entry = nullptr;
  bool Take() {
    cursor = ScratchTake<BTreeCursor>(&rawCursor);
    if (cursor == nullptr) return false;
    entry = ScratchTake<CatalogEntry>(&rawEntry);
    if (entry == nullptr) {
      ScratchGive<BTreeCursor>(rawCursor);
      cursor = nullptr;
      return false;
    }
    return true;
  }
  void Give() {
    if (entry != nullptr) ScratchGive<CatalogEntry>(rawEntry);
    if (cursor != nullptr) ScratchGive<BTreeCursor>(rawCursor);
    entry = nullptr;
    cursor = nullptr;
  }
};

// The record (parent, name) deleted, looked up afresh (an insertion may have
// moved it within its node).
Result DeleteByName(VolumeRecord* volume, uint32_t parent, const void* name, BTreeCursor* cursor,
                    CatalogEntry* entry) {
  const Result r = LookupByName(parent, name, cursor, entry, volume);
  return r == kOk ? DeleteRecord(cursor) : r;
}

// 0 when folder is a folder that does not lie inside moved (the moved folder
// itself included); 0x2027 when it does; 0x201F when it is not a folder.
Result CheckDestination(VolumeRecord* volume, uint32_t folder, uint32_t moved, BTreeCursor* cursor,
                        CatalogEntry* entry) {
  uint32_t id = folder;
  for (uint32_t steps = 0; steps < kMaxFolderDepth; ++steps) {
    if (id == moved) return kErrMoveIntoSelf;
    if (id == kRootFolderID) return kOk;
    Result r = LookupByName(id, kEmptyName, cursor, entry, volume);
    if (r == kErrNotFound || r == kErrParentNotFound) return kErrPathMissing;
    if (r != kOk) return r;
    if (entry->recordType != kHfsPlusFolderThreadRecord && entry->recordType != kHfsFolderThreadRecord) {
      return kErrPathMissing;
    }
    id = entry->thread.parentID;
    if (id < kRootFolderID) return kErrPathMissing;
  }
  return kErrBTreeInconsistent;
}

// Catalog nodes the object's record and its thread may need to go (a parent
// key that grows); the cursor ends on the object's record again.
Result NodesToDelete(VolumeRecord* volume, uint32_t parentID, const void* name, uint32_t id,
                     BTreeCursor* cursor, CatalogEntry* entry, uint32_t* nodes) {
  *nodes = 0;
  uint32_t n = 0;
  Result r = LookupByName(id, kEmptyName, cursor, entry, volume);
  if (r == kOk && IsThreadType(entry->recordType)) {
    r = DeleteNeedsNodes(cursor, &n);
    if (r != kOk) return r;
    *nodes += n;
  } else if (r != kOk && r != kErrNotFound && r != kErrParentNotFound) {
    return r;
  }
  r = LookupByName(parentID, name, cursor, entry, volume);
  if (r == kOk) r = DeleteNeedsNodes(cursor, &n);
  if (r == kOk) *nodes += n;
  return r;
}

Result DeleteThread(VolumeRecord* volume, uint32_t id, BTreeCursor* cursor, CatalogEntry* entry) {
  Result r = LookupByName(id, kEmptyName, cursor, entry, volume);
  if (r != kOk) return r;
  if (!IsThreadType(entry->recordType)) return kErrBadRecordType;
  return DeleteRecord(cursor);
}

Result FreeFork(VolumeRecord* volume, uint32_t fileID, uint8_t forkType, ForkInfo* fork) {
  const Result r = FreeBlocks(fork->totalBlocks, fork->totalBlocks, fileID, forkType, fork->extents, volume);
  if (r != kOk) return r;
  fork->totalBlocks = 0;
  fork->logicalSizeLow = 0;
  fork->logicalSizeHigh = 0;
  std::memset(fork->extents, 0, sizeof fork->extents);
  return kOk;
}

}  // namespace

Result CreateThread(VolumeRecord* volume, bool isFile, uint32_t id, uint32_t parentID, const void* name) {
  Result r = CheckName(volume, name);
  if (r != kOk) return r;
  const uint16_t n = NameLength(name, volume->nameCharSize);
  uint16_t type;
  uint16_t extra = 0;
  if (volume->kind == kVolumeKindHfs) {
    type = isFile ? kHfsFileThreadRecord : kHfsFolderThreadRecord;
  } else {
    type = isFile ? kHfsPlusFileThreadRecord : kHfsPlusFolderThreadRecord;
    extra = static_cast<uint16_t>(2 * n + 2);
  }
  Scratch s;
  if (!s.Take()) return kErrNoMemory;
  r = InsertCatalogRecord(id, kEmptyName, extra, type, s.cursor, s.entry, volume);
  if (r == kOk) {
    CatalogThreadInfo& t = s.entry->thread;
    t.reserved1 = 0;
    t.reserved2 = 0;
    t.parentID = parentID;
    t.nameLength = n;
    t.nameKind = volume->nameCharSize;
    CopyName(volume, &t.name, name);
    r = RewriteRecord(false, s.cursor, s.entry);
  }
  s.Give();
  return r;
}

Result CreateObject(VolumeRecord* volume, BTreeCursor* cursor, CatalogEntry* entry, uint32_t parentID,
                    const void* name, bool isFile, const uint8_t* creator, const uint8_t* type) {
  Result r = BeginVolumeChange(volume);
  if (r != kOk) return r;
  r = CheckName(volume, name);
  if (r != kOk) return r;
  if (volume->kind != kVolumeKindHfs && volume->kind != kVolumeKindHfsPlus) return kErrBadVolumeKind;
  // An HFS+ file's thread also keys records by its ID: only a folder may be a parent.
  if (parentID != kRootParentID) {
    r = LookupFolderByID(parentID, cursor, entry, volume);
    if (r != kOk) return r;
  }
  const uint32_t id = volume->header.nextCatalogID;
  if (id < 16 || id == 0xFFFFFFFF) return kErrNoSpace;
  r = InsertCatalogRecord(parentID, name, 0, ObjectType(volume, isFile), cursor, entry, volume);
  if (r != kOk) return r;
  volume->header.nextCatalogID = id + 1;
  volume->volumeHeaderDirty = 1;

  const MacDate now = CurrentLocalTime();
  bool thread = true;
  if (isFile) {
    CatalogFileInfo& f = entry->file;
    f.fileID = id;
    f.createDate = f.accessDate = f.contentModDate = f.attributeModDate = now;
    if (type != nullptr) std::memcpy(f.userInfo.fdType, type, 4);
    if (creator != nullptr) std::memcpy(f.userInfo.fdCreator, creator, 4);
    if (volume->kind == kVolumeKindHfsPlus) f.flags |= kFileHasThread;
    thread = (f.flags & kFileHasThread) != 0;
    f.textEncoding = 0;
  } else {
    CatalogFolderInfo& d = entry->folder;
    d.folderID = id;
    d.createDate = d.accessDate = d.contentModDate = d.attributeModDate = now;
    d.textEncoding = 0;
    if (KeepsFolderCounts(volume)) d.flags |= kFolderHasFolderCount;
  }
  r = RewriteRecord(false, cursor, entry);
  // The thread reaches the disk before the record: a thread alone is never
  // found, while a record without its thread is listed but not reached.
  if (r == kOk && thread) MarkRunOrder(volume, cursor->nodeSector, cursor->nodeSectorCount, kOrderLinks);
  if (r == kOk && thread) {
    r = CreateThread(volume, isFile, id, parentID, name);
    if (r == kErrExists) r = kOk;
  }
  if (r != kOk) {
    // A record without its thread is damage to Apple's checker: take it out again.
    // Both are best effort on a path that already fails; the first error is the answer.
    (void)DeleteByName(volume, parentID, name, cursor, entry);
    (void)FlushVolume(volume);
    ForgetFolderNames();  // whether the record went again is not known
    return r;
  }
  NoteFolderEntryChanged(volume, parentID, name, true);
  if (isFile) {
    volume->header.fileCount += 1;
  } else if (parentID != kRootParentID) {
    volume->header.folderCount += 1;
  }
  r = AdjustValence(volume, cursor, entry, +1, isFile, parentID);
  const Result flushed = FlushVolume(volume);
  return r != kOk ? r : flushed;
}

Result CreateFile(VolumeRecord* volume, uint32_t parentID, const void* name, const uint8_t* creator,
                  const uint8_t* type) {
  Result r = CheckVolumeUsable(volume);
  if (r != kOk) return r;
  Scratch s;
  if (!s.Take()) return kErrNoMemory;
  r = CreateObject(volume, s.cursor, s.entry, parentID, name, true, creator, type);
  s.Give();
  return r;
}

Result CreateFolder(VolumeRecord* volume, uint32_t parentID, const void* name) {
  Result r = CheckVolumeUsable(volume);
  if (r != kOk) return r;
  Scratch s;
  if (!s.Take()) return kErrNoMemory;
  r = CreateObject(volume, s.cursor, s.entry, parentID, name, false, nullptr, nullptr);
  s.Give();
  return r;
}

Result AdjustValence(VolumeRecord* volume, BTreeCursor* cursor, CatalogEntry* entry, int32_t delta,
                     bool isFile, uint32_t folderID) {
  if (folderID == kRootParentID) return kOk;
  Result r = LookupFolderByID(folderID, cursor, entry, volume);
  if (r != kOk) return r;
  CatalogFolderInfo& d = entry->folder;
  if (!isFile && KeepsFolderCounts(volume) && (d.flags & kFolderHasFolderCount) == 0) {
    // Another system left the folder uncounted: count what it holds now (the
    // change is already in the tree), never start from zero.
    // A folder without a thread stays uncounted rather than counted wrong.
    uint32_t subfolders = 0;
    const Result counted = CountSubfolders(volume, folderID, cursor, entry, &subfolders);
    if (counted != kOk && counted != kErrNotFound) return counted;
    r = LookupFolderByID(folderID, cursor, entry, volume);
    if (r != kOk) return r;
    if (counted == kOk) {
      d.flags |= kFolderHasFolderCount;
      d.reserved[0] = subfolders;
    }
  } else if (!isFile && volume->kind == kVolumeKindHfsPlus && (d.flags & kFolderHasFolderCount) != 0) {
    // HFS Plus folders may keep the count too (Mac OS 10.5 and later set it): keep it right.
    d.reserved[0] = LowerCount(d.reserved[0], delta);
  }
  d.valence = LowerCount(d.valence, delta);
  r = RewriteRecord(false, cursor, entry);
  if (r != kOk) return r;
  // The count follows the records it counts onto the disk.
  MarkRunOrder(volume, cursor->nodeSector, cursor->nodeSectorCount, kOrderLinks);
  if (volume->kind == kVolumeKindHfs && folderID == kRootFolderID) {
    uint16_t& count = isFile ? volume->header.rootFileCount : volume->header.rootFolderCount;
    count = static_cast<uint16_t>(LowerCount(count, delta));
    volume->volumeHeaderDirty = 1;
  }
  return kOk;
}

Result DeleteObject(VolumeRecord* volume, uint32_t parentID, const void* name) {
  Result r = BeginVolumeChange(volume);
  if (r != kOk) return r;
  const uint16_t n = NameLength(name, volume->nameCharSize);
  if (parentID < kRootFolderID || (parentID == kRootFolderID && n == 0)) return kErrRootDelete;
  // Threads go only with their object.
  if (n == 0) return kErrInvalid;
  Scratch s;
  if (!s.Take()) return kErrNoMemory;
  r = LookupByName(parentID, name, s.cursor, s.entry, volume);
  uint32_t threadKey = 0;
  bool isFile = false;
  if (r == kOk) {
    CatalogEntry* e = s.entry;
    if (IsFolderType(e->recordType)) {
      if (e->folder.valence != 0) {
        r = kErrFolderNotEmpty;
      } else {
        threadKey = e->folder.folderID;
        // Whatever nodes the record and its thread may take are had before either goes.
        uint32_t nodes = 0;
        r = NodesToDelete(volume, parentID, name, threadKey, s.cursor, s.entry, &nodes);
        if (r == kOk && nodes != 0) r = ReserveCatalogNodes(volume, nodes);
        bool touched = false;
        if (r == kOk) {
          touched = true;
          r = DeleteByName(volume, parentID, name, s.cursor, s.entry);
        }
        if (r == kOk) {
          NoteFolderEntryChanged(volume, parentID, name, false);
          volume->header.folderCount = LowerCount(volume->header.folderCount, -1);
          volume->volumeHeaderDirty = 1;
        } else if (touched) {
          ForgetFolderNames();  // a failed delete may have left the tree either way
        }
      }
    } else if (IsFileType(e->recordType)) {
      isFile = true;
      threadKey = e->file.fileID;
      // The nodes the record and its thread may take are had before anything
      // goes; a file with blocks frees them first, which may let the catalog grow.
      uint32_t nodes = 0;
      r = NodesToDelete(volume, parentID, name, threadKey, s.cursor, s.entry, &nodes);
      Result reserved = kOk;
      if (r == kOk && nodes != 0) reserved = ReserveCatalogNodes(volume, nodes);
      if (r == kOk && reserved != kOk && e->file.dataFork.totalBlocks == 0 &&
          e->file.resourceFork.totalBlocks == 0) {
        r = reserved;
      }
      if (r == kOk) {
        r = FreeFork(volume, threadKey, kDataForkType, &e->file.dataFork);
        if (r == kOk) r = FreeFork(volume, threadKey, kResourceForkType, &e->file.resourceFork);
        if (r == kOk && reserved != kOk) r = ReserveCatalogNodes(volume, nodes);
        e->file.hfsDataStartBlock = 0;
        e->file.hfsRsrcStartBlock = 0;
        // The record is rewritten even after a failure, so it matches what was freed.
        const Result rewritten = RewriteRecord(true, s.cursor, e);
        if (r == kOk) r = rewritten;
        if (r == kOk) r = DeleteByName(volume, parentID, name, s.cursor, s.entry);
        if (r == kOk) {
          NoteFolderEntryChanged(volume, parentID, name, false);
          volume->header.fileCount = LowerCount(volume->header.fileCount, -1);
          volume->volumeHeaderDirty = 1;
        } else {
          ForgetFolderNames();  // a failed delete may have left the tree either way
        }
      }
    } else {
      r = kErrNotFound;
    }
  }
  if (r == kOk && threadKey != 0) {
    r = AdjustValence(volume, s.cursor, s.entry, -1, isFile, parentID);
    // HFS files need no thread.
    const Result thread = DeleteThread(volume, threadKey, s.cursor, s.entry);
    if (r == kOk && thread != kOk && thread != kErrNotFound && thread != kErrParentNotFound) r = thread;
  }
  s.Give();
  const Result flushed = FlushVolume(volume);
  return r != kOk ? r : flushed;
}

Result MoveObject(VolumeRecord* volume, uint32_t sourceID, const void* name, uint32_t destinationID) {
  Result r = BeginVolumeChange(volume);
  if (r != kOk) return r;
  if (sourceID == destinationID) return kOk;
  if (NameLength(name, volume->nameCharSize) == 0) return kErrInvalid;
  if (sourceID < kRootFolderID) return kErrRootMove;
  if (destinationID < kRootFolderID) return kErrPathMissing;
  Scratch one;
  if (!one.Take()) return kErrNoMemory;
  Scratch two;
  if (!two.Take()) {
    one.Give();
    return kErrNoMemory;
  }
  uint32_t id = 0;
  bool isFile = false;
  r = LookupByName(sourceID, name, one.cursor, one.entry, volume);
  if (r == kOk) {
    if (IsFolderType(one.entry->recordType)) {
      id = one.entry->folder.folderID;
      one.entry->folder.userInfo.frFlags &= static_cast<uint16_t>(~kFinderInited);
    } else if (IsFileType(one.entry->recordType)) {
      id = one.entry->file.fileID;
      isFile = true;
      one.entry->file.userInfo.fdFlags &= static_cast<uint16_t>(~kFinderInited);
    } else {
      r = kErrNotFound;
    }
  }
  if (r == kOk && !isFile && id == destinationID) r = kErrMoveIntoSelf;
  // A folder moved into its own subtree would be cut off from the root.
  if (r == kOk) r = CheckDestination(volume, destinationID, isFile ? 0 : id, two.cursor, two.entry);
  // Until the insert, the tree is as it was (a name taken is found before anything changes).
  bool touched = false;
  // The record goes in at its new place and out of the old one.
  if (r == kOk) r = ReserveCatalogNodes(volume, CatalogNodesFor(volume, 2));
  if (r == kOk) {
    r = InsertCatalogRecord(destinationID, name, 0, one.entry->recordType, two.cursor, two.entry, volume);
    touched = r != kErrExists;
  }
  if (r == kOk) {
    CopyRecordPart(two.entry, one.entry);
    r = RewriteRecord(false, two.cursor, two.entry);
    // Best effort on a path that already fails; the first error is the answer.
    if (r != kOk) (void)DeleteByName(volume, destinationID, name, two.cursor, two.entry);
  }
  if (r == kOk) r = DeleteByName(volume, sourceID, name, one.cursor, one.entry);
  if (r == kOk) r = AdjustValence(volume, one.cursor, one.entry, -1, isFile, sourceID);
  if (r == kOk) r = AdjustValence(volume, one.cursor, one.entry, +1, isFile, destinationID);
  if (r == kOk && LookupByName(id, kEmptyName, one.cursor, one.entry, volume) == kOk &&
      IsThreadType(one.entry->recordType)) {
    one.entry->thread.parentID = destinationID;
    r = RewriteRecord(false, one.cursor, one.entry);
  }
  if (r == kOk) {
    NoteFolderEntryChanged(volume, sourceID, name, false);
    NoteFolderEntryChanged(volume, destinationID, name, true);
  } else if (touched) {
    ForgetFolderNames();  // a failed move may have left either folder either way
  }
  two.Give();
  one.Give();
  const Result flushed = FlushVolume(volume);
  return r != kOk ? r : flushed;
}

Result RenameObject(VolumeRecord* volume, uint32_t parentID, const void* oldName, const void* newName,
                    const uint8_t* creator, const uint8_t* type) {
  Result r = BeginVolumeChange(volume);
  if (r != kOk) return r;
  const uint16_t n = NameLength(newName, volume->nameCharSize);
  if (n == 0) return kErrInvalid;
  if (n > volume->maxNameLength) return kErrNameTooLongForVolume;
  Scratch one;
  if (!one.Take()) return kErrNoMemory;
  Scratch two;
  if (!two.Take()) {
    one.Give();
    return kErrNoMemory;
  }
  uint32_t id = 0;
  bool isFile = false;
  r = LookupByName(parentID, oldName, one.cursor, one.entry, volume);
  if (r == kOk) {
    if (IsFolderType(one.entry->recordType)) {
      id = one.entry->folder.folderID;
    } else if (IsFileType(one.entry->recordType)) {
      id = one.entry->file.fileID;
      isFile = true;
    } else {
      r = kErrBadRecordType;
    }
  }
  const bool volumeName = !isFile && parentID == kRootParentID && volume->kind == kVolumeKindHfs;
  // The master directory block holds a shorter name than the catalog.
  if (r == kOk && volumeName && n > kMdbVolumeNameMax) r = kErrNameTooLongForVolume;
  auto applyFinder = [&](CatalogEntry* e) {
    if (!isFile) return;
    if (creator != nullptr) std::memcpy(e->file.userInfo.fdCreator, creator, 4);
    if (type != nullptr) std::memcpy(e->file.userInfo.fdType, type, 4);
  };
  // Where the new name would go tells whether it orders as the old one: the
  // tree's own comparison decides, whatever the volume's name order.
  bool inPlace = false;
  if (r == kOk && !SameName(volume, oldName, newName)) {
    const Result found = LookupByName(parentID, newName, two.cursor, two.entry, volume);
    if (found == kOk) {
      if (ObjectID(*two.entry) != id ||
          !(IsFolderType(two.entry->recordType) || IsFileType(two.entry->recordType))) {
        r = kErrExists;
      } else if (NameLength(oldName, volume->nameCharSize) == n) {
        inPlace = true;
      } else {
        // Equal in order but of another length: the record cannot be rewritten in place.
        r = kErrExists;
      }
    } else if (found != kErrNotFound) {
      r = found;
    }
  }
  // Until a record is written, the tree is as it was.
  bool touched = false;
  if (r == kOk && inPlace) {
    touched = true;
    CopyName(volume, &one.entry->key.name, newName);
    applyFinder(one.entry);
    r = RewriteRecord(false, one.cursor, one.entry);
    if (r == kOk) {
      const Result t = LookupByName(id, kEmptyName, one.cursor, one.entry, volume);
      if (t == kOk && IsThreadType(one.entry->recordType)) {
        CopyName(volume, &one.entry->thread.name, newName);
        r = RewriteRecord(false, one.cursor, one.entry);
      } else if (!isFile) {
        r = t == kOk ? kErrBadRecordType : t;
      }
    }
  } else if (r == kOk && SameName(volume, oldName, newName)) {
    // Nothing to move; only the Finder fields may change.
    touched = true;
    applyFinder(one.entry);
    r = RewriteRecord(false, one.cursor, one.entry);
  } else if (r == kOk) {
    // The record goes in anew and the old one out; a thread likewise.
    r = ReserveCatalogNodes(volume, CatalogNodesFor(volume, 4));
    if (r == kOk) {
      r = InsertCatalogRecord(parentID, newName, 0, one.entry->recordType, two.cursor, two.entry, volume);
      touched = r != kErrExists;
    }
    if (r == kOk) {
      CopyRecordPart(two.entry, one.entry);
      applyFinder(two.entry);
      r = RewriteRecord(false, two.cursor, two.entry);
      // Best effort on a path that already fails; the first error is the answer.
      if (r != kOk) (void)DeleteByName(volume, parentID, newName, two.cursor, two.entry);
    }
    if (r == kOk) r = DeleteByName(volume, parentID, oldName, one.cursor, one.entry);
    if (r == kOk) {
      const Result t = LookupByName(id, kEmptyName, one.cursor, one.entry, volume);
      if (t == kOk && IsThreadType(one.entry->recordType)) {
        r = DeleteRecord(one.cursor);
        if (r == kOk) r = CreateThread(volume, isFile, id, parentID, newName);
      } else if (!isFile) {
        r = t == kOk ? kErrBadRecordType : t;
      }
    }
  }
  if (r == kOk) {
    // The old name leaves and the new one enters, as a delete and a create would
    // (a new type alone can change the entry's Windows name too).
    NoteFolderEntryChanged(volume, parentID, oldName, false);
    NoteFolderEntryChanged(volume, parentID, newName, true);
  } else if (touched) {
    ForgetFolderNames();  // a failed rename may have left the folder either way
  }
  two.Give();
  one.Give();
  const Result flushed = FlushVolume(volume);
  if (r != kOk) return r;
  if (flushed != kOk) return flushed;
  if (volumeName) {
    std::memset(volume->header.volumeName, 0, sizeof volume->header.volumeName);
    std::memcpy(volume->header.volumeName, newName, n + 1u);
    volume->volumeHeaderDirty = 1;
    volume->alternateHeaderDirty = 1;
    return FlushVolume(volume);
  }
  return kOk;
}
