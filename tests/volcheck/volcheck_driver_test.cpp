// What the driver leaves on a volume, judged by our check and Apple's: HFSX
// folder counts started from what a folder holds, and catalog nodes zeroed
// when freed on a volume that promises so.
#include <gtest/gtest.h>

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
