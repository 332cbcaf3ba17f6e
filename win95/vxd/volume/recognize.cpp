#include "volume/recognize.h"

#include <cstring>

#include "alloc/node_alloc.h"
#include "blockio/disk_request.h"
#include "btree/node_access.h"
#include "cache/block_cache.h"
#include "catalog/catalog_keys.h"
#include "extents/extent_keys.h"
#include "format/btree_codec.h"
#include "format/endian.h"
#include "format/volume_header_codec.h"
#include "format/volume_location.h"
#include "journal/transaction.h"
#include "memory/arena.h"
#include "memory/scratch.h"
#include "record/block_address.h"
#include "record/volume_record.h"
#include "volume/journal_rule.h"

namespace {

constexpr uint16_t kHeaderMapRecord = 2;

void SetKindConstants(VolumeRecord* volume, uint8_t kind) {
  const bool hfs = kind == kVolumeKindHfs;
  volume->kind = kind;
  volume->extentsPerRecord = hfs ? kHfsExtentsPerRecord : kExtentsPerRecord;
  volume->nameCharSize = hfs ? 1 : 2;
  volume->maxNameLength = hfs ? kHfsNameMax : kHfsPlusNameMax;
  volume->recordBufferSize = hfs ? 256 : 1024;
  volume->binaryNameOrder = 0;
}

// An HFSX catalog names its order; any other value would misplace every lookup.
Result TakeNameOrder(VolumeRecord* volume, const BTreeHeaderInfo& catalogHeader) {
  if (volume->header.signature != kHfsxSignature) return kOk;
  if (catalogHeader.keyCompareType == kKeyCompareBinary) {
    volume->binaryNameOrder = 1;
    return kOk;
  }
  return catalogHeader.keyCompareType == kKeyCompareFolded ? kOk : kErrBadBTreeHeader;
}

Result ValidateHeader(const VolumeHeaderInfo& header, uint8_t kind) {
  return kind == kVolumeKindHfs ? CheckMdbFields(header) : CheckHfsPlusHeaderFields(header);
}

// The partition map is read through the cache like every other block.
Result ReadMapBlock(void* context, uint32_t block, const uint8_t** data) {
  uint8_t* got = nullptr;
  const Result r = ReadBlocks(static_cast<VolumeRecord*>(context), block, 1, &got);
  *data = got;
  return r;
}

// A block read at a guessed position is taken for this volume's alternate
// header only when it repeats the primary's layout and creation date: the
// driver will write there.
bool IsCopyOfHeader(const uint8_t* data, const VolumeRecord* volume) {
  if (ReadBE16(data) != volume->header.signature) return false;
  VolumeHeaderInfo copy = {};
  if (volume->kind == kVolumeKindHfs) {
    DecodeMdb(data, &copy);
  } else {
    DecodeHfsPlusVolumeHeader(data, &copy);
  }
  return copy.createDate == volume->header.createDate && copy.blockSize == volume->header.blockSize &&
         copy.totalBlocks == volume->header.totalBlocks &&
         copy.firstAllocBlock == volume->header.firstAllocBlock;
}

// Records the alternate header's block when the volume keeps one where the
// kind's signature confirms it.
void FindAlternateHeader(VolumeRecord* volume) {
  volume->alternateHeaderBlock = 0;
  if (volume->isCDROM != 0 || volume->notWriteable != 0) return;
  const uint32_t end = BlockToSector(volume->header.totalBlocks, volume);
  if (end == kNoSector) return;
  const uint32_t size = volume->partitionSize;
  if (size != 0) {
    if (size < end || size < 2) return;
    const uint32_t candidate = size - 2;
    if (volume->notFloppy != 0) {
      uint8_t* data = nullptr;
      if (ReadBlocks(volume, candidate, 1, &data) != kOk) return;
      if (ReadBE16(data) != volume->header.signature) return;
    }
    volume->alternateHeaderBlock = candidate;
    return;
  }
  // Without a partition map the volume's own size places the copy: an
  // alternate header left stale disagrees with the primary for every checker.
  // Both kinds keep it in the device's next-to-last block, and the device's
  // size need not be a whole number of allocation blocks: HFS keeps it within
  // an allocation block's worth of blocks after the allocation blocks, HFS+
  // in the last allocation block or in the slack after it.
  const uint32_t slack = volume->sectorsPerAllocBlock != 0 ? volume->sectorsPerAllocBlock - 1u : 0u;
  uint32_t first = end;
  if (volume->kind != kVolumeKindHfs) {
    if (end < 2) return;
    first = end - 2;
  }
  const uint32_t last = first + slack;
  if (last < first) return;
  // The highest match: the real copy sits nearest the end, slack below it may hold older bytes.
  for (uint32_t candidate = last + 1; candidate-- > first;) {
    uint8_t* data = nullptr;
    if (ReadBlocks(volume, candidate, 1, &data) != kOk) continue;  // past the end of the device
    if (!IsCopyOfHeader(data, volume)) continue;
    volume->alternateHeaderBlock = candidate;
    return;
  }
}

Result OpenTree(VolumeRecord* volume, BTreeControl* tree, BTreeCursor* cursor) {
  tree->headerDirty = 0;
  InitCursor(volume, tree, cursor);
  cursor->node = 0;
  Result r = ReadNode(cursor);
  if (r != kOk) return r;
  if (cursor->descriptor.kind != kHeaderNode) return kErrBadBTreeHeader;

  BTreeHeaderInfo header = {};
  DecodeBTreeHeaderRecord(cursor->nodeBuffer + kBTreeHeaderRecordOffset, &header);
  SetTreeHeader(tree, header);
  tree->firstMapNode = cursor->descriptor.fLink;
  if (tree->fileID == kCatalogFileID) {
    r = TakeNameOrder(volume, header);
    if (r != kOk) return r;
  }
  // The node size decides how much is read from here on.
  r = CheckBTreeHeader(tree);
  if (r != kOk) return r;

  r = ReadNode(cursor);
  if (r != kOk) return r;
  if (cursor->descriptor.numRecords <= kHeaderMapRecord) return kErrRecordOffset;
  cursor->recordIndex = kHeaderMapRecord;
  r = LocateRecord(cursor);
  if (r != kOk) return r;
  tree->headerMapOffset = cursor->recordOffset;
  tree->headerMapSize = cursor->recordSize;
  return kOk;
}

// Both kinds: everything but the header decoder and its checks is shared.
Result MountAs(VolumeRecord* volume, uint8_t kind) {
  volume->kind = kVolumeKindNone;
  volume->flags &= static_cast<uint16_t>(~kVolumeMounted);

  InvalidateVolume(volume);
  Result r = DeviceQuery(kDeviceQueryInitial, volume);
  if (r != kOk) return r;
  InvalidateVolume(volume);
  r = ScanPartitionMap(volume);
  if (r != kOk) return r;
  InvalidateVolume(volume);
  r = ReadVolumeHeader(volume, kind);
  if (r != kOk) return r;
  r = ValidateHeader(volume->header, kind);
  if (r != kOk) return r;
  InvalidateVolume(volume);
  r = DeviceQuery(kDeviceQueryAfterMount, volume);
  if (r != kOk) return r;

  SetKindConstants(volume, kind);
  volume->sectorsPerAllocBlock = static_cast<uint16_t>(volume->header.blockSize / kCacheBlockSize);
  FindAlternateHeader(volume);

  // An interrupted change is finished before the trees are read: they may be
  // half written.
  bool replayed = false;
  r = OpenJournal(volume, &replayed);
  if (r != kOk) return r;
  if (replayed) {
    InvalidateVolume(volume);
    r = ReadVolumeHeader(volume, kind);
    if (r != kOk) return r;
    r = ValidateHeader(volume->header, kind);
    if (r != kOk) return r;
    volume->sectorsPerAllocBlock = static_cast<uint16_t>(volume->header.blockSize / kCacheBlockSize);
    FindAlternateHeader(volume);
  }

  r = OpenBTrees(volume);
  if (r != kOk) return r;
  r = CheckBTreeHeader(&volume->catalogTree);
  if (r != kOk) return r;
  r = CheckBTreeHeader(&volume->extentsTree);
  if (r != kOk) return r;
  volume->flags |= kVolumeMounted;
  return kOk;
}

}  // namespace

namespace {

Result Recognise(VolumeRecord* volume) {
  // Drives A: and B: are floppies. The device query that sets notFloppy runs
  // inside the mount attempt, so decide from the drive number here.
  volume->notFloppy = volume->drive >= 2 ? 1 : 0;
  if (volume->notFloppy == 0) return MountAsHfs(volume);
  if (MountAsHfs(volume) != kOk) return MountAsHfsPlus(volume);
  const Result r = MountEmbeddedHfsPlus(volume);
  return r == kErrNoEmbeddedVolume ? kOk : r;
}

}  // namespace

Result RecogniseVolume(VolumeRecord* volume) {
  const Result r = Recognise(volume);
  if (r != kOk) {
    ForgetJournal(volume);
    return r;
  }
  return ApplyJournalRule(volume);
}

Result MountAsHfs(VolumeRecord* volume) {
  return MountAs(volume, kVolumeKindHfs);
}

Result MountAsHfsPlus(VolumeRecord* volume) {
  return MountAs(volume, kVolumeKindHfsPlus);
}

Result MountEmbeddedHfsPlus(VolumeRecord* volume) {
  if (volume->kind == kVolumeKindHfsPlus) return kOk;
  if (volume->kind != kVolumeKindHfs || volume->header.embeddedSignature != kHfsPlusSignature) {
    return kErrNoEmbeddedVolume;
  }
  void* savedRaw = nullptr;
  auto* saved = ScratchTake<VolumeRecord>(&savedRaw);
  if (saved == nullptr) return kErrNoMemory;
  std::memcpy(saved, volume, sizeof(VolumeRecord));

  uint64_t start = 0;
  uint64_t size = 0;
  if (!EmbeddedVolumeExtent(volume->header, &start, &size)) start = 0xFFFFFFFFu;
  const uint64_t offset = volume->partitionOffset + start;
  Result r = kErrBadMdb;
  if (offset <= 0xFFFFFFFFu) {
    volume->partitionOffset = static_cast<uint32_t>(offset);
    volume->flags |= kVolumeStartFixed | kVolumeEmbedded;
    volume->partitionSize = static_cast<uint32_t>(size);
    r = MountAsHfsPlus(volume);
  }
  if (r != kOk) {
    // Blocks cached at the embedded offset must not be served to the wrapper.
    InvalidateVolume(volume);
    std::memcpy(volume, saved, sizeof(VolumeRecord));
  }
  ScratchGive<VolumeRecord>(savedRaw);
  return r;
}

Result ScanPartitionMap(VolumeRecord* volume) {
  if ((volume->flags & kVolumeStartFixed) != 0) return kOk;
  volume->partitionOffset = 0;
  if (volume->notFloppy == 0) return kOk;

  uint8_t* data = nullptr;
  if (volume->isCDROM != 0) {
    Result r = ReadBlocks(volume, kIsoDescriptorBlock, 1, &data);
    if (r != kOk) return r;
    if (IsIsoDescriptor(data)) return kErrBadMdb;
  }

  volume->partitionSize = 0;
  const uint32_t step = volume->isCDROM != 0 ? 1 : volume->sectorSize / kCacheBlockSize;
  PartitionPlace place;
  const Result r = FindHfsPartition(SectorSource{ReadMapBlock, volume}, step, &place);
  if (r != kOk) return r;
  if (place.found) {
    volume->partitionOffset = place.start;
    volume->partitionSize = place.size;
  }
  return kOk;
}

Result ReadVolumeHeader(VolumeRecord* volume, uint8_t kind) {
  volume->volumeHeaderDirty = 0;
  volume->alternateHeaderDirty = 0;
  volume->alternateHeaderBlock = 0;
  if (kind != kVolumeKindHfs && kind != kVolumeKindHfsPlus) return kErrBadVolumeKind;
  uint8_t* data = nullptr;
  const Result r = ReadBlocks(volume, kVolumeHeaderBlock, 1, &data);
  if (r != kOk) return r;
  if (kind == kVolumeKindHfs) {
    DecodeMdb(data, &volume->header);
  } else {
    DecodeHfsPlusVolumeHeader(data, &volume->header);
  }
  return kOk;
}

Result OpenBTrees(VolumeRecord* volume) {
  void* raw = nullptr;
  auto* cursor = ScratchTake<BTreeCursor>(&raw);
  if (cursor == nullptr) return kErrNoMemory;
  // Start from clean controls: a failed attempt of the other kind may have
  // left its values behind.
  std::memset(&volume->extentsTree, 0, sizeof(BTreeControl));
  std::memset(&volume->catalogTree, 0, sizeof(BTreeControl));
  volume->extentsTree.fileID = kExtentsFileID;
  volume->extentsTree.forkInfo = volume->header.extentsFile;
  volume->extentsTree.hfsIndexKeySize = kHfsExtentsIndexKeySize;
  BindExtentsTree(&volume->extentsTree);
  BindTreeNodes(&volume->extentsTree);
  Result r = OpenTree(volume, &volume->extentsTree, cursor);
  if (r == kOk) {
    volume->catalogTree.fileID = kCatalogFileID;
    volume->catalogTree.forkInfo = volume->header.catalogFile;
    volume->catalogTree.hfsIndexKeySize = kHfsCatalogIndexKeySize;
    BindCatalogTree(&volume->catalogTree);
    BindTreeNodes(&volume->catalogTree);
    r = OpenTree(volume, &volume->catalogTree, cursor);
  }
  ScratchGive<BTreeCursor>(raw);
  return r;
}

Result CheckBTreeHeader(const BTreeControl* tree) {
  const uint32_t nodeSize = tree->nodeSize;
  if (nodeSize == 0 || nodeSize % kCacheBlockSize != 0 || nodeSize > kMaxNodeSize ||
      nodeSize / kCacheBlockSize > g_cache.count) {
    return kErrBadBTreeHeader;
  }
  if (tree->treeDepth > kMaxTreeDepth) return kErrBadBTreeHeader;
  if (tree->freeNodes >= tree->totalNodes || tree->rootNode >= tree->totalNodes ||
      tree->firstLeafNode >= tree->totalNodes || tree->lastLeafNode >= tree->totalNodes) {
    return kErrBadBTreeHeader;
  }
  return kOk;
}
