// Catalog order of Mac names. HFS names order by a byte weight table (letter case
// ignored, accented letters right after their base letter); HFS+ names by UTF-16
// units after lower-case folding.
#pragma once
#include <cstdint>

// Weight of each HFS name byte.
extern const uint8_t HfsOrderTable[256];

// Two-level lower-case folding table. Row 0, by the unit's high byte, names the row
// holding that block (0xFFFF: block unchanged); rows 1-12, by the low byte, give the
// folded unit (0xFFFF: unchanged).
constexpr uint32_t kUnicodeLowerRows = 13;
extern const uint16_t UnicodeLowerTable[kUnicodeLowerRows][256];

constexpr uint32_t kMaxHfsNameLength = 31;
constexpr uint32_t kMaxHfsPlusNameLength = 255;

// Folded form of one unit; NUL folds to 0xFFFF so that it orders after every unit.
uint16_t FoldUnit(uint16_t unit);

// Compare two HFS names (length byte then bytes): -1 when a orders before b, 0
// when equal in order, +1 when after. Lengths above 31 are taken as 31.
int16_t CompareHfsNames(const uint8_t* a, const uint8_t* b);

// Compare two HFS+ names (16-bit length then units), same results. Lengths above
// 255 are taken as 255.
int16_t CompareHfsPlusNames(const uint16_t* a, const uint16_t* b);
