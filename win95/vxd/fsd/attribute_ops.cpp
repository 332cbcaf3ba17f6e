/*
 * Serves the file-attribute request. FileAttributes finds the volume, checks the sub-function,
 * resolves the path into a find context, puts a hard link's target in place of the link, and lets
 * Serve act on the entry held there. A set form that stores something changes that entry, makes
 * the same change in the file's open forks, and writes the record back last. Answers go into the
 * request's fields or, for the type, creator and link count forms, into its data buffer.
 */
#include "fsd/attribute_ops.h"

#include <cstring>

#include "catalog/catalog_record.h"
#include "catalog/folder_links.h"
#include "catalog/hard_links.h"
#include "format/mac_date.h"
#include "fsd/file_ops.h"
#include "fsd/open_copies.h"
#include "handles/handles.h"
#include "memory/arena.h"
#include "memory/scratch.h"
#include "path/path_walk.h"
#include "record/name_epoch.h"
#include "record/volume_record.h"
#include "shared/link_query.h"
#include "shared/type_query.h"

namespace {

// What every lookup of this request may match, beside what ir_attr adds.
constexpr uint16_t kAttribLookupAttributes = 0x17;

// Both volume formats count. A record that is neither file nor folder fails this test and the
// next, and the setters then refuse it.
bool IsFile(const CatalogEntry& entry) {
  return entry.recordType == kHfsFileRecord || entry.recordType == kHfsPlusFileRecord;
}
bool IsFolder(const CatalogEntry& entry) {
  return entry.recordType == kHfsFolderRecord || entry.recordType == kHfsPlusFolderRecord;
}

// Either mark is enough. Serve asks this once, ahead of the setters, which do not check again
// themselves.
bool WriteProtected(const VolumeRecord* volume) {
  return volume->writeProtectError != 0 || volume->notWriteable != 0;
}

// Setting the last access date is left out on purpose of this list's use: it stores nothing, so it
// succeeds even for the root or on a write-protected volume.
bool IsSetForm(uint8_t function) {
  return function == kAttribSetAttributes || function == kAttribSetModification ||
         function == kAttribSetCreation || function == kAttribSetTypeCreator;
}

// The type-and-creator forms count only with their marker; anything else past
// the Windows forms is an unknown sub-function.
bool KnownForm(const ioreq* req) {
  const uint8_t function = req->ir_flags;
  // Forms 0 to 8 work through the request's own fields, so they pass without a look at ir_data.
  if (function <= kAttribGetCreation) return true;
  const auto* buffer = static_cast<const uint8_t*>(req->ir_data);
  // The marker tests below read the buffer, and TypeCreator and LinkCount later use it without a
  // null test of their own.
  if (buffer == nullptr) return false;
  if (function == kAttribGetTypeCreator) return TypeQueryHasMarker(buffer, kTypeQueryRequestMarker);
  if (function == kAttribSetTypeCreator) return TypeQueryHasMarker(buffer, kTypeQuerySetMarker);
  if (function == kAttribGetLinkCount) return LinkQueryHasMarker(buffer, kLinkQueryRequestMarker);
  return false;
}

// The date fills the high 16 bits and the time the low 16, the layout SetDate takes apart again:
// date 0x2A21 with time 0x6000 gives 0x2A216000.
uint32_t DosDateTime(const MacDate& date) {
  uint16_t dosDate = 0;
  uint16_t dosTime = 0;
  MacDateToDos(date, &dosDate, &dosTime);
  return static_cast<uint32_t>(dosDate) << 16 | dosTime;
}

// The date a get form reports: the volume's for the root and the pseudo folder
// (as their find data shows them), else the record's.
MacDate EntryDate(const FindContext* context, bool creation) {
  const VolumeRecord* volume = context->volume;
  const CatalogEntry& entry = context->cursor.entry;
  if (context->labelReturned != 0) return creation ? volume->header.createDate : volume->header.modifyDate;
  // Both get forms report the creation date here, whichever was asked for.
  if (context->pseudoFolderReturned != 0) return volume->header.createDate;
  if (IsFolder(entry)) return creation ? entry.folder.createDate : entry.folder.contentModDate;
  return creation ? entry.file.createDate : entry.file.contentModDate;
}

// A clear bit in ir_attr clears its flag, so the request states the whole new state: 0x02 makes a
// file invisible and also unlocks it. A folder takes the hidden bit alone, and a read-only bit
// sent for it is passed over without an error.
Result SetAttributes(const ioreq* req, FindContext* context) {
  VolumeRecord* volume = context->volume;
  CatalogEntry& entry = context->cursor.entry;
  const bool hidden = (req->ir_attr & kAttribHidden) != 0;
  if (IsFile(entry)) {
    const bool locked = (req->ir_attr & kAttribReadOnly) != 0;
    uint16_t& flags = entry.file.flags;
    uint16_t& finder = entry.file.userInfo.fdFlags;
    flags = locked ? (flags | kFileLockedFlag) : (flags & static_cast<uint16_t>(~kFileLockedFlag));
    finder = hidden ? (finder | kFinderInvisible) : (finder & static_cast<uint16_t>(~kFinderInvisible));
    // Each open fork holds its own copy of the catalog record, and CommitOpenFile writes that copy
    // whole over the one in the tree. Left unchanged, it would bring the old flags back.
    ForEachOpenFork(entry.file.fileID, volume, [&](OpenFile* file) {
      file->entry.file.flags = flags;
      file->entry.file.userInfo.fdFlags = finder;
    });
  } else if (IsFolder(entry)) {
    uint16_t& finder = entry.folder.userInfo.frFlags;
    finder = hidden ? (finder | kFinderInvisible) : (finder & static_cast<uint16_t>(~kFinderInvisible));
  } else {
    return kErrAccessDenied;
  }
  return WriteBackRecord(volume, &entry);
}

Result SetDate(const ioreq* req, FindContext* context, bool creation) {
  VolumeRecord* volume = context->volume;
  CatalogEntry& entry = context->cursor.entry;
  const MacDate date =
      DosToMacDate(static_cast<uint16_t>(req->ir_dostime >> 16), static_cast<uint16_t>(req->ir_dostime));
  if (IsFile(entry)) {
    (creation ? entry.file.createDate : entry.file.contentModDate) = date;
    // The open copies take the date as well, for the reason given in SetAttributes: a commit
    // writes the whole copy.
    ForEachOpenFork(entry.file.fileID, volume, [&](OpenFile* file) {
      (creation ? file->entry.file.createDate : file->entry.file.contentModDate) = date;
    });
  } else if (IsFolder(entry)) {
    (creation ? entry.folder.createDate : entry.folder.contentModDate) = date;
  } else {
    return kErrAccessDenied;
  }
  return WriteBackRecord(volume, &entry);
}

// Serves both the get and the set form. The one buffer carries the request in and, for the get,
// the reply out; KnownForm has already checked its marker.
Result TypeCreator(ioreq* req, FindContext* context) {
  VolumeRecord* volume = context->volume;
  CatalogEntry& entry = context->cursor.entry;
  if (!IsFile(entry)) return kErrAccessDenied;  // folders have no type
  auto* buffer = static_cast<uint8_t*>(req->ir_data);
  FInfo& info = entry.file.userInfo;
  if (req->ir_flags == kAttribGetTypeCreator) {
    BuildTypeQueryReply(info.fdCreator, info.fdType, buffer);
    return kOk;
  }
  // The codes are four raw bytes each, with no terminator and no conversion.
  std::memcpy(info.fdCreator, buffer + kTypeQueryCreatorOffset, 4);
  std::memcpy(info.fdType, buffer + kTypeQueryTypeOffset, 4);
  ForEachOpenFork(entry.file.fileID, volume, [&](OpenFile* file) {
    std::memcpy(file->entry.file.userInfo.fdCreator, info.fdCreator, 4);
    std::memcpy(file->entry.file.userInfo.fdType, info.fdType, 4);
  });
  // The mapped extension, and so the folder's unique names, may change.
  ForgetFolderNames();
  return WriteBackRecord(volume, &entry);
}

// A hard link's dates, flags and codes are its file's (a folder link's, its
// folder's), as listings show them: the request reads and changes that
// record. A broken link stays itself.
Result FollowLink(FindContext* context) {
  if (context->labelReturned != 0 || context->pseudoFolderReturned != 0) return kOk;
  VolumeRecord* volume = context->volume;
  const CatalogEntry& entry = context->cursor.entry;
  const bool folderLink = IsFolderLink(volume, entry);
  if (!folderLink && !IsFileHardLink(volume, entry)) return kOk;
  void* raw = nullptr;
  // The target is read into scratch memory because entry refers to the context's own record, which
  // must stay whole while the link is being followed.
  auto* target = ScratchTake<CatalogEntry>(&raw);
  if (target == nullptr) return kErrNoMemory;
  const Result r =
      folderLink ? FollowFolderLink(volume, entry, target) : FollowHardLink(volume, entry, target);
  // The whole entry is replaced, key included, so a later write-back is given the target's record
  // and not the link's.
  if (r == kOk) context->cursor.entry = *target;
  ScratchGive<CatalogEntry>(raw);
  // Only a missing target is forgiven; other failures end the request before Serve runs.
  return r == kErrNotFound ? kOk : r;
}

// The root answers for the volume (files kept for hard links), a file for
// itself; folders (and folder links, listed as folders) have no count here.
Result LinkCount(ioreq* req, FindContext* context, bool root) {
  VolumeRecord* volume = context->volume;
  const CatalogEntry& entry = context->cursor.entry;
  uint32_t count = 0;
  Result r = kOk;
  if (root) {
    r = HardLinkTargetCount(volume, &count);
  } else if (IsFile(entry) && (context->output->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    r = HardLinkCount(volume, entry, &count);
  } else {
    return kErrAccessDenied;
  }
  // The reply is built on success alone, so a failed count leaves the buffer as the caller sent
  // it.
  if (r == kOk) BuildLinkQueryReply(count, static_cast<uint8_t*>(req->ir_data));
  return r;
}

// Relies on KnownForm having passed the request. Refusals common to the set forms come first, so
// the setters can assume a real record on a writable volume.
Result Serve(ioreq* req, FindContext* context, const WIN32_FIND_DATAW* found) {
  const uint8_t function = req->ir_flags;
  const bool root = context->labelReturned != 0;
  const bool pseudo = context->pseudoFolderReturned != 0;
  if (IsSetForm(function)) {
    // Nothing about the root is changed this way; the pseudo folder is no record.
    if (root && function == kAttribSetAttributes) return kOk;
    if (root || pseudo) return kErrAccessDenied;
    // Comes after the root and pseudo folder tests, so those give their own answers on a
    // write-protected volume too.
    if (WriteProtected(context->volume)) return kErrWriteProtected;
  }
  switch (function) {
    case kAttribGetAttributes: {
      uint32_t attributes = found->dwFileAttributes;
      // A volume label entry is reported as a directory: 0x08 becomes 0x10, with the other bits
      // kept.
      if ((attributes & FILE_ATTRIBUTE_LABEL) != 0)
        attributes = (attributes & ~FILE_ATTRIBUTE_LABEL) | FILE_ATTRIBUTE_DIRECTORY;
      req->ir_attr = attributes;
      return kOk;
    }
    case kAttribSetAttributes:
      return SetAttributes(req, context);
    case kAttribGetCompressedSize:
      req->ir_size = found->nFileSizeLow;
      return kOk;
    case kAttribSetModification:
    case kAttribSetCreation:
      return SetDate(req, context, function == kAttribSetCreation);
    case kAttribGetModification:
    case kAttribGetCreation:
      req->ir_dostime = DosDateTime(EntryDate(context, function == kAttribGetCreation));
      req->ir_options = 0;
      return kOk;
    // Accepted and dropped; the matching get form answers 0.
    case kAttribSetLastAccess:
      return kOk;
    case kAttribGetLastAccess:
      req->ir_dostime = 0;
      req->ir_options = 0;
      return kOk;
    case kAttribGetTypeCreator:
    case kAttribSetTypeCreator:
      // The get form did not pass through the set checks above, so the test is needed again here.
      if (root || pseudo) return kErrAccessDenied;
      return TypeCreator(req, context);
    case kAttribGetLinkCount:
      if (pseudo) return kErrAccessDenied;
      return LinkCount(req, context, root);
    default:
      return kErrNotSupported;
  }
}

}  // namespace

Result FileAttributes(ioreq* req) {
  VolumeRecord* volume = nullptr;
  Result result = LookUpVolume(req, true, &volume);
  if (result != kOk) return result;
  // Tested before any memory is taken, so this return has nothing to give back.
  if (!KnownForm(req)) return kErrNotSupported;

  auto* found = static_cast<WIN32_FIND_DATAW*>(ArenaAlloc(sizeof(WIN32_FIND_DATAW)));
  if (found == nullptr) return kErrNoMemory;
  std::memset(found, 0, sizeof(WIN32_FIND_DATAW));
  FindContext* context = nullptr;
  // The low byte of ir_attr can add to the lookup bits but never remove any: 0x20 gives 0x37, and
  // 0 still gives 0x17. For a set, ir_attr holds the new attributes, which therefore cannot narrow
  // the search.
  const auto attributes = static_cast<uint16_t>((req->ir_attr & 0xFF) | kAttribLookupAttributes);
  result = ResolvePath(req, volume, found, nullptr, 0, 0, attributes, &context);
  // The link count is asked of the link itself: it follows the link on its own.
  if (result == kOk && req->ir_flags != kAttribGetLinkCount) result = FollowLink(context);
  if (result == kOk) result = Serve(req, context, found);
  // Reached on failure as well, since a walk that fails may still have set a context.
  ReleaseFindContext(context);
  ArenaRelease(found, sizeof(WIN32_FIND_DATAW));
  return result;
}
