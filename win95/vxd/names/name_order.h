// Catalog order of Mac names. HFS names order by a byte weight table (letter case
// ignored, accented letters right after their base letter); HFS+ names by UTF-16
// units after Apple's case folding, skipping the units it ignores; case-sensitive
// HFSX names by their UTF-16 units alone.
#pragma once
#include <cstdint>

// Weight of each HFS name byte.
extern const uint8_t HfsOrderTable[256];

// Two-level case-folding table, as every HFS+ volume is sorted. Row 0, by the unit's
// high byte, names the row holding that block (0xFFFF: block unchanged); the other
// rows, by the low byte, give the folded unit (0xFFFF: unchanged; 0: ignored when
// comparing).
constexpr uint32_t kUnicodeLowerRows = 11;
extern const uint16_t UnicodeLowerTable[kUnicodeLowerRows][256];

constexpr uint32_t kMaxHfsNameLength = 31;
constexpr uint32_t kMaxHfsPlusNameLength = 255;

// Folded form of one unit; NUL folds to 0xFFFF so that it orders after every unit,
// and the units names are compared without (direction marks, joiners, the byte order
// mark) fold to 0.
uint16_t FoldUnit(uint16_t unit);

// Compare two HFS names (length byte then bytes): -1 when a orders before b, 0
// when equal in order, +1 when after. Lengths above 31 are taken as 31.
int16_t CompareHfsNames(const uint8_t* a, const uint8_t* b);

// Compare two HFS+ names (16-bit length then units), same results. Units folding to
// 0 are skipped; a name that runs out first orders first. Lengths above 255 are
// taken as 255.
int16_t CompareHfsPlusNames(const uint16_t* a, const uint16_t* b);

// Compare two HFSX names of a binary-ordered catalog: plain UTF-16 units, nothing
// folded or skipped. Same results and length cap.
int16_t CompareHfsxBinaryNames(const uint16_t* a, const uint16_t* b);
