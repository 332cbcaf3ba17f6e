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
  uint8_t order;         // on a dirty run's head: its WriteOrder, 0 untagged
  uint32_t stamp;        // clock when the run was last loaded or written
  uint32_t slotOffset;   // byte offset of this descriptor's slot in the pool
  VolumeRecord* volume;  // owner, null when free
};

// Where a dirty run stands in the flush's write order, lowest first: what a
// later run refers to is on the disk before it, and what frees space or nodes
// reaches the disk only once nothing refers to them any more. Untagged runs
// count as file data.
enum WriteOrder : uint8_t {
  kOrderUntagged = 0,
  kOrderAllocate = 1,      // bitmap and node-map blocks that gained set bits, new tree nodes,
                           // the volume header while it does not mark the volume clean
  kOrderData = 2,          // file data
  kOrderGained = 3,        // B-tree nodes that gained records
  kOrderLinks = 4,         // nodes that point to new nodes: index keys, sibling links, a new root
  kOrderLost = 5,          // nodes that lost records, sibling links around a node that goes
  kOrderErased = 6,        // nodes emptied and erased, once nothing but the header points to them
  kOrderTreeHeader = 7,    // tree header nodes with their header record
  kOrderFreed = 8,         // bitmap and node-map blocks that gained clear bits
  kOrderVolumeHeader = 9,  // the volume header or MDB and its alternate copy
  kOrderLast = kOrderVolumeHeader,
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
// Gives the volume's dirty runs overlapping these blocks at least this order
// (a block both allocated into and freed from keeps the later one). Blocks
// that are not cached or not dirty are already on the disk: nothing to do.
void MarkRunOrder(VolumeRecord* volume, uint32_t firstBlock, uint32_t count, WriteOrder order);
// Writes the volume's dirty runs of order up to last (untagged ones count as
// data), by (order, block); 0 or the first error.
[[nodiscard]] Result FlushVolumeBuffers(VolumeRecord* volume, WriteOrder last = kOrderLast);
// Frees every descriptor of the volume (all volumes when null) without writing;
// the folders' kept names go too.
void InvalidateVolume(VolumeRecord* volume);
bool HasDirtyBuffers(const VolumeRecord* volume);
