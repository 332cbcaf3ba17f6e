/*
 * Serves mount requests by building a second volume record for the drive and comparing it with the
 * one already there. A current record whose medium passes the check is answered at once, without
 * reading the disk again. Otherwise the new record is filled by the device query and then by
 * recognition, and only then can SameVolume decide which of the two records survives.
 */
#include "fsd/mount.h"

#include <cstring>

#include "blockio/disk_request.h"
#include "cache/block_cache.h"
#include "fsd/entries.h"
#include "fsd/frame.h"
#include "handles/handles.h"
#include "kernel/ios.h"
#include "record/volume_record.h"
#include "typemap/config_file.h"
#include "volume/recognize.h"

namespace {

void AnswerAlreadyMounted(ioreq* req, const VolumeRecord* volume) {
  req->ir_rh = reinterpret_cast<uintptr_t>(volume->vrp);
  req->ir_tuna = 0;
}

// Lets the device layer know what kind of volume sits on the drive.
void TellDeviceLayer(const VolumeRecord* volume) {
  DCB* dcb = GetDcb(volume->drive, false);
  if (dcb == nullptr || volume->vrp == nullptr) return;
  // Only bits 0x10000 and 0x20000 are taken over; the OR keeps flags already set in the VRP.
  volume->vrp->VRP_demand_flags |= dcb->DCB_dmd_flags & kDcbDemandFlagsCopied;
  if (volume->writeProtectError != 0) volume->vrp->VRP_event_flags |= kVrpEventWriteProtected;
}

}  // namespace

bool SameVolume(const VolumeRecord& a, const VolumeRecord& b) {
  const VolumeHeaderInfo& x = a.header;
  const VolumeHeaderInfo& y = b.header;
  // The HFS name as zero-terminated text (the record keeps a zero after it).
  const char* nameA = reinterpret_cast<const char*>(x.volumeName + 1);
  const char* nameB = reinterpret_cast<const char*>(y.volumeName + 1);
  if (std::strncmp(nameA, nameB, sizeof(x.volumeName) - 1) != 0) return false;
  // One difference is enough: a disk that comes back with 42 files instead of 41 counts as another
  // volume.
  return x.createDate == y.createDate && x.modifyDate == y.modifyDate && x.totalBlocks == y.totalBlocks &&
         x.nextCatalogID == y.nextCatalogID && x.fileCount == y.fileCount && x.folderCount == y.folderCount;
}

bool VolumeSlotInUse(uint32_t slot) {
  if (g_handles.volumes == nullptr || slot >= kVolumeSlots) return false;
  return g_handles.volumes[slot].vrp != nullptr;
}

Result MountVolume(ioreq* req) {
  if (req->ir_flags != IR_FSD_MOUNT) return kErrNotSupported;

  VolumeRecord* old = FindVolumeByDrive(req, nullptr);
  if (old != nullptr && old->stale == 0 && MediaCheck(old->drive, old->vrp) == kOk) {
    AnswerAlreadyMounted(req, old);
    return kErrAlreadyMounted;
  }

  uint32_t handle = 0;
  VolumeRecord* volume = AllocateVolume(&handle);
  // Old and new record exist side by side until the comparison, so even a remount needs a free
  // slot. Without one the old record is left untouched.
  if (volume == nullptr) return kErrMinusOne;
  volume->vrp = static_cast<VRP*>(req->ir_volh);
  volume->drive = static_cast<uint8_t>(req->ir_mntdrv & 0xFF);
  InvalidateVolume(volume);
  if (volume->vrp == nullptr || DeviceQuery(kDeviceQueryInitial, volume) != kOk) {
    ReleaseVolume(old);
    ReleaseVolume(volume);
    return kErrMinusOne;
  }

  if (RecogniseVolume(volume) != kOk) {
    ReleaseVolume(old);
    ReleaseVolume(volume);
    return kErrBadFormat;
  }

  // The configuration file is read once, through the cache's storage.
  if (LoadMapFromFile(g_frame.cacheArea, kCacheAreaSize)) InvalidateVolume(nullptr);

  // When both match, the old record stays, so what refers to it remains valid, and the new one is
  // dropped.
  if (old != nullptr) {
    if (SameVolume(*old, *volume)) {
      ReleaseVolume(volume);
      old->stale = 0;
      AnswerAlreadyMounted(req, old);
      return kErrAlreadyMounted;
    }
    ReleaseVolume(old);
  }

  req->ir_tuna = 0;
  req->ir_vfunc = &g_volumeFunctionTable;
  req->ir_rh = handle;
  TellDeviceLayer(volume);
  return kOk;
}
