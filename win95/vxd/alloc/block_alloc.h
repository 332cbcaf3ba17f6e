// Giving a fork allocation blocks and taking them back from its end, keeping
// its extent records and the volume's free block count equal to the bitmap.
#pragma once
#include <cstdint>

#include "format/records.h"
#include "format/result.h"

struct VolumeRecord;

// Up to wanted more blocks for a fork that holds have: the fork's last extent
// is continued when the blocks after it are free, else the first long-enough
// run from block 0 (failing that the longest) goes into the next slot, and so
// on; past the first record into new extents-overflow records. *got counts the
// blocks obtained, which stay with the fork even when a later step fails.
// 0x2019 before anything changes when the volume has fewer free blocks; the
// extents file stops with 0 and *got < wanted when its first record is full.
// The fork's own totalBlocks and length are the caller's. With unit > 1 every
// extent starts and ends on a multiple of unit blocks of the fork (a B-tree
// node larger than an allocation block must lie in one extent); when no run of
// a unit is left, it stops with 0 and *got < wanted, or 0x2019 with none.
[[nodiscard]] Result AllocateBlocks(uint32_t wanted, uint32_t have, uint32_t* got, uint32_t fileID,
                                    uint8_t forkType, ExtentInfo* firstRecord, VolumeRecord* volume,
                                    uint32_t unit = 1);
// Frees the last count of the fork's have blocks; overflow records left empty
// are deleted. 0x2030, before anything changes in the record at hand, when the
// extents do not hold the fork's blocks as have says.
[[nodiscard]] Result FreeBlocks(uint32_t count, uint32_t have, uint32_t fileID, uint8_t forkType,
                                ExtentInfo* firstRecord, VolumeRecord* volume);
