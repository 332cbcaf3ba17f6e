#include "cache/block_cache.h"

#include <cstring>

#include "journal/transaction.h"
#include "kernel/ifsmgr.h"
#include "memory/arena.h"
#include "record/name_epoch.h"
#include "record/volume_record.h"

BlockCache g_cache;

namespace {

// A flush may run while a request is blocked in a transfer, and that request may
// change or reuse a run's slots as soon as it resumes. The flush therefore writes
// from its own copy of each run, never from the pool.
uint8_t g_flushCopy[kCachePoolSize];

uint32_t DescriptorArrayBytes(uint32_t count) {
  return (count + 1) * sizeof(CacheBuffer);
}

uint8_t* Slot(const CacheBuffer* b) {
  return g_cache.pool + b->slotOffset;
}

void MakeFree(CacheBuffer* b) {
  b->firstBlock = 0;
  b->runLength = 1;
  b->indexInRun = 0;
  b->dirty = 0;
  b->order = kOrderUntagged;
  b->stamp = 0;
  b->volume = nullptr;
}

// Runs the flush orders among the volume's structures go through the journal;
// untagged runs and file data go in place.
bool IsMetadata(uint8_t order) {
  return order != kOrderUntagged && order != kOrderData;
}

// A write-protect failure drops everything the volume had pending.
void DropVolumeChanges(VolumeRecord* volume) {
  InvalidateVolume(volume);
  volume->volumeHeaderDirty = 0;
  volume->alternateHeaderDirty = 0;
  volume->catalogTree.headerDirty = 0;
  volume->extentsTree.headerDirty = 0;
}

Result DiskWrite(VolumeRecord* volume, uint32_t firstBlock, uint32_t count, const uint8_t* data,
                 bool metadata) {
  const Result r = JournalWrite(volume, firstBlock, count, data, metadata);
  if (r == kErrWriteProtected) DropVolumeChanges(volume);
  return r;
}

// Writes a dirty run to the disk; its descriptors stay dirty on failure. The
// dirty marks are cleared only if nothing wrote into the run while the disk
// transfer was in flight (a later write gives it a new stamp).
Result WriteBackRun(CacheBuffer* head, bool fromCopy) {
  if (head->dirty == 0 || head->volume == nullptr) return kOk;
  VolumeRecord* volume = head->volume;
  const uint32_t first = head->firstBlock;
  const uint16_t length = head->runLength;
  const uint32_t stamp = head->stamp;
  const bool metadata = IsMetadata(head->order);
  const uint8_t* source = Slot(head);
  if (fromCopy) {
    std::memcpy(g_flushCopy, source, length * kCacheBlockSize);
    source = g_flushCopy;
  }
  const Result r = DiskWrite(volume, first, length, source, metadata);
  if (r != kOk) return r;
  if (head->volume == volume && head->firstBlock == first && head->runLength == length &&
      head->indexInRun == 0 && head->stamp == stamp) {
    for (uint32_t k = 0; k < length; ++k) head[k].dirty = 0;
    head->order = kOrderUntagged;
  }
  return kOk;
}

CacheBuffer* FindRun(const VolumeRecord* volume, uint32_t firstBlock, uint32_t count) {
  for (CacheBuffer* b = g_cache.buffers; b->runLength != 0; b += b->runLength) {
    if (b->volume == volume && b->firstBlock == firstBlock && b->runLength == count) return b;
  }
  return nullptr;
}

bool Overlaps(const CacheBuffer* head, uint32_t firstBlock, uint32_t count) {
  const uint64_t runStart = head->firstBlock;
  const uint64_t runEnd = runStart + head->runLength;
  const uint64_t start = firstBlock;
  const uint64_t end = start + count;
  return runStart < end && start < runEnd;
}

// Writes back the volume's dirty runs that overlap the range; dropping them too
// when release is set.
Result SettleOverlappingRuns(VolumeRecord* volume, uint32_t firstBlock, uint32_t count, bool release) {
  CacheBuffer* b = g_cache.buffers;
  while (b->runLength != 0) {
    const uint16_t length = b->runLength;
    if (b->volume == volume && Overlaps(b, firstBlock, count)) {
      const Result r = WriteBackRun(b, false);
      if (r != kOk) return r;
      if (release) {
        for (uint32_t k = 0; k < length; ++k) MakeFree(b + k);
      }
    }
    b += length;
  }
  return kOk;
}

// Whether freeing whole runs from descriptor i until count are free would
// write a dirty run back.
bool SpanHasDirty(uint32_t i, uint32_t count) {
  const CacheBuffer* const base = g_cache.buffers;
  for (uint32_t freed = 0; freed < count && base[i].runLength != 0; i += base[i].runLength) {
    if (base[i].dirty != 0) return true;
    freed += base[i].runLength;
  }
  return false;
}

// Chooses the oldest run position that leaves room for count descriptors and
// frees whole runs from there until count descriptors are free. Positions
// holding only clean runs come first: writing a dirty run back here would put
// it on the disk out of the flush's order.
Result AllocateRun(uint32_t count, CacheBuffer** run) {
  if (count == 0 || count > g_cache.count) return kErrInvalid;
  CacheBuffer* const base = g_cache.buffers;
  const uint32_t lastStart = g_cache.count - count;
  uint32_t chosen = 0;
  uint32_t oldest = 0;
  bool any = false;
  bool clean = false;
  for (uint32_t i = 0; i <= lastStart; i += base[i].runLength) {
    const uint32_t age = g_cache.clock - base[i].stamp;
    const bool spanClean = !SpanHasDirty(i, count);
    if (!any || (spanClean && !clean) || (spanClean == clean && age >= oldest)) {
      chosen = i;
      oldest = age;
      clean = spanClean;
      any = true;
    }
  }
  uint32_t freed = 0;
  uint32_t i = chosen;
  while (freed < count && base[i].runLength != 0) {
    const uint16_t length = base[i].runLength;
    const Result r = WriteBackRun(base + i, false);
    if (r != kOk) return r;
    for (uint32_t k = 0; k < length; ++k) MakeFree(base + i + k);
    freed += length;
    i += length;
  }
  *run = base + chosen;
  return kOk;
}

void SetUpRun(CacheBuffer* head, VolumeRecord* volume, uint32_t firstBlock, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) {
    head[k].firstBlock = firstBlock + k;
    head[k].runLength = k == 0 ? static_cast<uint16_t>(count) : 1;
    head[k].indexInRun = static_cast<uint16_t>(k);
    head[k].dirty = 0;
    head[k].order = kOrderUntagged;
    head[k].stamp = g_cache.clock;
    head[k].volume = volume;
  }
}

}  // namespace

Result InitialiseCache(uint32_t count, uint8_t* pool) {
  if (count == 0 || count > kCacheDescriptors || pool == nullptr) return kErrInvalid;
  auto* buffers = static_cast<CacheBuffer*>(ArenaAlloc(DescriptorArrayBytes(count)));
  if (buffers == nullptr) return kErrNoMemory;
  for (uint32_t i = 0; i < count; ++i) {
    MakeFree(buffers + i);
    buffers[i].slotOffset = i * kCacheBlockSize;
  }
  std::memset(buffers + count, 0, sizeof(CacheBuffer));
  g_cache.buffers = buffers;
  g_cache.count = count;
  g_cache.pool = pool;
  g_cache.clock = 0;
  g_cache.flushBusy = 0;
  g_cache.flushWaiter = 0;
  return kOk;
}

void ReleaseCache() {
  if (g_cache.buffers == nullptr) return;
  ArenaRelease(g_cache.buffers, DescriptorArrayBytes(g_cache.count));
  g_cache.buffers = nullptr;
  g_cache.count = 0;
  g_cache.pool = nullptr;
}

Result ReadBlocks(VolumeRecord* volume, uint32_t firstBlock, uint32_t count, uint8_t** data) {
  if (volume == nullptr || data == nullptr || count == 0 || g_cache.buffers == nullptr) return kErrInvalid;
  if (*data != nullptr) {
    if (count > kMaxDirectBlocks) return kErrInvalid;
    const Result r = SettleOverlappingRuns(volume, firstBlock, count, false);
    if (r != kOk) return r;
    return JournalRead(volume, firstBlock, count, *data);
  }
  if (count > g_cache.count) return kErrInvalid;
  if (CacheBuffer* hit = FindRun(volume, firstBlock, count)) {
    *data = Slot(hit);
    return kOk;
  }
  // A run holding some of these blocks under another (first, count) would be a
  // second copy: write it back and drop it before loading ours.
  Result r = SettleOverlappingRuns(volume, firstBlock, count, true);
  if (r != kOk) return r;
  CacheBuffer* run = nullptr;
  r = AllocateRun(count, &run);
  if (r != kOk) return r;
  // The descriptors stay free while the transfer is in flight, so a flush that
  // runs meanwhile leaves them alone; a failed read leaves them free.
  r = JournalRead(volume, firstBlock, count, Slot(run));
  if (r != kOk) return r;
  SetUpRun(run, volume, firstBlock, count);
  ++g_cache.clock;
  *data = Slot(run);
  return kOk;
}

Result GetZeroedBlocks(VolumeRecord* volume, uint32_t firstBlock, uint32_t count, uint8_t** data) {
  if (volume == nullptr || data == nullptr || *data != nullptr || count == 0 || count > g_cache.count ||
      g_cache.buffers == nullptr) {
    return kErrInvalid;
  }
  CacheBuffer* run = FindRun(volume, firstBlock, count);
  if (run == nullptr) {
    Result r = SettleOverlappingRuns(volume, firstBlock, count, true);
    if (r != kOk) return r;
    r = AllocateRun(count, &run);
    if (r != kOk) return r;
  }
  std::memset(Slot(run), 0, count * kCacheBlockSize);
  SetUpRun(run, volume, firstBlock, count);
  ++g_cache.clock;
  *data = Slot(run);
  return kOk;
}

Result WriteBlocks(VolumeRecord* volume, uint32_t firstBlock, uint32_t count, const uint8_t* data) {
  if (volume == nullptr || data == nullptr || count == 0 || g_cache.buffers == nullptr) return kErrInvalid;
  CacheBuffer* run = count <= g_cache.count ? FindRun(volume, firstBlock, count) : nullptr;
  if (run != nullptr) {
    if (data != Slot(run)) std::memmove(Slot(run), data, count * kCacheBlockSize);
    for (uint32_t k = 0; k < count; ++k) {
      run[k].dirty = 1;
      run[k].stamp = g_cache.clock;
      run[k].volume = volume;
    }
    ++g_cache.clock;
    return kOk;
  }
  if (count > kMaxDirectBlocks) return kErrInvalid;
  const Result r = SettleOverlappingRuns(volume, firstBlock, count, true);
  if (r != kOk) return r;
  return DiskWrite(volume, firstBlock, count, data, false);
}

void MarkRunOrder(VolumeRecord* volume, uint32_t firstBlock, uint32_t count, WriteOrder order) {
  if (volume == nullptr || count == 0 || g_cache.buffers == nullptr) return;
  for (CacheBuffer* b = g_cache.buffers; b->runLength != 0; b += b->runLength) {
    if (b->volume == volume && b->dirty != 0 && Overlaps(b, firstBlock, count) && b->order < order) {
      b->order = order;
    }
  }
}

Result FlushVolumeBuffers(VolumeRecord* volume, WriteOrder last) {
  if (volume == nullptr || g_cache.buffers == nullptr) return kErrInvalid;
  // Flushes take turns: they share the copy buffer.
  while (g_cache.flushBusy != 0) {
    g_cache.flushWaiter = 1;
    IFSMgr_Block(&g_cache.flushBusy);
  }
  g_cache.flushBusy = 1;

  // Each round writes the dirty head with the smallest (order, firstBlock,
  // position) after the last one written. Scanning the live array, rather than
  // a list made up front, stays right when the request blocked beside the flush
  // changes the cache while a write is in flight, and needs no scratch memory.
  Result result = kOk;
  uint64_t lastKey = 0;
  bool started = false;
  for (;;) {
    CacheBuffer* next = nullptr;
    uint64_t nextKey = 0;
    CacheBuffer* const base = g_cache.buffers;
    for (CacheBuffer* b = base; b->runLength != 0; b += b->runLength) {
      if (b->volume != volume || b->dirty == 0) continue;
      const uint64_t order = b->order == kOrderUntagged ? uint64_t{kOrderData} : uint64_t{b->order};
      if (order > last) continue;
      const uint64_t key =
          (order << 40) | (static_cast<uint64_t>(b->firstBlock) << 8) | static_cast<uint64_t>(b - base);
      if (started && key <= lastKey) continue;
      if (next == nullptr || key < nextKey) {
        next = b;
        nextKey = key;
      }
    }
    if (next == nullptr) break;
    lastKey = nextKey;
    started = true;
    result = WriteBackRun(next, true);
    if (result != kOk) break;
  }

  g_cache.flushBusy = 0;
  if (g_cache.flushWaiter != 0) {
    g_cache.flushWaiter = 0;
    IFSMgr_Wakeup(&g_cache.flushBusy);
  }
  return result;
}

void InvalidateVolume(VolumeRecord* volume) {
  // What is read again may differ from what the folders' kept names were made from.
  ForgetFolderNames();
  if (g_cache.buffers == nullptr) return;
  for (uint32_t i = 0; i < g_cache.count; ++i) {
    if (volume == nullptr || g_cache.buffers[i].volume == volume) MakeFree(g_cache.buffers + i);
  }
}

bool HasDirtyBuffers(const VolumeRecord* volume) {
  if (g_cache.buffers == nullptr) return false;
  for (uint32_t i = 0; i < g_cache.count; ++i) {
    if (g_cache.buffers[i].volume == volume && g_cache.buffers[i].dirty != 0) return true;
  }
  return false;
}
