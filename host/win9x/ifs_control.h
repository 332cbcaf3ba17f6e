// Front-end use of the driver's control channel (device control code 0x1000):
// the status query, and switching the two options for one run on top of the
// extension map the driver loaded from MAC_EMAP.CFG.
#pragma once
#include <cstdint>
#include <string>

#include "shared/emap_file.h"

namespace win9x {

// QueryStatus: kStatusRunning, kStatusNotRegistered, or 0 when the driver gave
// no answer.
uint32_t QueryDriverStatus();

// The map and options as the driver takes them from the configuration folder
// (Get_Config_Directory + MAC_EMAP.CFG) at its first mount: the file must be
// 14,042 bytes with version 100 and at most 250 links whose extension, creator
// and type are 1 to 4 characters each; the checksum is not tested. Any fault
// gives the empty map with both options off, as in the driver. *path gets the
// file's path.
void ReadDriverMapFile(ExtMapFile* map, std::string* path = nullptr);

// Sends SetCountAndOptions and one SetEntry per link, the way the editor pushes
// its map. False when a request was refused.
bool PushExtensionMap(const ExtMapFile& map);

// Turns the given option bits on for the rest of this process's run: reads the
// map the driver loaded (ReadDriverMapFile) and pushes it again with the bits
// added, so the links stay as they were. Call after the first mount, which is
// when the driver loads the file. False when a request was refused.
bool AddDriverOptions(ExtMapOptions options);

}  // namespace win9x
