// Allocation block to 512-byte block of the volume: plain arithmetic over the
// volume record, needed from the tree code up to fork transfers.
#pragma once
#include <cstdint>

#include "record/volume_record.h"

constexpr uint32_t kNoSector = 0xFFFFFFFF;

// First 512-byte block of allocation block on the volume; 0xFFFFFFFF for
// volume kinds other than HFS and HFS+ or when the result would not fit.
inline uint32_t BlockToSector(uint32_t allocBlock, const VolumeRecord* volume) {
  uint64_t sector = static_cast<uint64_t>(allocBlock) * volume->sectorsPerAllocBlock;
  if (volume->kind == kVolumeKindHfs) {
    sector += volume->header.firstAllocBlock;
  } else if (volume->kind != kVolumeKindHfsPlus) {
    return kNoSector;
  }
  return sector >= kNoSector ? kNoSector : static_cast<uint32_t>(sector);
}
