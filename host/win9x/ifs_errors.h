// Words for the answers of IFS requests: the Windows error numbers the driver
// gives and its own codes that reach IFSMgr unchanged.
#pragma once
#include <cstdint>

namespace win9x {

// A short lower-case text ("no such file", "damaged volume"); never null.
const char* IfsErrorText(int32_t code);

// True for the driver's codes that mean the volume's structures are unsound.
bool IsDamagedVolumeCode(int32_t code);

}  // namespace win9x
