// Inserting a catalog record and rewriting one in place: the record-level
// writes the namespace changes and fork flushes are built from.
#pragma once
#include <cstdint>

#include "btree/node_access.h"
#include "format/records.h"
#include "format/result.h"

struct VolumeRecord;

// True for the file and folder thread types of either format.
bool IsThreadType(uint16_t type);

// Catalog changes made of several insertions and removals take the nodes
// they may need before the tree is touched, so that a full disk refuses the
// change instead of leaving it half done. Grows the catalog file until count
// nodes are free; 0x2019 when the volume cannot give them (the tree itself is
// left as it was).
[[nodiscard]] Result ReserveCatalogNodes(VolumeRecord* volume, uint32_t count);
// The nodes that many insertions and removals may take: each may split a node
// on every level and add a root, on a tree an earlier one may have deepened.
uint32_t CatalogNodesFor(const VolumeRecord* volume, uint32_t steps);

// A new record keyed (parentID, name) with a zeroed body of the type's size;
// extra adds the node name of an HFS+ thread. Cursor and entry end on it.
// 0x201D when the name is taken, 0x201F when the parent has no records (thread
// types excepted), 0x2011 for a name too long; a damaged tree or a failed read
// is returned as such and nothing is inserted.
[[nodiscard]] Result InsertCatalogRecord(uint32_t parentID, const void* name, uint16_t extra, uint16_t type,
                                         BTreeCursor* cursor, CatalogEntry* entry, VolumeRecord* volume);

// Encodes the entry over the record at the cursor and writes its node; reread
// reads the node again first. The encoded size must equal the record's
// (0x203F otherwise, nothing written).
[[nodiscard]] Result RewriteRecord(bool reread, BTreeCursor* cursor, CatalogEntry* entry);

// The record with the entry's key replaced by the entry, without a flush. A
// file record is replaced only by the same file (by ID): 0x2021 otherwise.
[[nodiscard]] Result ReplaceRecord(VolumeRecord* volume, CatalogEntry* entry);

// ReplaceRecord, then a flush of the volume whatever the outcome; the first
// failure is returned.
[[nodiscard]] Result WriteBackRecord(VolumeRecord* volume, CatalogEntry* entry);
