#include "fsd/rename_ops.h"

#include <cstring>

#include "catalog/catalog_change.h"
#include "catalog/catalog_lookup.h"
#include "catalog/folder_links.h"
#include "catalog/hard_links.h"
#include "fsd/find_ops.h"
#include "fsd/open_copies.h"
#include "handles/handles.h"
#include "memory/arena.h"
#include "names/text_encoding.h"
#include "names/windows_names.h"
#include "path/path_walk.h"
#include "record/volume_record.h"

namespace {

constexpr uint16_t kRenameLookupAttributes = 0x17;

bool IsFile(const CatalogEntry& entry) {
  return entry.recordType == kHfsFileRecord || entry.recordType == kHfsPlusFileRecord;
}
bool IsFolder(const CatalogEntry& entry) {
  return entry.recordType == kHfsFolderRecord || entry.recordType == kHfsPlusFolderRecord;
}
uint32_t ObjectID(const CatalogEntry& entry) {
  if (IsFile(entry)) return entry.file.fileID;
  if (IsFolder(entry)) return entry.folder.folderID;
  return 0;
}

uint32_t UnitCount(const uint16_t* s, uint32_t limit) {
  uint32_t n = 0;
  while (n < limit && s[n] != 0) ++n;
  return n;
}

// One side of the request as the path lookup left it.
struct Side {
  Result result = kOk;
  uint32_t directoryID = 0;
  uint8_t parentFound = 0;
  uint8_t root = 0;
  uint8_t pseudo = 0;
  uint8_t resourceForkMode = 0;
};

// Everything the request works on, in one block of the arena.
struct Work {
  WIN32_FIND_DATAW found;
  CatalogEntry source;
  CatalogEntry destination;
  CatalogName newName;
  uint8_t creator[4];
  uint8_t type[4];
};

// Resolves the request's current path; the context goes back at once, so that
// the second lookup can never take over the first one's.
Side Resolve(const ioreq* req, VolumeRecord* volume, WIN32_FIND_DATAW* found, CatalogEntry* entry) {
  Side side;
  FindContext* context = nullptr;
  side.result = ResolvePath(req, volume, found, nullptr, 0, 0, kRenameLookupAttributes, &context);
  if (context != nullptr) {
    side.directoryID = context->cursor.directoryID;
    side.parentFound = context->parentFound;
    side.root = context->labelReturned;
    side.pseudo = context->pseudoFolderReturned;
    side.resourceForkMode = context->resourceForkMode;
    if (side.result == kOk) *entry = context->cursor.entry;
  }
  ReleaseFindContext(context);
  return side;
}

bool GoesOn(Result result) {
  return result == kErrFileNotFound || result == kErrPathNotFound || result == kErrPathMissing ||
         result == kErrNotFound || result == kErrBTreeInconsistent;
}

// The new name differs from the long name the source is listed under (case counts).
bool NameChanges(const uint16_t* longName, const uint16_t* given) {
  const uint32_t a = UnitCount(longName, kLongNameUnits);
  const uint32_t b = UnitCount(given, kMaxWindowsElementUnits + 1);
  return a != b || std::memcmp(longName, given, a * sizeof(uint16_t)) != 0;
}

// A file is re-typed only when its extension changes: a rename that keeps it
// must not reset a type the map has no link for.
bool ExtensionChanges(const uint16_t* longName, const uint16_t* given) {
  const uint16_t* oldExtension = nullptr;
  const uint16_t* newExtension = nullptr;
  const uint32_t oldLength = NameExtension(longName, UnitCount(longName, kLongNameUnits), &oldExtension);
  const uint32_t newLength =
      NameExtension(given, UnitCount(given, kMaxWindowsElementUnits + 1), &newExtension);
  return !NamesEqual(oldExtension, oldLength, newExtension, newLength);
}

void Move(VolumeRecord* volume, const void* name, uint32_t from, uint32_t to, uint32_t fileID) {
  NotifyDirectoryChange(name, from, volume, false);
  NotifyDirectoryChange(name, to, volume, true);
  if (fileID != 0) ForEachOpenFork(fileID, volume, [&](OpenFile* file) { file->entry.key.parentID = to; });
}

Result MoveAndNotify(VolumeRecord* volume, const void* name, uint32_t from, uint32_t to, uint32_t fileID) {
  const Result result = MoveObject(volume, from, name, to);
  if (result == kOk) Move(volume, name, from, to, fileID);
  return result;
}

Result RenameAndNotify(VolumeRecord* volume, uint32_t folder, const CatalogName& oldName,
                       const CatalogName& newName, const uint8_t* creator, const uint8_t* type,
                       uint32_t fileID) {
  const Result result = RenameObject(volume, folder, &oldName, &newName, creator, type);
  if (result != kOk) return result;
  NotifyDirectoryChange(&oldName, folder, volume, false);
  NotifyDirectoryChange(&newName, folder, volume, true);
  if (fileID != 0) {
    ForEachOpenFork(fileID, volume, [&](OpenFile* file) {
      file->entry.key.name = newName;
      if (creator != nullptr) std::memcpy(file->entry.file.userInfo.fdCreator, creator, 4);
      if (type != nullptr) std::memcpy(file->entry.file.userInfo.fdType, type, 4);
    });
  }
  return kOk;
}

// Both lookups done and allowed: the move, then the rename in the new folder.
// A step that fails after another succeeded is undone, so the entry ends where
// and as it was or where and as asked.
Result Apply(const ioreq* req, VolumeRecord* volume, Work* work, const Side& source,
             const Side& destination) {
  const CatalogEntry& entry = work->source;
  const uint32_t fileID = IsFile(entry) ? entry.file.fileID : 0;
  const uint32_t from = entry.key.parentID;
  const uint32_t to = destination.directoryID;
  const auto* given = static_cast<const uint16_t*>(req->ir_aux2);
  const bool rename = NameChanges(work->found.cFileName, given);
  const bool move = source.directoryID != destination.directoryID;
  const uint8_t* creator = nullptr;
  const uint8_t* type = nullptr;

  if (rename) {
    // A link record's type and creator say what it is: they never follow the name.
    const bool link = IsFileHardLink(volume, entry) || IsFolderLink(volume, entry);
    const bool retype = IsFile(entry) && !link && ExtensionChanges(work->found.cFileName, given);
    // Windows expects 1 for any new name that cannot be made.
    if (WindowsNameToMacName(given, volume, !IsFile(entry), &work->newName, work->creator, work->type) != kOk)
      return kErrNotSupported;
    if (retype) {
      creator = work->creator;
      type = work->type;
    }
  }
  const CatalogName& oldName = entry.key.name;
  if (move && HoldsFolderLink(volume, entry)) {
    bool inside = false;
    const Result checked = InLinkedFolder(volume, to, &inside);
    if (checked != kOk) return checked;
    if (inside) return kErrAccessDenied;
    // Every folder above a folder link is marked as holding one.
    const Result marked = MarkFolderLinkHolders(volume, to);
    if (marked != kOk) return marked;
  }

  if (!rename) return move ? MoveAndNotify(volume, &oldName, from, to, fileID) : kOk;
  if (!move) return RenameAndNotify(volume, from, oldName, work->newName, creator, type, fileID);

  Result result = MoveAndNotify(volume, &oldName, from, to, fileID);
  if (result == kOk) {
    result = RenameAndNotify(volume, to, oldName, work->newName, creator, type, fileID);
    if (result != kOk) (void)MoveAndNotify(volume, &oldName, to, from, fileID);
    return result;
  }
  if (result != kErrExists) return result;
  // The old name is taken in the new folder: rename first, then move.
  result = RenameAndNotify(volume, from, oldName, work->newName, creator, type, fileID);
  if (result != kOk) return result;
  result = MoveAndNotify(volume, &work->newName, from, to, fileID);
  if (result != kOk) {
    // Back to the old name; the type stays as the rename left it only if that fails too.
    const uint8_t* oldCreator = creator != nullptr ? entry.file.userInfo.fdCreator : nullptr;
    const uint8_t* oldType = type != nullptr ? entry.file.userInfo.fdType : nullptr;
    (void)RenameAndNotify(volume, from, work->newName, oldName, oldCreator, oldType, fileID);
  }
  return result;
}

Result Rename(ioreq* req, VolumeRecord* volume, Work* work) {
  if ((req->ir_attr & kSearchWildcards) != 0) return kErrNotSupported;
  const Side source = Resolve(req, volume, &work->found, &work->source);
  if (source.result != kOk) return source.result;

  // The source's long name stays in found; the destination's find data is not needed.
  auto* scratch = static_cast<WIN32_FIND_DATAW*>(ArenaAlloc(sizeof(WIN32_FIND_DATAW)));
  if (scratch == nullptr) return kErrNoMemory;
  req->ir_attr = req->ir_attr2;
  req->ir_ppath = req->ir_ppath2;
  if ((req->ir_attr & kSearchWildcards) != 0 || req->ir_aux2 == nullptr) return kErrInvalidName;
  const Side destination = Resolve(req, volume, scratch, &work->destination);
  if (destination.result == kOk) {
    const bool same = destination.directoryID == source.directoryID && destination.root == source.root &&
                      destination.pseudo == source.pseudo &&
                      ObjectID(work->destination) == ObjectID(work->source) &&
                      work->destination.recordType == work->source.recordType;
    if (!same) return kErrAccessDenied;  // the destination exists
  } else if (!GoesOn(destination.result)) {
    return destination.result;
  }
  if (destination.parentFound == 0) return kErrPathNotFound;
  if (source.pseudo != 0 || destination.pseudo != 0) return kErrAccessDenied;
  // The root is the volume label here; a resource fork's view does not leave its folder.
  if (source.root != 0 || source.resourceForkMode != destination.resourceForkMode) return kErrAccessDenied;
  if (!IsFile(work->source) && !IsFolder(work->source)) return kErrAccessDenied;
  if (volume->writeProtectError != 0 || volume->notWriteable != 0) return kErrWriteProtected;

  const Result result = Apply(req, volume, work, source, destination);
  if (result == kErrMoveIntoSelf || result == kErrRootMove) return kErrAccessDenied;
  return result;
}

}  // namespace

Result RenameEntry(ioreq* req) {
  VolumeRecord* volume = nullptr;
  Result result = LookUpVolume(req, true, &volume);
  if (result != kOk) return result;
  const uint32_t attributes = req->ir_attr;
  ParsedPath* path = req->ir_ppath;
  {
    ArenaScope scope;
    auto* work = static_cast<Work*>(ArenaAlloc(sizeof(Work)));
    result = work == nullptr ? kErrNoMemory : Rename(req, volume, work);
  }
  req->ir_attr = attributes;
  req->ir_ppath = path;
  return result == kErrNoSpace ? kErrCannotMake : result;
}
