// B-tree node descriptor (first 14 bytes of every node) and header record
// (106 bytes at kBTreeHeaderRecordOffset of node 0). The record offsets at
// the end of a node belong to the B-tree code.
#pragma once
#include <cstdint>

#include "format/records.h"

void DecodeNodeDescriptor(const uint8_t* src, NodeDescriptorInfo* node);
void EncodeNodeDescriptor(uint8_t* dst, const NodeDescriptorInfo& node);

// src/dst point at the header record itself, not at the node.
void DecodeBTreeHeaderRecord(const uint8_t* src, BTreeHeaderInfo* header);
// reserved1, keyCompareType and reserved3 are left as they were.
void EncodeBTreeHeaderRecord(uint8_t* dst, const BTreeHeaderInfo& header);

// The header record of a new tree: every field, keyCompareType included, and
// the reserved ones zero.
void EncodeNewBTreeHeaderRecord(uint8_t* dst, const BTreeHeaderInfo& header);

// The offset of record index (0 first) in the table at the node's end.
void EncodeRecordOffset(uint8_t* node, uint32_t nodeSize, uint16_t index, uint16_t offset);

// Header node records: the user data record follows the header record, the
// map record follows that and runs to the offset table (four entries).
constexpr uint16_t kBTreeUserDataOffset = kBTreeHeaderRecordOffset + kBTreeHeaderRecordSize;
constexpr uint16_t kBTreeHeaderMapOffset = kBTreeUserDataOffset + 128;
inline uint32_t HeaderMapRecordSize(uint32_t nodeSize) {
  return nodeSize - kBTreeHeaderMapOffset - 8;
}
// A map node holds one record from byte 14; Mac OS leaves six bytes before the offsets.
inline uint32_t MapNodeRecordSize(uint32_t nodeSize) {
  return nodeSize - kNodeDescriptorSize - 6;
}

// Allocation bitmaps and B-tree maps: bit 7 of byte 0 stands for the first item.
inline void SetBitmapRun(uint8_t* bits, uint32_t first, uint32_t count) {
  for (uint32_t i = first; i < first + count; ++i) bits[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
}
