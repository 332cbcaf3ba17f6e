/*
 * Tests a UTF-16 name for the stored form in one pass over its units, stopping at the first
 * composed unit or misplaced mark.
 */
#include "volcheck/name_form.h"

#include <algorithm>

namespace volcheck {
namespace {

// Hangul syllables decompose by rule, not by table.
constexpr uint16_t kHangulFirst = 0xAC00;
constexpr uint16_t kHangulLast = 0xD7A3;

uint8_t ClassOf(uint16_t unit) {
  const CombiningClass* end = kCombiningClasses + kCombiningClassCount;
  const CombiningClass* at = std::lower_bound(kCombiningClasses, end, unit,
                                              [](const CombiningClass& c, uint16_t u) { return c.unit < u; });
  return at != end && at->unit == unit ? at->value : 0;
}

}  // namespace

bool IsDecomposed(const uint16_t* units, uint32_t length) {
  uint8_t previous = 0;
  for (uint32_t i = 0; i < length; ++i) {
    const uint16_t u = units[i];
    if ((u >= kHangulFirst && u <= kHangulLast) ||
        std::binary_search(kComposedUnits, kComposedUnits + kComposedUnitCount, u)) {
      return false;
    }
    const uint8_t value = ClassOf(u);
    // Class 0 ends a run of marks, so order counts only between neighbouring marks: classes 220,
    // 230 pass and 230, 220 fail, but 230, 0, 220 pass.
    if (value != 0 && previous > value) return false;
    previous = value;
  }
  return true;
}

}  // namespace volcheck
