// One record put into or taken out of a B-tree node in place: the records
// packed again from byte 14, the offsets table rewritten, the rest zeroed.
// False (and the node untouched) when the node is damaged, has no room, or
// would be left empty; splitting is no business of a repair.
#pragma once
#include <cstdint>

namespace volcheck {

bool InsertNodeRecord(uint8_t* node, uint32_t nodeSize, uint32_t index, const uint8_t* record, uint32_t size);
bool RemoveNodeRecord(uint8_t* node, uint32_t nodeSize, uint32_t index);

}  // namespace volcheck
