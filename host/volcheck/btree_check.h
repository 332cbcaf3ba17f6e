// Structure of one B-tree file held in memory: header node, node descriptors,
// kinds and heights, sibling links, record offsets, key order, index keys
// against their children, the node map and the leaf record count. Every walk
// is bounded by the node count and refuses a node it has seen before.
#pragma once
#include <cstdint>
#include <vector>

#include "format/records.h"
#include "volcheck/check_report.h"

namespace volcheck {

struct TreeShape {
  const char* name;  // "catalog", "extents"
  bool hfs;          // one-byte key lengths
  // Negative, zero or positive; false when a key cannot be decoded from size bytes.
  bool (*compare)(const void* context, const uint8_t* a, uint32_t aSize, const uint8_t* b, uint32_t bSize,
                  int* order);
  const void* context;
  bool erasedFree;  // the volume promises free nodes are all zeros
};

struct LeafRecord {
  const uint8_t* data;  // key length field first
  uint32_t size;
};

struct TreeContents {
  bool readable = false;  // the header node could be read: leaves hold what was found
  BTreeHeaderInfo header{};
  std::vector<LeafRecord> leaves;  // in tree order
};

void CheckTree(const std::vector<uint8_t>& file, const TreeShape& shape, Report* report, TreeContents* out);

}  // namespace volcheck
