/*
 * Finds catalog records and hands them back decoded, leaving the cursor on the leaf record for
 * callers that go on to change it. LookupByName is the base: it checks the volume, searches, sorts
 * out the kinds of failure and decodes. A lookup by folder ID goes through the folder's thread,
 * whose parent and name then feed LookupByName. The volume name comes from the root folder's
 * thread in the same way, without the second step.
 */
#include "catalog/catalog_lookup.h"

#include "btree/node_search.h"

#include <cstring>

#include "blockio/disk_request.h"
#include "catalog/catalog_keys.h"
#include "format/catalog_codec.h"
#include "memory/arena.h"
#include "record/volume_record.h"

namespace {

// The empty name in either unit: length 0 followed by a zero unit.
const uint16_t kEmptyName[2] = {0, 0};

bool IsFolderThread(uint16_t type) {
  return type == kHfsPlusFolderThreadRecord || type == kHfsFolderThreadRecord;
}

bool IsFolder(uint16_t type) {
  return type == kHfsPlusFolderRecord || type == kHfsFolderRecord;
}

}  // namespace

uint16_t NameLength(const void* name, uint16_t nameUnit) {
  if (nameUnit == 1) return *static_cast<const uint8_t*>(name);
  if (nameUnit == 2) {
    uint16_t length;
    std::memcpy(&length, name, sizeof length);
    return length;
  }
  return 0;
}

Result CheckVolumeUsable(VolumeRecord* volume) {
  // The media check runs first, so its code is returned even when the volume is also unmounted or
  // of another kind.
  const Result check = MediaCheck(volume->drive, volume->vrp);
  if (check != kOk) return check;
  if ((volume->flags & kVolumeMounted) == 0) return kErrInvalid;
  if (volume->kind != kVolumeKindHfs && volume->kind != kVolumeKindHfsPlus) return kErrBadVolumeKind;
  return kOk;
}

Result DecodeCursorRecord(const BTreeCursor* cursor, CatalogEntry* entry) {
  const VolumeRecord* volume = cursor->volume;
  bool complete;
  if (volume->kind == kVolumeKindHfs) {
    complete = DecodeHfsCatalogRecord(cursor->record, cursor->recordSize, volume->header.blockSize, entry);
  } else if (volume->kind == kVolumeKindHfsPlus) {
    complete = DecodeHfsPlusCatalogRecord(cursor->record, cursor->recordSize, entry);
  } else {
    return kErrBadVolumeKind;
  }
  return complete ? kOk : kErrBadRecordType;
}

Result LookupByName(uint32_t parentID, const void* name, BTreeCursor* cursor, CatalogEntry* entry,
                    VolumeRecord* volume) {
  Result r = CheckVolumeUsable(volume);
  if (r != kOk) return r;
  const uint16_t length = NameLength(name, volume->nameCharSize);
  if (length > volume->maxNameLength) return kErrNameTooLongForVolume;
  r = SearchCatalog(name, length, parentID, cursor, volume);
  if (r != kOk) return r;
  // Damage met during the search is reported before either kind of miss; otherwise a broken tree
  // would look like an absent name, and InsertCatalogRecord would take that as leave to insert.
  r = SearchDamage(cursor);
  if (r != kOk) return r;
  if (cursor->parentMatches == 0) return kErrParentNotFound;
  if (cursor->searchResult != Found) return kErrNotFound;
  return DecodeCursorRecord(cursor, entry);
}

// Takes two searches. A thread is keyed by the folder's own ID and an empty name, so folder 20 is
// looked up as parent 20; if its thread says parent 16 and name "Docs", the second search is for
// "Docs" under 16. Cursor and entry end on the folder record, not on the thread.
Result LookupFolderByID(uint32_t folderID, BTreeCursor* cursor, CatalogEntry* entry, VolumeRecord* volume) {
  Result r = SearchCatalog(kEmptyName, 0, folderID, cursor, volume);
  if (r != kOk) return r;
  r = SearchDamage(cursor);
  if (r != kOk) return r;
  if (cursor->searchResult != Found) return kErrPathMissing;
  r = DecodeCursorRecord(cursor, entry);
  if (r != kOk) return r;
  // An ID that belongs to a file leads to a file thread and is refused here too.
  if (!IsFolderThread(entry->recordType)) return kErrPathMissing;
  const uint16_t length = NameLength(&entry->thread.name, volume->nameCharSize);
  if (length > volume->maxNameLength) return kErrRecordTooLarge;

  auto* name = static_cast<CatalogName*>(ArenaAlloc(sizeof(CatalogName)));
  if (name == nullptr) return kErrNoMemory;
  std::memset(name, 0, sizeof(CatalogName));
  // The name is copied out of entry because the next lookup decodes its own record into that same
  // entry.
  std::memcpy(name, &entry->thread.name, (length + 1u) * volume->nameCharSize);
  const uint32_t parent = entry->thread.parentID;
  r = LookupByName(parent, name, cursor, entry, volume);
  ArenaRelease(name, sizeof(CatalogName));
  if (r != kOk) return r;
  // A damaged thread may name some other record; callers walk folders by ID,
  // so only the folder itself will do.
  if (!IsFolder(entry->recordType) || entry->folder.folderID != folderID) return kErrPathMissing;
  return kOk;
}

Result GetVolumeName(VolumeRecord* volume, CatalogName* out) {
  // Two zero bytes make an empty name in either unit, so out reads as empty after any failure
  // below.
  std::memset(out, 0, 2);
  auto* cursor = static_cast<BTreeCursor*>(ArenaAlloc(sizeof(BTreeCursor)));
  if (cursor == nullptr) return kErrNoMemory;
  auto* entry = static_cast<CatalogEntry*>(ArenaAlloc(sizeof(CatalogEntry)));
  Result r = kErrNoMemory;
  if (entry != nullptr) {
    r = LookupByName(kRootFolderID, kEmptyName, cursor, entry, volume);
    if (r == kOk && !IsFolderThread(entry->recordType)) r = kErrBadRecordType;
    if (r == kOk) {
      const uint16_t length = NameLength(&entry->thread.name, volume->nameCharSize);
      if (length > volume->maxNameLength) {
        r = kErrRecordTooLarge;
      } else {
        std::memcpy(out, &entry->thread.name, (length + 1u) * volume->nameCharSize);
        // The zero unit goes just past the name: with five two-byte units, bytes 0 to 11 are
        // copied and 12 and 13 cleared. out therefore needs room for the length plus two units.
        std::memset(reinterpret_cast<uint8_t*>(out) + (length + 1u) * volume->nameCharSize, 0,
                    volume->nameCharSize);
      }
    }
    ArenaRelease(entry, sizeof(CatalogEntry));
  }
  ArenaRelease(cursor, sizeof(BTreeCursor));
  return r;
}
