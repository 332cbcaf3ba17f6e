// The driver's copy of the extension map: links between DOS extensions and Mac type
// and creator pairs, and the two user options. Filled from MAC_EMAP.CFG at the first
// mount and replaced by the editor through the control channel.
#pragma once
#include <cstdint>

#include "shared/emap_file.h"

// One link, 16 bytes. All bytes are spaces before a link is written.
struct ExtMapEntry {
  uint16_t direction;  // MapDirection
  char extension[6];   // dot and letters, NUL-terminated; spaces after the NUL
  char creator[4];     // space-padded, no NUL
  char type[4];        // space-padded, no NUL
};
static_assert(sizeof(ExtMapEntry) == 16);

struct ExtMap {
  ExtMapEntry entries[kExtMapMaxLinks];
  uint16_t count;         // entries 0 to count-1 are valid; never above 250
  ExtMapOptions options;  // kOptionShowResourceForks, kOptionTruncateLongNames
  bool fileLoadTried;     // MAC_EMAP.CFG is read once per driver start, found or not
};

extern ExtMap g_extMap;

// Extension buffer for ExtensionForMacFile: up to five units and a NUL.
constexpr uint32_t kMappedExtensionUnits = 6;

// Defaults for a file created from Windows without a matching link.
constexpr char kDefaultCreator[4] = {'Q', 'F', 'P', 'C'};
constexpr char kDefaultType[4] = {'T', 'E', 'X', 'T'};

// Driver start: no links, options off, the file not yet read.
void ResetExtMap();

// The extension a Mac file shows: the first MacToPc or Both link with exactly this type
// and creator, widened to UTF-16 with its dot and NUL, into `extension`
// (kMappedExtensionUnits units). Empty when no link applies or either code is missing.
// Returns the length in units.
uint32_t ExtensionForMacFile(const uint8_t* type, const uint8_t* creator, uint16_t* extension);

// Creator and type for a file created or renamed from Windows. `extension` is the name's
// NUL-terminated UTF-16 extension with its dot, or null; the first PcToMac or Both link
// whose extension equals it (ASCII case ignored) wins, else "QFPC" and "TEXT".
void TypeCreatorForExtension(const uint16_t* extension, uint8_t creator[4], uint8_t type[4]);

inline bool ExtMapOptionSet(ExtMapOptions option) {
  return (g_extMap.options & option) != 0;
}
