// HFS Plus names are stored fully decomposed (Unicode 3.2 canonical
// decomposition, marks in canonical order); Apple's checker flags the rest.
// The tables come from the Unicode data, apart from the driver's own.
#pragma once
#include <cstdint>

namespace volcheck {

struct CombiningClass {
  uint16_t unit;
  uint8_t value;
};
extern const uint16_t kComposedUnits[];  // ascending
extern const uint32_t kComposedUnitCount;
extern const CombiningClass kCombiningClasses[];  // ascending by unit
extern const uint32_t kCombiningClassCount;

// False when a unit has a decomposition or marks stand out of canonical order.
bool IsDecomposed(const uint16_t* units, uint32_t length);

}  // namespace volcheck
