// What the driver leaves on a volume, judged by our check and Apple's: HFSX
// folder counts started from what a folder holds, and catalog nodes zeroed
// when freed on a volume that promises so.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "format/btree_codec.h"
#include "format/volume_header_codec.h"
#include "support/test_support.h"

namespace {

using testsupport::CopyFixture;
using testsupport::HaveSharedTool;
using testsupport::Quote;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::TempDir;

const std::string kQuillfer = std::string(QUILLFER_BIN_DIR) + "/quillfer";

int Quillfer(const std::string& args, std::string* out = nullptr) {
  return RunCommand(Quote(kQuillfer) + " " + args + " 2>&1", out);
}

BTreeHeaderInfo CatalogHeader(const std::string& image) {
  const std::vector<uint8_t> bytes = ReadFileBytes(image);
  VolumeHeaderInfo h{};
  DecodeHfsPlusVolumeHeader(bytes.data() + 1024, &h);
  BTreeHeaderInfo tree{};
  DecodeBTreeHeaderRecord(
      bytes.data() + uint64_t{h.catalogFile.extents[0].startBlock} * h.blockSize + kBTreeHeaderRecordOffset,
      &tree);
  return tree;
}

void ExpectBothCheckersClean(const std::string& image) {
  std::string out;
  EXPECT_EQ(Quillfer("check " + Quote(image), &out), 0) << out;
  if (!HaveSharedTool("fsck_hfs")) GTEST_SKIP() << "../shared/tools/fsck_hfs not present";
  EXPECT_EQ(RunCommand(testsupport::FsckCommand(image), &out), 0) << out;
}

// hfsx.img was made without folder counts; its root holds four folders. The
// first subfolder made there sets the root's count to five, not to one.
TEST(DriverLeaves, HfsxFolderCountStartsFromWhatTheFolderHolds) {
  TempDir dir;
  const std::string image = CopyFixture("hfsx.img", dir);
  std::string out;
  ASSERT_EQ(Quillfer("check " + Quote(image), &out), 1) << out;
  ASSERT_NE(out.find("folder 2 lacks its folder count"), std::string::npos) << out;
  ASSERT_EQ(Quillfer("mkdir " + Quote(image) + " /New"), 0);
  ExpectBothCheckersClean(image);
}

// Mac OS 10.5 and later keep folder counts on plain HFS Plus as well: a folder
// that has one keeps it right when a subfolder comes and goes.
TEST(DriverLeaves, HfsPlusFolderWithACountKeepsItRight) {
  TempDir dir;
  const std::string image = dir / "vol.img";
  ASSERT_EQ(Quillfer("format --size 4M " + Quote(image) + " >/dev/null"), 0);
  ASSERT_EQ(Quillfer("mkdir " + Quote(image) + " /Q"), 0);
  // The folder record of /Q: its key (parent 2, the one-unit name "Q"), then
  // the record type 1 and the flags, which get the has-folder-count bit (0x10).
  std::vector<uint8_t> bytes = ReadFileBytes(image);
  const uint8_t key[] = {0, 0, 0, 2, 0, 1, 0, 'Q', 0, 1};
  const auto at = std::search(bytes.begin(), bytes.end(), std::begin(key), std::end(key));
  ASSERT_NE(at, bytes.end());
  at[11] |= 0x10;  // its count, zero, is right: /Q is empty
  testsupport::WriteFileBytes(image, bytes);
  std::string out;
  ASSERT_EQ(Quillfer("check " + Quote(image), &out), 0) << out;
  ASSERT_EQ(Quillfer("mkdir " + Quote(image) + " /Q/One /Q/Two"), 0);
  ASSERT_EQ(Quillfer("rmdir " + Quote(image) + " /Q/One"), 0);
  ExpectBothCheckersClean(image);
}

// quillfer format sets header bit 31 (free nodes kept erased); hundreds of
// files in and out again free catalog nodes, which must be all zeros.
TEST(DriverLeaves, FreedCatalogNodesAreErased) {
  TempDir dir;
  const std::string image = dir / "vol.img";
  const std::string many = dir / "many";
  std::string make = "mkdir " + Quote(many);
  make += " && i=0; while [ $i -lt 300 ]; do echo $i > " + Quote(many) +
          "/a-file-with-a-long-name-$i; i=$((i+1)); done";
  ASSERT_EQ(RunCommand(make), 0);
  ASSERT_EQ(Quillfer("format --size 8M " + Quote(image) + " >/dev/null"), 0);
  ASSERT_EQ(Quillfer("put -r " + Quote(image) + " " + Quote(many) + " /Many"), 0);
  const BTreeHeaderInfo full = CatalogHeader(image);
  ASSERT_GE(full.treeDepth, 2u);
  ASSERT_EQ(Quillfer("rm " + Quote(image) + " '/Many/*'"), 0);
  ASSERT_EQ(Quillfer("rmdir " + Quote(image) + " /Many"), 0);
  EXPECT_GT(CatalogHeader(image).freeNodes, full.freeNodes + 10) << "the deletes freed catalog nodes";
  ExpectBothCheckersClean(image);
}

}  // namespace
