// Volume recognition: finds an HFS or HFS+ volume on a drive (whole device,
// Apple partition map entry, or HFS+ embedded in an HFS wrapper), validates
// its header and both B-tree headers, and leaves a mounted VolumeRecord.
#pragma once
#include <cstdint>

#include "format/result.h"
#include "record/btree_control.h"

struct VolumeRecord;

// vrp and drive set. 0 and a mounted record (flags bit 0), or an error.
[[nodiscard]] Result RecogniseVolume(VolumeRecord* volume);
[[nodiscard]] Result MountAsHfs(VolumeRecord* volume);
[[nodiscard]] Result MountAsHfsPlus(VolumeRecord* volume);
// On a record just mounted as HFS. 0x205E when no embedded HFS+ volume; on any
// other failure the record is restored to its HFS state.
[[nodiscard]] Result MountEmbeddedHfsPlus(VolumeRecord* volume);
// Sets partitionOffset and partitionSize (unless the start is fixed).
[[nodiscard]] Result ScanPartitionMap(VolumeRecord* volume);
// kind: kVolumeKindHfs decodes block 2 as a master directory block,
// kVolumeKindHfsPlus as a volume header. Fills volume->header.
[[nodiscard]] Result ReadVolumeHeader(VolumeRecord* volume, uint8_t kind);
// The extents-overflow tree first, then the catalog tree.
[[nodiscard]] Result OpenBTrees(VolumeRecord* volume);
// 0 or 0x202D.
[[nodiscard]] Result CheckBTreeHeader(const BTreeControl* tree);
