// Writing a fork's extent records: back into the first record (the owner
// writes its ForkInfo later) or over an extents-overflow record, and adding a
// new overflow record.
#pragma once
#include <cstdint>

#include "btree/node_access.h"
#include "format/records.h"
#include "format/result.h"

struct VolumeRecord;

// inOverflow 0: the record's slots go back into firstRecord. 1: the record is
// encoded over the one at the cursor (same size) and its node written.
[[nodiscard]] Result StoreExtentRecord(uint8_t inOverflow, ExtentInfo* firstRecord, ExtentsEntry* record,
                                       BTreeCursor* cursor, VolumeRecord* volume);
// A new overflow record keyed (fileID, forkType, startBlock), slot 0 a
// one-block placeholder the caller replaces at once. The cursor is left on it.
// 0x2030 when a record of the fork already covers startBlock; a damaged tree
// also gives 0x2030 and is left unchanged.
[[nodiscard]] Result AddOverflowRecord(uint32_t fileID, uint8_t forkType, uint32_t startBlock,
                                       BTreeCursor* cursor, VolumeRecord* volume);
