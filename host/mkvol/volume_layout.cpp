#include "mkvol/volume_layout.h"

#include <algorithm>

namespace mkvol {
namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * kKiB;
constexpr uint64_t kGiB = 1024 * kMiB;
constexpr uint64_t kHfsMinBytes = 400 * kKiB;
constexpr uint64_t kHfsPlusMinBytes = 1 * kMiB;
constexpr uint32_t kHfsMaxBlocks = 65535;
constexpr uint32_t kHfsMdbSectors = 3;   // boot blocks and the MDB
constexpr uint32_t kHfsTailSectors = 2;  // the alternate MDB and the last sector
constexpr uint32_t kHfsNodeSize = 512;

uint64_t RoundUp(uint64_t n, uint64_t unit) {
  return (n + unit - 1) / unit * unit;
}

bool IsPowerOfTwo(uint64_t n) {
  return n != 0 && (n & (n - 1)) == 0;
}

bool CheckName(const FormatRequest& request, std::string* error) {
  const size_t max = request.kind == VolumeKind::kHfs ? 27 : 255;
  if (request.name.empty()) {
    *error = "the volume name is empty";
    return false;
  }
  if (request.name.size() > max) {
    *error = "the volume name is longer than " + std::to_string(max) + " characters";
    return false;
  }
  for (const char c : request.name) {
    const auto u = static_cast<unsigned char>(c);
    // The name is stored as it is given: plain ASCII reads the same in Mac Roman
    // and needs no decomposition on HFS Plus.
    if (u < 0x20 || u > 0x7E || c == ':') {
      *error = "the volume name may hold printable ASCII characters other than ':' only";
      return false;
    }
  }
  return true;
}

// Mac OS sizes the extents and catalog files by the volume: 1/128 of a small
// volume, up to 4 MB at 1 GB; beyond that the catalog keeps growing with it.
uint64_t ExtentsTreeBytes(uint64_t volumeBytes) {
  if (volumeBytes <= kGiB) return std::min<uint64_t>(volumeBytes / 128, 4 * kMiB);
  return std::min<uint64_t>(4 * kMiB + (volumeBytes / kGiB - 1) * 128 * kKiB, 16 * kMiB);
}

uint64_t CatalogTreeBytes(uint64_t volumeBytes) {
  if (volumeBytes <= kGiB) return std::min<uint64_t>(volumeBytes / 128, 4 * kMiB);
  return std::clamp<uint64_t>(volumeBytes / 1400, 4 * kMiB, 344 * kMiB);
}

// Journal, as newfs_hfs -J sizes it whatever the block size: 512 KB below
// 128 MB; from there 8 MB, and 8 MB more for each whole 100 GB, up to 512 MB.
uint64_t JournalBytes(uint64_t volumeBytes) {
  if (volumeBytes < 128 * kMiB) return 512 * kKiB;
  return std::min<uint64_t>(8 * kMiB * (1 + volumeBytes / (100 * kGiB)), 512 * kMiB);
}

// A tree file of at least eight nodes, in whole allocation blocks and nodes.
TreePlace PlaceTree(uint64_t bytes, uint32_t nodeSize, uint32_t blockSize, uint32_t* next) {
  bytes = std::max<uint64_t>(bytes, 8ull * nodeSize);
  bytes = RoundUp(bytes, std::max(nodeSize, blockSize));
  TreePlace place;
  place.startBlock = *next;
  place.blocks = static_cast<uint32_t>(bytes / blockSize);
  place.nodeSize = nodeSize;
  *next += place.blocks;
  return place;
}

bool PlanHfs(const FormatRequest& request, VolumeLayout* layout, std::string* error) {
  const uint64_t sectors = layout->volumeBytes / 512;
  const uint32_t perBlock = layout->blockSize / 512;
  uint32_t bitmapSectors = 1;
  uint64_t total = 0;
  // The bitmap's size and the block count depend on each other; settle it.
  for (int round = 0; round < 4; ++round) {
    const uint64_t room = sectors - kHfsMdbSectors - bitmapSectors - kHfsTailSectors;
    total = std::min<uint64_t>(room / perBlock, kHfsMaxBlocks);
    bitmapSectors = static_cast<uint32_t>(std::max<uint64_t>(1, (total + 4095) / 4096));
  }
  if (sectors / perBlock > kHfsMaxBlocks + 64ull) {
    *error = "allocation blocks of " + std::to_string(layout->blockSize) +
             " bytes are too small for a volume this size (HFS counts at most 65535 blocks)";
    return false;
  }
  layout->totalBlocks = static_cast<uint32_t>(total);
  layout->bitmapSector = kHfsMdbSectors;
  layout->firstAllocSector = kHfsMdbSectors + bitmapSectors;
  // As hformat: each tree 1/128 of the volume (the clump is the whole file).
  const uint64_t treeBytes = std::max<uint64_t>(total / 128, 4) * layout->blockSize;
  uint32_t next = 0;
  layout->extents = PlaceTree(treeBytes, kHfsNodeSize, layout->blockSize, &next);
  layout->catalog = PlaceTree(treeBytes, kHfsNodeSize, layout->blockSize, &next);
  layout->usedBlocks = next;
  if (next >= total) {
    *error = "the volume is too small for its catalog";
    return false;
  }
  (void)request;
  return true;
}

bool PlanHfsPlus(const FormatRequest& request, VolumeLayout* layout, std::string* error) {
  const uint32_t b = layout->blockSize;
  const uint64_t total = layout->volumeBytes / b;
  if (total > 0xFFFFFFFFull) {
    *error = "allocation blocks of " + std::to_string(b) + " bytes are too small for a volume this size";
    return false;
  }
  layout->totalBlocks = static_cast<uint32_t>(total);
  // The boot blocks and the volume header: the first 1536 bytes.
  uint32_t next = static_cast<uint32_t>((1536 + b - 1) / b);
  layout->bitmap.startBlock = next;
  layout->bitmap.blocks = static_cast<uint32_t>(RoundUp((total + 7) / 8, b) / b);
  next += layout->bitmap.blocks;
  if (request.journaled) {
    layout->journalInfo.startBlock = next++;
    layout->journalInfo.blocks = 1;
    layout->journal.startBlock = next;
    layout->journal.blocks = static_cast<uint32_t>(RoundUp(JournalBytes(layout->volumeBytes), b) / b);
    next += layout->journal.blocks;
  }
  layout->extents = PlaceTree(ExtentsTreeBytes(layout->volumeBytes), 4096, b, &next);
  layout->attributes = PlaceTree(CatalogTreeBytes(layout->volumeBytes), 8192, b, &next);
  const uint32_t catalogNode = layout->volumeBytes >= kGiB ? 8192 : 4096;
  layout->catalog = PlaceTree(CatalogTreeBytes(layout->volumeBytes), catalogNode, b, &next);
  // The alternate header and the reserved last 512 bytes. Where they lie in
  // the slack after the allocation blocks, the last allocation block is still
  // kept in use, as Mac OS does and Apple's checker expects.
  const uint64_t tailFirst = (layout->volumeBytes - 1024) / b;
  const uint32_t tailBlocks = tailFirst < total ? static_cast<uint32_t>(total - tailFirst) : 1;
  if (static_cast<uint64_t>(next) + tailBlocks >= total) {
    *error = request.journaled ? "the volume is too small for its metadata and journal (see --no-journal)"
                               : "the volume is too small for its metadata";
    return false;
  }
  layout->usedBlocks = next + tailBlocks;
  return true;
}

}  // namespace

uint32_t HfsBlockSizeFor(uint64_t volumeBytes) {
  return static_cast<uint32_t>(512 * (1 + volumeBytes / 512 / 65536));
}

bool CheckRequest(FormatRequest* request, std::string* error) {
  const bool hfs = request->kind == VolumeKind::kHfs;
  if (request->journaled && hfs) {
    *error = "--journaled needs HFS Plus or HFSX";
    return false;
  }
  if (!CheckName(*request, error)) return false;
  uint64_t volumeBytes = request->imageBytes / 512 * 512;
  if (request->partitionMap)
    volumeBytes = volumeBytes > kPartitionMapBlocks * 512 ? volumeBytes - kPartitionMapBlocks * 512 : 0;
  const uint64_t min = hfs ? kHfsMinBytes : kHfsPlusMinBytes;
  if (volumeBytes < min) {
    *error = std::string("the volume would be smaller than the ") + (hfs ? "400 KB" : "1 MB") + " it needs";
    return false;
  }
  if (hfs && volumeBytes > 2 * 1024 * kGiB) {
    *error = "HFS volumes end at 2 TB; use HFS Plus";
    return false;
  }
  if (request->blockSize != 0) {
    const uint32_t n = request->blockSize;
    if (hfs ? (n % 512 != 0) : (!IsPowerOfTwo(n) || n < 512)) {
      *error = hfs ? "the HFS block size must be a multiple of 512"
                   : "the block size must be a power of two, 512 or more";
      return false;
    }
    if (n > (hfs ? 0x7FFFFE00u : 0x80000000u) || (hfs && n > volumeBytes / 16)) {
      *error = "the block size is too large for the volume";
      return false;
    }
  } else {
    request->blockSize = hfs ? HfsBlockSizeFor(volumeBytes) : 4096;
  }
  VolumeLayout layout;
  return PlanVolume(*request, &layout, error);
}

bool PlanVolume(const FormatRequest& request, VolumeLayout* layout, std::string* error) {
  *layout = VolumeLayout{};
  layout->volumeBytes = request.imageBytes / 512 * 512;
  if (request.partitionMap) {
    layout->volumeOffset = kPartitionMapBlocks * 512;
    layout->volumeBytes -= layout->volumeOffset;
  }
  layout->blockSize = request.blockSize;
  return request.kind == VolumeKind::kHfs ? PlanHfs(request, layout, error)
                                          : PlanHfsPlus(request, layout, error);
}

}  // namespace mkvol
