// Mount: recognition, the same volume offered again, media changes, foreign
// media and the limit of 20 volumes.
#include <gtest/gtest.h>

#include "frontend_env.h"
#include "fsd/mount.h"

namespace frontend_test {
namespace {

using testsupport::Fixture;

// Sends mount requests for fixture images through the driver's registered mount entry and checks
// what a caller depends on afterwards: the answer, the request fields and the handles from earlier
// mounts. A test attaches an image read-only, mounts it and keeps the volume handle, then swaps
// the medium, mounts again or disconnects, and tries the old handles. Answer 0 means a new volume,
// 284 one already mounted, 11 a medium with no known volume, and -1 no free slot or no device.
class MountTest : public FrontEndTest {};

TEST_F(MountTest, MountsHfsAndHfsPlusAndRefusesForeignMedia) {
  const std::string zeros = scratch_ / "zeros.img";
  // 1474560 is 1440 * 1024, the size of a 1.44 MB floppy. With nothing but zeros, there is no
  // volume signature to find under either drive kind.
  testsupport::WriteFileBytes(zeros, std::vector<uint8_t>(1474560, 0));
  struct Case {
    const char* name;
    std::string image;
    win9x::DriveKind kind;
    int32_t expected;
  } cases[] = {
      {"hfs floppy", Fixture("hfs-floppy.img"), win9x::DriveKind::kFloppy, 0},
      {"hfs in partition map", Fixture("hfs-apm-hd.img"), win9x::DriveKind::kHardDisk, 0},
      {"hfs+", Fixture("hfsplus-plain.img"), win9x::DriveKind::kHardDisk, 0},
      {"hfs+ in wrapper", Fixture("hfsplus-wrapper.img"), win9x::DriveKind::kHardDisk, 0},
      {"blank floppy", zeros, win9x::DriveKind::kFloppy, 11},
      {"blank disk", zeros, win9x::DriveKind::kHardDisk, 11},
  };
  for (const Case& c : cases) {
    const int drive = Attach(c.image, c.kind, true);
    ioreq req;
    EXPECT_EQ(Mount(drive, &req), c.expected) << c.name;
    // Blank() presets ir_error to 0x1234, so a match shows that the driver wrote the answer into
    // the request as well as returning it.
    EXPECT_EQ(req.ir_error, c.expected) << c.name;
    if (c.expected == 0) {
      EXPECT_EQ(req.ir_vfunc, &g_volumeFunctionTable) << c.name;
      EXPECT_EQ(req.ir_tuna, 0u) << c.name;
      // The low 16 bits of a volume handle are its slot index. The bits above tell apart
      // successive users of the same slot.
      EXPECT_LT(req.ir_rh & 0xFFFF, kVolumeSlots) << c.name;
    }
  }
}

TEST_F(MountTest, SameVolumeAgainAnswers284WithTheFirstVrp) {
  const int drive = Attach(Fixture("hfs-floppy.img"), win9x::DriveKind::kFloppy, true);
  const uintptr_t rh = MountOk(drive);
  ioreq again;
  EXPECT_EQ(Mount(drive, &again), 284);
  // With 284, ir_rh carries the drive's VRP and not a volume handle, so the handle from the first
  // mount has to be kept for later requests.
  EXPECT_EQ(again.ir_rh, reinterpret_cast<uintptr_t>(win9x::IosDriveVrp(drive)));
  EXPECT_EQ(again.ir_tuna, 0u);
  // The first volume handle still serves requests.
  ioreq info = Blank();
  EXPECT_EQ(VolumeCall(VFN_GETDISKINFO, rh, &info), 0);
}

TEST_F(MountTest, OtherMountFunctionsAnswerNotSupported) {
  const int drive = Attach(Fixture("hfs-floppy.img"), win9x::DriveKind::kFloppy, true);
  const uintptr_t rh = MountOk(drive);
  for (uint8_t function :
       {IR_FSD_VERIFY, IR_FSD_UNLOAD, IR_FSD_MOUNT_CHILD, IR_FSD_MAP_DRIVE, IR_FSD_UNMAP_DRIVE}) {
    EXPECT_EQ(Mount(drive, nullptr, function), 1) << int(function);
  }
  ioreq info = Blank();
  // The refused functions, IR_FSD_UNLOAD among them, must leave the mounted volume as it was.
  EXPECT_EQ(VolumeCall(VFN_GETDISKINFO, rh, &info), 0);
}

TEST_F(MountTest, SameDiskReinsertedKeepsOpenFilesWorking) {
  const int drive = Attach(Fixture("hfs-floppy.img"), win9x::DriveKind::kFloppy, true);
  const uintptr_t rh = MountOk(drive);
  const Opened file = Open(rh, u"Documents\\Sector 513");
  ASSERT_EQ(file.result, 0);

  ASSERT_TRUE(win9x::IosChangeMedium(drive));
  // A request with the media check now finds the change and refuses the volume.
  EXPECT_EQ(Open(rh, u"One Byte").result, 270);
  ioreq again;
  EXPECT_EQ(Mount(drive, &again), 284);
  EXPECT_EQ(again.ir_rh, reinterpret_cast<uintptr_t>(win9x::IosDriveVrp(drive)));

  // This handle was opened before the change. ReadAll asks for 514 bytes and expects 513, so the
  // end of the file is checked too.
  const std::vector<uint8_t> data = ReadAll(file.fh, 513);
  EXPECT_EQ(Sha256(data, scratch_), "e1241cfcae75ca423c8af5c966f269c38e4bc5cf701db3a7f63c78cb88483feb");
  // The volume handle is trusted again.
  EXPECT_EQ(Open(rh, u"One Byte").result, 0);
}

TEST_F(MountTest, ChangeSeenOnlyByTheNextMountIsResolvedThere) {
  const int drive = Attach(Fixture("hfs-floppy.img"), win9x::DriveKind::kFloppy, true);
  const uintptr_t rh = MountOk(drive);
  ASSERT_TRUE(win9x::IosChangeMedium(drive));
  // No request came between the change and this mount, so the mount has to notice the change
  // itself.
  EXPECT_EQ(Mount(drive), 284);
  EXPECT_EQ(Open(rh, u"One Byte").result, 0);
}

TEST_F(MountTest, DifferentDiskReplacesTheOldVolume) {
  const int drive = Attach(Fixture("hfs-floppy.img"), win9x::DriveKind::kHardDisk, true);
  const uintptr_t rh = MountOk(drive);
  const Opened file = Open(rh, u"One Byte");
  ASSERT_EQ(file.result, 0);

  ASSERT_TRUE(win9x::IosChangeMedium(drive, Fixture("hfsplus-plain.img")));
  ioreq req;
  ASSERT_EQ(Mount(drive, &req), 0);
  EXPECT_NE(req.ir_rh, rh);
  uint8_t byte = 0;
  // 6 is the Win32 code for an invalid handle: open files end with the volume they were on.
  EXPECT_EQ(Read(file.fh, 0, &byte, 1).result, 6);
  ioreq info = Blank();
  EXPECT_EQ(VolumeCall(VFN_GETDISKINFO, rh, &info), 270);
  EXPECT_EQ(VolumeCall(VFN_GETDISKINFO, req.ir_rh, &info), 0);
}

TEST_F(MountTest, ForeignDiskInsertedEndsTheOldVolume) {
  const std::string zeros = scratch_ / "zeros.img";
  testsupport::WriteFileBytes(zeros, std::vector<uint8_t>(1474560, 0));
  const int drive = Attach(Fixture("hfs-floppy.img"), win9x::DriveKind::kFloppy, true);
  const uintptr_t rh = MountOk(drive);
  const Opened file = Open(rh, u"One Byte");
  ASSERT_EQ(file.result, 0);

  ASSERT_TRUE(win9x::IosChangeMedium(drive, zeros));
  // Though the new medium is refused, the mount still has to retire the old volume, as the next
  // requests show.
  EXPECT_EQ(Mount(drive), 11);
  uint8_t byte = 0;
  EXPECT_EQ(Read(file.fh, 0, &byte, 1).result, 6);
  ioreq info = Blank();
  info.ir_flags = 1;
  EXPECT_EQ(VolumeCall(VFN_GETDISKINFO, rh, &info), 270);
}

TEST_F(MountTest, TwentyFirstVolumeIsRefusedUntilASlotIsFreed) {
  std::vector<uintptr_t> handles;
  for (int i = 0; i < 20; ++i) {
    const int drive = Attach(Fixture("hfs-floppy.img"), win9x::DriveKind::kHardDisk, true);
    // One image serves twenty drives. MountOk expects 0, so the same contents on another drive
    // must not be answered with 284.
    handles.push_back(MountOk(drive));
  }
  const int last = Attach(Fixture("hfs-floppy.img"), win9x::DriveKind::kHardDisk, true);
  EXPECT_EQ(Mount(last), -1);

  ioreq disconnect = Blank();
  EXPECT_EQ(VolumeCall(VFN_DISCONNECT, handles[3], &disconnect), 0);
  ioreq req;
  ASSERT_EQ(Mount(last, &req), 0);
  // The freed slot is reused under a new generation: the old handle stays refused.
  EXPECT_EQ(req.ir_rh & 0xFFFF, handles[3] & 0xFFFF);
  EXPECT_NE(req.ir_rh, handles[3]);
  ioreq info = Blank();
  EXPECT_EQ(VolumeCall(VFN_GETDISKINFO, handles[3], &info), 270);
}

TEST_F(MountTest, DriveWithoutDeviceAnswersMinusOne) {
  const int drive = Attach(Fixture("hfs-floppy.img"), win9x::DriveKind::kHardDisk, true);
  ioreq req = Blank();
  req.ir_volh = win9x::IosDriveVrp(drive);
  req.ir_mntdrv = static_cast<uint32_t>(drive);
  // The request is filled in before the detach because it needs the drive's VRP. The Mount helper
  // would ask for it too late.
  ASSERT_TRUE(win9x::IosDetachDrive(drive));
  EXPECT_EQ(win9x::CallFsd(mount_, &req), -1);
}

TEST_F(MountTest, ControlChannelSeesTheVolumeSlots) {
  const int drive = Attach(Fixture("hfs-floppy.img"), win9x::DriveKind::kFloppy, true);
  const uintptr_t rh = MountOk(drive);
  EXPECT_TRUE(OnCpu([&] { return VolumeSlotInUse(rh & 0xFFFF); }));
  EXPECT_FALSE(OnCpu([&] { return VolumeSlotInUse((rh + 1) & 0xFFFF); }));
  // Slots run from 0 to 19, so 20 is the first index out of range and must read as not in use.
  EXPECT_FALSE(OnCpu([] { return VolumeSlotInUse(20); }));
}

}  // namespace
}  // namespace frontend_test
