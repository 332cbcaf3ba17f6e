#include "btree/node_access.h"

#include <cstring>

#include "btree/node_records.h"
#include "cache/block_cache.h"
#include "format/btree_codec.h"
#include "format/endian.h"
#include "record/block_address.h"
#include "record/volume_record.h"

namespace {

// The node bytes a cursor works with: the tree's node size, or one block while
// node 0 is read before the size is known.
uint32_t NodeBytes(const BTreeCursor* cursor) {
  return cursor->tree->nodeSize != 0 ? cursor->tree->nodeSize : kCacheBlockSize;
}

// The tree file's own first extent record: enough for the overflow tree, and
// for any tree whose opener handed in no map.
Result MapFirstRecord(const BTreeCursor* cursor, uint32_t f, ExtentInfo* run) {
  const uint32_t per = cursor->volume->extentsPerRecord;
  const uint32_t slots = per < kExtentsPerRecord ? per : kExtentsPerRecord;
  uint64_t start = 0;
  for (uint32_t i = 0; i < slots; ++i) {
    const ExtentInfo& x = cursor->tree->forkInfo.extents[i];
    if (f < start + x.blockCount) {
      const uint32_t into = static_cast<uint32_t>(f - start);
      const uint64_t block = static_cast<uint64_t>(x.startBlock) + into;
      run->startBlock = block > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(block);
      run->blockCount = x.blockCount - into;
      return kOk;
    }
    start += x.blockCount;
  }
  return kErrBlockNotMapped;
}

// Allocation block of the volume holding file block f of the tree file, and
// the blocks left in its extent.
Result MapTreeBlock(BTreeCursor* cursor, uint32_t f, ExtentInfo* run) {
  const TreeBlockMap map = cursor->tree->mapBlock;
  const Result r = map != nullptr ? map(cursor, f, run) : MapFirstRecord(cursor, f, run);
  return r == kErrBlockNotMapped || r == kErrInvalid ? kErrBTreeInconsistent : r;
}

}  // namespace

void InitCursor(VolumeRecord* volume, BTreeControl* tree, BTreeCursor* cursor) {
  std::memset(cursor, 0, sizeof(*cursor));
  cursor->volume = volume;
  cursor->tree = tree;
}

Result MapNode(BTreeCursor* cursor) {
  BTreeControl* tree = cursor->tree;
  VolumeRecord* volume = cursor->volume;
  const uint32_t nodeSize = tree->nodeSize;
  if (nodeSize % kCacheBlockSize != 0 || nodeSize > kMaxNodeSize) return kErrBadBTreeHeader;
  if (cursor->node != 0 && cursor->node >= tree->totalNodes) return kErrBTreeInconsistent;
  const uint32_t a = volume->sectorsPerAllocBlock;
  if (a == 0) return kErrInvalid;
  const uint32_t s = nodeSize / kCacheBlockSize;
  const uint32_t count = s != 0 ? s : 1;

  // 512-byte block of the tree file where the node starts.
  const uint64_t fileSector = static_cast<uint64_t>(s) * cursor->node;
  const uint64_t f64 = fileSector / a;
  if (f64 > 0xFFFFFFFFu) return kErrBTreeInconsistent;
  const uint32_t f = static_cast<uint32_t>(f64);
  const uint32_t within = static_cast<uint32_t>(fileSector % a);

  ExtentInfo run = {};
  Result r = MapTreeBlock(cursor, f, &run);
  if (r != kOk) return r;
  const uint32_t d = run.startBlock;

  // A node larger than an allocation block may span several; they must follow
  // each other on the disk, or the node would be read from the wrong blocks.
  const uint32_t needed = (within + count + a - 1) / a;
  uint64_t covered = run.blockCount;
  while (covered < needed) {
    ExtentInfo next = {};
    r = MapTreeBlock(cursor, f + static_cast<uint32_t>(covered), &next);
    if (r != kOk) return r;
    if (next.startBlock != d + covered) return kErrBTreeInconsistent;
    covered += next.blockCount;
  }
  // The extents holding the node must lie inside the volume: a run reaching
  // past its end is damage even where the node itself would still fit.
  if (static_cast<uint64_t>(d) + covered > volume->header.totalBlocks) return kErrBTreeInconsistent;

  const uint32_t first = BlockToSector(d, volume);
  if (first == kNoSector || static_cast<uint64_t>(first) + within + count > 0xFFFFFFFFu) {
    return kErrBTreeInconsistent;
  }
  cursor->nodeSector = first + within;
  cursor->nodeSectorCount = static_cast<uint16_t>(count);
  return kOk;
}

Result ReadNode(BTreeCursor* cursor) {
  Result r = MapNode(cursor);
  if (r != kOk) return r;
  uint8_t* data = nullptr;
  r = ReadBlocks(cursor->volume, cursor->nodeSector, cursor->nodeSectorCount, &data);
  if (r != kOk) return r;
  cursor->nodeBuffer = data;
  DecodeNodeDescriptor(data, &cursor->descriptor);
  // The offset table (numRecords + 1 entries) must leave room for the descriptor.
  const uint32_t bytes = NodeBytes(cursor);
  if (kNodeDescriptorSize + 2u * (cursor->descriptor.numRecords + 1u) > bytes) return kErrBadNode;
  return kOk;
}

Result WriteNode(bool encode, BTreeCursor* cursor, WriteOrder order) {
  if (cursor->nodeBuffer == nullptr) return kErrInvalid;
  if (encode) EncodeNodeDescriptor(cursor->nodeBuffer, cursor->descriptor);
  const Result r =
      WriteBlocks(cursor->volume, cursor->nodeSector, cursor->nodeSectorCount, cursor->nodeBuffer);
  if (r == kOk) MarkRunOrder(cursor->volume, cursor->nodeSector, cursor->nodeSectorCount, order);
  return r;
}

Result LocateRecord(BTreeCursor* cursor) {
  const uint32_t bytes = NodeBytes(cursor);
  const uint16_t n = cursor->descriptor.numRecords;
  const uint16_t i = cursor->recordIndex;
  if (cursor->nodeBuffer == nullptr || i > n || kNodeDescriptorSize + 2u * (n + 1u) > bytes) {
    return kErrRecordOffset;
  }
  // Records and free space end where the offset table begins.
  const uint32_t limit = bytes - 2u * (n + 1u);
  const uint16_t size16 = static_cast<uint16_t>(bytes);
  const uint32_t offset = RecordOffset(cursor->nodeBuffer, i, size16);
  const uint32_t next =
      i < n ? RecordOffset(cursor->nodeBuffer, static_cast<uint16_t>(i + 1), size16) : offset;
  if (offset < kNodeDescriptorSize || next < offset || next > limit) return kErrRecordOffset;
  cursor->recordOffset = static_cast<uint16_t>(offset);
  cursor->recordSize = static_cast<uint16_t>(next - offset);
  cursor->record = cursor->nodeBuffer + offset;
  return kOk;
}
