// The editor's device control requests (code 0x1000): pushes of the map and the
// options, and status queries. Runs on the caller's thread, outside the dispatcher.
#pragma once
#include <cstdint>

#include "kernel/vmm.h"

// Facts the channel reports about the rest of the driver. The frame installs them at
// start-up; a missing function answers "no".
struct ControlChannelHooks {
  bool (*registrationSucceeded)();         // the mount entry was registered with IFSMgr
  bool (*volumeSlotInUse)(uint32_t slot);  // called for slots 0 to 19 only
};

void SetControlChannelHooks(const ControlChannelHooks& hooks);

// Serves one request. Reads lpvInBuffer/cbInBuffer, writes lpvOutBuffer/cbOutBuffer and
// *lpcbBytesReturned. A request shorter than its sub-command's layout, an output buffer
// under 4 bytes and an unknown sub-command are ignored; nothing is reported back.
void HandleControlRequest(DIOCParams* params);
