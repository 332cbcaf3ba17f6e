/*
 * Opens a file's data or resource fork into a ForkControl and moves bytes between it and a
 * caller's buffer. Opening resets the fork fields, fills in the catalog record, follows a hard
 * link and marks the fork open once the checks have passed. A read is cut at the fork's length and
 * split into a partial head, whole allocation blocks and a partial tail. These transfers map the
 * current position to an extent, check that it lies inside the volume and advance the position as
 * data moves, so the position is the shared state that links one piece to the next.
 */
#include "catalog/fork_io.h"

#include <cstring>

#include "cache/block_cache.h"
#include "catalog/catalog_lookup.h"
#include "catalog/hard_links.h"
#include "extents/fork_map.h"
#include "memory/arena.h"
#include "memory/scratch.h"
#include "record/block_address.h"
#include "record/volume_record.h"

namespace {

// Direct requests carry a 16-bit block count; split longer runs at a multiple
// of eight blocks so that the pieces stay page-aligned in the caller's buffer.
constexpr uint32_t kDirectChunk = kMaxDirectBlocks & ~7u;

bool IsFile(uint16_t type) {
  return type == kHfsPlusFileRecord || type == kHfsFileRecord;
}

// The first 512-byte block of the run of `blocks` allocation blocks at
// extent.startBlock, after checking that the run lies inside the volume: a
// damaged extent must not send reads to another partition or past the disk.
Result RunSector(const ExtentInfo& extent, uint32_t blocks, const VolumeRecord* volume, uint32_t* sector) {
  // The start is tested first so that the subtraction cannot wrap, and comparing with the
  // remainder avoids a sum that could overflow. With 1000 blocks in the volume and a start of 990,
  // a run of 10 passes and one of 11 is refused. An empty run is refused as well, which keeps
  // TransferBlocks from looping without progress.
  if (blocks == 0 || extent.startBlock >= volume->header.totalBlocks ||
      blocks > volume->header.totalBlocks - extent.startBlock) {
    return kErrBlockNotMapped;
  }
  *sector = BlockToSector(extent.startBlock, volume);
  if (*sector == kNoSector) return kErrBlockNotMapped;
  // Block numbers are 32 bits wide all the way to the disk.
  const uint64_t end = *sector + static_cast<uint64_t>(blocks) * volume->sectorsPerAllocBlock;
  return end > 0xFFFFFFFFull ? kErrBlockNotMapped : kOk;
}

Result DirectTransfer(VolumeRecord* volume, uint32_t sector, uint64_t count, uint8_t* buffer, bool write) {
  while (count > 0) {
    const uint32_t n = count > kDirectChunk ? kDirectChunk : static_cast<uint32_t>(count);
    // For a read, data already points at the caller's buffer, so the blocks are delivered there;
    // TransferWithinBlock passes null instead to be given the cached block.
    uint8_t* data = buffer;
    const Result r = write ? WriteBlocks(volume, sector, n, data) : ReadBlocks(volume, sector, n, &data);
    if (r != kOk) return r;
    sector += n;
    buffer += static_cast<size_t>(n) * kCacheBlockSize;
    count -= n;
  }
  return kOk;
}

// The callers divide by the block size, advance the buffer in bytes and the disk in 512-byte
// blocks. Both must describe the same amount, for example 4096 bytes as 8 blocks, or buffer and
// disk would drift apart.
bool GeometryUsable(const VolumeRecord* volume) {
  return volume != nullptr && volume->header.blockSize != 0 && volume->sectorsPerAllocBlock != 0 &&
         volume->header.blockSize == volume->sectorsPerAllocBlock * kCacheBlockSize;
}

}  // namespace

Result MapPosition(ExtentInfo* extent, ForkControl* fork) {
  VolumeRecord* volume = fork->volume;
  // Cleared before the checks, so an early failure leaves an empty extent and not stale numbers.
  extent->startBlock = 0;
  extent->blockCount = 0;
  if (volume == nullptr || fork->fork == nullptr) return kErrInvalid;
  if (volume->kind != kVolumeKindHfs && volume->kind != kVolumeKindHfsPlus) return kErrBadVolumeKind;
  if (volume->header.blockSize == 0) return kErrInvalid;
  void* raw = nullptr;
  auto* cursor = ScratchTake<BTreeCursor>(&raw);
  if (cursor == nullptr) return kErrNoMemory;
  uint8_t inOverflow = 0;
  uint8_t slot = 0;
  // The position becomes a block index within the fork: byte 10000 with 4096-byte blocks is block
  // 2. Callers use startBlock as the block holding the position and blockCount as the length of
  // the contiguous run from there.
  const Result r =
      MapForkBlock(&inOverflow, extent, &slot, fork->entry.file.fileID, fork->forkKind,
                   fork->position / volume->header.blockSize, fork->fork->extents, cursor, volume);
  ScratchGive<BTreeCursor>(raw);
  return r;
}

namespace {

void ResetFork(VolumeRecord* volume, bool resource, ForkControl* fc) {
  fc->volume = volume;
  fc->forkKind = resource ? kResourceForkType : kDataForkType;
  // Points at storage inside fc->entry, so it stays right when a lookup or a followed link later
  // overwrites the entry's contents.
  fc->fork = resource ? &fc->entry.file.resourceFork : &fc->entry.file.dataFork;
  fc->spare = 0;
  fc->position = 0;
  fc->isOpen = 0;
  fc->recordDirty = 0;
  fc->modified = 0;
  fc->writable = 0;
}

// fc->entry holds the file's record.
Result OpenRecord(VolumeRecord* volume, ForkControl* fc) {
  if (!IsFile(fc->entry.recordType)) return kErrNotFound;
  if (IsFileHardLink(volume, fc->entry)) {
    // The link's own record holds no data: open the file it stands for (a
    // broken link opens as itself).
    void* raw = nullptr;
    auto* target = ScratchTake<CatalogEntry>(&raw);
    if (target == nullptr) return kErrNoMemory;
    const Result r = FollowHardLink(volume, fc->entry, target);
    if (r == kOk) fc->entry = *target;
    ScratchGive<CatalogEntry>(raw);
    if (r != kOk && r != kErrNotFound) return r;
  }
  // Positions and lengths are 32 bits here: a larger fork would read short.
  if (fc->fork->logicalSizeHigh != 0) return kErrFileTooLarge;
  fc->writable = volume->writeProtectError == 0 ? 1 : 0;
  fc->isOpen = 1;
  return kOk;
}

}  // namespace

Result OpenFork(VolumeRecord* volume, uint32_t parentID, const void* name, bool resource, ForkControl* fc) {
  ResetFork(volume, resource, fc);
  auto* cursor = static_cast<BTreeCursor*>(ArenaAlloc(sizeof(BTreeCursor)));
  if (cursor == nullptr) return kErrNoMemory;
  const Result r = LookupByName(parentID, name, cursor, &fc->entry, volume);
  ArenaRelease(cursor, sizeof(BTreeCursor));
  if (r != kOk) return r;
  return OpenRecord(volume, fc);
}

Result OpenFoundFork(VolumeRecord* volume, const CatalogEntry& found, bool resource, ForkControl* fc) {
  ResetFork(volume, resource, fc);
  fc->entry = found;
  return OpenRecord(volume, fc);
}

uint32_t GetPosition(const ForkControl* fc) {
  return fc->position;
}

uint32_t GetLength(const ForkControl* fc) {
  return fc->fork != nullptr ? fc->fork->logicalSizeLow : 0;
}

// A position equal to the length is accepted; a read there returns no bytes.
Result SetPosition(ForkControl* fc, uint32_t position) {
  if (position > GetLength(fc)) return kErrBeyondEof;
  fc->position = position;
  return kOk;
}

// The position must already be on an allocation block boundary and the blocks must be mapped;
// neither the boundary nor the fork's length is checked here.
Result TransferBlocks(uint8_t* buffer, uint32_t blocks, bool write, ForkControl* fc) {
  VolumeRecord* volume = fc->volume;
  if (!GeometryUsable(volume)) return kErrInvalid;
  const uint32_t blockSize = volume->header.blockSize;
  while (blocks > 0) {
    ExtentInfo extent;
    Result r = MapPosition(&extent, fc);
    if (r != kOk) return r;
    // Limits the request to the contiguous run: for 10 blocks where the extent has 4, 4 are moved
    // and the next round maps the remaining 6 afresh.
    const uint32_t run = extent.blockCount < blocks ? extent.blockCount : blocks;
    uint32_t sector;
    r = RunSector(extent, run, volume, &sector);
    if (r != kOk) return r;
    r = DirectTransfer(volume, sector, static_cast<uint64_t>(run) * volume->sectorsPerAllocBlock, buffer,
                       write);
    if (r != kOk) return r;
    const uint64_t bytes = static_cast<uint64_t>(run) * blockSize;
    // Advanced after the whole run has succeeded, so on failure the position stands at the start
    // of the run that failed.
    fc->position += static_cast<uint32_t>(bytes);
    buffer += bytes;
    blocks -= run;
  }
  return kOk;
}

Result TransferWithinBlock(uint8_t* buffer, uint32_t count, uint32_t* done, uint8_t mode, ForkControl* fc) {
  if (mode > kTransferWriteNew) return kErrInvalid;
  VolumeRecord* volume = fc->volume;
  if (!GeometryUsable(volume)) return kErrInvalid;
  const uint32_t blockSize = volume->header.blockSize;
  const uint32_t offset = fc->position % blockSize;
  // Staying within one allocation block means that a single mapping covers the whole transfer.
  if (count > blockSize - offset) return kErrInvalid;
  if (count == 0) return kOk;

  ExtentInfo extent;
  Result r = MapPosition(&extent, fc);
  if (r != kOk) return r;
  uint32_t sector;
  r = RunSector(extent, 1, volume, &sector);
  if (r != kOk) return r;
  sector += offset / kCacheBlockSize;

  // With 4096-byte blocks, offset 1300 and count 2000, the transfer starts 276 bytes into the
  // third 512-byte block: 236 bytes go through the cache, 1536 go directly as three whole blocks,
  // and the last 228 go through the cache again.
  uint32_t inBlock = offset % kCacheBlockSize;
  while (count > 0) {
    uint32_t piece;
    if (inBlock == 0 && count >= kCacheBlockSize) {
      const uint32_t whole = count / kCacheBlockSize;
      piece = whole * kCacheBlockSize;
      r = DirectTransfer(volume, sector, whole, buffer, mode != kTransferRead);
      if (r != kOk) return r;
      sector += whole;
    } else {
      piece = kCacheBlockSize - inBlock < count ? kCacheBlockSize - inBlock : count;
      uint8_t* cached = nullptr;
      r = mode == kTransferWriteNew ? GetZeroedBlocks(volume, sector, 1, &cached)
                                    : ReadBlocks(volume, sector, 1, &cached);
      if (r != kOk) return r;
      if (mode == kTransferRead) {
        std::memcpy(buffer, cached + inBlock, piece);
      } else {
        std::memcpy(cached + inBlock, buffer, piece);
        r = WriteBlocks(volume, sector, 1, cached);
        if (r != kOk) return r;
      }
      // If the piece stops short of the block's end, count is used up and the loop ends, so sector
      // needs no step and resetting inBlock does no harm.
      if (inBlock + piece == kCacheBlockSize) ++sector;
      inBlock = 0;
    }
    // Position and done move together after every piece, so a later failure still leaves them
    // agreeing on what was transferred.
    fc->position += piece;
    *done += piece;
    buffer += piece;
    count -= piece;
  }
  return kOk;
}

Result ReadFork(ForkControl* fc, void* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  if (fc->fork == nullptr || !GeometryUsable(fc->volume)) return kErrInvalid;
  const uint32_t length = GetLength(fc);
  if (fc->position >= length) return kOk;
  // The position is below the length here, so the difference cannot wrap.
  if (count > length - fc->position) count = length - fc->position;
  if (count == 0) return kOk;

  auto* out = static_cast<uint8_t*>(buffer);
  const uint32_t blockSize = fc->volume->header.blockSize;
  const uint32_t start = fc->position;
  Result r;
  // With 4096-byte blocks, a read of 10000 bytes at 5000 in a long enough fork takes a head of
  // 3192 bytes up to 8192, one whole block of 4096, and a tail of 2712.
  const uint32_t offset = fc->position % blockSize;
  if (offset != 0) {
    const uint32_t head = count < blockSize - offset ? count : blockSize - offset;
    r = TransferWithinBlock(out, head, done, kTransferRead, fc);
    if (r != kOk || *done == count) return r;
  }
  const uint32_t blocks = (count - *done) / blockSize;
  if (blocks > 0) {
    // TransferBlocks reports no byte count, so done is worked out from how far the position moved,
    // before the result is tested; runs finished ahead of a failure are thus counted.
    r = TransferBlocks(out + *done, blocks, false, fc);
    *done = fc->position - start;
    if (r != kOk) return r;
  }
  if (*done < count) return TransferWithinBlock(out + *done, count - *done, done, kTransferRead, fc);
  return kOk;
}
