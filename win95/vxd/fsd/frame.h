// The driver frame: declaration data, the IOS registration packet, the system
// control messages and the one-time initialisation.
#pragma once
#include <cstdint>

#include "format/result.h"
#include "kernel/ifsmgr.h"
#include "kernel/ios_register.h"
#include "kernel/vmm.h"

// The block-cache area: 128 buffers of 512 bytes, taken from the heap at start.
constexpr uint32_t kCacheAreaSize = 0x10000;
constexpr uint32_t kCacheBufferCount = 128;

struct FrameState {
  uint32_t initialised;            // set by the first initialisation
  uint16_t registered;             // the mount-registration step has started
  uint16_t registrationSucceeded;  // IFSMgr_RegisterMount took the mount entry
  uint16_t busy;                   // handlers running (see Dispatch)
  uint16_t waiter;                 // a request waits for busy to clear
  uint8_t* arenaRegion;            // heap region under the scratch arena
  uint8_t* cacheArea;              // heap region cut into the cache's buffers
};

extern FrameState g_frame;

// The device declaration block and the IOS registration packet, which names the
// disk layer's event routine and its linkage block (g_ilb).
extern const VxD_Desc_Block QUILLFER_DDB;
extern DRP g_drp;

// The control procedure. 1 for success and 0 for failure, except
// W32_DeviceIoControl: 0 for DIOC_OPEN, DIOC_CLOSEHANDLE and the driver's control
// code whatever the channel did, 0xFFFFFFFF for any other code.
uint32_t HandleControlMessage(uint32_t message, DIOCParams* params);

// Runs once (later calls return at once); always reports success (1).
uint32_t InitialiseDriver();

// True when start-up registration with IFSMgr succeeded.
inline bool RegistrationSucceeded() {
  return g_frame.registrationSucceeded != 0;
}

// Initialisation steps that belong to other subsystems, run in this order:
// converter reset and block cache inside the mount registration (only when both
// heap regions were taken), then the tables and the names.
enum InitStep : uint32_t {
  kInitResetConverter,  // Mac Japanese table counts to 0
  kInitBlockCache,      // 128 buffers over g_frame.cacheArea; first arena allocation
  kInitTables,          // volume, open-file and find tables, extension map, options
  kInitNames,           // long-name memory and the pseudo-folder names
  kInitStepCount,
};
using InitHook = void (*)();
void SetInitHook(InitStep step, InitHook hook);

// Handler of the driver's device control code (W32_DeviceIoControl, code 0x1000).
using ControlRequestHandler = void (*)(DIOCParams* params);
void SetControlRequestHandler(ControlRequestHandler handler);

// Installs every subsystem's handlers and steps (SetHandler, SetInitHook,
// SetControlRequestHandler). The first initialisation calls it
// unless DriverResetForTest already did.
void InstallDriverParts();

// Test-only: frees the heap regions, puts the frame, the arena and the dispatcher
// back to their state before the first initialisation and installs the parts
// again; a test may then replace handlers or steps and load the driver.
void DriverResetForTest();
