// Listing a folder in catalog order. The state lives in the directory role of
// a ForkControl (a find handle's cursor): the ordinal of the last entry
// returned is authoritative, the node hint only a shortcut, so a listing can be
// resumed after the tree changed by clearing hintNode.
#pragma once
#include <cstdint>

#include "catalog/fork_control.h"
#include "format/result.h"

struct VolumeRecord;

// Sets up the listing of directoryID and returns the first entry as
// NextDirectoryEntry does.
[[nodiscard]] Result StartEnumeration(VolumeRecord* volume, uint32_t directoryID, ForkControl* state);

// 0 with the next file or folder record decoded into state->entry and
// entryOrdinal advanced; 0x2030 after the last. 0x203E for a record of unknown
// type in the folder, 0x2031 when the walk outruns what the tree can hold (a
// damaged tree whose leaves loop); lookup, B-tree and cache codes pass through.
[[nodiscard]] Result NextDirectoryEntry(ForkControl* state);

// Puts the listing of directoryID on the entry named name (length-prefixed, in the
// volume's name unit), which the caller knows to be the ordinal-th, as if the
// listing had walked there: NextDirectoryEntry goes on after it. 0x2021 when no
// file or folder has that name; lookup, B-tree and cache codes pass through.
[[nodiscard]] Result SeekDirectoryEntry(VolumeRecord* volume, uint32_t directoryID, const void* name,
                                        uint32_t ordinal, ForkControl* state);
