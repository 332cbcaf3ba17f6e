// Fork mapping: a block of a fork to an allocation block of the volume, through
// the fork's first extent record and the extents-overflow tree; loading a
// fork's extent records. Storing and adding them sit here too once the
// allocator (the layer above) can hand out blocks.
#pragma once
#include <cstdint>

#include "btree/node_access.h"
#include "format/records.h"
#include "format/result.h"

struct VolumeRecord;

// fileBlock within the record that starts at file block recordStart. Out extent:
// the volume allocation block holding fileBlock and the blocks left in its
// extent; out slot: the extent's index. 0x2012 when fileBlock < recordStart,
// 0x2032 when no slot covers it.
[[nodiscard]] Result MapExtentRecord(uint32_t fileBlock, uint32_t recordStart, const ExtentInfo* extents,
                                     ExtentInfo* extent, uint8_t* slot, const VolumeRecord* volume);

// firstRecord null: the extents-overflow tree only. *inOverflow is 1 when the
// mapping came from an overflow record; the cursor then stays on it.
[[nodiscard]] Result MapForkBlock(uint8_t* inOverflow, ExtentInfo* extent, uint8_t* slot, uint32_t fileID,
                                  uint8_t forkType, uint32_t fileBlock, const ExtentInfo* firstRecord,
                                  BTreeCursor* cursor, VolumeRecord* volume);

// inOverflow 0: out gets startBlock 0 and the first extent record's slots.
// 1: the record at the cursor, re-read from its node. Slots beyond the
// volume's extentsPerRecord are zero.
[[nodiscard]] Result LoadExtentRecord(uint8_t inOverflow, const ExtentInfo* firstRecord, ExtentsEntry* out,
                                      BTreeCursor* cursor, VolumeRecord* volume);
