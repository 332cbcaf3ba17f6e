#include "fsd/file_ops.h"

#include <cstring>

#include "blockio/disk_request.h"
#include "btree/node_access.h"
#include "catalog/catalog_change.h"
#include "catalog/catalog_lookup.h"
#include "catalog/fork_io.h"
#include "catalog/fork_write.h"
#include "flush/volume_flush.h"
#include "format/catalog_codec.h"
#include "format/mac_date.h"
#include "fsd/entries.h"
#include "fsd/find_ops.h"
#include "journal/transaction.h"
#include "kernel/ifsmgr_chars.h"
#include "memory/arena.h"
#include "names/text_encoding.h"
#include "names/unicode_normalize.h"
#include "names/windows_names.h"
#include "path/path_walk.h"
#include "record/volume_record.h"
#include "shared/mac_names.h"
#include "shared/type_query.h"

namespace {

bool VolumeWriteProtected(const VolumeRecord* volume) {
  return volume->writeProtectError != 0 || volume->notWriteable != 0;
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

uint32_t UnitCount(const uint16_t* units, uint32_t limit) {
  uint32_t n = 0;
  while (n < limit && units[n] != 0) ++n;
  return n;
}

// Drops the last "." of count units, looking no further back than the second.
uint32_t DropLastDot(uint16_t* units, uint32_t count) {
  for (uint32_t i = count; i > 1; --i) {
    if (units[i - 1] != u'.') continue;
    for (uint32_t k = i - 1; k + 1 < count; ++k) units[k] = units[k + 1];
    return count - 1;
  }
  return count;
}

// Mac OS takes a name of dots alone for no name at all.
bool OnlyDots(const uint16_t* units, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (units[i] != u'.') return false;
  }
  return true;
}

// The new volume name in the volume's form, length first, from count units.
// units: kFittedNameUnits of room, decomposed: as many again (HFS Plus only).
Result MakeLabelName(const uint16_t* label, uint32_t count, const VolumeRecord* volume, uint16_t* units,
                     uint16_t* decomposed, CatalogName* out) {
  std::memset(out, 0, sizeof(CatalogName));
  if (volume->nameCharSize == 1) {
    uint32_t n = count < kHfsLabelBytes ? count : kHfsLabelBytes;
    std::memcpy(units, label, n * 2);
    n = DropLastDot(units, n);
    if (n == 0 || OnlyDots(units, n)) return kErrInvalidName;
    out->hfs[0] = static_cast<uint8_t>(n);
    // Mac Roman, as every Mac reads the name; a character it lacks is refused
    // rather than stored as another.
    for (uint32_t i = 0; i < n; ++i)
      if (!UnicodeToMacRoman(units[i], &out->hfs[1 + i])) return kErrInvalidName;
    return kOk;
  }
  const uint32_t limit =
      volume->maxNameLength < kFittedNameUnits - 1 ? volume->maxNameLength : kFittedNameUnits - 1;
  uint32_t n = count < limit ? count : limit;
  std::memcpy(units, label, n * 2);
  n = DropLastDot(units, n);
  if (n == 0 || OnlyDots(units, n)) return kErrInvalidName;
  // HFS Plus keeps names decomposed; a composed root name would sort wrongly.
  bool complete = false;
  const uint32_t d = DecomposeName(units, n, decomposed, limit, &complete);
  if (!complete || d == 0) return kErrInvalidName;
  out->hfsPlus[0] = static_cast<uint16_t>(d);
  std::memcpy(&out->hfsPlus[1], decomposed, d * 2);
  return kOk;
}

// Open with bit 3 of ir_attr: renames the root folder to the name in ir_aux2.
Result SetVolumeLabel(const ioreq* req, VolumeRecord* volume) {
  const uint16_t* label = req->ir_uFName;
  const uint32_t count = label == nullptr ? 0 : UnitCount(label, kMaxWindowsElementUnits + 1);
  if (count == 0 || count > kMaxWindowsElementUnits) return kErrInvalidName;
  if (VolumeWriteProtected(volume)) return kErrAccessDenied;
  auto* current = static_cast<CatalogName*>(ArenaAlloc(sizeof(CatalogName)));
  if (current == nullptr) return kErrNoMemory;
  Result result = GetVolumeName(volume, current);
  auto* wanted = result == kOk ? static_cast<CatalogName*>(ArenaAlloc(sizeof(CatalogName))) : nullptr;
  if (result == kOk && wanted == nullptr) result = kErrNoMemory;
  constexpr uint32_t kWorkBytes = 2 * kFittedNameUnits * sizeof(uint16_t);
  auto* work = result == kOk ? static_cast<uint16_t*>(ArenaAlloc(kWorkBytes)) : nullptr;
  if (result == kOk && work == nullptr) result = kErrNoMemory;
  if (result == kOk) result = MakeLabelName(label, count, volume, work, work + kFittedNameUnits, wanted);
  if (result == kOk) {
    result = RenameObject(volume, kWalkRootParent, current, wanted, nullptr, nullptr);
    // Under parent 1 only the root itself can hold the name already.
    if (result == kErrExists) result = kOk;
    if (result == kOk) {
      NotifyDirectoryChange(current, kWalkRootParent, volume, false);
      NotifyDirectoryChange(wanted, kWalkRootParent, volume, true);
    }
  }
  if (work != nullptr) ArenaRelease(work, kWorkBytes);
  if (wanted != nullptr) ArenaRelease(wanted, sizeof(CatalogName));
  ArenaRelease(current, sizeof(CatalogName));
  return result;
}

// Bits 0 and 1 of ir_attr on the new file's record: locked and invisible.
void ApplyCreateAttributes(uint32_t attr, OpenFile* file) {
  CatalogFileInfo& record = file->entry.file;
  if ((attr & kAttrReadOnlyBit) != 0) {
    record.flags |= kFileLockedFlag;
  } else {
    record.flags &= static_cast<uint16_t>(~kFileLockedFlag);
  }
  if ((attr & kAttrHiddenBit) != 0) {
    record.userInfo.fdFlags |= kFinderInvisible;
  } else {
    record.userInfo.fdFlags &= static_cast<uint16_t>(~kFinderInvisible);
  }
  file->recordDirty = 1;
}

// The last element names no file: creates it in the folder the walk reached and
// opens it. *file is set once a slot is taken.
Result CreateAndOpen(ioreq* req, VolumeRecord* volume, FindContext* context, OpenFile** file,
                     uint32_t* handle) {
  if (VolumeWriteProtected(volume)) return kErrAccessDenied;
  if (req->ir_uFName == nullptr) return kErrInvalidName;
  auto* name = static_cast<CatalogName*>(ArenaAlloc(sizeof(CatalogName)));
  if (name == nullptr) return kErrNoMemory;
  uint8_t creator[4] = {};
  uint8_t type[4] = {};
  const uint32_t folder = context->cursor.directoryID;
  Result result = WindowsNameToMacName(req->ir_uFName, volume, false, name, creator, type);
  if (result == kOk) result = CreateFile(volume, folder, name, creator, type);
  if (result == kOk) {
    NotifyDirectoryChange(name, folder, volume, true);
    req->ir_options = kOpenedCreated;
    *file = AllocateOpenFile(handle);
    if (*file == nullptr) result = kErrNoMoreFiles;
  }
  if (result == kOk) result = OpenFork(volume, folder, name, context->resourceForkMode != 0, *file);
  if (result == kOk) ApplyCreateAttributes(req->ir_attr, *file);
  ArenaRelease(name, sizeof(CatalogName));
  return result;
}

// Replace actions empty the fork.
Result TruncateForReplace(OpenFile* file) {
  if (!CanChange(file)) return kErrNotOpenForWrite;
  return SetForkLength(file, 0);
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
        result = WriteNode(true, cursor, kOrderLinks);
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
  if (action != ACTION_OPENEXISTING && action != ACTION_REPLACEEXISTING && action != ACTION_OPENALWAYS &&
      action != ACTION_CREATEALWAYS && action != 0)
    return kErrNotSupported;
  const bool replace = action == ACTION_REPLACEEXISTING || action == ACTION_CREATEALWAYS;
  const uint8_t access = req->ir_flags & kAccessModeMask;
  const bool wantsWrite = access == ACCESS_WRITEONLY || access == ACCESS_READWRITE;
  if ((found.file.flags & kFileLockedFlag) != 0 && (wantsWrite || replace)) return kErrAccessDenied;

  *file = AllocateOpenFile(handle);
  if (*file == nullptr) return kErrNoMoreFiles;
  Result result = OpenFoundFork(volume, found, context->resourceForkMode != 0, *file);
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

Result CommitOpenFile(OpenFile* file, bool durable) {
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
  Result result = FlushVolume(file->volume);
  // A commit asked for by the caller is on the disk for good when it answers;
  // a close waits for the next commit.
  if (result == kOk && durable) result = CommitChanges(file->volume, true);
  return result;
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
    } else if (action != 0 && action != ACTION_CREATENEW && action != ACTION_OPENALWAYS &&
               action != ACTION_CREATEALWAYS) {
      result = kErrNotSupported;
    } else {
      result = CreateAndOpen(req, volume, context, &file, &handle);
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
  Result result = kOk;
  // A zero-length write, or one past the end, sets the length to the position.
  if (req->ir_length == 0 || req->ir_pos > GetLength(file)) {
    const uint32_t before = GetLength(file);
    result = SetForkLength(file, req->ir_pos);
    if (result != kOk) {
      // A growth that could not be had in full gives back what it got.
      if (GetLength(file) != before) (void)SetForkLength(file, before);
      req->ir_length = 0;
      return DiskFullAs39(result);
    }
  }
  result = SetPosition(file, req->ir_pos);
  if (result != kOk) return DiskFullAs39(result);
  if (req->ir_length == 0) return kOk;
  if (req->ir_data == nullptr) return kErrAccessDenied;

  uintptr_t address = reinterpret_cast<uintptr_t>(req->ir_data);
  uintptr_t firstPage = 0;
  const uint32_t pages = LockBuffer(&address, req->ir_length, false, &firstPage);
  if (pages == 0) return kErrAccessDenied;
  uint32_t done = 0;
  result = WriteFork(file, reinterpret_cast<const void*>(address), req->ir_length, &done);
  UnlockBuffer(firstPage, pages);
  req->ir_length = done;
  req->ir_pos = GetPosition(file);
  return DiskFullAs39(result);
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
  const Result result = CommitOpenFile(file, false);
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
  // The record is written back; the volume flush that follows an fsync makes
  // it durable, and a close leaves it to the next commit.
  return DiskFullAs39(CommitOpenFile(file, false));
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
