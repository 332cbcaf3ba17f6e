// Bringing a volume's disk up to date: the volume's dirty cache runs in their
// write order, with the two B-tree header records and the volume header last.
#pragma once
#include "format/result.h"

struct BTreeControl;
struct VolumeRecord;

// 0 or the first error; dirty flags not yet cleared stay set for the next try.
[[nodiscard]] Result FlushVolume(VolumeRecord* volume);
// Block 2 (and the alternate copy when marked) through the cache, when dirty.
[[nodiscard]] Result WriteBackVolumeHeader(VolumeRecord* volume);
// The catalog tree first, then the extents-overflow tree.
[[nodiscard]] Result WriteBackBTreeHeaders(VolumeRecord* volume);
// Node 0 of the tree, with the header record and the map chain's first node.
[[nodiscard]] Result WriteBackBTreeHeader(VolumeRecord* volume, BTreeControl* tree);
