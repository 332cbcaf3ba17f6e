/*
 * Carries changed in-memory headers back to the volume in two stages. The volume header and the
 * B-tree headers are first encoded into their blocks, each skipped while its dirty flag is clear,
 * and the volume's buffers are flushed last. That order matters, since a flush done earlier would
 * miss the newly encoded blocks. The first error ends the sequence.
 */
#include "volume/volume_flush.h"

#include "blockio/block_cache.h"
#include "btree/node_access.h"
#include "format/btree_codec.h"
#include "format/volume_header_codec.h"
#include "memory/arena.h"
#include "record/volume_record.h"

Result FlushVolume(VolumeRecord* volume) {
  Result result = WriteBackVolumeHeader(volume);
  if (result != kOk) return result;
  result = WriteBackBTreeHeaders(volume);
  if (result != kOk) return result;
  return FlushVolumeBuffers(volume);
}

Result WriteBackVolumeHeader(VolumeRecord* volume) {
  if (volume->volumeHeaderDirty == 0) return kOk;
  if (volume->kind != kVolumeKindHfs && volume->kind != kVolumeKindHfsPlus) return kErrBadVolumeKind;

  uint8_t* block = nullptr;
  // Reading first means bytes the encoder does not touch keep their present contents.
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

  // Reached only when volumeHeaderDirty is set, so a change meant for the alternate must set both
  // flags. Block 0 means no alternate was located, and the request is then dropped.
  if (volume->alternateHeaderDirty != 0) {
    if (volume->alternateHeaderBlock != 0) {
      result = WriteBlocks(volume, volume->alternateHeaderBlock, 1, block);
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
  auto* cursor = static_cast<BTreeCursor*>(ArenaAlloc(sizeof(BTreeCursor)));
  if (cursor == nullptr) return kErrNoMemory;

  InitCursor(volume, tree, cursor);
  cursor->node = 0;
  Result result = ReadNode(cursor);
  // Later steps test result instead of returning, so every path reaches the release of the cursor.
  if (result == kOk) {
    // The map chain may have grown since the mount.
    cursor->descriptor.fLink = tree->firstMapNode;
    cursor->recordIndex = 0;
    result = LocateRecord(cursor);
  }
  if (result == kOk) {
    // Checked before encoding, as a shorter record would let the header spill over what follows it
    // in the node.
    if (cursor->recordSize < kBTreeHeaderRecordSize) {
      result = kErrRecordOffset;
    } else {
      BTreeHeaderInfo header;
      GetTreeHeader(*tree, &header);
      EncodeBTreeHeaderRecord(cursor->record, header);
      result = WriteNode(true, cursor);
    }
  }
  // After a failure the flag stays set, so the next flush tries this tree again.
  if (result == kOk) tree->headerDirty = 0;
  ArenaRelease(cursor, sizeof(BTreeCursor));
  return result;
}
