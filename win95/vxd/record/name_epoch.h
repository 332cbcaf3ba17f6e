// Folder names are made unique by the path layer, which keeps the last few
// folders' names. Layers below it cannot call up to drop them, so they step this
// count instead; the kept names hold only while it stays the same.
#pragma once
#include <cstdint>

inline uint32_t g_folderNamesEpoch = 0;

// Set by the driver's start-up to the path layer's drop, so that names kept for a
// volume that goes away are freed at once rather than at the next lookup.
inline void (*g_dropFolderNames)() = nullptr;

struct VolumeRecord;

// Set by the driver's start-up to the path layer's update for one entry of a
// folder added (added) or taken out of the catalog.
inline void (*g_folderEntryChanged)(VolumeRecord* volume, uint32_t folder, const void* name,
                                    bool added) = nullptr;

// The volume or a folder changed, or went away: kept names no longer hold.
inline void ForgetFolderNames() {
  ++g_folderNamesEpoch;
  if (g_dropFolderNames != nullptr) g_dropFolderNames();
}

// One entry of folder was added or taken out; the others are as they were.
inline void NoteFolderEntryChanged(VolumeRecord* volume, uint32_t folder, const void* name, bool added) {
  if (g_folderEntryChanged != nullptr) {
    g_folderEntryChanged(volume, folder, name, added);
  } else {
    ForgetFolderNames();
  }
}
