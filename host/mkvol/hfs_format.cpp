// Classic HFS: boot blocks, master directory block, bitmap from sector 3,
// extents and catalog files from allocation block 0, alternate MDB in the
// next-to-last sector.
#include <cstring>
#include <vector>

#include "format/btree_codec.h"
#include "format/catalog_codec.h"
#include "format/records.h"
#include "format/volume_header_codec.h"
#include "mkvol/tree_image.h"
#include "mkvol/volume_writers.h"

namespace mkvol {
namespace {

constexpr uint32_t kRootParentID = 1;
constexpr uint32_t kRootFolderID = 2;
constexpr uint32_t kFirstFreeID = 16;

// Encodes into a buffer of the largest record size and cuts it to the length the encoder reports;
// BuildTreeImage packs records by their vector size.
std::vector<uint8_t> Encode(CatalogEntry* entry, uint32_t blockSize) {
  std::vector<uint8_t> buffer(kHfsCatalogRecordMaxEncoded, 0);
  uint16_t length = 0;
  EncodeHfsCatalogRecord(buffer.data(), entry, blockSize, &length);
  buffer.resize(length);
  return buffer;
}

// Gives the root folder's record (parent 1) and then its thread (parent 2). This order matters:
// BuildTreeImage stores records as given and does not sort them by key.
std::vector<std::vector<uint8_t>> RootRecords(const FormatRequest& request, const MacDate& now,
                                              uint32_t blockSize) {
  uint8_t name[32] = {};
  // A length byte and the characters share these 32 bytes, so the name may have at most 31.
  name[0] = static_cast<uint8_t>(request.name.size());
  std::memcpy(name + 1, request.name.data(), request.name.size());

  CatalogEntry folder;
  std::memset(&folder, 0, sizeof folder);
  folder.key.parentID = kRootParentID;
  std::memcpy(folder.key.name.hfs, name, sizeof name);
  folder.folder.recordType = kHfsFolderRecord;
  folder.folder.folderID = kRootFolderID;
  folder.folder.createDate = folder.folder.contentModDate = now;

  CatalogEntry thread;
  std::memset(&thread, 0, sizeof thread);
  thread.key.parentID = kRootFolderID;
  thread.thread.recordType = kHfsFolderThreadRecord;
  thread.thread.parentID = kRootParentID;
  std::memcpy(thread.thread.name.hfs, name, sizeof name);
  return {Encode(&folder, blockSize), Encode(&thread, blockSize)};
}

// Describes a tree file as one contiguous extent whose clump is the whole file: 8 blocks of 4096
// bytes give a size and clump of 32768.
void PutTreeFork(const TreePlace& tree, uint32_t blockSize, ForkInfo* fork) {
  fork->logicalSizeLow = tree.blocks * blockSize;
  fork->clumpSize = fork->logicalSizeLow;
  fork->totalBlocks = tree.blocks;
  fork->extents[0] = {tree.startBlock, tree.blocks};
}

}  // namespace

// Writes the two trees, the bitmap and last the MDB with its copy, so a failure in an earlier step
// leaves no volume signature behind.
bool WriteHfsVolume(const FormatRequest& request, const VolumeLayout& layout, ImageFile* image,
                    std::string* error) {
  const uint32_t b = layout.blockSize;
  const uint64_t base = layout.volumeOffset;
  // Allocation blocks are counted from firstAllocSector, while the bitmap and the MDB are placed
  // from the volume's start. With firstAllocSector 10, block 0 lies 5120 bytes into the volume.
  const uint64_t allocBase = base + uint64_t{layout.firstAllocSector} * 512;
  const MacDate now = CurrentLocalTime();

  const TreePlace* trees[] = {&layout.extents, &layout.catalog};
  for (const TreePlace* tree : trees) {
    const bool catalog = tree == &layout.catalog;
    TreeShape shape{tree->nodeSize,
                    tree->blocks * b / tree->nodeSize,
                    tree->blocks * b,
                    static_cast<uint16_t>(catalog ? kHfsCatalogKeyMaxLength : kHfsExtentsKeyLength),
                    0,
                    0};
    const auto nodes =
        BuildTreeImage(shape, catalog ? RootRecords(request, now, b) : std::vector<std::vector<uint8_t>>{});
    // The extents tree has no records and so always gets at least its header node; only the
    // catalog's leaf can fail to fit.
    if (nodes.empty()) {
      *error = "the catalog's first node cannot hold the root folder";
      return false;
    }
    if (!image->Write(allocBase + uint64_t{tree->startBlock} * b, nodes, error)) return false;
  }

  // The bitmap fills all sectors up to the first allocation block: from sector 3 to sector 5 that
  // is 1024 bytes, or 8192 blocks.
  std::vector<uint8_t> bitmap(static_cast<size_t>(layout.firstAllocSector - layout.bitmapSector) * 512, 0);
  SetBitmapRun(bitmap.data(), 0, layout.usedBlocks);
  if (!image->Write(base + uint64_t{layout.bitmapSector} * 512, bitmap, error)) return false;

  VolumeHeaderInfo h;
  std::memset(&h, 0, sizeof h);
  h.signature = kHfsSignature;
  h.createDate = h.modifyDate = now;
  h.attributes = kVolumeAttrUnmounted;
  h.bitmapStart = static_cast<uint16_t>(layout.bitmapSector);
  // The used blocks are one run from block 0, so their count is also the number of the first free
  // block.
  h.nextAllocation = layout.usedBlocks;
  h.totalBlocks = layout.totalBlocks;
  h.blockSize = b;
  h.hfsClumpSize = 4 * b;
  h.firstAllocBlock = static_cast<uint16_t>(layout.firstAllocSector);
  h.nextCatalogID = kFirstFreeID;
  h.freeBlocks = layout.totalBlocks - layout.usedBlocks;
  h.volumeName[0] = static_cast<uint8_t>(request.name.size());
  std::memcpy(h.volumeName + 1, request.name.data(), request.name.size());
  PutTreeFork(layout.extents, b, &h.extentsFile);
  PutTreeFork(layout.catalog, b, &h.catalogFile);
  std::vector<uint8_t> mdb(512, 0);
  EncodeMdb(mdb.data(), h);
  if (!image->Write(base + uint64_t{kVolumeHeaderBlock} * 512, mdb, error)) return false;
  return image->Write(base + layout.volumeBytes - 1024, mdb, error);
}

}  // namespace mkvol
