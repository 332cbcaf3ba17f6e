// Block mapping: a block of a fork to an allocation block of the volume
// (through the fork's first extent record and the extents-overflow tree), and
// an allocation block to a 512-byte block of the volume. Also loading (and,
// with the allocator, storing and adding) a fork's extent records.
#pragma once
#include <cstdint>

#include "btree/node_access.h"
#include "catalog/fork_control.h"
#include "format/records.h"
#include "format/result.h"

struct VolumeRecord;

constexpr uint32_t kNoSector = 0xFFFFFFFF;

// First 512-byte block of allocation block on the volume; 0xFFFFFFFF for
// volume kinds other than HFS and HFS+ or when the result would not fit.
uint32_t BlockToSector(uint32_t allocBlock, const VolumeRecord* volume);

// fileBlock within the record that starts at file block recordStart. Out extent:
// the volume allocation block holding fileBlock and the blocks left in its
// extent; out slot: the extent's index. 0x2012 when fileBlock < recordStart,
// 0x2032 when no slot covers it.
Result MapExtentRecord(uint32_t fileBlock, uint32_t recordStart, const ExtentInfo* extents,
                       ExtentInfo* extent, uint8_t* slot, const VolumeRecord* volume);

// firstRecord null: the extents-overflow tree only. *inOverflow is 1 when the
// mapping came from an overflow record; the cursor then stays on it.
Result MapForkBlock(uint8_t* inOverflow, ExtentInfo* extent, uint8_t* slot, uint32_t fileID, uint8_t forkType,
                    uint32_t fileBlock, const ExtentInfo* firstRecord, BTreeCursor* cursor,
                    VolumeRecord* volume);

// MapForkBlock for the allocation block holding fork->position, with a
// scratch cursor. 0x202A without scratch memory.
Result MapPosition(ExtentInfo* extent, ForkControl* fork);

// inOverflow 0: out gets startBlock 0 and the first extent record's slots.
// 1: the record at the cursor, re-read from its node. Slots beyond the
// volume's extentsPerRecord are zero.
Result LoadExtentRecord(uint8_t inOverflow, const ExtentInfo* firstRecord, ExtentsEntry* out,
                        BTreeCursor* cursor, VolumeRecord* volume);
