// Volume-wide requests: size and properties of a mounted volume, pushing its
// cached changes to the disk, ending it, and the 16-bit drive IOCTL.
#pragma once
#include <cstdint>

#include "format/result.h"
#include "kernel/ifsmgr.h"

constexpr uint32_t kDiskInfoNoMediaCheck = 0x01;    // VFN_GETDISKINFO ir_flags
constexpr uint32_t kDisconnectNoMediaCheck = 0x01;  // VFN_DISCONNECT ir_flags: release without writing
constexpr uint16_t kQueryLevelVolumeInfo = 2;       // the only VFN_QUERY level served
// VFN_QUERY ir_options: names keep their case, long-name functions supported.
constexpr uint16_t kQueryVolumeFlags = 0x4002;
constexpr uint32_t kQueryBytesPerSector = 512;

// VFN_GETDISKINFO: ir_length 512, ir_size total clusters, ir_sectors sectors per
// cluster, ir_numfree free clusters (a cluster is an allocation block).
[[nodiscard]] Result DiskInfo(ioreq* req);
// VFN_QUERY level 2: file system name into ir_data (ir_length bytes), maximum
// name length in ir_length, ir_options 0x4002, ir_pos 512.
[[nodiscard]] Result VolumeQuery(ioreq* req);
// VFN_FLUSH: writes the volume's modified cache buffers, then, when this mount
// changed the volume, has the drive put them on the medium (IOR_FLUSH_DRIVE).
[[nodiscard]] Result VolumeFlush(ioreq* req);
// VFN_DISCONNECT: ends the volume (its open files and searches go with it).
// A failure to write back or mark the volume clean is answered, though the
// volume has gone all the same.
[[nodiscard]] Result VolumeDisconnect(ioreq* req);
// VFN_IOCTL16DRIVE: the caller's IOCTL passed to the drive.
[[nodiscard]] Result DriveIoctl(ioreq* req);
