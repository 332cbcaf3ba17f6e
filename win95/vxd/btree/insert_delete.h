// Changing a B-tree: inserting a record where a search put the cursor
// (left-sibling shift, minimal splits, new roots, parent keys kept equal to
// their children's first keys) and deleting the record at the cursor (emptied
// nodes freed, the root collapsed when it keeps one child).
#pragma once
#include <cstdint>

#include "btree/node_access.h"
#include "format/result.h"

// cursor: positioned by a search (NotFound) at the insertion point; node 0 on
// an empty tree. shift: the record may go to the end of the left sibling when
// it would start its node. A cursor whose search met damage (BadHeight) is
// refused with 0x2030 and nothing changes; 0x2019 when no node can be had.
[[nodiscard]] Result InsertRecord(const uint8_t* data, uint16_t length, bool shift, BTreeCursor* cursor);
// cursor: on the record, positioned by a search (its path is used). Damage is
// refused with 0x2030 as for InsertRecord. A delete whose new first key no
// longer fits a parent takes its nodes first: 0x2019, and nothing changes,
// when the tree has too few and cannot grow.
[[nodiscard]] Result DeleteRecord(BTreeCursor* cursor);
// Free nodes DeleteRecord at the cursor would require (0 for most deletes).
[[nodiscard]] Result DeleteNeedsNodes(const BTreeCursor* cursor, uint32_t* nodes);
