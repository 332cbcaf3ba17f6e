// Entry points of the host I/O supervisor used by the kernel service layer.
// Drives and test controls are in win9x/ios.h.
#pragma once
#include <cstdint>

namespace win9x {

// Takes a driver registration packet (DRP): fills the linkage block it points at
// (service and I/O criteria routines) and the registration result, and sends
// the DCB configuration event for every CD-ROM already attached. Called with the
// CPU held. Returns 0 when accepted.
uint32_t IosRegister(void* drp);

}  // namespace win9x
