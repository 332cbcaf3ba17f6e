// Upper halves (bytes 0x80-0xFF) of the two code pages the stand-in kernel knows,
// as UTF-16 units indexed by (byte - 0x80). Bytes below 0x80 are ASCII in both.
#pragma once
#include <cstdint>

namespace win9x {

extern const uint16_t kCp1252High[128];  // character set 0, the Windows ANSI set
extern const uint16_t kCp437High[128];   // the OEM set

}  // namespace win9x
