/*
 * Resolves a link record to the file that holds its data, and reads link counts from that file or
 * from its folder. FollowHardLink makes two catalog lookups, the private folder under the root and
 * then the numbered file inside it, sharing one scratch cursor and one name buffer. HardLinkCount
 * builds on it, while HardLinkTargetCount stops at the folder. Scratch memory is given back in the
 * reverse of the order it was taken, on failure paths too.
 */
#include "catalog/hard_links.h"

#include <cstring>

#include "catalog/catalog_lookup.h"
#include "memory/scratch.h"
#include "record/volume_record.h"

namespace {

// "\0\0\0\0HFS+ Private Data": four NULs keep it first in the root and out of
// sight.
constexpr char kPrivateFolderText[] = "HFS+ Private Data";
constexpr uint16_t kPrivateFolderNULs = 4;
// The BSD special field (permissions[3]) of a link holds its file's number.
constexpr int kSpecialWord = 3;

void SetPrivateFolderName(CatalogName* name) {
  const uint16_t textLength = sizeof(kPrivateFolderText) - 1;
  // Element 0 holds the character count and the text starts at element 1: 4 NULs and 17 letters
  // give 21.
  name->hfsPlus[0] = kPrivateFolderNULs + textLength;
  for (uint16_t i = 0; i < kPrivateFolderNULs; ++i) name->hfsPlus[1 + i] = 0;
  for (uint16_t i = 0; i < textLength; ++i)
    name->hfsPlus[1 + kPrivateFolderNULs + i] = static_cast<uint8_t>(kPrivateFolderText[i]);
}

// "iNode" and the number in decimal.
void SetNodeFileName(CatalogName* name, uint32_t number) {
  const char prefix[] = "iNode";
  uint16_t n = 0;
  for (const char* p = prefix; *p != 0; ++p) name->hfsPlus[1 + n++] = static_cast<uint8_t>(*p);
  // Ten digits fit the largest 32-bit number, 4294967295. They come out lowest first, so 120 is
  // collected as 0, 2, 1 and copied backwards; the do-while gives zero one digit.
  char digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  while (count > 0) name->hfsPlus[1 + n++] = static_cast<uint8_t>(digits[--count]);
  name->hfsPlus[0] = n;
}

bool IsFileType(uint16_t type) {
  return type == kHfsPlusFileRecord;
}

}  // namespace

bool IsFileHardLink(const VolumeRecord* volume, const CatalogEntry& entry) {
  // The record type is tested before entry.file is read, since a folder's entry holds other data.
  if (volume->kind != kVolumeKindHfsPlus || !IsFileType(entry.recordType)) return false;
  return std::memcmp(entry.file.userInfo.fdType, "hlnk", 4) == 0 &&
         std::memcmp(entry.file.userInfo.fdCreator, "hfs+", 4) == 0;
}

Result FollowHardLink(VolumeRecord* volume, const CatalogEntry& entry, CatalogEntry* target) {
  if (!IsFileHardLink(volume, entry)) return kErrNotFound;
  void* rawCursor = nullptr;
  auto* cursor = ScratchTake<BTreeCursor>(&rawCursor);
  if (cursor == nullptr) return kErrNoMemory;
  void* rawName = nullptr;
  auto* name = ScratchTake<CatalogName>(&rawName);
  if (name == nullptr) {
    ScratchGive<BTreeCursor>(rawCursor);
    return kErrNoMemory;
  }
  SetPrivateFolderName(name);
  Result r = LookupByName(kRootFolderID, name, cursor, target, volume);
  if (r == kOk && target->recordType != kHfsPlusFolderRecord) r = kErrNotFound;
  if (r == kOk) {
    // The ID is taken out first because the next lookup puts the file's entry in the same target.
    // For the same reason target means something only when the result is kOk: after a failure it
    // may still hold the folder.
    const uint32_t folder = target->folder.folderID;
    SetNodeFileName(name, entry.file.permissions[kSpecialWord]);
    r = LookupByName(folder, name, cursor, target, volume);
    if (r == kOk && !IsFileType(target->recordType)) r = kErrNotFound;
  }
  ScratchGive<CatalogName>(rawName);
  ScratchGive<BTreeCursor>(rawCursor);
  // A missing folder or file: the link is broken, not the volume.
  if (r == kErrParentNotFound) return kErrNotFound;
  return r;
}

Result HardLinkCount(VolumeRecord* volume, const CatalogEntry& entry, uint32_t* count) {
  *count = 1;
  if (!IsFileHardLink(volume, entry)) return kOk;
  void* raw = nullptr;
  auto* target = ScratchTake<CatalogEntry>(&raw);
  if (target == nullptr) return kErrNoMemory;
  Result r = FollowHardLink(volume, entry, target);
  if (r == kOk) {
    const uint32_t links = target->file.permissions[kSpecialWord];
    *count = links != 0 ? links : 1;
  }
  ScratchGive<CatalogEntry>(raw);
  // A broken link counts as one name: *count still holds the 1 set at the start.
  return r == kErrNotFound ? kOk : r;
}

Result HardLinkTargetCount(VolumeRecord* volume, uint32_t* count) {
  *count = 0;
  if (volume->kind != kVolumeKindHfsPlus) return kOk;
  void* rawCursor = nullptr;
  auto* cursor = ScratchTake<BTreeCursor>(&rawCursor);
  if (cursor == nullptr) return kErrNoMemory;
  void* rawName = nullptr;
  auto* name = ScratchTake<CatalogName>(&rawName);
  void* rawEntry = nullptr;
  // Taken only once name is there, so a non-null folder means that all three pieces were obtained;
  // otherwise r keeps kErrNoMemory.
  auto* folder = name == nullptr ? nullptr : ScratchTake<CatalogEntry>(&rawEntry);
  Result r = kErrNoMemory;
  if (folder != nullptr) {
    SetPrivateFolderName(name);
    r = LookupByName(kRootFolderID, name, cursor, folder, volume);
    if (r == kOk && folder->recordType == kHfsPlusFolderRecord) *count = folder->folder.valence;
    if (r == kErrNotFound || r == kErrParentNotFound) r = kOk;
    ScratchGive<CatalogEntry>(rawEntry);
  }
  if (name != nullptr) ScratchGive<CatalogName>(rawName);
  ScratchGive<BTreeCursor>(rawCursor);
  return r;
}
