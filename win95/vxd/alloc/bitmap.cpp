/*
 * Finds, sets, searches and counts bits in the volume's allocation bitmap or in a B-tree's node
 * map; a null tree pointer picks the bitmap. The three bulk routines share one loop: LocateBit
 * turns the current bit into a run of blocks and a byte range, ReadBlocks fetches it, and the
 * bytes are walked up to endOffset before the next bit is located. Progress lives in the bit
 * number alone, so a range may cross blocks, extents and map nodes. Free counts are not kept here:
 * whoever changes bits must adjust its own.
 */
#include "alloc/bitmap.h"

#include "btree/node_access.h"
#include "cache/block_cache.h"
#include "extents/fork_map.h"
#include "journal/transaction.h"
#include "memory/scratch.h"
#include "record/block_address.h"
#include "record/volume_record.h"

namespace {

constexpr uint32_t kAllocationFileID = 6;

// Bits past this limit can share the last byte with real ones; the loops stop at the limit, so
// that padding is neither counted nor handed out.
uint32_t BitLimit(const BTreeControl* tree, const VolumeRecord* volume) {
  return tree != nullptr ? tree->totalNodes : volume->header.totalBlocks;
}

// HFS keeps its bitmap in consecutive blocks, so a division is enough. HFS Plus keeps it in a file
// that may be fragmented, so the byte goes through the file's extents first. With 4096-byte
// allocation blocks, byte 5000 is file block 1, remainder 904: the second 512-byte block of it,
// offset 392.
Result LocateVolumeBit(uint32_t byte, LocatedBit* out, VolumeRecord* volume) {
  if (volume->kind == kVolumeKindHfs) {
    const uint64_t block = static_cast<uint64_t>(volume->header.bitmapStart) + byte / kCacheBlockSize;
    if (block > 0xFFFFFFFFu) return kErrInvalid;
    out->block = static_cast<uint32_t>(block);
    out->byteOffset = byte % kCacheBlockSize;
    return kOk;
  }
  const uint32_t blockSize = volume->header.blockSize;
  if (blockSize == 0) return kErrInvalid;
  void* raw = nullptr;
  auto* cursor = ScratchTake<BTreeCursor>(&raw);
  if (cursor == nullptr) return kErrNoMemory;
  uint8_t inOverflow = 0;
  uint8_t slot = 0;
  ExtentInfo extent = {};
  Result r = MapForkBlock(&inOverflow, &extent, &slot, kAllocationFileID, kDataForkType, byte / blockSize,
                          volume->header.allocationFile.extents, cursor, volume);
  // Given back before the result is looked at, so that a failed mapping does not keep the scratch
  // memory.
  ScratchGive<BTreeCursor>(raw);
  if (r != kOk) return r;
  // The mapped extent is taken to begin at the file block asked for, so its startBlock needs no
  // further offset.
  const uint32_t first = BlockToSector(extent.startBlock, volume);
  if (first == kNoSector) return kErrBlockNotMapped;
  out->block = first + (byte % blockSize) / kCacheBlockSize;
  out->byteOffset = (byte % blockSize) % kCacheBlockSize;
  return kOk;
}

Result LocateMapBit(uint32_t byte, LocatedBit* out, BTreeControl* tree, VolumeRecord* volume) {
  void* raw = nullptr;
  auto* cursor = ScratchTake<BTreeCursor>(&raw);
  if (cursor == nullptr) return kErrNoMemory;
  InitCursor(volume, tree, cursor);
  Result r = kOk;
  if (byte < tree->headerMapSize) {
    cursor->node = 0;
    r = MapNode(cursor);
    out->byteOffset = tree->headerMapOffset + byte;
    out->endOffset = tree->headerMapOffset + tree->headerMapSize;
  } else {
    // From here byte counts from the start of the record being looked at. With a header map of 256
    // bytes and map records of 494, byte 800 becomes 544, then 50 in the second map node.
    byte -= tree->headerMapSize;
    uint32_t node = tree->firstMapNode;
    // Set before the loop and again after each record passed, so that a chain ending early, or no
    // map node at all, reports an error and not the last good read.
    r = kErrMapChainShort;
    // A chain longer than the tree has nodes loops.
    for (uint32_t steps = 0; node != 0 && steps < tree->totalNodes; ++steps) {
      cursor->node = node;
      cursor->recordIndex = 0;
      r = ReadNode(cursor);
      if (r == kOk && cursor->descriptor.kind != kMapNode) r = kErrBadNode;
      if (r == kOk) r = LocateRecord(cursor);
      if (r != kOk) break;
      if (byte < cursor->recordSize) {
        out->byteOffset = cursor->recordOffset + byte;
        out->endOffset = cursor->recordOffset + cursor->recordSize;
        break;
      }
      byte -= cursor->recordSize;
      node = cursor->descriptor.fLink;
      r = kErrMapChainShort;
    }
  }
  // The run is the whole node, because the byte offsets above count from the node's start.
  if (r == kOk) {
    out->block = cursor->nodeSector;
    out->count = cursor->nodeSectorCount;
  }
  ScratchGive<BTreeCursor>(raw);
  return r;
}

}  // namespace

Result LocateBit(uint32_t bit, LocatedBit* out, BTreeControl* tree, VolumeRecord* volume) {
  if (volume->kind != kVolumeKindHfs && volume->kind != kVolumeKindHfsPlus) return kErrBadVolumeKind;
  const uint32_t byte = bit / 8;
  out->count = 1;
  out->endOffset = kCacheBlockSize;
  if (tree != nullptr) return LocateMapBit(byte, out, tree, volume);
  return LocateVolumeBit(byte, out, volume);
}

// The range is checked before any bit changes, but a read or write error midway leaves the earlier
// blocks changed. Bits that already have the value are accepted silently, so a caller gets no
// warning of a double allocation or release.
Result SetBits(uint32_t first, uint32_t count, bool value, BTreeControl* tree, VolumeRecord* volume) {
  // Space given back must not take new file data before the commit that frees it.
  if (!value && tree == nullptr && count != 0) NoteSpaceFreed(volume);
  if (count == 0) return kOk;
  // Summed in 64 bits: a 32-bit sum could wrap and pass the limit check.
  const uint64_t end = static_cast<uint64_t>(first) + count;
  if (end > BitLimit(tree, volume)) return kErrInvalid;
  uint32_t bit = first;
  while (bit < end) {
    LocatedBit at = {};
    Result r = LocateBit(bit, &at, tree, volume);
    if (r != kOk) return r;
    uint8_t* data = nullptr;
    r = ReadBlocks(volume, at.block, at.count, &data);
    if (r != kOk) return r;
    uint32_t byte = at.byteOffset;
    // For first 5 and count 20, bits 5 to 7 go one by one, 8 to 23 as two whole bytes, and bit 24
    // alone again.
    while (bit < end && byte < at.endOffset) {
      // Whole bytes at once: a large allocation sets thousands of bits.
      if (bit % 8 == 0 && end - bit >= 8) {
        data[byte] = value ? 0xFF : 0x00;
        bit += 8;
        ++byte;
        continue;
      }
      const uint8_t mask = static_cast<uint8_t>(0x80u >> (bit % 8));
      data[byte] = value ? static_cast<uint8_t>(data[byte] | mask) : static_cast<uint8_t>(data[byte] & ~mask);
      ++bit;
      if (bit % 8 == 0) ++byte;
    }
    r = WriteBlocks(volume, at.block, at.count, data);
    if (r != kOk) return r;
    // Space or nodes taken reach the disk before anything that uses them;
    // space or nodes given back only once nothing refers to them.
    MarkRunOrder(volume, at.block, at.count, value ? kOrderAllocate : kOrderFreed);
  }
  return kOk;
}

Result FindFreeRun(uint32_t wanted, bool value, uint32_t* found, uint32_t* start, BTreeControl* tree,
                   VolumeRecord* volume) {
  // Leaves *found and *start as they were, so the caller must have set them.
  if (wanted == 0) return kOk;
  const uint32_t limit = BitLimit(tree, volume);
  if (limit == 0 || *start > limit - 1) {
    *found = 0;
    *start = 0;
    return kErrInvalid;
  }
  // Run and best run are kept outside the block loop, so that free space crossing a block or map
  // node boundary counts as one run.
  uint32_t runStart = *start;
  uint32_t runLength = 0;
  uint32_t bestStart = 0;
  uint32_t bestLength = 0;
  uint32_t bit = *start;
  const uint8_t other = value ? 0x00 : 0xFF;  // a byte with no wanted bit
  while (bit < limit) {
    LocatedBit at = {};
    Result r = LocateBit(bit, &at, tree, volume);
    if (r != kOk) return r;
    uint8_t* data = nullptr;
    r = ReadBlocks(volume, at.block, at.count, &data);
    if (r != kOk) return r;
    uint32_t byte = at.byteOffset;
    while (bit < limit && byte < at.endOffset) {
      if (bit % 8 == 0 && data[byte] == other && limit - bit >= 8) {
        runLength = 0;
        bit += 8;
        runStart = bit;
        ++byte;
        continue;
      }
      // A byte of wanted bits that does not complete the run counts whole.
      if (bit % 8 == 0 && data[byte] == static_cast<uint8_t>(~other) && limit - bit >= 8 &&
          wanted - runLength > 8) {
        // Only the single-bit path below can finish a search, hence the strict comparison. For
        // wanted 20, two bytes bring the run to 16; the last 4 bits are then tested singly.
        runLength += 8;
        if (runLength > bestLength) {
          bestLength = runLength;
          bestStart = runStart;
        }
        bit += 8;
        ++byte;
        continue;
      }
      const bool set = (data[byte] & (0x80u >> (bit % 8))) != 0;
      if (set == value) {
        ++runLength;
        // Strictly greater, so that the earliest of equally long runs is kept.
        if (runLength > bestLength) {
          bestLength = runLength;
          bestStart = runStart;
        }
        if (runLength == wanted) {
          *found = wanted;
          *start = runStart;
          return kOk;
        }
      } else {
        runLength = 0;
        runStart = bit + 1;
      }
      ++bit;
      if (bit % 8 == 0) ++byte;
    }
  }
  *found = bestLength;
  *start = bestStart;
  // A run that is too short is still kOk: the caller must compare *found with what it wanted.
  return kOk;
}

Result CountBits(bool value, uint32_t* count, BTreeControl* tree, VolumeRecord* volume) {
  *count = 0;
  const uint32_t limit = BitLimit(tree, volume);
  uint32_t bit = 0;
  while (bit < limit) {
    LocatedBit at = {};
    Result r = LocateBit(bit, &at, tree, volume);
    if (r != kOk) return r;
    uint8_t* data = nullptr;
    r = ReadBlocks(volume, at.block, at.count, &data);
    if (r != kOk) return r;
    for (uint32_t byte = at.byteOffset; bit < limit && byte < at.endOffset; ++byte) {
      // The limit is tested for each bit, since the last byte may be used in part: with a limit of
      // 20, only four bits of the third byte count.
      for (uint32_t k = bit % 8; k < 8 && bit < limit; ++k, ++bit) {
        if (((data[byte] & (0x80u >> k)) != 0) == value) ++*count;
      }
    }
  }
  return kOk;
}
