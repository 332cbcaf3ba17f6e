// Once reading a volume has met damage in its catalog, the driver writes no
// further change to it until it is mounted again (as Linux turns a damaged
// file system read-only): a change elsewhere in the tree, which would read
// only sound nodes, is refused too, and the image is left as it was.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "format/result.h"
#include "support/loaded_driver.h"
#include "support/test_support.h"
#include "win9x/ifs_errors.h"
#include "win9x/ifs_path.h"
#include "win9x/ifs_volume.h"
#include "win9x/ios.h"

namespace {

using namespace win9x;
using testsupport::TempDir;

uint32_t Big32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// The image offset of a byte of the HFS Plus catalog file (volume at the
// image's start), through the eight extents of the volume header.
size_t CatalogOffset(const std::vector<uint8_t>& image, uint64_t offset) {
  const uint32_t blockSize = Big32(image, 1024 + 40);
  for (size_t i = 0; i < 8; ++i) {
    const size_t extent = 1024 + 272 + 16 + 8 * i;
    const uint64_t bytes = uint64_t{Big32(image, extent + 4)} * blockSize;
    if (offset < bytes) return static_cast<size_t>(uint64_t{Big32(image, extent)} * blockSize + offset);
    offset -= bytes;
  }
  return 0;
}

class DamagedCatalog : public testsupport::LoadedDriverTest {
 protected:
  void SetUp() override {
    LoadedDriverTest::SetUp();
    setenv("QUILLFER_WINDIR", dir_.path().c_str(), 1);
  }
  TempDir dir_;
};

TEST_F(DamagedCatalog, NoChangeIsWrittenAfterReadingFoundDamage) {
  const std::string image = testsupport::CopyFixture("hfsplus-bigdir.img", dir_);
  std::vector<uint8_t> bytes = testsupport::ReadFileBytes(image);
  // The header node gives the node size and the first leaf; the leaf halfway
  // along the chain holds names from the middle of the big folder, and its
  // record offsets are made nonsense.
  const size_t header = CatalogOffset(bytes, 0);
  const uint32_t firstLeaf = Big32(bytes, header + 14 + 10);
  const uint32_t nodeSize = uint32_t{bytes[header + 32]} << 8 | bytes[header + 33];
  std::vector<uint32_t> chain;
  for (uint32_t node = firstLeaf; node != 0 && chain.size() < 10000;) {
    chain.push_back(node);
    node = Big32(bytes, CatalogOffset(bytes, uint64_t{node} * nodeSize));
  }
  ASSERT_GT(chain.size(), 4u);
  const size_t leaf = CatalogOffset(bytes, uint64_t{chain[chain.size() / 2]} * nodeSize);
  ASSERT_NE(leaf, 0u);
  std::memset(&bytes[leaf + nodeSize - 16], 0xFF, 16);
  testsupport::WriteFileBytes(image, bytes);
  const std::vector<uint8_t>& settled = bytes;

  ASSERT_TRUE(EnsureDriverLoaded());
  std::string error;
  const int drive = AttachImage(image, DriveOptions{}, &error);
  ASSERT_GE(drive, 0) << error;
  IfsVolume volume;
  ASSERT_EQ(IfsMount(drive, &volume), 0);
  // Listing the big folder reaches the damaged leaf.
  int32_t listed = 0;
  IfsFind find;
  FindEntry entry;
  listed = IfsFindOpen(volume, SplitVolumePath("/Big Folder/*"), kAttrDirectory | kAttrHidden, &find, &entry);
  while (listed == 0) listed = IfsFindNext(find, &entry);
  if (find.open) (void)IfsFindClose(find);
  EXPECT_TRUE(IsDamagedVolumeCode(listed)) << listed;
  // The new folder's record goes to the first leaf and its thread to the
  // last, both far from the damage; still no change.
  const int32_t made = IfsMakeFolder(volume, SplitVolumePath("/After"));
  EXPECT_EQ(made, static_cast<int32_t>(kErrVolumeDamaged));
  EXPECT_TRUE(IsDamagedVolumeCode(made));
  EXPECT_EQ(IfsFlush(volume), 0);
  EXPECT_EQ(IfsDisconnect(&volume), 0);
  EXPECT_EQ(testsupport::ReadFileBytes(image), settled) << "a change reached the damaged volume";
}

}  // namespace
