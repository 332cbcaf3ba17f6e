#include "fsd/file_ops.h"

#include <cstring>

#include "blockio/disk_request.h"
#include "btree/node_access.h"
#include "catalog/catalog_lookup.h"
#include "catalog/fork_io.h"
#include "flush/volume_flush.h"
#include "format/catalog_codec.h"
#include "format/mac_date.h"
#include "fsd/entries.h"
#include "memory/arena.h"
#include "path/path_walk.h"
#include "record/volume_record.h"
#include "shared/type_query.h"

namespace {

bool VolumeWriteProtected(const VolumeRecord* volume) {
  return volume->writeProtectError != 0 || volume->notWriteable != 0;
}

// Changing the volume is not available yet: a write-protected volume refuses
// with access denied, any other answers "not supported".
Result RefuseChange(const VolumeRecord* volume) {
  return VolumeWriteProtected(volume) ? kErrAccessDenied : kErrNotSupported;
}

// The fork layer marks a fork writable when the volume is not locked; a device
// that takes no writes refuses them just the same.
bool CanChange(const OpenFile* file) {
  return file->writable != 0 && !VolumeWriteProtected(file->volume);
}

bool IsFileRecord(const CatalogEntry& entry) {
  return entry.recordType == kHfsFileRecord || entry.recordType == kHfsPlusFileRecord;
}

uint32_t DosDateTime(const MacDate& date) {
  uint16_t dosDate = 0;
  uint16_t dosTime = 0;
  MacDateToDos(date, &dosDate, &dosTime);
  return static_cast<uint32_t>(dosDate) << 16 | dosTime;
}

MacDate FromDosDateTime(uint32_t packed) {
  return DosToMacDate(static_cast<uint16_t>(packed >> 16), static_cast<uint16_t>(packed));
}

// Open with bit 3 of ir_attr: renames the root folder to the name in ir_aux2.
Result SetVolumeLabel(const ioreq* req, const VolumeRecord* volume) {
  const uint16_t* name = req->ir_uFName;
  if (name == nullptr || name[0] == 0) return kErrInvalidName;
  return RefuseChange(volume);
}

// The last element names no file: open actions that create would make it here.
Result CreateAndOpen(const ioreq* /*req*/, const VolumeRecord* volume) {
  return RefuseChange(volume);
}

// Replace actions empty the fork; the length change is the fork layer's.
Result TruncateForReplace(const OpenFile* file) {
  if (!CanChange(file)) return kErrNotOpenForWrite;
  return kErrNotSupported;
}

// Writes the open file's catalog record over the one in the tree.
Result WriteBackOpenRecord(OpenFile* file) {
  VolumeRecord* volume = file->volume;
  constexpr uint32_t kBufferBytes = kHfsPlusCatalogRecordMaxEncoded;
  constexpr uint32_t kEntryBytes = sizeof(CatalogEntry);
  auto* cursor = static_cast<BTreeCursor*>(ArenaAlloc(sizeof(BTreeCursor)));
  if (cursor == nullptr) return kErrNoMemory;
  auto* found = static_cast<CatalogEntry*>(ArenaAlloc(kEntryBytes));
  auto* buffer = found == nullptr ? nullptr : static_cast<uint8_t*>(ArenaAlloc(kBufferBytes));
  Result result = kErrNoMemory;
  if (buffer != nullptr) {
    result = LookupByName(file->entry.key.parentID, &file->entry.key.name, cursor, found, volume);
    if (result == kOk) {
      uint16_t length = 0;
      if (volume->kind == kVolumeKindHfs) {
        EncodeHfsCatalogRecord(buffer, &file->entry, volume->header.blockSize, &length);
      } else {
        EncodeHfsPlusCatalogRecord(buffer, &file->entry, &length);
      }
      // A record keeps its size; anything else means the tree is not what we read.
      if (length != cursor->recordSize || !IsFileRecord(*found)) {
        result = kErrBTreeInconsistent;
      } else {
        std::memcpy(cursor->record, buffer, length);
        result = WriteNode(true, cursor);
      }
    }
  }
  if (buffer != nullptr) ArenaRelease(buffer, kBufferBytes);
  if (found != nullptr) ArenaRelease(found, kEntryBytes);
  ArenaRelease(cursor, sizeof(BTreeCursor));
  return result;
}

Result DiskFullAs39(Result result) {
  return result == kErrNoSpace ? kErrDiskFull : result;
}

// Opens the fork of the file the lookup found. *file is set once a slot is taken.
Result OpenFound(ioreq* req, VolumeRecord* volume, FindContext* context, OpenFile** file, uint32_t* handle) {
  const CatalogEntry& found = context->cursor.entry;
  if (context->labelReturned != 0 || context->pseudoFolderReturned != 0 || !IsFileRecord(found))
    return kErrFileNotFound;
  const uint8_t action = static_cast<uint8_t>(req->ir_options & kOpenActionMask);
  if (action == ACTION_CREATENEW) return kErrFileExists;
  const bool replace = action == ACTION_REPLACEEXISTING || action == ACTION_CREATEALWAYS;
  const uint8_t access = req->ir_flags & kAccessModeMask;
  const bool wantsWrite = access == ACCESS_WRITEONLY || access == ACCESS_READWRITE;
  if ((found.file.flags & kFileLockedFlag) != 0 && (wantsWrite || replace)) return kErrAccessDenied;

  *file = AllocateOpenFile(handle);
  if (*file == nullptr) return kErrNoMoreFiles;
  Result result =
      OpenFork(volume, found.key.parentID, &found.key.name, context->resourceForkMode != 0, *file);
  if (result != kOk) return result;
  if (replace) {
    result = TruncateForReplace(*file);
    if (result != kOk) return result;
    req->ir_options = kOpenedReplaced;
  } else {
    req->ir_options = kOpenedExisting;
  }
  return kOk;
}

}  // namespace

Result CommitOpenFile(OpenFile* file) {
  if (file->modified != 0) {
    file->entry.file.contentModDate = CurrentLocalTime();
    file->modified = 0;
    file->recordDirty = 1;
  }
  if (file->recordDirty != 0) {
    const Result result = WriteBackOpenRecord(file);
    if (result != kOk) return result;
    file->recordDirty = 0;
  }
  return FlushVolume(file->volume);
}

Result FileOpen(ioreq* req) {
  FillFileHandleFunctions(req->ir_hfunc);
  req->ir_fh = kNoFileHandle;
  VolumeRecord* volume = nullptr;
  Result result = LookUpVolume(req, true, &volume);
  if (result != kOk) return result;

  if ((req->ir_attr & kOpenAttrLabel) != 0) {
    req->ir_fh = 0;
    return SetVolumeLabel(req, volume);
  }
  if ((req->ir_attr & kOpenAttrWildcards) != 0 || req->ir_ppath == nullptr) return kErrFileNotFound;

  auto* entry = static_cast<WIN32_FIND_DATAW*>(ArenaAlloc(sizeof(WIN32_FIND_DATAW)));
  if (entry == nullptr) return kErrNoMemory;
  FindContext* context = nullptr;
  OpenFile* file = nullptr;
  uint32_t handle = kNoFileHandle;
  result = ResolvePath(req, volume, entry, nullptr, 0, 0, kOpenLookupAttributes, &context);
  if (result == kOk) {
    result = OpenFound(req, volume, context, &file, &handle);
  } else if (result == kErrPathMissing || result == kErrNotFound) {
    const uint8_t action = static_cast<uint8_t>(req->ir_options & kOpenActionMask);
    if (context == nullptr || context->parentFound == 0) {
      result = kErrPathNotFound;
    } else if (action == ACTION_OPENEXISTING || action == ACTION_REPLACEEXISTING) {
      result = kErrFileNotFound;
    } else {
      result = CreateAndOpen(req, volume);
    }
  }

  if (result == kOk) {
    file->owner = req->ir_pid;
    req->ir_fh = handle;
    req->ir_dostime = DosDateTime(file->entry.file.createDate);
    req->ir_size = GetLength(file);
  } else {
    ReleaseOpenFile(file);
    req->ir_fh = kNoFileHandle;
    if (result == kErrNoSpace) result = kErrCannotMake;
  }
  ReleaseFindContext(context);
  ArenaRelease(entry, sizeof(WIN32_FIND_DATAW));
  return result;
}

Result FileRead(ioreq* req) {
  OpenFile* file = LookUpOpenFile(req->ir_fh);
  if (file == nullptr) return kErrInvalidHandle;
  if (req->ir_pos > GetLength(file)) {
    req->ir_length = 0;
    return kOk;
  }
  if (req->ir_length == 0) return kOk;
  Result result = SetPosition(file, req->ir_pos);
  if (result != kOk) return result;

  auto* data = static_cast<uint8_t*>(req->ir_data);
  if (data == nullptr) return kErrAccessDenied;
  if (req->ir_length == kTypeQuerySize && req->ir_pos == 0 &&
      TypeQueryHasMarker(data, kTypeQueryRequestMarker)) {
    // The editor asks for the type and creator: answered from the catalog
    // record, the same for either fork, without reading the file.
    BuildTypeQueryReply(file->entry.file.userInfo.fdCreator, file->entry.file.userInfo.fdType, data);
    req->ir_pos = kTypeQuerySize;
    return kOk;
  }

  uintptr_t address = reinterpret_cast<uintptr_t>(data);
  uintptr_t firstPage = 0;
  const uint32_t pages = LockBuffer(&address, req->ir_length, true, &firstPage);
  if (pages == 0) return kErrAccessDenied;
  uint32_t done = 0;
  result = ReadFork(file, reinterpret_cast<void*>(address), req->ir_length, &done);
  UnlockBuffer(firstPage, pages);
  req->ir_length = done;
  req->ir_pos = GetPosition(file);
  return result;
}

Result FileWrite(ioreq* req) {
  OpenFile* file = LookUpOpenFile(req->ir_fh);
  if (file == nullptr) return kErrInvalidHandle;
  if (!CanChange(file)) return kErrNotOpenForWrite;
  return kErrNotSupported;
}

Result FileSeek(ioreq* req) {
  OpenFile* file = LookUpOpenFile(req->ir_fh);
  if (file == nullptr) return kErrInvalidHandle;
  const int64_t length = GetLength(file);
  const int64_t offset = static_cast<int32_t>(req->ir_pos);
  int64_t target = 0;
  if (req->ir_flags == kSeekFromStart) {
    target = offset;
  } else if (req->ir_flags == kSeekFromEnd) {
    target = length + offset;
  } else {
    return kErrNotSupported;
  }
  const int64_t clamped = target < 0 ? 0 : (target > length ? length : target);
  const Result result = SetPosition(file, static_cast<uint32_t>(clamped));
  // The caller gets the position it asked for, even where the fork cannot go.
  req->ir_pos = static_cast<uint32_t>(target);
  return result;
}

Result FileClose(ioreq* req) {
  if (req->ir_fh == 0) return kOk;  // the handle of a label open
  OpenFile* file = LookUpOpenFile(req->ir_fh);
  if (file == nullptr) return kErrInvalidHandle;
  bool final = false;
  switch (req->ir_flags) {
    case kCloseHandle:
      break;
    case kCloseProcess:
      final = req->ir_pid == file->owner;
      break;
    case kCloseFinal:
      final = true;
      break;
    default:
      return kErrNotSupported;
  }
  const Result result = CommitOpenFile(file);
  // A failed commit leaves the handle open so that the caller may retry.
  if (final && result == kOk) {
    file->isOpen = 0;
    ReleaseOpenFile(file);
  }
  if ((req->ir_options & kCloseResetPosition) != 0) req->ir_pos = 0;
  return DiskFullAs39(result);
}

Result FileCommit(ioreq* req) {
  OpenFile* file = LookUpOpenFile(req->ir_fh);
  if (file == nullptr) return kErrInvalidHandle;
  return DiskFullAs39(CommitOpenFile(file));
}

Result FileTimes(ioreq* req) {
  OpenFile* file = LookUpOpenFile(req->ir_fh);
  if (file == nullptr) return kErrInvalidHandle;
  CatalogFileInfo& record = file->entry.file;
  switch (req->ir_flags) {
    case kGetModification:
      req->ir_dostime = DosDateTime(record.contentModDate);
      return kOk;
    case kGetCreation:
      req->ir_dostime = DosDateTime(record.createDate);
      return kOk;
    case kGetLastAccess:
      req->ir_dostime = 0;
      return kOk;
    case kSetLastAccess:
      return kOk;
    case kSetModification:
    case kSetCreation:
      // A date that could never be written back is refused now, not at close.
      if (!CanChange(file)) return kErrNotOpenForWrite;
      if (req->ir_flags == kSetModification) {
        record.contentModDate = FromDosDateTime(req->ir_dostime);
      } else {
        record.createDate = FromDosDateTime(req->ir_dostime);
      }
      // The date set must survive the next commit.
      file->modified = 0;
      file->recordDirty = 1;
      return kOk;
    default:
      return kErrNotSupported;
  }
}
