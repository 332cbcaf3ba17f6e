// HFS+ names are stored canonically decomposed, as Mac OS stores and looks them up;
// Windows sees them composed. Both directions over UTF-16 (surrogate pairs taken as
// one character), leaving U+2000-U+2FFF, U+F900-U+FAFF and U+2F800-U+2FAFF as they
// are. Fixed tables, no allocation.
#pragma once
#include <cstdint>

// Full canonical decomposition of one character: units [start, start + length) of
// DecompositionUnits.
struct DecompositionEntry {
  uint32_t code;
  uint16_t start;
  uint8_t length;
};

// Characters first-last (inclusive) share a non-zero canonical combining class.
struct CombiningClassRange {
  uint32_t first;
  uint32_t last;
  uint8_t combiningClass;
};

// first followed by second composes to composite.
struct CompositionPair {
  uint32_t first;
  uint32_t second;
  uint32_t composite;
};

extern const DecompositionEntry DecompositionTable[];
extern const uint32_t DecompositionTableCount;
extern const uint16_t DecompositionUnits[];
extern const CombiningClassRange CombiningClassTable[];
extern const uint32_t CombiningClassTableCount;
extern const CompositionPair CompositionTable[];
extern const uint32_t CompositionTableCount;

// No unit below this decomposes, composes or has a combining class: a name made
// only of such units is the same in both forms.
constexpr uint16_t kFirstNormalisedUnit = 0xC0;
// One unit never decomposes into more than this many.
constexpr uint32_t kMaxDecompositionGrowth = 4;

// True when some unit of the name could change under either form.
bool NameMayNormalise(const uint16_t* units, uint32_t count);

// Decomposes count units into out (capacity units; kMaxDecompositionGrowth * count
// always suffices) and puts combining marks in canonical order. Returns the units
// written; *complete is false when out ran short and the result stops early.
uint32_t DecomposeName(const uint16_t* in, uint32_t count, uint16_t* out, uint32_t capacity, bool* complete);

// Canonical composition of a decomposed name, in place. Returns its new length
// (never more than count).
uint32_t ComposeName(uint16_t* units, uint32_t count);

// Composed form of any spelling: decomposed, then composed, into out (capacity
// units, kMaxDecompositionGrowth * count suffices). Returns the length.
uint32_t ComposedName(const uint16_t* in, uint32_t count, uint16_t* out, uint32_t capacity);

// Canonical combining class of a character (0 for starters).
uint8_t CombiningClass(uint32_t code);
