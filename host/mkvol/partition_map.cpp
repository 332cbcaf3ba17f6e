// An Apple partition map as Mac OS leaves on hard disks: the driver
// descriptor in block 0, the map's own entry, then one Apple_HFS partition
// holding the rest of the disk.
#include <cstring>
#include <vector>

#include "format/partition_codec.h"
#include "format/records.h"
#include "mkvol/volume_writers.h"

namespace mkvol {
namespace {

constexpr uint32_t kMapEntries = 2;
constexpr uint32_t kMapStatus = 0x00000003;  // valid, allocated
constexpr uint32_t kHfsStatus = 0x40000033;  // valid, allocated, readable, writable, mountable

void Entry(uint8_t* dst, uint32_t start, uint32_t count, const char* type, const char* name,
           uint32_t status) {
  PartitionMapEntryInfo e{};
  e.signature = kPartitionMapSignature;
  e.mapBlockCount = kMapEntries;
  e.partitionStart = start;
  e.partitionBlockCount = count;
  std::strncpy(reinterpret_cast<char*>(e.partitionType), type, 32);
  EncodePartitionMapEntry(dst, e, name, status);
}

}  // namespace

bool WritePartitionMap(const VolumeLayout& layout, uint64_t imageBytes, ImageFile* image,
                       std::string* error) {
  std::vector<uint8_t> blocks(kPartitionMapBlocks * 512, 0);
  EncodeDriverDescriptor(blocks.data(), 512, static_cast<uint32_t>(imageBytes / 512));
  Entry(blocks.data() + 512, 1, kPartitionMapBlocks - 1, "Apple_partition_map", "Apple", kMapStatus);
  Entry(blocks.data() + 1024, kPartitionMapBlocks, static_cast<uint32_t>(layout.volumeBytes / 512),
        "Apple_HFS", "Macintosh HD", kHfsStatus);
  return image->Write(0, blocks, error);
}

}  // namespace mkvol
