// Helpers of the B-tree tests: finding catalog nodes inside an HFS+ image's
// bytes (to patch them), and UTF-8 to UTF-16 for manifest names.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "volume/engine_test_support.h"

namespace btreetest {

using enginetest::GetBE16;
using enginetest::GetBE32;

// The catalog tree of an HFS+ image at volume start 0, read from its bytes.
struct ImageCatalog {
  uint32_t blockSize = 0;
  std::vector<std::pair<uint32_t, uint32_t>> extents;
  uint16_t nodeSize = 0;
  uint16_t depth = 0;
  uint32_t root = 0;
  uint32_t firstLeaf = 0;
  uint32_t lastLeaf = 0;
  uint32_t totalNodes = 0;

  explicit ImageCatalog(const std::vector<uint8_t>& b) {
    blockSize = GetBE32(b, 1024 + 40);
    for (int i = 0; i < 8; ++i) {
      const uint32_t count = GetBE32(b, 1024 + 272 + 16 + 8 * i + 4);
      if (count != 0) extents.emplace_back(GetBE32(b, 1024 + 272 + 16 + 8 * i), count);
    }
    const size_t h = size_t{extents[0].first} * blockSize + 14;
    depth = GetBE16(b, h);
    root = GetBE32(b, h + 2);
    firstLeaf = GetBE32(b, h + 10);
    lastLeaf = GetBE32(b, h + 14);
    nodeSize = GetBE16(b, h + 18);
    totalNodes = GetBE32(b, h + 22);
  }

  // Byte offset of a node in the image.
  size_t Node(uint32_t node) const {
    uint64_t byte = uint64_t{node} * nodeSize;
    for (const auto& [start, count] : extents) {
      const uint64_t length = uint64_t{count} * blockSize;
      if (byte < length) return static_cast<size_t>(uint64_t{start} * blockSize + byte);
      byte -= length;
    }
    return SIZE_MAX;
  }
  // Byte offset of offset-table entry i of a node.
  size_t Entry(uint32_t node, uint16_t i) const { return Node(node) + nodeSize - 2 - 2 * i; }
  uint16_t Records(const std::vector<uint8_t>& b, uint32_t node) const { return GetBE16(b, Node(node) + 10); }
  uint32_t FLink(const std::vector<uint8_t>& b, uint32_t node) const { return GetBE32(b, Node(node)); }
};

inline std::u16string Utf8ToUtf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const uint8_t c = static_cast<uint8_t>(s[i]);
    uint32_t cp = 0;
    int extra = 0;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else {
      cp = c & 0x07;
      extra = 3;
    }
    for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
    i += 1 + extra;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// Length-prefixed HFS+ name buffer (length unit, units, zero unit).
inline std::vector<uint16_t> HfsPlusName(const std::u16string& name) {
  std::vector<uint16_t> b;
  b.push_back(static_cast<uint16_t>(name.size()));
  for (char16_t c : name) b.push_back(c);
  b.push_back(0);
  return b;
}

// Length-prefixed HFS name buffer.
inline std::vector<uint8_t> HfsName(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> b(bytes.size() + 2, 0);
  b[0] = static_cast<uint8_t>(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) b[i + 1] = bytes[i];
  return b;
}

}  // namespace btreetest
