#include "fsd/frame.h"

#include "blockio/disk_request.h"
#include "fsd/dispatch.h"
#include "fsd/entries.h"
#include "journal/transaction.h"
#include "memory/arena.h"
#include "shared/control_request.h"

FrameState g_frame;

namespace {

InitHook g_initHooks[kInitStepCount];
ControlRequestHandler g_controlRequestHandler;
bool g_partsInstalled;

void DoNothing(Client_Reg_Struc* /*regs*/) {}

void RunInitHook(InitStep step) {
  if (g_initHooks[step] != nullptr) g_initHooks[step]();
}

constexpr DRP kInitialDrp = {
    {'X', 'X', 'X', 'X', 'X', 'X', 'X', 'X'},  // DRP_eyecatch_str
    0x8004,                                    // DRP_LGN
    AsyncEventRoutine,                         // DRP_aer
    &g_ilb,                                    // DRP_ilb
    "123456789abcdef",                         // DRP_ascii_name
    1,                                         // DRP_revision
    0,                                         // DRP_feature_code
    0,                                         // DRP_if_requirements
    0,                                         // DRP_bus_type
    0,                                         // DRP_reg_result
    0,                                         // DRP_reference_data
    {0, 0},                                    // DRP_reserved1
    0,                                         // DRP_reserved2
};

// Takes the two heap regions, sets up the arena and the cache, and registers the
// mount entry. Runs once, guarded by the registered flag.
void RegisterMount() {
  if (g_frame.registered != 0) return;
  g_frame.registered = 1;

  void* arena = _HeapAllocate(kArenaSize, 0);
  if (arena == nullptr) return;
  void* cache = _HeapAllocate(kCacheAreaSize, 0);
  if (cache == nullptr) {
    _HeapFree(arena, 0);
    return;
  }
  g_frame.arenaRegion = static_cast<uint8_t*>(arena);
  g_frame.cacheArea = static_cast<uint8_t*>(cache);
  ArenaSetup(arena, kArenaSize);

  RunInitHook(kInitResetConverter);
  RunInitHook(kInitBlockCache);

  if (IFSMgr_RegisterMount(MountEntry, IFSMGRVERSION, NORMAL_FSD) != -1) g_frame.registrationSucceeded = 1;
}

}  // namespace

DRP g_drp = kInitialDrp;

const VxD_Desc_Block QUILLFER_DDB = {
    0x0400,                                    // DDB_SDK_Version
    0,                                         // DDB_Req_Device_Number: found by name
    1,                                         // DDB_Dev_Major_Version
    0,                                         // DDB_Dev_Minor_Version
    0,                                         // DDB_Flags
    {'Q', 'U', 'I', 'L', 'L', 'F', 'E', 'R'},  // DDB_Name
    0xA0010100,                                // DDB_Init_Order
    HandleControlMessage,
    DoNothing,
    DoNothing,
    &g_drp,
};

void SetInitHook(InitStep step, InitHook hook) {
  if (step < kInitStepCount) g_initHooks[step] = hook;
}

void SetControlRequestHandler(ControlRequestHandler handler) {
  g_controlRequestHandler = handler;
}

uint32_t InitialiseDriver() {
  if (g_frame.initialised != 0) return 1;
  g_frame.initialised = 1;
  if (!g_partsInstalled) {
    InstallDriverParts();
    g_partsInstalled = true;
  }

  g_drp.DRP_ilb = &g_ilb;  // the disk layer reaches IOS through it
  IOS_Register(&g_drp);

  RegisterMount();
  RunInitHook(kInitTables);
  RunInitHook(kInitNames);
  return 1;
}

uint32_t HandleControlMessage(uint32_t message, DIOCParams* params) {
  switch (message) {
    case Device_Init:
    case Sys_Dynamic_Device_Init:
      return InitialiseDriver();
    case W32_DeviceIoControl:
      if (params == nullptr) return 0xFFFFFFFF;
      switch (params->dwIoControlCode) {
        case DIOC_OPEN:
        case DIOC_CLOSEHANDLE:
          return 0;
        case kQuillferControlCode:
          // The channel answers inside the parameters; the call itself succeeds.
          if (g_controlRequestHandler != nullptr) g_controlRequestHandler(params);
          return 0;
        default:
          return 0xFFFFFFFF;
      }
    case Sys_Dynamic_Device_Exit:  // the driver stays: nothing is released
    default:
      return 1;
  }
}

void DriverResetForTest() {
  if (g_frame.cacheArea != nullptr) _HeapFree(g_frame.cacheArea, 0);
  if (g_frame.arenaRegion != nullptr) _HeapFree(g_frame.arenaRegion, 0);
  ReleaseJournalStore();
  g_frame = FrameState{};
  g_arena = ArenaDescriptor{};
  g_ilb = ILB{};
  g_drp = kInitialDrp;
  for (InitHook& hook : g_initHooks) hook = nullptr;
  g_controlRequestHandler = nullptr;
  ResetHandlers();
  // Installed here rather than at initialisation so that a test can replace any
  // part before it loads the driver.
  InstallDriverParts();
  g_partsInstalled = true;
}
