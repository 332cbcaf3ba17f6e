// The first nodes of a new B-tree file: the header node, the map nodes its
// size needs, and at most one leaf node holding the given records.
#pragma once
#include <cstdint>
#include <vector>

namespace mkvol {

struct TreeShape {
  uint32_t nodeSize;
  uint32_t totalNodes;
  uint32_t clumpSize;
  uint16_t maxKeyLength;
  uint8_t keyCompareType;
  uint32_t attributes;
};

// records: encoded leaf records in key order; empty for an empty tree. The
// result covers the nodes in use (the rest of the file stays zero). Empty
// when the records do not fit one node.
std::vector<uint8_t> BuildTreeImage(const TreeShape& shape, const std::vector<std::vector<uint8_t>>& records);

}  // namespace mkvol
