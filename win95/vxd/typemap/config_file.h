// Reading MAC_EMAP.CFG from the Windows directory into the driver's map, once per
// driver start.
#pragma once
#include <cstdint>

// Longest configuration directory the driver accepts; the path is built in 96 bytes.
constexpr uint32_t kConfigDirectoryMaxLength = 71;
constexpr uint32_t kConfigPathBufferSize = 96;

// At the first call only: empties the map and turns both options off, then, when the
// buffer holds a whole file (14,042 bytes, which are overwritten), reads MAC_EMAP.CFG
// and takes its links and options if the file is sound. Any fault leaves the map empty.
// Returns true when this call did the load (the caller then empties the block cache
// whose storage it lent), false on every later call, which changes nothing.
bool LoadMapFromFile(void* buffer, uint32_t size);
