// HFS Plus file hard links. Mac OS keeps a hard-linked file's data in one file,
// iNode<n>, inside a folder of the root that users never see; every name of
// the file is a small link record (type 'hlnk', creator 'hfs+') whose BSD
// special field holds n. Readers follow the link to that file.
#pragma once
#include <cstdint>

#include "format/records.h"
#include "format/result.h"

struct VolumeRecord;

// True for an HFS Plus file record of type 'hlnk' and creator 'hfs+'.
bool IsFileHardLink(const VolumeRecord* volume, const CatalogEntry& entry);

// *target gets the whole entry (key and record) of the file that the link
// entry stands for, so that a write-back through it reaches that file. 0x2021
// when entry is no link or the link is broken (no private folder, no such
// file, or a folder there); lookup and cache codes pass through.
[[nodiscard]] Result FollowHardLink(VolumeRecord* volume, const CatalogEntry& entry, CatalogEntry* target);

// How many names the file of entry has: for a file hard link, the link count
// its target keeps in its BSD special field (at least 1); 1 for any other file
// and for a broken link. Lookup and cache codes pass through.
[[nodiscard]] Result HardLinkCount(VolumeRecord* volume, const CatalogEntry& entry, uint32_t* count);

// The number of files kept for hard links: the valence of the hidden folder
// that holds them, 0 when there is none (always on HFS).
[[nodiscard]] Result HardLinkTargetCount(VolumeRecord* volume, uint32_t* count);
