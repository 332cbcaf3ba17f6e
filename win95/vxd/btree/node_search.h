// The search from the root to a leaf and stepping between neighbouring records.
#pragma once
#include <cstdint>

#include "btree/node_access.h"
#include "format/result.h"

// Most moves (descents and steps to a right sibling) one search may make.
constexpr uint32_t kMaxSearchMoves = 250;

// cursor->searchKey and cursor->compare set. Sets searchResult, the position
// (node, recordIndex, record) and path. Status 0 also for NotFound and
// BadHeight; 0x2033 when the search would need a 250th move.
[[nodiscard]] Result SearchTree(BTreeCursor* cursor);
// Previous record, in the left sibling if needed. 0x2030 at the very first
// record, 0x2031 when the left sibling has no records.
[[nodiscard]] Result StepBack(BTreeCursor* cursor);
// Next record, in the right sibling if needed. 0x2030 after the very last.
// A hostile tree may chain its siblings in a loop: callers that walk a level
// bound the walk with NextRecordBudget.
[[nodiscard]] Result NextRecord(BTreeCursor* cursor);
// Upper bound of the NextRecord calls that a walk over every record of one
// level can need (totalNodes x the most records a node can hold).
uint32_t NextRecordBudget(const BTreeControl& tree);

// Damage is not absence: 0x2030 when the search ended on a damaged node
// (BadHeight), else 0. Write paths must not change a tree on such a search.
[[nodiscard]] Result SearchDamage(const BTreeCursor* cursor);
// Found 0, NotFound 0x2021, BadHeight 0x2030.
[[nodiscard]] Result SearchStatus(const BTreeCursor* cursor);
