// The editor-unused SetDriveGeometry request: forces a drive's apparent geometry.
#pragma once
#include <cstdint>

// Stores heads and sectors per track in the drive's DCB and re-checks the medium.
// Returns 0, or 0x17 (no DCB), 0x18 (media check failed), 0x1F (device not writeable).
uint16_t SetDriveGeometry(uint8_t drive, uint16_t heads, uint16_t sectorsPerTrack);
