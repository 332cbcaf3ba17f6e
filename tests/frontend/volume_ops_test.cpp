// Disk information, volume query, flush, disconnect and the drive IOCTL.
#include <gtest/gtest.h>

#include <cstring>

#include "cache/block_cache.h"
#include "frontend_env.h"
#include "fsd/volume_ops.h"

namespace frontend_test {
namespace {

using testsupport::Fixture;

// Drives the volume-level requests of the front end against mounted fixture images and checks both
// the returned code and the fields left in the request. A test mounts through MountImage, which
// keeps the drive number in drive_ and returns the volume handle that VolumeCall needs. Helpers
// then create the condition under test, either a modified cache buffer or a changed medium, before
// the request goes out. The order of requests matters in several tests, because a failed media
// check marks the volume stale and alters later answers. Code that touches the block cache
// directly runs inside OnCpu.
class VolumeOpsTest : public FrontEndTest {
 protected:
  // Read-only is the default because most tests attach the shared fixture itself. Tests that pass
  // false mount a scratch copy, so writes never reach the fixture.
  uintptr_t MountImage(const std::string& image, bool readOnly = true) {
    drive_ = Attach(image, win9x::DriveKind::kHardDisk, readOnly);
    return MountOk(drive_);
  }
  // The low 16 bits of the handle are the table index. Nothing is checked here, so the slot can
  // still be inspected after a disconnect.
  VolumeRecord* Volume(uintptr_t rh) { return &g_handles.volumes[rh & 0xFFFF]; }
  // Block 2 read into the cache and written back there: a modified buffer.
  void DirtyABuffer(uintptr_t rh) {
    // The same bytes go back into the cache, so the buffer becomes modified while its contents
    // stay equal to the image. That lets the flush test compare whole files afterwards.
    VolumeRecord* volume = Volume(rh);
    OnCpu([&] {
      uint8_t* block = nullptr;
      EXPECT_EQ(ReadBlocks(volume, 2, 1, &block), kOk);
      EXPECT_EQ(WriteBlocks(volume, 2, 1, block), kOk);
      return 0;
    });
    // A fatal failure here leaves only this helper; the calling test carries on.
    ASSERT_TRUE(OnCpu([&] { return HasDirtyBuffers(volume); }));
  }

  // Holds the latest mount only, so a medium change applies to the image mounted last.
  int drive_ = -1;
};

TEST_F(VolumeOpsTest, DiskInfoReportsAllocationBlocksAsClusters) {
  // The figures of the manifests, as the Linux driver reports the volumes.
  struct Case {
    const char* image;
    uint32_t blockSize;
    uint32_t total;
    uint32_t free;
  } cases[] = {
      {"hfs-floppy", 512, 2874, 2093},       {"hfs-apm-hd", 512, 63403, 53858},
      {"hfsplus-plain", 4096, 6144, 5037},   {"hfsplus-bigdir", 512, 24576, 18956},
      {"hfsplus-wrapper", 4096, 2548, 2469}, {"hfsplus-fragmented", 4096, 2048, 1854},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    const uintptr_t rh = MountImage(Fixture(std::string(c.image) + ".img"));
    ioreq req = Blank();
    ASSERT_EQ(VolumeCall(VFN_GETDISKINFO, rh, &req), 0);
    EXPECT_EQ(req.ir_length, 512u);
    // The cluster size is checked in 512-byte sectors: a 4096-byte allocation block must give 8
    // sectors, a 512-byte one must give 1.
    EXPECT_EQ(req.ir_sectors * 512u, c.blockSize);
    EXPECT_EQ(req.ir_size, c.total);
    EXPECT_EQ(req.ir_numfree, c.free);
  }
}

TEST_F(VolumeOpsTest, DiskInfoChecksTheMediumUnlessAskedNotTo) {
  const uintptr_t rh = MountImage(Fixture("hfs-floppy.img"));
  ASSERT_TRUE(win9x::IosChangeMedium(drive_));
  ioreq unchecked = Blank();
  // Bit 0 of the flags skips the media check. This request has to come before the checked one,
  // which would make the volume stale.
  unchecked.ir_flags = 1;
  EXPECT_EQ(VolumeCall(VFN_GETDISKINFO, rh, &unchecked), 0);
  ioreq checked = Blank();
  EXPECT_EQ(VolumeCall(VFN_GETDISKINFO, rh, &checked), 270);
  // The failed check made the volume stale: now even the unchecked form refuses it.
  EXPECT_EQ(VolumeCall(VFN_GETDISKINFO, rh, &unchecked), 270);
  ioreq bad = Blank();
  EXPECT_EQ(VolumeCall(VFN_GETDISKINFO, 25, &bad), 270);
}

TEST_F(VolumeOpsTest, QueryNamesTheFileSystem) {
  struct Case {
    const char* image;
    // The name needs room for its terminator: HFS fits in 4 bytes but not in 3, and HFS+ needs 5.
    // A buffer that is too short gets an empty string, not a cut name.
    uint32_t bufferLength;
    const char* name;  // what the buffer holds afterwards
    uint32_t maxName;
  } cases[] = {
      {"hfs-floppy", 16, "HFS", 255},    {"hfs-floppy", 4, "HFS", 255}, {"hfs-floppy", 3, "", 255},
      {"hfsplus-plain", 5, "HFS+", 254}, {"hfsplus-plain", 3, "", 254}, {"hfsplus-wrapper", 16, "HFS+", 254},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.image << " " << c.bufferLength);
    const uintptr_t rh = MountImage(Fixture(std::string(c.image) + ".img"));
    char buffer[16];
    // The filler shows that the terminator was really written, even where the expected name is
    // empty.
    std::memset(buffer, 'x', sizeof buffer);
    ioreq req = Blank();
    req.ir_options = 2;
    req.ir_data = buffer;
    // This field works both ways: buffer size going in, longest file name coming out.
    req.ir_length = c.bufferLength;
    ASSERT_EQ(VolumeCall(VFN_QUERY, rh, &req), 0);
    EXPECT_STREQ(buffer, c.name);
    EXPECT_EQ(req.ir_length, c.maxName);
    EXPECT_EQ(req.ir_options, 0x4002);
    EXPECT_EQ(req.ir_pos, 512u);
  }
  const uintptr_t rh = MountImage(Fixture("hfs-floppy.img"));
  char untouched = 'x';
  ioreq none = Blank();
  none.ir_options = 2;
  none.ir_data = &untouched;
  // With no room at all, not even a terminator may be stored.
  none.ir_length = 0;
  EXPECT_EQ(VolumeCall(VFN_QUERY, rh, &none), 0);
  EXPECT_EQ(untouched, 'x');
  ioreq level = Blank();
  level.ir_options = 1;
  EXPECT_EQ(VolumeCall(VFN_QUERY, rh, &level), 1);
  // No media check: a changed medium still answers.
  ASSERT_TRUE(win9x::IosChangeMedium(drive_));
  ioreq changed = Blank();
  changed.ir_options = 2;
  EXPECT_EQ(VolumeCall(VFN_QUERY, rh, &changed), 0);
}

TEST_F(VolumeOpsTest, RefusedRequestsAnswerAsTheFrameSays) {
  const uintptr_t rh = MountImage(Fixture("hfs-floppy.img"));
  struct Case {
    uint32_t fn;
    int32_t result;
  } cases[] = {{VFN_GETDISKPARMS, 1}, {VFN_DASDIO, 1}, {VFN_UNCPIPEREQ, -1}};
  for (const Case& c : cases) {
    ioreq req = Blank();
    EXPECT_EQ(VolumeCall(c.fn, rh, &req), c.result) << c.fn;
  }
}

TEST_F(VolumeOpsTest, FlushWritesModifiedBuffersOfAnUnchangedMedium) {
  const std::string copy = testsupport::CopyFixture("hfs-floppy.img", scratch_);
  const uintptr_t rh = MountImage(copy, false);
  ioreq clean = Blank();
  // A flush with nothing modified must also succeed.
  EXPECT_EQ(VolumeCall(VFN_FLUSH, rh, &clean), 0);

  DirtyABuffer(rh);
  ioreq flush = Blank();
  EXPECT_EQ(VolumeCall(VFN_FLUSH, rh, &flush), 0);
  EXPECT_FALSE(OnCpu([&] { return HasDirtyBuffers(Volume(rh)); }));
  // The bytes written back are the block as it was: the image is unchanged.
  EXPECT_EQ(testsupport::ReadFileBytes(copy), testsupport::ReadFileBytes(Fixture("hfs-floppy.img")));

  // A changed medium: without modified buffers nothing is checked.
  ASSERT_TRUE(win9x::IosChangeMedium(drive_));
  EXPECT_EQ(VolumeCall(VFN_FLUSH, rh, &flush), 0);
  // With them, the check fails and the buffers stay.
  DirtyABuffer(rh);
  EXPECT_EQ(VolumeCall(VFN_FLUSH, rh, &flush), 270);
  EXPECT_TRUE(OnCpu([&] { return HasDirtyBuffers(Volume(rh)); }));
}

TEST_F(VolumeOpsTest, DisconnectEndsTheVolumeAndItsHandles) {
  const uintptr_t rh = MountImage(Fixture("hfs-floppy.img"));
  const Opened file = Open(rh, u"One Byte");
  ASSERT_EQ(file.result, 0);
  ioreq req = Blank();
  EXPECT_EQ(VolumeCall(VFN_DISCONNECT, rh, &req), 0);
  uint8_t byte = 0;
  // The file handle died with the volume, so the read answers 6.
  EXPECT_EQ(Read(file.fh, 0, &byte, 1).result, 6);
  EXPECT_EQ(VolumeCall(VFN_DISCONNECT, rh, &req), 270);
  req.ir_flags = 1;
  EXPECT_EQ(VolumeCall(VFN_DISCONNECT, rh, &req), 0);  // refused handle, bit 0 set
  // The drive can be mounted afresh.
  ioreq mount;
  EXPECT_EQ(Mount(drive_, &mount), 0);
}

TEST_F(VolumeOpsTest, DisconnectKeepsAVolumeWhoseChangesWouldGoToAnotherMedium) {
  const std::string copy = testsupport::CopyFixture("hfs-floppy.img", scratch_);
  const uintptr_t rh = MountImage(copy, false);
  DirtyABuffer(rh);
  ASSERT_TRUE(win9x::IosChangeMedium(drive_));
  ioreq req = Blank();
  EXPECT_EQ(VolumeCall(VFN_DISCONNECT, rh, &req), 270);
  // A vrp that is still set shows the volume was kept along with its unwritten buffer.
  EXPECT_NE(Volume(rh)->vrp, nullptr);
  // Bit 0 set releases it without writing.
  req.ir_flags = 1;
  // The failed check left the volume stale, and a refused handle with bit 0 set answers 0 without
  // releasing anything. Clearing the mark lets the request reach the real release, which the
  // checks on vrp and the buffers then prove.
  Volume(rh)->stale = 0;
  EXPECT_EQ(VolumeCall(VFN_DISCONNECT, rh, &req), 0);
  EXPECT_EQ(Volume(rh)->vrp, nullptr);
  EXPECT_FALSE(OnCpu([&] { return HasDirtyBuffers(Volume(rh)); }));
}

TEST_F(VolumeOpsTest, DriveIoctlNeedsAVolume) {
  ioreq req = Blank();
  // No volume has been mounted yet, so this handle is refused.
  EXPECT_EQ(VolumeCall(VFN_IOCTL16DRIVE, 3, &req), 270);
  const uintptr_t rh = MountImage(Fixture("hfs-floppy.img"));
  Client_Reg_Struc regs{};
  regs.Client_EAX = 0x440D;
  // The register takes a one-based drive number, so drive 2 is passed as 3.
  regs.Client_EBX = static_cast<uint32_t>(drive_ + 1);
  regs.Client_ECX = 0x0860;
  ioreq ioctl = Blank();
  ioctl.ir_cregptr = &regs;
  ioctl.ir_options = 1;
  uint8_t params[64] = {};
  ioctl.ir_data = params;
  const int32_t result = VolumeCall(VFN_IOCTL16DRIVE, rh, &ioctl);
  // Success is not required here, only that the returned code and the one stored in the request
  // agree.
  EXPECT_EQ(result, ioctl.ir_error);
}

}  // namespace
}  // namespace frontend_test
