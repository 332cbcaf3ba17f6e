#include "flush/volume_flush.h"

#include <cstring>

#include "btree/node_access.h"
#include "cache/block_cache.h"
#include "format/btree_codec.h"
#include "format/volume_header_codec.h"
#include "kernel/ifsmgr.h"
#include "record/volume_record.h"

namespace {

// VFN_FLUSH joins a request blocked in a disk read, and that request owns the
// arena's top: a flush that took arena memory there would have it freed from
// under it when the request resumes and unwinds. So the flush's tree work uses
// a cursor of its own, handed from flush to flush, and maps node 0 through the
// tree file's first extent record only (the overflow search would take scratch
// memory; the header node always lies in the first extent).
struct FlushScratch {
  BTreeCursor cursor;
  BTreeControl tree;
  uint16_t busy;
  uint16_t waiter;
};
FlushScratch g_flushScratch;

BTreeCursor* TakeFlushCursor(VolumeRecord* volume, const BTreeControl& tree) {
  while (g_flushScratch.busy != 0) {
    g_flushScratch.waiter = 1;
    IFSMgr_Block(&g_flushScratch.busy);
  }
  g_flushScratch.busy = 1;
  g_flushScratch.tree = tree;
  g_flushScratch.tree.mapBlock = nullptr;
  InitCursor(volume, &g_flushScratch.tree, &g_flushScratch.cursor);
  return &g_flushScratch.cursor;
}

void GiveFlushCursor() {
  g_flushScratch.busy = 0;
  if (g_flushScratch.waiter != 0) {
    g_flushScratch.waiter = 0;
    IFSMgr_Wakeup(&g_flushScratch.busy);
  }
}

}  // namespace

namespace {

// A volume header that marks the volume clean vouches for everything else and
// goes last. Any other goes first: its next catalog ID and tree file extents
// must cover the IDs and nodes in use, while its counts may lag.
bool MarksClean(const VolumeRecord* volume) {
  return (volume->header.attributes & kVolumeAttrUnmounted) != 0;
}

}  // namespace

Result FlushVolume(VolumeRecord* volume) {
  Result result = kOk;
  if (!MarksClean(volume)) result = WriteBackVolumeHeader(volume);
  if (result != kOk) return result;
  // The nodes and allocations, a tree header node whose map only gained nodes
  // among them (its header record still the one on the disk); then the header
  // records, which may point to new nodes, and after them the frees.
  result = FlushVolumeBuffers(volume, kOrderErased);
  if (result != kOk) return result;
  result = WriteBackBTreeHeaders(volume);
  if (result != kOk) return result;
  result = WriteBackVolumeHeader(volume);
  if (result != kOk) return result;
  return FlushVolumeBuffers(volume);
}

Result WriteBackVolumeHeader(VolumeRecord* volume) {
  if (volume->volumeHeaderDirty == 0) return kOk;
  if (volume->kind != kVolumeKindHfs && volume->kind != kVolumeKindHfsPlus) return kErrBadVolumeKind;

  uint8_t* block = nullptr;
  Result result = ReadBlocks(volume, kVolumeHeaderBlock, 1, &block);
  if (result != kOk) return result;
  if (volume->kind == kVolumeKindHfs) {
    EncodeMdb(block, volume->header);
  } else {
    EncodeHfsPlusVolumeHeader(block, volume->header);
  }
  // The block is cached, so this marks it dirty; the flush writes it.
  result = WriteBlocks(volume, kVolumeHeaderBlock, 1, block);
  if (result != kOk) return result;
  const WriteOrder order = MarksClean(volume) ? kOrderVolumeHeader : kOrderAllocate;
  MarkRunOrder(volume, kVolumeHeaderBlock, 1, order);

  if (volume->alternateHeaderDirty != 0) {
    if (volume->alternateHeaderBlock != 0) {
      // Through the cache, so that the copy is committed with the header.
      uint8_t copy[kCacheBlockSize];
      std::memcpy(copy, block, sizeof(copy));
      uint8_t* alternate = nullptr;
      result = GetZeroedBlocks(volume, volume->alternateHeaderBlock, 1, &alternate);
      if (result == kOk) result = WriteBlocks(volume, volume->alternateHeaderBlock, 1, copy);
      if (result == kOk) MarkRunOrder(volume, volume->alternateHeaderBlock, 1, order);
    }
    volume->alternateHeaderDirty = 0;
  }
  volume->volumeHeaderDirty = 0;
  return result;
}

Result WriteBackBTreeHeaders(VolumeRecord* volume) {
  Result result = WriteBackBTreeHeader(volume, &volume->catalogTree);
  if (result != kOk) return result;
  return WriteBackBTreeHeader(volume, &volume->extentsTree);
}

Result WriteBackBTreeHeader(VolumeRecord* volume, BTreeControl* tree) {
  if (tree->headerDirty == 0) return kOk;
  BTreeCursor* cursor = TakeFlushCursor(volume, *tree);
  cursor->node = 0;
  Result result = ReadNode(cursor);
  if (result == kOk) {
    // The map chain may have grown since the mount.
    cursor->descriptor.fLink = tree->firstMapNode;
    cursor->recordIndex = 0;
    result = LocateRecord(cursor);
  }
  if (result == kOk) {
    if (cursor->recordSize < kBTreeHeaderRecordSize) {
      result = kErrRecordOffset;
    } else {
      BTreeHeaderInfo header;
      GetTreeHeader(*tree, &header);
      EncodeBTreeHeaderRecord(cursor->record, header);
      result = WriteNode(true, cursor, kOrderTreeHeader);
    }
  }
  if (result == kOk) tree->headerDirty = 0;
  GiveFlushCursor();
  return result;
}
