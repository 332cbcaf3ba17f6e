// The mount entry: decides whether a drive holds an HFS or HFS+ volume, builds
// its record in the volume table and resolves media changes (same volume again,
// or a different one that replaces the old record).
#pragma once
#include <cstdint>

#include "format/result.h"
#include "kernel/ifsmgr.h"

struct VolumeRecord;

// IFSMgr mount functions (ir_flags); only IR_FSD_MOUNT is served.
constexpr uint8_t IR_FSD_MOUNT = 0;
constexpr uint8_t IR_FSD_VERIFY = 1;
constexpr uint8_t IR_FSD_UNLOAD = 2;
constexpr uint8_t IR_FSD_MOUNT_CHILD = 3;
constexpr uint8_t IR_FSD_MAP_DRIVE = 4;
constexpr uint8_t IR_FSD_UNMAP_DRIVE = 5;

// VRP flags the mount hands to the device layer.
constexpr uint32_t kDcbDemandFlagsCopied = 0x10000 | 0x20000;
constexpr uint32_t kVrpEventWriteProtected = 0x40;

// Handler of the mount entry. 0 (ir_rh, ir_vfunc, ir_tuna set); 284 with ir_rh =
// the VRP of the volume still mounted on the drive; 11 when nothing is recognised;
// -1 without a free slot or a DCB; 1 for other mount functions.
[[nodiscard]] Result MountVolume(ioreq* req);

// Same name, dates, block count, next catalog ID and file and folder counts.
bool SameVolume(const VolumeRecord& a, const VolumeRecord& b);

// For the control channel: slot (0 to 19) holds a volume.
bool VolumeSlotInUse(uint32_t slot);
