// SetDriveGeometry against drives of the host I/O supervisor.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "blockio/disk_request.h"
#include "fsd/frame.h"
#include "kernel/ios.h"
#include "shared/control_request.h"
#include "support/test_support.h"
#include "typemap/control_channel.h"
#include "win9x/cpu.h"
#include "win9x/ios.h"

namespace {

using testsupport::TempDir;

class DriveGeometryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win9x::IosReset();
    testsupport::WriteFileBytes(dir_ / "disk.img", std::vector<uint8_t>(64 * 1024, 0));
    // Registration gives the driver its linkage block, through which it finds DCBs.
    DRP drp = {};
    std::memcpy(drp.DRP_eyecatch_str, "XXXXXXXX", 8);
    drp.DRP_LGN = 0x8004;
    drp.DRP_ilb = &g_ilb;
    win9x::CpuHold cpu;
    IOS_Register(&drp);
  }
  void TearDown() override { win9x::IosReset(); }

  int Attach(bool readOnly) {
    win9x::DriveOptions options;
    options.readOnly = readOnly;
    int drive = win9x::IosAttachImage(dir_ / "disk.img", options);
    EXPECT_GE(drive, 2);
    return drive;
  }

  // Sends the request as the editor would and returns the result the driver wrote.
  uint16_t Send(uint16_t selector, int drive, uint16_t heads, uint16_t spt,
                uint32_t* bytesReturned = nullptr) {
    uint8_t in[kSetDriveGeometryRequestSize];
    BuildSetDriveGeometryRequest({selector, 0xABCD, static_cast<uint8_t>(drive), heads, spt}, in);
    uint8_t out[4] = {0xCC, 0xCC, 0xCC, 0xCC};
    uint32_t returned = 0xDEAD;
    DIOCParams p = {};
    p.dwIoControlCode = kQuillferControlCode;
    p.lpvInBuffer = in;
    p.cbInBuffer = sizeof(in);
    p.lpvOutBuffer = out;
    p.cbOutBuffer = sizeof(out);
    p.lpcbBytesReturned = &returned;
    {
      win9x::CpuHold cpu;
      HandleControlRequest(&p);
    }
    for (uint8_t b : out) EXPECT_EQ(b, 0xCC) << "nothing is returned in the output buffer";
    if (bytesReturned) *bytesReturned = returned;
    SetDriveGeometryRequest r;
    EXPECT_TRUE(DecodeSetDriveGeometryRequest(in, sizeof(in), &r));
    EXPECT_EQ(r.heads, heads) << "only the result field changes";
    return r.result;
  }

  TempDir dir_;
};

TEST_F(DriveGeometryTest, WriteableDriveTakesTheGeometry) {
  int drive = Attach(false);
  uint32_t returned = 0;
  EXPECT_EQ(Send(0x70, drive, 0x1234, 63, &returned), 0);
  EXPECT_EQ(returned, 0u);
  DCB* dcb = win9x::IosDriveDcb(drive);
  EXPECT_EQ(dcb->DCB_apparent_head_cnt, 0x1234u);
  EXPECT_EQ(dcb->DCB_apparent_spt, 63u);
}

TEST_F(DriveGeometryTest, ResultCases) {
  int writeable = Attach(false);
  int readOnly = Attach(true);
  int ejected = Attach(false);
  win9x::IosEjectMedium(ejected);
  int changed = Attach(false);
  win9x::IosChangeMedium(changed);  // reported by the first check only
  struct Case {
    const char* name;
    int drive;
    uint16_t expected;
  } cases[] = {
      {"no such drive", 20, kDriveGeometryNoDcb},
      {"read-only", readOnly, kDriveGeometryNotWriteable},
      {"no medium", ejected, kDriveGeometryMediaCheckFailed},
      {"medium changed", changed, 0},
      {"writeable", writeable, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Send(0x70, c.drive, 2, 18), c.expected) << c.name;
  EXPECT_EQ(win9x::IosDriveDcb(readOnly)->DCB_apparent_spt, 18u) << "stored before the checks";
}

TEST_F(DriveGeometryTest, OtherSelectorsAreIgnored) {
  int drive = Attach(false);
  DCB* dcb = win9x::IosDriveDcb(drive);
  uint32_t heads = dcb->DCB_apparent_head_cnt;
  EXPECT_EQ(Send(0x71, drive, 99, 99), 0xABCD);
  EXPECT_EQ(Send(0, 20, 99, 99), 0xABCD);
  EXPECT_EQ(dcb->DCB_apparent_head_cnt, heads);
}

TEST_F(DriveGeometryTest, ShortRequestIsIgnored) {
  int drive = Attach(false);
  uint8_t in[kSetDriveGeometryRequestSize];
  BuildSetDriveGeometryRequest({0x70, 0xABCD, static_cast<uint8_t>(drive), 7, 7}, in);
  DIOCParams p = {};
  p.lpvInBuffer = in;
  p.cbInBuffer = sizeof(in) - 1;
  {
    win9x::CpuHold cpu;
    HandleControlRequest(&p);
  }
  EXPECT_EQ(in[4], 0xCD);
  EXPECT_EQ(in[5], 0xAB);
  EXPECT_NE(win9x::IosDriveDcb(drive)->DCB_apparent_spt, 7u);
}

// The frame hands code 0x1000 to the channel and succeeds whatever the channel did.
TEST(ControlProcedureTest, FrameRoutesControlCodeToTheChannel) {
  SetControlRequestHandler(HandleControlRequest);
  SetControlChannelHooks({[] { return true; }, nullptr});
  uint8_t in[kQueryStatusRequestSize];
  BuildQueryStatusRequest(in);
  uint8_t out[4] = {};
  uint32_t returned = 0;
  DIOCParams p = {};
  p.dwIoControlCode = kQuillferControlCode;
  p.lpvInBuffer = in;
  p.cbInBuffer = sizeof(in);
  p.lpvOutBuffer = out;
  p.cbOutBuffer = sizeof(out);
  p.lpcbBytesReturned = &returned;
  {
    win9x::CpuHold cpu;
    EXPECT_EQ(HandleControlMessage(W32_DeviceIoControl, &p), 0u);
    EXPECT_EQ(DecodeControlReply(out), kStatusRunning);
    EXPECT_EQ(returned, 4u);
    p.cbInBuffer = 0;  // refused by the channel, still a successful call
    EXPECT_EQ(HandleControlMessage(W32_DeviceIoControl, &p), 0u);
  }
  SetControlRequestHandler(nullptr);
  SetControlChannelHooks({});
}

}  // namespace
