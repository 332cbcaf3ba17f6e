// The Windows names of one folder's entries, made unique within the folder. Names are
// built for the whole folder at once, in catalog order: the first entry to produce a
// long or short name keeps it, later entries that would repeat one take a tail, so a
// listing, an open and a search by either name always reach the entry listed under
// it. The last few folders named are kept until the volume or the extension map changes.
#pragma once
#include <cstdint>

#include "catalog/fork_control.h"
#include "format/result.h"
#include "kernel/win32_types.h"

struct VolumeRecord;

// Puts the unique names of the entry at ordinal (from 1, as the listing counts) of
// folder into entry's name fields. An entry kept from Windows (hard-link stores,
// journal files) gets empty names. 0; catalog codes when the folder cannot be read,
// the names built alone are left in place then.
[[nodiscard]] Result ApplyFolderNames(VolumeRecord* volume, uint32_t folder, uint32_t ordinal,
                                      WIN32_FIND_DATAW* entry);

// Ordinal of the entry of folder whose unique long name, else short name, equals
// name (count units, ASCII letters without case, as NamesEqual); else of the entry
// stored under the Mac name a create of name makes, when it was made with name
// (upperCased: name is an upper-cased search pattern, every letter's case goes).
// 0 when none; 0 too when the folder cannot be read.
uint32_t FolderEntryNamed(VolumeRecord* volume, uint32_t folder, const uint16_t* name, uint32_t count,
                          bool upperCased);

// Ordinal of the entry of folder whose unique short name equals name (as
// FolderEntryNamed compares), for a search of 8.3 names only. 0 when none, or when
// the folder cannot be read.
uint32_t FolderEntryWithShortName(VolumeRecord* volume, uint32_t folder, const uint16_t* name,
                                  uint32_t count);

// Puts the listing cursor on the entry at ordinal of folder by a search of the
// catalog for its Mac name, as if the listing had walked there. 0x2021 when there
// is no such entry; catalog codes pass through.
[[nodiscard]] Result SeekFolderEntry(VolumeRecord* volume, uint32_t folder, uint32_t ordinal,
                                     ForkControl* cursor);

// True when no entry of folder can match name (count units) in an exact
// long-name search: no entry is listed under it, none has it as its long name
// upper-cased as IFSMgr compares names, and neither it nor any long name there is
// cut to fit the volume. False whenever that cannot be told without the walk.
bool FolderLacksName(VolumeRecord* volume, uint32_t folder, const uint16_t* name, uint32_t count);

// Tests only: every lookup walks the folder from its first entry, and every change
// of a folder makes its names again, as the driver did before lookups by key.
inline bool g_lookupsWalkFolders = false;
// Tests only: how many times a folder's names were made from its catalog entries.
inline uint32_t g_folderNamesMade = 0;

// The entry name (length-prefixed, in the volume's name unit) of folder was just
// added to the catalog, or taken out (a rename or move is one of each): the
// folder's kept names follow, or are made again at the next lookup when the change
// may move names between entries.
void FolderEntryChanged(VolumeRecord* volume, uint32_t folder, const void* name, bool added);

// Frees the kept names.
void DropFolderNames();
// Driver start: nothing kept (what an earlier run kept is freed).
void ClearFolderNames();
