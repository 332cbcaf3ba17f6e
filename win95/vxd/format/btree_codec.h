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
