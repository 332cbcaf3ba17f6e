// Bit arrays spread over 512-byte blocks: the volume's allocation bitmap and a
// B-tree's node-allocation map. Bit n is bit 7 - (n mod 8) of byte n / 8; a set
// bit means in use.
#pragma once
#include <cstdint>

#include "format/result.h"

struct BTreeControl;
struct VolumeRecord;

// Where bit n lives: count blocks from block (volume-relative) hold its byte at
// byteOffset; the bitmap's bytes in that read end at endOffset.
struct LocatedBit {
  uint32_t block;
  uint16_t count;
  uint32_t byteOffset;
  uint32_t endOffset;
};

// tree null: the volume bitmap (HFS: from bitmapStart; HFS+: the allocation
// file). Otherwise the tree's node map (header map record, then the map
// nodes). 0x202E when the map chain ends first, 0x205A for other volume kinds.
[[nodiscard]] Result LocateBit(uint32_t bit, LocatedBit* out, BTreeControl* tree, VolumeRecord* volume);
// Sets (value true) or clears count bits from first. 0x2012 for bits past the
// end of the bitmap (nothing is changed then).
[[nodiscard]] Result SetBits(uint32_t first, uint32_t count, bool value, BTreeControl* tree,
                             VolumeRecord* volume);
// Looks for wanted bits equal to value from *start on (never wrapping). A run
// of wanted bits: *found = wanted, *start its first bit. Otherwise the longest
// run (the earliest of equal ones), *found 0 and *start 0 when none. 0x2012 and
// *found = *start = 0 when *start lies past the end.
[[nodiscard]] Result FindFreeRun(uint32_t wanted, bool value, uint32_t* found, uint32_t* start,
                                 BTreeControl* tree, VolumeRecord* volume);
// Number of bits of the bitmap equal to value (checks and tests).
[[nodiscard]] Result CountBits(bool value, uint32_t* count, BTreeControl* tree, VolumeRecord* volume);
