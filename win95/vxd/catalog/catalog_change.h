// Namespace changes of the catalog: creating files and folders with their
// threads, deleting them (with their blocks), moving and renaming, and the
// counts that go with them. Every operation ends with a flush of the volume.
// Names are length-prefixed in the volume's name unit, as the names code gives
// them (decomposed on HFS Plus).
#pragma once
#include <cstdint>

#include "btree/node_access.h"
#include "format/records.h"
#include "format/result.h"

struct VolumeRecord;

// The folder's has-folder-count flag: its record carries its number of
// subfolders (HFSX volumes).
constexpr uint16_t kFolderHasFolderCount = 0x0010;
// An HFS Plus file record whose thread record exists.
constexpr uint16_t kFileHasThread = 0x0002;

[[nodiscard]] Result CreateThread(VolumeRecord* volume, bool isFile, uint32_t id, uint32_t parentID,
                                  const void* name);
// creator and type: four raw bytes each (files only). Cursor and entry are the
// caller's scratch; the entry ends holding the parent folder's record.
[[nodiscard]] Result CreateObject(VolumeRecord* volume, BTreeCursor* cursor, CatalogEntry* entry,
                                  uint32_t parentID, const void* name, bool isFile, const uint8_t* creator,
                                  const uint8_t* type);
[[nodiscard]] Result CreateFile(VolumeRecord* volume, uint32_t parentID, const void* name,
                                const uint8_t* creator, const uint8_t* type);
[[nodiscard]] Result CreateFolder(VolumeRecord* volume, uint32_t parentID, const void* name);
// Changes the folder's valence by delta (never below 0) and, on HFS, the root
// counts; on volumes that keep folder counts a folder's change also moves the
// parent's subfolder count.
[[nodiscard]] Result AdjustValence(VolumeRecord* volume, BTreeCursor* cursor, CatalogEntry* entry,
                                   int32_t delta, bool isFile, uint32_t folderID);
// A file (its blocks freed, overflow records removed) or an empty folder, and
// its thread.
[[nodiscard]] Result DeleteObject(VolumeRecord* volume, uint32_t parentID, const void* name);
// 0x2027 when the destination is the moved folder or lies anywhere inside it.
[[nodiscard]] Result MoveObject(VolumeRecord* volume, uint32_t sourceID, const void* name,
                                uint32_t destinationID);
// creator and type may be null (kept).
[[nodiscard]] Result RenameObject(VolumeRecord* volume, uint32_t parentID, const void* oldName,
                                  const void* newName, const uint8_t* creator, const uint8_t* type);
