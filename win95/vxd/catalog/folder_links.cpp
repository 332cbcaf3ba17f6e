/*
 * Resolves HFS Plus folder links and keeps the folder flags that tell where such links lie.
 * Following a link goes from the root to the store folder, then to the numbered folder in it, and
 * last climbs from the link's own folder to make sure the target is not above it. The marking and
 * the store test climb the same way, looking up a folder by ID and taking the parent ID from its
 * key until the root is reached. These climbs are bounded in depth, so a loop of parents ends in
 * an error.
 */
#include "catalog/folder_links.h"

#include <cstring>

#include "catalog/catalog_lookup.h"
#include "catalog/catalog_record.h"
#include "format/folder_link_format.h"
#include "memory/scratch.h"
#include "record/volume_record.h"

namespace {

// A deeper chain of parents than any path can name is a damaged catalog.
constexpr uint32_t kMaxDepth = 4096;

// Element 0 holds the length and the characters start at element 1. The text must fit the name, as
// the length is not checked here. Going through uint8_t keeps a negative char from being
// sign-extended into the wider unit.
void SetText(CatalogName* name, const char* text) {
  uint16_t n = 0;
  for (const char* p = text; *p != 0; ++p) name->hfsPlus[1 + n++] = static_cast<uint8_t>(*p);
  name->hfsPlus[0] = n;
}

// Digits come out lowest first and are copied back in reverse: 407 is stored as 7, 0, 4 and
// appended as 407. Ten places hold the largest 32-bit number, and the do loop gives 0 its one
// digit.
void AppendDecimal(CatalogName* name, uint32_t number) {
  char digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  uint16_t n = name->hfsPlus[0];
  while (count > 0) name->hfsPlus[1 + n++] = static_cast<uint8_t>(digits[--count]);
  name->hfsPlus[0] = n;
}

// kOk when folder is neither start nor above it; 0x2021 when it is, or when
// the parents cannot be followed to the root.
Result CheckNotAbove(VolumeRecord* volume, uint32_t folder, uint32_t start, BTreeCursor* cursor,
                     CatalogEntry* scratch) {
  // The climb begins with start itself, so a link lying directly in its target is caught too. With
  // start 50 inside folder 30 and target 30, the IDs tried are 50 and then 30, which is refused.
  uint32_t id = start;
  for (uint32_t depth = 0; depth < kMaxDepth; ++depth) {
    if (id == folder) return kErrNotFound;
    if (id == kRootFolderID || id == kRootParentID) return kOk;
    const Result r = LookupFolderByID(id, cursor, scratch, volume);
    if (r == kErrPathMissing) return kErrNotFound;
    if (r != kOk) return r;
    id = scratch->key.parentID;
  }
  return kErrNotFound;
}

// Compares code unit by code unit, so a name differing in case does not match.
bool NameIs(const CatalogName& name, const char* text) {
  const uint16_t length = name.hfsPlus[0];
  if (length != std::strlen(text)) return false;
  for (uint16_t i = 0; i < length; ++i)
    if (name.hfsPlus[1 + i] != static_cast<uint8_t>(text[i])) return false;
  return true;
}

}  // namespace

bool IsFolderLink(const VolumeRecord* volume, const CatalogEntry& entry) {
  if (volume->kind != kVolumeKindHfsPlus || entry.recordType != kHfsPlusFileRecord) return false;
  return std::memcmp(entry.file.userInfo.fdType, kFolderLinkType, 4) == 0 &&
         std::memcmp(entry.file.userInfo.fdCreator, kFolderLinkCreator, 4) == 0;
}

Result FollowFolderLink(VolumeRecord* volume, const CatalogEntry& entry, CatalogEntry* target) {
  if (!IsFolderLink(volume, entry)) return kErrNotFound;
  // The number serves twice: as the decimal suffix of the folder's name in the store and as the ID
  // that folder must have.
  const uint32_t number = entry.file.permissions[kLinkNumberWord];
  void* rawCursor = nullptr;
  auto* cursor = ScratchTake<BTreeCursor>(&rawCursor);
  if (cursor == nullptr) return kErrNoMemory;
  void* rawName = nullptr;
  auto* name = ScratchTake<CatalogName>(&rawName);
  if (name == nullptr) {
    ScratchGive<BTreeCursor>(rawCursor);
    return kErrNoMemory;
  }
  SetText(name, kFolderLinkStoreName);
  Result r = LookupByName(kRootFolderID, name, cursor, target, volume);
  if (r == kOk && target->recordType != kHfsPlusFolderRecord) r = kErrNotFound;
  if (r == kOk) {
    // The store's ID is saved first because the second lookup decodes into the same target. For
    // the same reason target is meaningful to the caller just when the result is kOk; after a
    // failure it may hold the store's record.
    const uint32_t store = target->folder.folderID;
    SetText(name, kLinkedFolderPrefix);
    AppendDecimal(name, number);
    r = LookupByName(store, name, cursor, target, volume);
    if (r == kOk && (target->recordType != kHfsPlusFolderRecord || target->folder.folderID != number))
      r = kErrNotFound;
  }
  ScratchGive<CatalogName>(rawName);
  if (r == kOk) {
    void* rawScratch = nullptr;
    // The climb decodes a record at every level, so it needs an entry of its own to leave the
    // folder found in target intact.
    auto* scratch = ScratchTake<CatalogEntry>(&rawScratch);
    if (scratch == nullptr) {
      r = kErrNoMemory;
    } else {
      r = CheckNotAbove(volume, number, entry.key.parentID, cursor, scratch);
      ScratchGive<CatalogEntry>(rawScratch);
    }
  }
  ScratchGive<BTreeCursor>(rawCursor);
  // A missing store or folder: the link is broken, not the volume.
  if (r == kErrParentNotFound) return kErrNotFound;
  return r;
}

// For a folder this reads the stored flag and does not search its contents, so the answer depends
// on MarkFolderLinkHolders having run before links were moved in.
bool HoldsFolderLink(const VolumeRecord* volume, const CatalogEntry& entry) {
  if (volume->kind != kVolumeKindHfsPlus) return false;
  if (entry.recordType == kHfsPlusFolderRecord) return (entry.folder.flags & kFolderHasChildLink) != 0;
  return IsFolderLink(volume, entry);
}

Result MarkFolderLinkHolders(VolumeRecord* volume, uint32_t folder) {
  if (volume->kind != kVolumeKindHfsPlus) return kOk;
  void* rawCursor = nullptr;
  auto* cursor = ScratchTake<BTreeCursor>(&rawCursor);
  if (cursor == nullptr) return kErrNoMemory;
  void* rawEntry = nullptr;
  auto* entry = ScratchTake<CatalogEntry>(&rawEntry);
  Result r = entry == nullptr ? kErrNoMemory : kOk;
  uint32_t id = folder;
  for (uint32_t depth = 0; r == kOk && id > kRootFolderID; ++depth) {
    if (depth == kMaxDepth) {
      r = kErrBTreeInconsistent;
      break;
    }
    r = LookupFolderByID(id, cursor, entry, volume);
    if (r != kOk) break;
    // The flag is tested first so that a folder already marked costs no write. The climb still
    // goes on above it, which also marks a parent whose flag is missing.
    if ((entry->folder.flags & kFolderHasChildLink) == 0) {
      entry->folder.flags |= kFolderHasChildLink;
      // The cursor still stands on the record just looked up, so the node need not be read again.
      // Changing a flag keeps the encoded size, as RewriteRecord requires.
      r = RewriteRecord(false, cursor, entry);
    }
    id = entry->key.parentID;
  }
  // Without memory for the entry the loop is skipped, and the cursor taken before it must still be
  // given back.
  if (entry != nullptr) ScratchGive<CatalogEntry>(rawEntry);
  ScratchGive<BTreeCursor>(rawCursor);
  return r;
}

Result InLinkedFolder(VolumeRecord* volume, uint32_t folder, bool* inside) {
  *inside = false;
  if (volume->kind != kVolumeKindHfsPlus) return kOk;
  void* rawCursor = nullptr;
  auto* cursor = ScratchTake<BTreeCursor>(&rawCursor);
  if (cursor == nullptr) return kErrNoMemory;
  void* rawEntry = nullptr;
  auto* entry = ScratchTake<CatalogEntry>(&rawEntry);
  Result r = entry == nullptr ? kErrNoMemory : kOk;
  uint32_t id = folder;
  for (uint32_t depth = 0; r == kOk && id > kRootFolderID; ++depth) {
    if (depth == kMaxDepth) {
      r = kErrBTreeInconsistent;
      break;
    }
    r = LookupFolderByID(id, cursor, entry, volume);
    if (r != kOk) break;
    // The name counts only for a folder directly under the root, the last one the climb visits.
    // For folder 90 in 80 in 20 in the root, the name of 20 decides; the store itself therefore
    // counts as inside, and a folder of the same name deeper down does not.
    if (entry->key.parentID == kRootFolderID) *inside = NameIs(entry->key.name, kFolderLinkStoreName);
    id = entry->key.parentID;
  }
  if (entry != nullptr) ScratchGive<CatalogEntry>(rawEntry);
  ScratchGive<BTreeCursor>(rawCursor);
  return r;
}
