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

// True for a folder link, or a folder that holds one somewhere inside it.
bool HoldsFolderLink(const VolumeRecord* volume, const CatalogEntry& entry);

// Marks folder and every folder above it but the root as holding a folder
// link, as Mac OS keeps them; done before a folder link (or a folder holding
// one) moves into folder. Records are written, not flushed; lookup and write
// codes pass through.
[[nodiscard]] Result MarkFolderLinkHolders(VolumeRecord* volume, uint32_t folder);

// *inside: folder lies in a linked folder (somewhere in the root's store). A
// folder link, or a folder holding one, moved there could hold a link to a
// folder above it, and the folders of the cycle would be out of reach from
// the root. Lookup codes pass through.
[[nodiscard]] Result InLinkedFolder(VolumeRecord* volume, uint32_t folder, bool* inside);
