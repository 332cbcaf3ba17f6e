/*
 * Translates B-tree node descriptors and header records between big-endian disk bytes and structs,
 * field by field at fixed offsets. Nothing here checks a length or a value, so the caller supplies
 * whole buffers and judges what was decoded. Existing trees go through decode, change and encode
 * over the same bytes, while a new tree starts from a zeroed record.
 */
#include "format/btree_codec.h"

#include <cstring>

#include "format/endian.h"

void DecodeNodeDescriptor(const uint8_t* src, NodeDescriptorInfo* node) {
  node->fLink = ReadBE32(src);
  node->bLink = ReadBE32(src + 4);
  node->kind = static_cast<int8_t>(src[8]);
  node->height = src[9];
  node->numRecords = ReadBE16(src + 10);
  node->reserved = ReadBE16(src + 12);
}

void EncodeNodeDescriptor(uint8_t* dst, const NodeDescriptorInfo& node) {
  WriteBE32(dst, node.fLink);
  WriteBE32(dst + 4, node.bLink);
  dst[8] = static_cast<uint8_t>(node.kind);
  dst[9] = node.height;
  WriteBE16(dst + 10, node.numRecords);
  WriteBE16(dst + 12, node.reserved);
}

void DecodeBTreeHeaderRecord(const uint8_t* src, BTreeHeaderInfo* header) {
  header->treeDepth = ReadBE16(src);
  header->rootNode = ReadBE32(src + 2);
  header->leafRecords = ReadBE32(src + 6);
  header->firstLeafNode = ReadBE32(src + 10);
  header->lastLeafNode = ReadBE32(src + 14);
  header->nodeSize = ReadBE16(src + 18);
  header->maxKeyLength = ReadBE16(src + 20);
  header->totalNodes = ReadBE32(src + 22);
  header->freeNodes = ReadBE32(src + 26);
  header->clumpSize = ReadBE32(src + 32);
  header->btreeType = src[36];
  header->keyCompareType = src[37];
  header->attributes = ReadBE32(src + 38);
}

// Bytes 30 and 31, byte 37 and those from 42 on are skipped, so dst must already hold the record
// being updated.
void EncodeBTreeHeaderRecord(uint8_t* dst, const BTreeHeaderInfo& header) {
  WriteBE16(dst, header.treeDepth);
  WriteBE32(dst + 2, header.rootNode);
  WriteBE32(dst + 6, header.leafRecords);
  WriteBE32(dst + 10, header.firstLeafNode);
  WriteBE32(dst + 14, header.lastLeafNode);
  WriteBE16(dst + 18, header.nodeSize);
  WriteBE16(dst + 20, header.maxKeyLength);
  WriteBE32(dst + 22, header.totalNodes);
  WriteBE32(dst + 26, header.freeNodes);
  WriteBE32(dst + 32, header.clumpSize);
  dst[36] = header.btreeType;
  WriteBE32(dst + 38, header.attributes);
}

void EncodeNewBTreeHeaderRecord(uint8_t* dst, const BTreeHeaderInfo& header) {
  // Must come first: it zeroes the bytes the shared encoder skips, and would wipe the fields if it
  // ran later.
  std::memset(dst, 0, kBTreeHeaderRecordSize);
  EncodeBTreeHeaderRecord(dst, header);
  dst[37] = header.keyCompareType;
}

void EncodeRecordOffset(uint8_t* node, uint32_t nodeSize, uint16_t index, uint16_t offset) {
  // The table grows backwards: in a 512-byte node, index 0 lands at byte 510 and index 3 at byte
  // 504.
  WriteBE16(node + nodeSize - 2u * (index + 1u), offset);
}
