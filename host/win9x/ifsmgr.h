// The host IFS manager, caller side: loads the driver and calls its entry points
// the way IFSMgr does, with the CPU held.
#pragma once
#include <cstdint>

#include "kernel/ifsmgr.h"
#include "kernel/vmm.h"

namespace win9x {

// Sends Sys_Dynamic_Device_Init to the driver's control procedure. True when the
// driver answered success.
bool LoadDriver();

// Sends a system control message to the driver (CPU held) and returns its answer.
uint32_t CallControl(uint32_t message, DIOCParams* params);

// W32_DeviceIoControl with a control code, as a DeviceIoControl call on the
// driver's device arrives: the control procedure's answer (0 success), and the
// bytes returned in *returned when given.
uint32_t SendDeviceIoControl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                             uint32_t* returned = nullptr);

// Calls one of the driver's IFS entry points (CPU held) and returns its result.
int32_t CallFsd(pIFSFunc fn, ioreq* req);

// The mount entry the driver registered, or null.
pIFSFunc RegisteredMountEntry();
// How many times the driver called IFSMgr_RegisterMount.
uint32_t MountRegistrations();
// Makes IFSMgr_RegisterMount refuse (answer -1) while set.
void SetRefuseMountRegistration(bool refuse);
// Forgets the registration (tests reload the driver between cases).
void ResetMountRegistration();

}  // namespace win9x
