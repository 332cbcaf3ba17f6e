// The block cache: 128 descriptors over one 64 KB pool of 512-byte slots,
// shared by every mounted volume. Descriptor i always owns slot i, so a run of
// consecutive descriptors is one contiguous buffer. Block numbers are
// volume-relative; the volume's partition offset is added on the way to the disk.
#pragma once
#include <cstdint>

#include "format/result.h"

struct VolumeRecord;

constexpr uint32_t kCacheBlockSize = 512;
constexpr uint32_t kCacheDescriptors = 128;
constexpr uint32_t kCachePoolSize = kCacheDescriptors * kCacheBlockSize;  // 64 KB
// Largest direct transfer: a disk request's block count is 16 bits wide.
constexpr uint32_t kMaxDirectBlocks = 0xFFFF;

struct CacheBuffer {
  uint32_t firstBlock;   // volume-relative block held
  uint16_t runLength;    // on a run's head: blocks in the run; 1 elsewhere; 0 on the terminator
  uint16_t indexInRun;   // 0 on the head, k on the k-th follower
  uint16_t dirty;        // written in the cache, not yet on disk
  uint32_t stamp;        // clock when the run was last loaded or written
  uint32_t slotOffset;   // byte offset of this descriptor's slot in the pool
  VolumeRecord* volume;  // owner, null when free
};

struct BlockCache {
  CacheBuffer* buffers;  // count + 1 descriptors from the scratch arena
  uint32_t count;
  uint8_t* pool;
  uint32_t clock;
  uint16_t flushBusy;  // a flush is writing runs back
  uint16_t flushWaiter;
};

extern BlockCache g_cache;

// count descriptors (1 to 128) over pool (count x 512 bytes). 0, 0x202A when the
// arena cannot hold the descriptors, 0x2012 for a bad count or pool.
[[nodiscard]] Result InitialiseCache(uint32_t count, uint8_t* pool);
// Returns the descriptors to the scratch arena.
void ReleaseCache();

// A cached read, zeroed get or write of a run that is not cached under exactly
// (firstBlock, count) first writes back and drops every run of the volume that
// overlaps it, so a block never has two cached copies.
// *data null: cached form; *data receives a pointer into the pool to count x 512
// bytes, valid until the next cached read or zeroed get of uncached blocks, an
// uncached write that overlaps it, or an invalidation. *data non-null: direct
// form; the blocks go straight into that buffer (dirty cached copies are written
// first) and nothing is cached.
[[nodiscard]] Result ReadBlocks(VolumeRecord* volume, uint32_t firstBlock, uint32_t count, uint8_t** data);
// count x 512 zero bytes in the pool for blocks the caller is about to fill and
// write; *data must hold null (0x2012 otherwise).
[[nodiscard]] Result GetZeroedBlocks(VolumeRecord* volume, uint32_t firstBlock, uint32_t count,
                                     uint8_t** data);
// A cached run of exactly these blocks takes the data and becomes dirty; other
// blocks go straight to the disk after overlapping runs are written back and dropped.
[[nodiscard]] Result WriteBlocks(VolumeRecord* volume, uint32_t firstBlock, uint32_t count,
                                 const uint8_t* data);
// Writes the volume's dirty runs in ascending block order; 0 or the first error.
[[nodiscard]] Result FlushVolumeBuffers(VolumeRecord* volume);
// Frees every descriptor of the volume (all volumes when null) without writing;
// the folders' kept names go too.
void InvalidateVolume(VolumeRecord* volume);
bool HasDirtyBuffers(const VolumeRecord* volume);
