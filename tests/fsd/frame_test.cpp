// Control messages, initialisation and the registration data.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "blockio/disk_request.h"
#include "driver_test_support.h"
#include "fsd/entries.h"
#include "memory/arena.h"
#include "shared/control_request.h"

namespace {

// Drives the driver through its control entry and checks what loading leaves behind: heap blocks,
// the mount registration, the arena and the two registration structures. Loading works once per
// reset; later loads report success and change nothing. Hooks record which initialisation steps
// ran and in what order, while switches in the simulated system refuse a heap block or the mount.
// Driver and system state are global, so a test that needs a second fresh load must reset first.
class FrameTest : public DriverTest {};

struct ControlCase {
  uint32_t message;
  bool withParams;
  uint32_t code;
  uint32_t expected;
};

uint32_t g_channelCalls;
// Reports no bytes returned, and writes that only through a non-null pointer; the counter shows
// how many requests got this far.
void RefusingChannel(DIOCParams* params) {
  ++g_channelCalls;
  if (params->lpcbBytesReturned != nullptr) *params->lpcbBytesReturned = 0;
}

TEST_F(FrameTest, ControlMessageResults) {
  // Rows share one driver and run in order: the first initialises it, and the later init rows must
  // leave the registration and the heap as they are.
  const ControlCase cases[] = {
      {Device_Init, false, 0, 1},
      {Sys_Dynamic_Device_Init, false, 0, 1},
      {Device_Init, false, 0, 1},  // again: nothing more happens
      {Sys_Dynamic_Device_Exit, false, 0, 1},
      {0x05, false, 0, 1},
      {0x1D, false, 0, 1},
      {W32_DeviceIoControl, true, DIOC_OPEN, 0},
      {W32_DeviceIoControl, true, DIOC_CLOSEHANDLE, 0},
      {W32_DeviceIoControl, true, 0x1000, 0},
      {W32_DeviceIoControl, true, 5, 0xFFFFFFFF},
      {W32_DeviceIoControl, true, 0x1001, 0xFFFFFFFF},
      {W32_DeviceIoControl, false, 0, 0xFFFFFFFF},
  };
  g_channelCalls = 0;
  SetControlRequestHandler(RefusingChannel);
  for (const ControlCase& c : cases) {
    DIOCParams params{};
    uint32_t returned = 99;
    params.dwIoControlCode = c.code;
    params.lpcbBytesReturned = &returned;
    EXPECT_EQ(win9x::CallControl(c.message, c.withParams ? &params : nullptr), c.expected)
        << std::hex << c.message << " " << c.code;
  }
  EXPECT_EQ(g_channelCalls, 1u);
  EXPECT_EQ(win9x::MountRegistrations(), 1u);
  EXPECT_EQ(win9x::HeapBlocksInUse(), 3u);
}

TEST_F(FrameTest, ControlCodeWithoutChannelStillSucceeds) {
  DIOCParams params{};
  params.dwIoControlCode = kQuillferControlCode;
  SetControlRequestHandler(nullptr);
  EXPECT_EQ(win9x::CallControl(W32_DeviceIoControl, &params), 0u);
}

TEST_F(FrameTest, InitialisationRegistersOnce) {
  EXPECT_FALSE(RegistrationSucceeded());
  ASSERT_TRUE(win9x::LoadDriver());
  EXPECT_EQ(g_frame.initialised, 1u);
  EXPECT_TRUE(RegistrationSucceeded());
  EXPECT_EQ(win9x::RegisteredMountEntry(), &MountEntry);
  EXPECT_EQ(win9x::HeapBlocksInUse(), 3u);
  EXPECT_NE(g_frame.arenaRegion, nullptr);
  EXPECT_NE(g_frame.cacheArea, nullptr);
  EXPECT_EQ(g_arena.base, g_frame.arenaRegion);
  EXPECT_EQ(g_arena.size, kArenaSize);

  ASSERT_TRUE(win9x::LoadDriver());
  EXPECT_EQ(win9x::MountRegistrations(), 1u);
  EXPECT_EQ(win9x::HeapBlocksInUse(), 3u);
}

// The room the original layout left for temporary buffers once the long-lived
// tables were taken; ours must not be smaller.
TEST_F(FrameTest, ArenaLeavesRoomForTemporaryBuffers) {
  ASSERT_TRUE(win9x::LoadDriver());
  EXPECT_GE(ArenaFreeSpace(), 78286u);
}

TEST_F(FrameTest, RegistrationPacketAndDeclaration) {
  ASSERT_TRUE(win9x::LoadDriver());
  EXPECT_EQ(std::string(g_drp.DRP_eyecatch_str, 8), "XXXXXXXX");
  // Packed fields may be misaligned and EXPECT_EQ takes its arguments by reference, so the wider
  // ones are copied to a temporary first.
  EXPECT_EQ(uint32_t{g_drp.DRP_LGN}, 0x8004u);
  EXPECT_EQ(std::string(g_drp.DRP_ascii_name), "123456789abcdef");
  EXPECT_EQ(g_drp.DRP_ascii_name[15], '\0');
  EXPECT_EQ(g_drp.DRP_revision, 1);
  EXPECT_EQ(uint32_t{g_drp.DRP_feature_code}, 0u);
  EXPECT_EQ(uint16_t{g_drp.DRP_if_requirements}, 0);
  EXPECT_EQ(g_drp.DRP_bus_type, 0);
  EXPECT_EQ(uint32_t{g_drp.DRP_reference_data}, 0u);
  // The disk layer reaches IOS through g_ilb: it must be the block the packet
  // hands to IOS, and IOS events must reach the disk layer.
  EXPECT_EQ(static_cast<void*>(g_drp.DRP_ilb), &g_ilb);
  EXPECT_EQ(DrpEventRoutine{g_drp.DRP_aer}, &AsyncEventRoutine);
  // Byte-packed: the fields after the two pointers sit where the packed layout puts them.
  constexpr size_t p = sizeof(void*);
  EXPECT_EQ(offsetof(DRP, DRP_LGN), 8u);
  // Eyecatcher 8, LGN 4 and name 16 make the 28, and the two pointers add 2 * p: DRP_revision sits
  // at 36 with p = 4 and at 44 with p = 8. Natural alignment would move an 8-byte pointer from 12
  // to 16 and shift everything after it.
  EXPECT_EQ(offsetof(DRP, DRP_revision), 28 + 2 * p);
  EXPECT_EQ(offsetof(DRP, DRP_reg_result), 36 + 2 * p);
  EXPECT_EQ(offsetof(DRP, DRP_reserved2), 44 + 2 * p);

  EXPECT_EQ(std::string(QUILLFER_DDB.DDB_Name, 8), "QUILLFER");
  EXPECT_EQ(QUILLFER_DDB.DDB_SDK_Version, 0x0400);
  EXPECT_EQ(QUILLFER_DDB.DDB_Req_Device_Number, 0);
  EXPECT_EQ(QUILLFER_DDB.DDB_Dev_Major_Version, 1);
  EXPECT_EQ(QUILLFER_DDB.DDB_Dev_Minor_Version, 0);
  EXPECT_EQ(QUILLFER_DDB.DDB_Init_Order, 0xA0010100u);
  EXPECT_EQ(QUILLFER_DDB.DDB_Control_Proc, &HandleControlMessage);
  EXPECT_EQ(QUILLFER_DDB.DDB_Reference_Data, &g_drp);
  Client_Reg_Struc regs{};
  // No result is checked: the test asks only that both entry points can be called with a zeroed
  // register block and return.
  QUILLFER_DDB.DDB_V86_API_Proc(&regs);
  QUILLFER_DDB.DDB_PM_API_Proc(&regs);
}

std::vector<std::string> g_steps;
void StepConverter() {
  g_steps.push_back("converter");
}
void StepCache() {
  g_steps.push_back("cache");
  // Checked inside the step, because once loading is over the top may have moved.
  EXPECT_NE(g_frame.cacheArea, nullptr);
  EXPECT_EQ(g_arena.top, 0u) << "the cache's descriptors are the first allocation";
}
void StepTables() {
  g_steps.push_back("tables");
}
void StepNames() {
  g_steps.push_back("names");
}

void InstallRecordingSteps() {
  g_steps.clear();
  SetInitHook(kInitResetConverter, StepConverter);
  SetInitHook(kInitBlockCache, StepCache);
  SetInitHook(kInitTables, StepTables);
  SetInitHook(kInitNames, StepNames);
}

TEST_F(FrameTest, InitialisationStepsRunInOrderOnce) {
  InstallRecordingSteps();
  ASSERT_TRUE(win9x::LoadDriver());
  ASSERT_TRUE(win9x::LoadDriver());
  EXPECT_EQ(g_steps, (std::vector<std::string>{"converter", "cache", "tables", "names"}));
}

// heapFailAt counts heap requests from 1, and 0 refuses none. The block and registration counts,
// the success flag and the steps are what must be seen after loading.
struct FailureCase {
  const char* name;
  uint32_t heapFailAt;
  bool refuseMount;
  uint32_t heapBlocks;
  uint32_t registrations;
  bool succeeded;
  std::vector<std::string> steps;
};

TEST_F(FrameTest, FailuresLeaveALoadedDriver) {
  // When the cache area is refused, the arena region already obtained is given back too, hence 0
  // blocks. Either heap failure skips the converter and cache steps and the mount registration,
  // yet tables and names still run. A refused mount still counts as one registration and leaves 2
  // blocks instead of 3.
  const FailureCase cases[] = {
      {"arena region refused", 1, false, 0, 0, false, {"tables", "names"}},
      {"cache area refused", 2, false, 0, 0, false, {"tables", "names"}},
      {"mount registration refused", 0, true, 2, 1, false, {"converter", "cache", "tables", "names"}},
  };
  for (const FailureCase& c : cases) {
    // The fixture resets only around the whole test, so each case makes its own fresh driver, and
    // sets its refusals before loading.
    Reset();
    InstallRecordingSteps();
    win9x::SetHeapFailAt(c.heapFailAt);
    win9x::SetRefuseMountRegistration(c.refuseMount);
    EXPECT_TRUE(win9x::LoadDriver()) << c.name;
    EXPECT_EQ(win9x::HeapBlocksInUse(), c.heapBlocks) << c.name;
    EXPECT_EQ(win9x::MountRegistrations(), c.registrations) << c.name;
    EXPECT_EQ(RegistrationSucceeded(), c.succeeded) << c.name;
    EXPECT_EQ(g_steps, c.steps) << c.name;
    if (c.heapBlocks == 0) {
      EXPECT_EQ(ArenaAlloc(1), nullptr) << c.name << ": no arena, so tables cannot be taken";
    }
    // A later initialisation does not retry.
    win9x::SetHeapFailAt(0);
    win9x::SetRefuseMountRegistration(false);
    EXPECT_TRUE(win9x::LoadDriver());
    // With the refusals lifted, a retry would turn false into true; the unchanged answer shows
    // there was none.
    EXPECT_EQ(RegistrationSucceeded(), c.succeeded) << c.name;
  }
}

TEST_F(FrameTest, ResetForTestReleasesEverything) {
  ASSERT_TRUE(win9x::LoadDriver());
  ASSERT_EQ(win9x::HeapBlocksInUse(), 3u);
  DriverResetForTest();
  EXPECT_EQ(win9x::HeapBlocksInUse(), 0u);
  EXPECT_EQ(g_frame.initialised, 0u);
  EXPECT_FALSE(RegistrationSucceeded());
  EXPECT_EQ(ArenaFreeSpace(), 0u);
  // Clears the earlier mount registration, so that the count of 1 below belongs to the second load
  // alone.
  win9x::ResetMountRegistration();
  ASSERT_TRUE(win9x::LoadDriver());
  EXPECT_TRUE(RegistrationSucceeded());
  EXPECT_EQ(win9x::MountRegistrations(), 1u);
}

}  // namespace
