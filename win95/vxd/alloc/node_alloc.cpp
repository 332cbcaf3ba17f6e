#include "alloc/node_alloc.h"

#include <cstring>
#include <numeric>

#include "alloc/bitmap.h"
#include "alloc/block_alloc.h"
#include "btree/node_records.h"
#include "cache/block_cache.h"
#include "memory/scratch.h"
#include "record/volume_record.h"

namespace {

constexpr uint32_t kMapNodeOverhead = 20;  // descriptor, two offsets, two spare bytes
// A tree file with no clump size of its own grows by this many nodes.
constexpr uint32_t kFallbackGrowthNodes = 16;

// Number of nodes covered by each map node of this tree.
uint32_t MapNodeBits(const BTreeControl* tree) {
  return (tree->nodeSize - kMapNodeOverhead) * 8u;
}

// Keeps the volume header's copy of the tree file in step with the tree's.
void SyncTreeFork(BTreeControl* tree, VolumeRecord* volume) {
  if (tree == &volume->catalogTree) {
    volume->header.catalogFile = tree->forkInfo;
  } else if (tree == &volume->extentsTree) {
    volume->header.extentsFile = tree->forkInfo;
  }
  volume->volumeHeaderDirty = 1;
  volume->alternateHeaderDirty = 1;
}

Result FindFreeNode(uint32_t* node, BTreeControl* tree, VolumeRecord* volume) {
  *node = 0;
  if (tree->freeNodes == 0) return kOk;
  uint32_t found = 0;
  uint32_t start = 0;
  Result r = FindFreeRun(1, false, &found, &start, tree, volume);
  if (r != kOk) return r;
  if (found == 1) *node = start;
  return kOk;
}

}  // namespace

Result AllocateNode(uint32_t* node, BTreeControl* tree, VolumeRecord* volume) {
  *node = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    uint32_t n = 0;
    Result r = FindFreeNode(&n, tree, volume);
    if (r != kOk) return r;
    if (n != 0) {
      r = SetBits(n, 1, true, tree, volume);
      if (r != kOk) return r;
      *node = n;
      --tree->freeNodes;
      tree->headerDirty = 1;
      return kOk;
    }
    if (attempt == 0) {
      r = GrowTreeFile(tree, volume);
      if (r != kOk) return r;
    }
  }
  return kErrNoSpace;
}

Result FreeNodeBit(uint32_t node, BTreeControl* tree, VolumeRecord* volume) {
  const Result r = SetBits(node, 1, false, tree, volume);
  if (r != kOk) return r;
  ++tree->freeNodes;
  tree->headerDirty = 1;
  return kOk;
}

Result InitNode(uint32_t node, BTreeCursor* cursor) {
  cursor->node = node;
  Result r = MapNode(cursor);
  if (r != kOk) return r;
  uint8_t* data = nullptr;
  r = GetZeroedBlocks(cursor->volume, cursor->nodeSector, cursor->nodeSectorCount, &data);
  if (r != kOk) return r;
  cursor->nodeBuffer = data;
  SetRecordOffset(data, 0, cursor->tree->nodeSize, kNodeDescriptorSize);
  std::memset(&cursor->descriptor, 0, sizeof(cursor->descriptor));
  cursor->recordIndex = 0;
  return kOk;
}

Result NewNode(uint32_t* node, BTreeCursor* cursor) {
  Result r = AllocateNode(node, cursor->tree, cursor->volume);
  if (r != kOk) return r;
  return InitNode(*node, cursor);
}

namespace {

// Nodes first to end - 1 written as zeros (they lie inside the tree file).
Result EraseNodes(uint32_t first, uint32_t end, BTreeControl* tree, VolumeRecord* volume) {
  void* raw = nullptr;
  auto* cursor = ScratchTake<BTreeCursor>(&raw);
  if (cursor == nullptr) return kErrNoMemory;
  InitCursor(volume, tree, cursor);
  const uint32_t saved = tree->totalNodes;
  tree->totalNodes = end;  // so that MapNode accepts the new nodes
  Result r = kOk;
  for (uint32_t node = first; r == kOk && node < end; ++node) {
    cursor->node = node;
    r = MapNode(cursor);
    uint8_t* data = nullptr;
    if (r == kOk) r = GetZeroedBlocks(volume, cursor->nodeSector, cursor->nodeSectorCount, &data);
    if (r == kOk) r = WriteBlocks(volume, cursor->nodeSector, cursor->nodeSectorCount, data);
    // Zeros in space nothing refers to before the commit: they may go in place
    // at once, like file data, and stay out of the journal.
    if (r == kOk) MarkRunOrder(volume, cursor->nodeSector, cursor->nodeSectorCount, kOrderData);
  }
  tree->totalNodes = saved;
  ScratchGive<BTreeCursor>(raw);
  return r;
}

}  // namespace

Result GrowTreeFile(BTreeControl* tree, VolumeRecord* volume) {
  const uint32_t blockSize = volume->header.blockSize;
  const uint32_t a = volume->sectorsPerAllocBlock;
  const uint32_t s = tree->nodeSize / kCacheBlockSize;
  if (blockSize == 0 || a == 0 || s == 0) return kErrInvalid;
  uint32_t clump = tree->forkInfo.clumpSize != 0 ? tree->forkInfo.clumpSize : tree->clumpSize;
  uint64_t b = clump / blockSize;
  // No clump size recorded: a few nodes' worth rather than never growing.
  if (b == 0) b = (static_cast<uint64_t>(kFallbackGrowthNodes) * s + a - 1) / a;
  if (b > volume->header.freeBlocks) b = volume->header.freeBlocks;
  if (a < s) b = ((b * a) / s * s) / a;  // whole nodes only
  if ((b * a) / s < 2) return kErrNoSpace;

  const uint32_t have = tree->forkInfo.logicalSizeLow / blockSize;
  // Nodes are read as consecutive blocks: a node larger than an allocation
  // block must not straddle two extents.
  const uint32_t unit = s > a ? s / std::gcd(s, a) : 1;
  uint32_t got = 0;
  Result r = AllocateBlocks(static_cast<uint32_t>(b), have, &got, tree->fileID, kDataForkType,
                            tree->forkInfo.extents, volume, unit);
  // Blocks obtained belong to the file whatever happened after.
  if (got != 0) {
    tree->forkInfo.totalBlocks += got;
    tree->forkInfo.logicalSizeLow += got * blockSize;
    SyncTreeFork(tree, volume);
  }
  const uint32_t n = static_cast<uint32_t>((static_cast<uint64_t>(got) * a) / s);
  if (n != 0) {
    // The new blocks may hold a deleted file's bytes; checkers want free nodes erased.
    const Result z = EraseNodes(tree->totalNodes, tree->totalNodes + n, tree, volume);
    if (r == kOk) r = z;
    tree->totalNodes += n;
    tree->freeNodes += n;
    tree->headerDirty = 1;
    const Result m = EnsureMapCovers(tree->totalNodes, tree, volume);
    if (r == kOk) r = m;
  }
  if (r != kOk) return r;
  return n < 2 ? kErrNoSpace : kOk;
}

Result EnsureMapCovers(uint32_t count, BTreeControl* tree, VolumeRecord* volume) {
  uint64_t covered = static_cast<uint64_t>(tree->headerMapSize) * 8u;
  if (covered >= count) return kOk;
  void* raw = nullptr;
  auto* cursor = ScratchTake<BTreeCursor>(&raw);
  if (cursor == nullptr) return kErrNoMemory;
  InitCursor(volume, tree, cursor);
  Result r = kOk;
  uint32_t last = 0;
  uint32_t node = tree->firstMapNode;
  for (uint32_t steps = 0; node != 0; ++steps) {
    if (steps >= tree->totalNodes) {
      r = kErrBadNode;  // the chain loops
      break;
    }
    cursor->node = node;
    cursor->recordIndex = 0;
    r = ReadNode(cursor);
    if (r == kOk && cursor->descriptor.kind != kMapNode) r = kErrBadNode;
    if (r == kOk) r = LocateRecord(cursor);
    if (r != kOk) break;
    covered += cursor->recordSize * 8u;
    last = node;
    node = cursor->descriptor.fLink;
  }
  // One growth may add more nodes than one map node covers: add as many as it takes.
  while (r == kOk && covered < count) {
    const uint32_t added = static_cast<uint32_t>(covered);  // the first node not covered yet
    r = CreateMapNode(added, tree, volume);
    if (r != kOk) break;
    if (last == 0) {
      tree->firstMapNode = added;
    } else {
      cursor->node = last;
      r = ReadNode(cursor);
      if (r != kOk) break;
      cursor->descriptor.fLink = added;
      r = WriteNode(true, cursor, kOrderLinks);
      if (r != kOk) break;
    }
    tree->headerDirty = 1;
    if (tree->freeNodes != 0) --tree->freeNodes;
    r = SetBits(added, 1, true, tree, volume);
    last = added;
    covered += MapNodeBits(tree);
  }
  ScratchGive<BTreeCursor>(raw);
  return r;
}

Result CreateMapNode(uint32_t node, BTreeControl* tree, VolumeRecord* volume) {
  void* raw = nullptr;
  auto* cursor = ScratchTake<BTreeCursor>(&raw);
  if (cursor == nullptr) return kErrNoMemory;
  InitCursor(volume, tree, cursor);
  Result r = InitNode(node, cursor);
  if (r == kOk) {
    cursor->descriptor.kind = kMapNode;
    cursor->descriptor.height = 0;
    cursor->descriptor.numRecords = 1;
    SetRecordOffset(cursor->nodeBuffer, 1, tree->nodeSize, static_cast<uint16_t>(tree->nodeSize - 6));
    r = WriteNode(true, cursor, kOrderAllocate);
  }
  ScratchGive<BTreeCursor>(raw);
  return r;
}

Result EmptyTree(BTreeControl* tree, VolumeRecord* volume) {
  Result r = kOk;
  if (tree->totalNodes > 1) r = SetBits(1, tree->totalNodes - 1, false, tree, volume);
  if (r != kOk) return r;
  // The map nodes stay in use: they are still chained from the header.
  uint32_t mapNodes = 0;
  void* raw = nullptr;
  auto* cursor = ScratchTake<BTreeCursor>(&raw);
  if (cursor == nullptr) return kErrNoMemory;
  InitCursor(volume, tree, cursor);
  for (uint32_t node = tree->firstMapNode; node != 0 && r == kOk; node = cursor->descriptor.fLink) {
    if (mapNodes >= tree->totalNodes) {
      r = kErrBadNode;
      break;
    }
    r = SetBits(node, 1, true, tree, volume);
    if (r != kOk) break;
    ++mapNodes;
    cursor->node = node;
    r = ReadNode(cursor);
  }
  ScratchGive<BTreeCursor>(raw);
  if (r != kOk) return r;
  tree->treeDepth = 0;
  tree->rootNode = 0;
  tree->freeNodes = tree->totalNodes - 1 - mapNodes;
  tree->leafRecords = 0;
  tree->firstLeafNode = 0;
  tree->lastLeafNode = 0;
  tree->headerDirty = 1;
  return kOk;
}

namespace {

Result GiveNode(uint32_t node, BTreeCursor* cursor) {
  return FreeNodeBit(node, cursor->tree, cursor->volume);
}

Result EmptyCursorTree(BTreeCursor* cursor) {
  return EmptyTree(cursor->tree, cursor->volume);
}

Result ReserveNodes(uint32_t count, BTreeCursor* cursor) {
  BTreeControl* tree = cursor->tree;
  while (tree->freeNodes < count) {
    const uint32_t before = tree->freeNodes;
    const Result r = GrowTreeFile(tree, cursor->volume);
    if (r != kOk) return r;
    if (tree->freeNodes <= before) return kErrNoSpace;
  }
  return kOk;
}

}  // namespace

void BindTreeNodes(BTreeControl* tree) {
  tree->newNode = NewNode;
  tree->freeNode = GiveNode;
  tree->emptied = EmptyCursorTree;
  tree->reserveNodes = ReserveNodes;
}
