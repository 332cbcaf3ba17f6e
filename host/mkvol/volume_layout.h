// Where a new volume's structures go and how big they are, chosen as Mac OS
// chooses them for the volume's size.
#pragma once
#include <cstdint>

#include "mkvol/format_volume.h"

namespace mkvol {

struct TreePlace {
  uint32_t startBlock = 0;  // allocation block
  uint32_t blocks = 0;
  uint32_t nodeSize = 0;
};

struct VolumeLayout {
  uint64_t volumeOffset = 0;  // bytes from the image start (after a partition map)
  uint64_t volumeBytes = 0;   // the partition: the alternate header sits 1024 bytes before its end
  uint32_t blockSize = 0;
  uint32_t totalBlocks = 0;
  // HFS: 512-byte block of the bitmap and of allocation block 0.
  uint32_t bitmapSector = 0;
  uint32_t firstAllocSector = 0;
  // HFS Plus: the allocation file.
  TreePlace bitmap;
  TreePlace journalInfo;
  TreePlace journal;
  TreePlace extents;
  TreePlace catalog;
  TreePlace attributes;     // HFS Plus: empty, as Mac OS makes it (readers expect one)
  uint32_t usedBlocks = 0;  // every block marked in the bitmap
};

// Partition map size in 512-byte blocks (driver descriptor and map entries).
constexpr uint32_t kPartitionMapBlocks = 64;

// HFS: allocation blocks of 512 bytes times one more than the volume's 64K-sector count.
uint32_t HfsBlockSizeFor(uint64_t volumeBytes);
// Fills the layout for a checked request; false with *error when it does not fit.
bool PlanVolume(const FormatRequest& request, VolumeLayout* layout, std::string* error);

}  // namespace mkvol
