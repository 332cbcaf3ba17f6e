/*
 * Builds the front of a new B-tree file in memory: a header node, the map nodes a large tree
 * needs, and one leaf if there are records. Node n sits at n * nodeSize in the result, which ends
 * with the last used node, so the caller must see that the rest of the file reads as zeros.
 * Records are stored in the order given, and an empty result means they do not fit one leaf.
 */
#include "mkvol/tree_image.h"

#include <cstddef>

#include "format/btree_codec.h"

namespace mkvol {
namespace {

constexpr int8_t kLeafKind = -1;
constexpr int8_t kHeaderKind = 1;
constexpr int8_t kMapKind = 2;

void PutDescriptor(uint8_t* node, int8_t kind, uint8_t height, uint16_t records, uint32_t fLink) {
  NodeDescriptorInfo d{};
  d.fLink = fLink;
  d.kind = kind;
  d.height = height;
  d.numRecords = records;
  EncodeNodeDescriptor(node, d);
}

}  // namespace

std::vector<uint8_t> BuildTreeImage(const TreeShape& shape,
                                    const std::vector<std::vector<uint8_t>>& records) {
  const uint32_t size = shape.nodeSize;
  const uint32_t headerBits = HeaderMapRecordSize(size) * 8;
  const uint32_t mapBits = MapNodeRecordSize(size) * 8;
  uint32_t mapNodes = 0;
  // Rounds up to whole map nodes. If the header maps 2048 nodes and a map node 4000, a tree of
  // 6100 leaves 4052 over and needs two.
  if (shape.totalNodes > headerBits) mapNodes = (shape.totalNodes - headerBits + mapBits - 1) / mapBits;
  const bool leaf = !records.empty();
  const uint32_t used = 1 + mapNodes + (leaf ? 1 : 0);
  std::vector<uint8_t> image(static_cast<size_t>(used) * size, 0);

  // Node 0: header record, user data record, map record.
  uint8_t* header = image.data();
  PutDescriptor(header, kHeaderKind, 0, 3, mapNodes != 0 ? 1 : 0);
  BTreeHeaderInfo h{};
  // The leaf follows the map nodes and is root, first leaf and last leaf at once; without records
  // those fields and the depth are 0.
  const uint32_t leafNode = 1 + mapNodes;
  h.treeDepth = leaf ? 1 : 0;
  h.rootNode = leaf ? leafNode : 0;
  h.leafRecords = static_cast<uint32_t>(records.size());
  h.firstLeafNode = h.lastLeafNode = h.rootNode;
  h.nodeSize = static_cast<uint16_t>(size);
  h.maxKeyLength = shape.maxKeyLength;
  h.totalNodes = shape.totalNodes;
  h.freeNodes = shape.totalNodes - used;
  h.clumpSize = shape.clumpSize;
  h.keyCompareType = shape.keyCompareType;
  h.attributes = shape.attributes;
  EncodeNewBTreeHeaderRecord(header + kBTreeHeaderRecordOffset, h);
  EncodeRecordOffset(header, size, 0, kBTreeHeaderRecordOffset);
  EncodeRecordOffset(header, size, 1, kBTreeUserDataOffset);
  EncodeRecordOffset(header, size, 2, kBTreeHeaderMapOffset);
  // There is one offset more than there are records; the last marks where the free space starts.
  EncodeRecordOffset(header, size, 3,
                     static_cast<uint16_t>(kBTreeHeaderMapOffset + HeaderMapRecordSize(size)));

  // Nodes in use are marked in the header's map first, then in the map nodes'.
  for (uint32_t n = 0; n < used; ++n) {
    if (n < headerBits) {
      SetBitmapRun(header + kBTreeHeaderMapOffset, n, 1);
    } else {
      const uint32_t m = (n - headerBits) / mapBits;
      SetBitmapRun(image.data() + static_cast<size_t>(1 + m) * size + kNodeDescriptorSize,
                   (n - headerBits) % mapBits, 1);
    }
  }
  for (uint32_t m = 0; m < mapNodes; ++m) {
    uint8_t* node = image.data() + static_cast<size_t>(1 + m) * size;
    // Map node m is node 1 + m, so its successor is m + 2. With two of them the chain runs from
    // the header to 1, to 2, and ends with 0.
    PutDescriptor(node, kMapKind, 0, 1, m + 1 < mapNodes ? m + 2 : 0);
    EncodeRecordOffset(node, size, 0, kNodeDescriptorSize);
    EncodeRecordOffset(node, size, 1, static_cast<uint16_t>(kNodeDescriptorSize + MapNodeRecordSize(size)));
  }
  if (leaf) {
    uint8_t* node = image.data() + static_cast<size_t>(leafNode) * size;
    PutDescriptor(node, kLeafKind, 1, static_cast<uint16_t>(records.size()), 0);
    uint32_t at = kNodeDescriptorSize;
    for (size_t i = 0; i < records.size(); ++i) {
      // Records grow from the front while two-byte offsets take the end of the node, one for each
      // record and one for the free space: two records need 6 bytes there.
      if (at + records[i].size() + 2 * (records.size() + 1) > size) return {};
      EncodeRecordOffset(node, size, static_cast<uint16_t>(i), static_cast<uint16_t>(at));
      for (const uint8_t b : records[i]) node[at++] = b;
    }
    EncodeRecordOffset(node, size, static_cast<uint16_t>(records.size()), static_cast<uint16_t>(at));
  }
  return image;
}

}  // namespace mkvol
