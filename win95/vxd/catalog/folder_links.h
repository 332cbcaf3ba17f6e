// HFS Plus folder links (as Mac OS makes them on backup volumes): a file
// record of type 'fdrp', creator 'MACS', stands for the folder dir_<n> in the
// root's hidden store. Readers follow it to that folder.
#pragma once

#include "format/records.h"
#include "format/result.h"

struct VolumeRecord;

// True for an HFS Plus file record of type 'fdrp' and creator 'MACS'.
bool IsFolderLink(const VolumeRecord* volume, const CatalogEntry& entry);

// *target gets the whole entry of the folder the link entry stands for.
// 0x2021 when entry is no folder link or the link is broken: no store, no
// dir_<n> in it, a file there, a folder whose ID is not n, or a folder the link
// lies in (directly or further down), which would make paths go round for
// ever. Lookup and cache codes pass through.
[[nodiscard]] Result FollowFolderLink(VolumeRecord* volume, const CatalogEntry& entry, CatalogEntry* target);
