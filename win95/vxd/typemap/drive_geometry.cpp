#include "typemap/drive_geometry.h"

#include "blockio/disk_request.h"
#include "kernel/ios.h"
#include "shared/control_request.h"

uint16_t SetDriveGeometry(uint8_t drive, uint16_t heads, uint16_t sectorsPerTrack) {
  DCB* dcb = GetDcb(drive, false);
  if (dcb == nullptr) return kDriveGeometryNoDcb;
  dcb->DCB_apparent_head_cnt = heads;
  dcb->DCB_apparent_spt = sectorsPerTrack;
  // The first check lets the device notice the new geometry; the second must pass.
  (void)MediaCheck(drive, nullptr);  // reports the change itself: expected to fail
  if (MediaCheck(drive, nullptr) != kOk) return kDriveGeometryMediaCheckFailed;
  if ((dcb->DCB_device_flags & DCB_DEV_WRITEABLE) == 0) return kDriveGeometryNotWriteable;
  return 0;
}
