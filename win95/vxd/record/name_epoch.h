// Folder names are made unique by the path layer, which keeps the last few
// folders' names. Layers below it cannot call up to drop them, so they step this
// count instead; the kept names hold only while it stays the same.
#pragma once
#include <cstdint>

inline uint32_t g_folderNamesEpoch = 0;

// The volume or a folder changed, or went away: kept names no longer hold.
inline void ForgetFolderNames() {
  ++g_folderNamesEpoch;
}
