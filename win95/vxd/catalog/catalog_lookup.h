// Record-level catalog lookups: a file or folder by parent and name, a folder
// by its ID through its thread, and the volume name. Names are length-prefixed
// in the volume's name unit (HFS: a length byte and bytes; HFS+: a u16 length
// and UTF-16 units, host order).
#pragma once
#include <cstdint>

#include "btree/node_access.h"
#include "format/records.h"
#include "format/result.h"

struct VolumeRecord;

// Well-known catalog node IDs.
constexpr uint32_t kRootParentID = 1;
constexpr uint32_t kRootFolderID = 2;

// The length prefix of a name: its first byte (unit 1) or first u16 (unit 2); 0
// for any other unit.
uint16_t NameLength(const void* name, uint16_t nameUnit);

// 0 when the volume is mounted and its medium is still there: the media check's
// code, or 0x2012 when the volume is not marked mounted; 0x205A for a volume
// kind other than HFS and HFS+.
[[nodiscard]] Result CheckVolumeUsable(VolumeRecord* volume);

// Decodes the record at the cursor (HFS or HFS+ codec by the volume's kind).
// 0x203E when the record runs past its bytes in the node, 0x205A for other kinds.
[[nodiscard]] Result DecodeCursorRecord(const BTreeCursor* cursor, CatalogEntry* entry);

// On success the cursor is on the leaf record and entry holds it decoded.
// 0x2011 name too long, 0x2014 no record has parentID as parent, 0x2021 name
// not found; B-tree and cache codes pass through.
[[nodiscard]] Result LookupByName(uint32_t parentID, const void* name, BTreeCursor* cursor,
                                  CatalogEntry* entry, VolumeRecord* volume);

// The folder's own record, found through its thread. 0x201F when the ID has no
// folder thread or the thread leads to something other than that folder,
// 0x203C when the thread's name is too long.
[[nodiscard]] Result LookupFolderByID(uint32_t folderID, BTreeCursor* cursor, CatalogEntry* entry,
                                      VolumeRecord* volume);

// out receives the root folder's name, length-prefixed and followed by a zero
// unit; its first two bytes are cleared first. 0x203E when the root's thread
// key holds some other kind of record.
[[nodiscard]] Result GetVolumeName(VolumeRecord* volume, CatalogName* out);
