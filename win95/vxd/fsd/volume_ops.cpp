#include "fsd/volume_ops.h"

#include <cstring>

#include "blockio/disk_request.h"
#include "cache/block_cache.h"
#include "flush/volume_flush.h"
#include "flush/volume_mark.h"
#include "fsd/frame.h"
#include "handles/handles.h"
#include "journal/transaction.h"
#include "record/volume_record.h"

Result DiskInfo(ioreq* req) {
  VolumeRecord* volume = nullptr;
  const bool check = (req->ir_flags & kDiskInfoNoMediaCheck) == 0;
  const Result result = LookUpVolume(req, check, &volume);
  if (result != kOk) return result;
  req->ir_length = kQueryBytesPerSector;
  req->ir_size = volume->header.totalBlocks;
  req->ir_sectors = volume->sectorsPerAllocBlock;
  req->ir_numfree = volume->header.freeBlocks;
  return kOk;
}

Result VolumeQuery(ioreq* req) {
  if (req->ir_options != kQueryLevelVolumeInfo) return kErrNotSupported;
  VolumeRecord* volume = nullptr;
  const Result result = LookUpVolume(req, false, &volume);
  if (result != kOk) return result;

  const char* name = nullptr;
  uint32_t maxName = 0;
  if (volume->kind == kVolumeKindHfs) {
    name = "HFS";
    maxName = 255;
  } else if (volume->kind == kVolumeKindHfsPlus) {
    name = "HFS+";
    maxName = 254;
  } else {
    return kErrBadVolumeKind;
  }

  if (req->ir_length != 0 && req->ir_data != nullptr) {
    const uint32_t needed = static_cast<uint32_t>(std::strlen(name)) + 1;
    auto* out = static_cast<char*>(req->ir_data);
    if (needed <= req->ir_length) {
      std::memcpy(out, name, needed);
    } else {
      out[0] = 0;
    }
  }
  req->ir_options = kQueryVolumeFlags;
  req->ir_length = maxName;
  req->ir_pos = kQueryBytesPerSector;
  return kOk;
}

Result VolumeFlush(ioreq* req) {
  VolumeRecord* volume = nullptr;
  Result result = LookUpVolume(req, false, &volume);
  if (result != kOk) return result;
  if (HasDirtyBuffers(volume)) {
    // Modified buffers go only to the medium they came from.
    result = LookUpVolume(req, true, &volume);
    if (result != kOk) return result;
    result = FlushVolumeBuffers(volume);
    if (result != kOk) return result;
  }
  // What this mount wrote is on the disk for good when the flush answers, not
  // only handed to the drive. A flush that joined a request waiting for the
  // disk must not commit that request's change half made: the request
  // commits it, durably, when it ends.
  if (volume->changing == 0 && !HasHeldChanges(volume)) return kOk;
  if (g_frame.busy > 1) {
    AskDurableCommit(volume);
    return kOk;
  }
  result = FlushVolume(volume);
  if (result == kOk) result = CommitChanges(volume, false);
  if (result == kOk) result = SyncDisk(volume);
  return result;
}

Result VolumeDisconnect(ioreq* req) {
  VolumeRecord* volume = nullptr;
  if ((req->ir_flags & kDisconnectNoMediaCheck) != 0) {
    if (LookUpVolume(req, false, &volume) == kOk) ReleaseVolume(volume);
    return kOk;
  }
  Result result = LookUpVolume(req, false, &volume);
  if (result != kOk) return result;
  if (HasDirtyBuffers(volume)) {
    // A changed medium keeps the volume, so its changes never reach the wrong disk.
    result = LookUpVolume(req, true, &volume);
    if (result != kOk) return result;
  }
  // A volume we changed is marked clean again only here, at dismount. The
  // volume goes whatever the write-back met (runs that failed stay dirty for
  // the next flush), but the caller hears of the failure: its changes may not
  // be on the disk.
  result = MarkVolumeClean(volume);
  if (result != kOk) (void)FlushVolumeBuffers(volume);
  ReleaseVolume(volume);
  return result;
}

Result DriveIoctl(ioreq* req) {
  VolumeRecord* volume = nullptr;
  const Result result = LookUpVolume(req, false, &volume);
  if (result != kOk) return result;
  return IoctlPassThrough(req, volume);
}
