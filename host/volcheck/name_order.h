// Catalog name orders, kept apart from the driver's so that a fault there
// shows up here: HFS by Mac Roman sort weights, HFS Plus by Apple's case
// folding (ignorable units skipped), HFSX binary by plain UTF-16 units.
#pragma once
#include <cstdint>

namespace volcheck {

struct FoldPair {
  uint16_t unit;
  uint16_t folded;  // 0: ignored when comparing
};
extern const FoldPair kFoldPairs[];
extern const uint32_t kFoldPairCount;

uint16_t FoldForOrder(uint16_t unit);

// Negative, zero or positive as a orders before, with or after b.
int CompareMacRoman(const uint8_t* a, uint32_t aLength, const uint8_t* b, uint32_t bLength);
int CompareFolded(const uint16_t* a, uint32_t aLength, const uint16_t* b, uint32_t bLength);
int CompareBinary(const uint16_t* a, uint32_t aLength, const uint16_t* b, uint32_t bLength);

}  // namespace volcheck
