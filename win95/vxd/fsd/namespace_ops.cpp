/*
 * Deletes files and makes, removes, checks or converts folder paths, all by name. Each request
 * finds its volume, resolves the path into a Lookup and passes the resulting context to a helper,
 * which makes its refusals before it touches the catalog. Directory listings are notified only
 * after the catalog change has succeeded. The context belongs to the Lookup, so helpers may use it
 * only while that object lives.
 */
#include "fsd/namespace_ops.h"

#include "catalog/catalog_change.h"
#include "catalog/folder_links.h"
#include "catalog/hard_links.h"
#include "fsd/file_ops.h"
#include "fsd/find_ops.h"
#include "handles/handles.h"
#include "memory/arena.h"
#include "names/windows_names.h"
#include "path/path_walk.h"
#include "record/volume_record.h"

namespace {

// Either field alone blocks changes.
bool WriteProtected(const VolumeRecord* volume) {
  return volume->writeProtectError != 0 || volume->notWriteable != 0;
}

bool IsFolderRecord(const CatalogEntry& entry) {
  return entry.recordType == kHfsFolderRecord || entry.recordType == kHfsPlusFolderRecord;
}

bool IsFileRecord(const CatalogEntry& entry) {
  return entry.recordType == kHfsFileRecord || entry.recordType == kHfsPlusFileRecord;
}

// The volume, refused as 15 for these requests.
Result VolumeOf(ioreq* req, VolumeRecord** volume) {
  // Passing true asks for the media check, so a name is not looked up on a swapped disk; every
  // failure becomes the same answer.
  const Result result = LookUpVolume(req, true, volume);
  return result == kOk ? kOk : kErrInvalidDrive;
}

// The lookup's find data and context, given back in reverse order.
struct Lookup {
  WIN32_FIND_DATAW* entry = nullptr;
  FindContext* context = nullptr;
  Result Resolve(const ioreq* req, VolumeRecord* volume, ParsedPath* outputPath, uint32_t capacity,
                 uint32_t kind) {
    // If this allocation fails, context stays null, which DirectoryRequest uses to tell that no
    // lookup took place.
    entry = static_cast<WIN32_FIND_DATAW*>(ArenaAlloc(sizeof(WIN32_FIND_DATAW)));
    if (entry == nullptr) return kErrNoMemory;
    return ResolvePath(req, volume, entry, outputPath, capacity, kind, kNamespaceLookupAttributes, &context);
  }
  // Runs on every way out, including a failed Resolve, so callers can return early without
  // releasing anything.
  ~Lookup() {
    ReleaseFindContext(context);
    if (entry != nullptr) ArenaRelease(entry, sizeof(WIN32_FIND_DATAW));
  }
  Lookup() = default;
  // A copy would give the same context and entry back twice.
  Lookup(const Lookup&) = delete;
  Lookup& operator=(const Lookup&) = delete;
};

bool IsOpen(uint32_t fileID, const VolumeRecord* volume) {
  // The search starts at 0 and the first match settles it; the iterator is not needed again.
  int16_t iterator = 0;
  return NextOpenFileOfNode(fileID, volume, &iterator) != nullptr;
}

Result DeleteFound(VolumeRecord* volume, const FindContext* context) {
  const CatalogEntry& found = context->cursor.entry;
  if (context->labelReturned != 0 || context->pseudoFolderReturned != 0 || !IsFileRecord(found))
    return kErrFileNotFound;
  // Deleting through the pseudo folder would take the data fork with it.
  if (context->resourceForkMode != 0) return kErrAccessDenied;
  if ((found.file.flags & kFileLockedFlag) != 0) return kErrAccessDenied;
  // A handle holds a working copy of the catalog record, and a later commit would write it for a
  // file that is gone.
  if (IsOpen(found.file.fileID, volume)) return kErrAccessDenied;
  // A hard-linked file counts its names in itself: deleting one name here would
  // leave that count wrong, and deleting the last would strand the file.
  if (IsFileHardLink(volume, found) || IsFolderLink(volume, found)) return kErrAccessDenied;
  if (WriteProtected(volume)) return kErrAccessDenied;
  const Result result = DeleteObject(volume, found.key.parentID, &found.key.name);
  if (result != kOk) return result;
  // The last argument is false for a name that went away and true for one that appeared.
  NotifyDirectoryChange(&found.key.name, found.key.parentID, volume, false);
  return kOk;
}

Result MakeFolder(const ioreq* req, VolumeRecord* volume, Result lookup, const FindContext* context) {
  // The lookup is meant to fail here: success means the name is taken.
  if (lookup == kOk) return kErrAccessDenied;  // the name exists, folder or file
  if (lookup != kErrPathMissing && lookup != kErrNotFound) return lookup;
  // A missing last element and a missing folder above it can give the same result; parentFound
  // tells them apart. For A\B, the request goes on only if A was found.
  if (context == nullptr || context->parentFound == 0) return kErrPathMissing;
  if (context->resourceForkMode != 0) return kErrAccessDenied;
  if (req->ir_uFName == nullptr) return kErrInvalidName;
  if (WriteProtected(volume)) return kErrAccessDenied;
  auto* name = static_cast<CatalogName*>(ArenaAlloc(sizeof(CatalogName)));
  if (name == nullptr) return kErrNoMemory;
  const uint32_t folder = context->cursor.directoryID;
  // True asks for a folder name, so no creator or type is wanted. From here on there is no early
  // return, because the name must go back to the arena and the notification still reads it.
  Result result = WindowsNameToMacName(req->ir_uFName, volume, true, name, nullptr, nullptr);
  if (result == kOk) result = CreateFolder(volume, folder, name);
  if (result == kOk) NotifyDirectoryChange(name, folder, volume, true);
  ArenaRelease(name, sizeof(CatalogName));
  return result;
}

Result RemoveFolder(VolumeRecord* volume, Result lookup, const FindContext* context) {
  if (lookup == kErrNotFound) return kErrPathMissing;
  if (lookup != kOk) return lookup;
  const uint32_t folder = context->cursor.directoryID;
  // The root, which the lookup reports as the volume label, and the pseudo folder cannot be
  // removed.
  if (folder == 0 || folder == kWalkRootParent || context->labelReturned != 0 ||
      context->pseudoFolderReturned != 0)
    return kErrAccessDenied;
  const CatalogEntry& found = context->cursor.entry;
  // A folder link is one name of its folder, which counts them itself.
  if (IsFolderLink(volume, found)) return kErrAccessDenied;
  // The link test has to come first: a folder link is stored as a file record and would otherwise
  // be answered as a missing path.
  if (!IsFolderRecord(found)) return kErrPathMissing;
  if (WriteProtected(volume)) return kErrAccessDenied;
  const Result result = DeleteObject(volume, found.key.parentID, &found.key.name);
  if (result != kOk) return result;
  NotifyDirectoryChange(&found.key.name, found.key.parentID, volume, false);
  return kOk;
}

Result CheckFolder(Result lookup, const FindContext* context) {
  if (lookup == kErrNotFound) return kErrPathMissing;
  if (lookup != kOk) return lookup;
  // Both count as existing folders without a look at the catalog record.
  if (context->labelReturned != 0 || context->pseudoFolderReturned != 0) return kOk;
  // A folder link that leads somewhere lists as a folder.
  if (IsFolderLink(context->volume, context->cursor.entry))
    return (context->output->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? kOk : kErrPathMissing;
  return IsFolderRecord(context->cursor.entry) ? kOk : kErrPathMissing;
}

}  // namespace

Result FileDelete(ioreq* req) {
  VolumeRecord* volume = nullptr;
  Result result = VolumeOf(req, &volume);
  if (result != kOk) return result;
  // A delete aimed at the volume label reports success and changes nothing.
  if ((req->ir_attr & kOpenAttrLabel) != 0) return kOk;
  if ((req->ir_attr & kOpenAttrWildcards) != 0) return kErrNotSupported;
  Lookup lookup;
  result = lookup.Resolve(req, volume, nullptr, 0, 0);
  if (result != kOk) return result;
  return DeleteFound(volume, lookup.context);
}

Result DirectoryRequest(ioreq* req) {
  VolumeRecord* volume = nullptr;
  Result result = VolumeOf(req, &volume);
  if (result != kOk) return result;
  const uint8_t function = req->ir_flags;
  if (function > kDirLongPath) return kErrNotSupported;
  // Sub-functions 3 and 4 double as the lookup kind, so ResolvePath itself writes the converted
  // path; the others pass 0 and get no output.
  const bool convert = function == kDirShortPath || function == kDirLongPath;
  auto* output = convert ? static_cast<ParsedPath*>(req->ir_aux1) : nullptr;
  Lookup lookup;
  // With a buffer the capacity is 4 + 1040 + 2 = 1046 bytes, and without one it is 0. The result
  // is kept apart because creating a folder needs a failed lookup.
  const Result found = lookup.Resolve(req, volume, output, output != nullptr ? kDirOutputPathBytes : 0,
                                      convert ? function : 0);
  if (found == kErrNoMemory && lookup.context == nullptr) return found;
  switch (function) {
    case kDirCreate:
      result = MakeFolder(req, volume, found, lookup.context);
      break;
    case kDirDelete:
      result = RemoveFolder(volume, found, lookup.context);
      break;
    case kDirCheck:
      result = CheckFolder(found, lookup.context);
      break;
    default:
      result = found;
      break;
  }
  // A full disk is answered as 82, as in RenameEntry.
  return result == kErrNoSpace ? kErrCannotMake : result;
}
