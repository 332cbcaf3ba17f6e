// Volume flush: the volume header (and its alternate copy), the B-tree header
// records, then the modified cache buffers.
#include <gtest/gtest.h>

#include <algorithm>

#include "flush/volume_flush.h"
#include "frontend_env.h"
#include "record/volume_record.h"

namespace frontend_test {
namespace {

class VolumeFlushTest : public FrontEndTest {};

// Offsets of bytes that differ between two images.
std::vector<uint64_t> Differences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  std::vector<uint64_t> out;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) out.push_back(i);
  return out;
}

TEST_F(VolumeFlushTest, WritesTheChangedHeaderFieldAndNothingElse) {
  struct Case {
    const char* image;
    uint32_t nextIdOffset;  // of the next catalog ID in the header block
    bool alternate;         // an alternate header is maintained
  } cases[] = {
      {"hfs-floppy.img", 30, true},
      {"hfs-apm-hd.img", 30, true},
      {"hfsplus-plain.img", 64, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    const std::string copy = testsupport::CopyFixture(c.image, scratch_);
    const std::vector<uint8_t> before = testsupport::ReadFileBytes(copy);
    const int drive = Attach(copy);
    const uintptr_t rh = MountOk(drive);
    VolumeRecord* volume = &g_handles.volumes[rh & 0xFFFF];
    EXPECT_EQ(volume->alternateHeaderBlock != 0, c.alternate);

    const Result result = OnCpu([&] {
      volume->header.nextCatalogID += 1;
      volume->volumeHeaderDirty = 1;
      volume->alternateHeaderDirty = 1;
      volume->catalogTree.headerDirty = 1;
      volume->extentsTree.headerDirty = 1;
      return FlushVolume(volume);
    });
    EXPECT_EQ(result, kOk);
    EXPECT_EQ(volume->volumeHeaderDirty, 0);
    EXPECT_EQ(volume->alternateHeaderDirty, 0);
    EXPECT_EQ(volume->catalogTree.headerDirty, 0);
    EXPECT_EQ(volume->extentsTree.headerDirty, 0);

    // In block 2 only the low byte of the next catalog ID changed (the B-tree
    // headers were written back as they were read); the alternate block is now
    // a copy of block 2.
    const std::vector<uint8_t> after = testsupport::ReadFileBytes(copy);
    const uint64_t primary = (volume->partitionOffset + 2ull) * 512;
    std::vector<uint64_t> differences = Differences(before, after);
    if (c.alternate) {
      const uint64_t alternate = (volume->partitionOffset + uint64_t{volume->alternateHeaderBlock}) * 512;
      EXPECT_TRUE(
          std::equal(after.begin() + primary, after.begin() + primary + 512, after.begin() + alternate));
      std::erase_if(differences, [&](uint64_t at) { return at >= alternate && at < alternate + 512; });
    }
    EXPECT_EQ(differences, std::vector<uint64_t>{primary + c.nextIdOffset + 3});
    Reset();
    ASSERT_TRUE(win9x::LoadDriver());
    mount_ = win9x::RegisteredMountEntry();
  }
}

TEST_F(VolumeFlushTest, WriteProtectedVolumeKeepsNothingPending) {
  const int drive = Attach(testsupport::Fixture("hfs-floppy.img"), win9x::DriveKind::kHardDisk, true);
  const uintptr_t rh = MountOk(drive);
  VolumeRecord* volume = &g_handles.volumes[rh & 0xFFFF];
  const Result result = OnCpu([&] {
    volume->volumeHeaderDirty = 1;
    return FlushVolume(volume);
  });
  EXPECT_EQ(result, 0x2026u);
  // Nothing is left to write: the next flush has nothing to do.
  EXPECT_EQ(OnCpu([&] { return FlushVolume(volume); }), kOk);
}

}  // namespace
}  // namespace frontend_test
