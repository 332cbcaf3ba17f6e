// Where an HFS or HFS Plus volume lies on a device: the whole device, the
// first "Apple_HFS" entry of an Apple partition map, or an HFS Plus volume
// embedded in an HFS wrapper. The one set of rules and limits that the
// driver's recognition, the command's probe and the checker all follow.
#pragma once
#include <cstdint>

#include "format/records.h"
#include "format/result.h"

// A partition map longer than this is taken as damaged: the scan stops there.
constexpr uint32_t kMaxPartitionMapEntries = 1024;
// 512-byte block 64 (2048-byte sector 16): an ISO 9660 volume descriptor.
constexpr uint32_t kIsoDescriptorBlock = 64;

// Reads one 512-byte block, counted from the device's start; *data stays
// valid until the next read. A failure is returned as it is.
struct SectorSource {
  Result (*read)(void* context, uint32_t block, const uint8_t** data);
  void* context;
};

// Bytes 1-4 are "CD00".
bool IsIsoDescriptor(const uint8_t* block);

// In 512-byte blocks of the device.
struct PartitionPlace {
  bool found;
  uint32_t start;
  uint32_t size;
};

// step: 512-byte blocks per map entry (1 on CD-ROMs, else sector size / 512).
// Not finding a map or an HFS entry is no error; an entry that lies beyond
// 32-bit block numbers is kErrBadMdb; read failures are returned.
[[nodiscard]] Result FindHfsPartition(const SectorSource& source, uint32_t step, PartitionPlace* place);

// The checks a header must pass to be mounted: kOk, kErrBadSignature, or
// kErrBadMdb / kErrBadHfsPlusHeader. HFSX is taken with its version only.
[[nodiscard]] Result CheckMdbFields(const VolumeHeaderInfo& header);
[[nodiscard]] Result CheckHfsPlusHeaderFields(const VolumeHeaderInfo& header);

// The embedded HFS Plus volume of an HFS wrapper, in 512-byte blocks from the
// wrapper's start. False when the wrapper announces none.
bool EmbeddedVolumeExtent(const VolumeHeaderInfo& wrapper, uint64_t* start, uint64_t* size);

enum class LocatedFormat : uint8_t { kNone, kHfs, kHfsPlus, kHfsx, kIso9660 };

struct DeviceShape {
  bool floppy;          // drives A: and B: hold HFS at the start, nothing else
  bool cdrom;           // map entries at 512-byte spacing; ISO 9660 refused
  uint32_t sectorSize;  // 512 or 2048
};

struct VolumeLocation {
  LocatedFormat format;
  bool partitionMap;  // found through a partition map entry
  bool embedded;      // HFS Plus inside an HFS wrapper
  uint64_t start;     // 512-byte block of the device where the volume starts
  uint64_t size;      // in 512-byte blocks, 0 when nothing gives it
  VolumeHeaderInfo header;
  VolumeHeaderInfo wrapper;  // when embedded
  // The wrapper announced an HFS Plus volume whose header fails its checks
  // (the driver refuses such a volume): that check's result, else kOk.
  Result embeddedFault;
};

// The volume the driver would mount, in the same order of attempts. kOk with
// format kNone when there is none; read failures are returned.
[[nodiscard]] Result LocateVolume(const SectorSource& source, const DeviceShape& shape,
                                  VolumeLocation* where);
