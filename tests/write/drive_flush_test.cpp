// When a change is on the disk for good: the driver sends the drive a flush
// (IOR_FLUSH_DRIVE, fdatasync on the image) once the volume's first change has
// cleared the clean mark, when the IFS flush answers, and at dismount both
// before and after the header that marks the volume clean. The write capture
// sees each flush as a sync point; a flush the disk refuses is answered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mkvol/format_volume.h"
#include "support/crash_points.h"
#include "support/fsck.h"
#include "support/loaded_driver.h"
#include "support/test_support.h"
#include "win9x/ifs_path.h"
#include "win9x/ifs_volume.h"
#include "win9x/ios.h"

namespace {

using namespace win9x;
using testsupport::RecordedWrite;
using testsupport::TempDir;

constexpr uint64_t kHeaderOffset = 1024;  // the volume header or MDB

class FlushFixture : public testsupport::LoadedDriverTest {
 protected:
  void SetUp() override {
    LoadedDriverTest::SetUp();
    ASSERT_TRUE(EnsureDriverLoaded());
  }
  void TearDown() override {
    if (volume_.mounted) (void)IfsDisconnect(&volume_);
    LoadedDriverTest::TearDown();
  }

  void FormatAndMount(mkvol::VolumeKind kind) {
    mkvol::FormatRequest request;
    request.kind = kind;
    request.imageBytes = 4u << 20;
    request.name = "Sync";
    std::string error;
    ASSERT_TRUE(mkvol::CheckRequest(&request, &error)) << error;
    ASSERT_TRUE(mkvol::FormatImage(image_, request, &error)) << error;
    drive_ = AttachImage(image_, DriveOptions{}, &error);
    ASSERT_GE(drive_, 0) << error;
    ASSERT_EQ(IfsMount(drive_, &volume_), 0);
  }

  // What `quillfer put` asks of the driver for one file, without the flush.
  int32_t Put(const std::string& path, const std::vector<uint8_t>& bytes) {
    IfsFile file;
    int32_t r = IfsOpen(volume_, path, kActionCreateNew, kAccessReadWrite, &file);
    if (r != 0) return r;
    uint32_t written = 0;
    r = IfsWrite(file, 0, bytes.data(), static_cast<uint32_t>(bytes.size()), &written);
    const int32_t closed = IfsClose(file);
    return r != 0 ? r : closed;
  }

  size_t FlushRequests() const {
    size_t n = 0;
    for (const IosRequestRecord& r : IosRequestLog(drive_)) n += r.func == IOR_FLUSH_DRIVE ? 1 : 0;
    return n;
  }

  TempDir dir_;
  const std::string image_ = dir_ / "vol.img";
  int drive_ = -1;
  IfsVolume volume_;
};

class DriveFlushTest : public FlushFixture, public ::testing::WithParamInterface<mkvol::VolumeKind> {};

TEST_P(DriveFlushTest, FinishedChangeAndDismountEndWithDriveFlush) {
  ASSERT_NO_FATAL_FAILURE(FormatAndMount(GetParam()));
  const std::vector<uint8_t> bytes(70000, 0x5A);
  testsupport::WriteRecorder recorder(drive_);

  // The put: the cleared clean mark is on the disk for good before any of the
  // change is written, and everything is once the flush answers.
  ASSERT_EQ(Put("/Put.bin", bytes), 0);
  ASSERT_EQ(IfsFlush(volume_), 0);
  std::vector<RecordedWrite> writes = recorder.Writes();
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes[0].offset, kHeaderOffset);
  EXPECT_EQ(writes[0].syncsBefore, 0u);
  EXPECT_GT(writes[1].syncsBefore, writes[0].syncsBefore) << "the cleared mark was not flushed first";
  EXPECT_GT(recorder.Syncs(), writes.back().syncsBefore) << "no drive flush after the put's last write";
  const std::vector<IosRequestRecord> log = IosRequestLog(drive_);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().func, IOR_FLUSH_DRIVE);
  EXPECT_EQ(log.back().status, IORS_SUCCESS);

  // A second flush with nothing new still reaches the drive: what another
  // writer left in the host's cache is not ours to judge.
  const size_t putWrites = writes.size();
  const size_t flushes = FlushRequests();
  ASSERT_EQ(IfsFlush(volume_), 0);
  EXPECT_EQ(FlushRequests(), flushes + 1);

  // The dismount: the clean mark alone, flushed before and after.
  ASSERT_EQ(IfsDisconnect(&volume_), 0);
  writes = recorder.Writes();
  ASSERT_GT(writes.size(), putWrites);
  const uint64_t alternate = testsupport::ReadFileBytes(image_).size() - 1024;
  for (size_t i = putWrites; i < writes.size(); ++i) {
    const RecordedWrite& w = writes[i];
    EXPECT_TRUE(w.offset == kHeaderOffset || w.offset >= alternate - 512)
        << "a write at " << w.offset << " after the put's flush";
    EXPECT_GT(w.syncsBefore, writes[putWrites - 1].syncsBefore);
  }
  EXPECT_GT(recorder.Syncs(), writes.back().syncsBefore) << "no drive flush after the clean mark";
  EXPECT_EQ(IosRequestLog(drive_).back().func, IOR_FLUSH_DRIVE);
  testsupport::ExpectFsckClean(image_);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DriveFlushTest,
                         ::testing::Values(mkvol::VolumeKind::kHfs, mkvol::VolumeKind::kHfsPlus),
                         [](const auto& info) {
                           return info.param == mkvol::VolumeKind::kHfs ? "Hfs" : "HfsPlus";
                         });

class RefusedDriveFlush : public FlushFixture {};

// A drive that refuses to flush: the change (or the flush after it, and the
// dismount) answers an error, never success; what reached the disk stays
// consistent, left marked as not cleanly unmounted.
TEST_F(RefusedDriveFlush, FirstChangeIsRefused) {
  ASSERT_NO_FATAL_FAILURE(FormatAndMount(mkvol::VolumeKind::kHfsPlus));
  IosFailRequests(drive_, IOR_FLUSH_DRIVE, IORS_DEVICE_ERROR, 0);
  EXPECT_NE(IfsMakeFolder(volume_, SplitVolumePath("/Folder")), 0);
  EXPECT_NE(Put("/Put.bin", std::vector<uint8_t>(1000, 1)), 0);
  IosClearFailures(drive_);
  FindEntry entry;
  EXPECT_NE(IfsStat(volume_, "/Folder", &entry), 0);
  EXPECT_EQ(IfsDisconnect(&volume_), 0);
  testsupport::ExpectFsckClean(image_);
}

TEST_F(RefusedDriveFlush, FlushAndDismountAfterAChangeAnswerTheError) {
  ASSERT_NO_FATAL_FAILURE(FormatAndMount(mkvol::VolumeKind::kHfsPlus));
  const std::vector<uint8_t> bytes(30000, 0xA5);
  ASSERT_EQ(Put("/Put.bin", bytes), 0);
  IosFailRequests(drive_, IOR_FLUSH_DRIVE, IORS_DEVICE_ERROR, 0);
  EXPECT_NE(IfsFlush(volume_), 0);
  EXPECT_NE(IfsDisconnect(&volume_), 0);
  EXPECT_FALSE(volume_.mounted);
  const std::vector<IosRequestRecord> log = IosRequestLog(drive_);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().func, IOR_FLUSH_DRIVE);
  EXPECT_EQ(log.back().status, IORS_DEVICE_ERROR);
  IosClearFailures(drive_);

  // The file was written before the refused flush; the volume reads back whole
  // and, not marked clean, asks to be checked.
  DriveOptions options;
  options.readOnly = true;
  std::string error;
  const int again = AttachImage(image_, options, &error);
  ASSERT_GE(again, 0) << error;
  IfsVolume volume;
  ASSERT_EQ(IfsMount(again, &volume), 0);
  IfsFile file;
  ASSERT_EQ(IfsOpen(volume, "/Put.bin", kActionOpenExisting, kAccessRead, &file), 0);
  std::vector<uint8_t> back(bytes.size() + 1);
  uint32_t got = 0;
  EXPECT_EQ(IfsRead(file, 0, back.data(), static_cast<uint32_t>(back.size()), &got), 0);
  back.resize(got);
  EXPECT_TRUE(back == bytes);
  EXPECT_EQ(IfsClose(file), 0);
  EXPECT_EQ(IfsDisconnect(&volume), 0);
  testsupport::ExpectFsckClean(image_);
}

}  // namespace
