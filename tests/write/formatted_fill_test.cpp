// Volumes made by quillfer format take tens of thousands of files through the
// write engine (their catalogs grow, on HFS through the extents tree), and
// Apple's checker finds them consistent afterwards. QUILLFER_FILL_FILES sets
// the count (make soak runs more).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "catalog/catalog_change.h"
#include "flush/volume_mark.h"
#include "mkvol/format_volume.h"
#include "write/write_test_support.h"

using namespace writetest;
using enginetest::EngineTest;

namespace {

// Each case formats a fresh image, mounts it and creates 20 folders under the root. Files are then
// dealt out among those folders, and the header's counts and free space are compared with what was
// made. The volume is marked clean last, because the outside check afterwards reads the image by
// its path.
struct FillCase {
  // Becomes the test's name suffix, so it may hold only letters, digits and underscores and must
  // differ between cases.
  const char* name;
  mkvol::VolumeKind kind;
  uint64_t bytes;
  bool journaled;
};

class FormattedFill : public EngineTest, public ::testing::WithParamInterface<FillCase> {};

// Unset gives 20000. Text that does not start with a number parses as 0, and the run then creates
// the folders but no files.
uint32_t FileCount() {
  const char* text = std::getenv("QUILLFER_FILL_FILES");
  return text != nullptr ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : 20000;
}

TEST_P(FormattedFill, TakesTensOfThousandsOfFiles) {
  const FillCase& c = GetParam();
  TempDir dir;
  const std::string path = dir / "vol.img";
  mkvol::FormatRequest request;
  request.kind = c.kind;
  request.imageBytes = c.bytes;
  request.name = "Fill";
  request.journaled = c.journaled;
  std::string error;
  ASSERT_TRUE(mkvol::CheckRequest(&request, &error)) << error;
  ASSERT_TRUE(mkvol::FormatImage(path, request, &error)) << error;
  Result r = 0;
  VolumeRecord* v = Mount(path, &r);
  ASSERT_EQ(r, kOk);
  const uint32_t files = FileCount();
  constexpr uint32_t kFolders = 20;
  {
    win9x::CpuHold cpu;
    // Read before any folder exists: the file loop relies on the folders taking consecutive IDs
    // from here, so nothing else may be created in between.
    const uint32_t firstFolderID = v->header.nextCatalogID;
    for (uint32_t f = 0; f < kFolders; ++f) {
      char name[32];
      std::snprintf(name, sizeof name, "Folder %02u", f);
      const CatalogName n = MakeName(v, name);
      ASSERT_EQ(CreateFolder(v, 2, &n), kOk) << name;
    }
    for (uint32_t i = 0; i < files; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "File %06u.txt", i);
      const CatalogName n = MakeName(v, name);
      // Round robin over the folders: file 25 goes to firstFolderID + 5, which is "Folder 05".
      // Consecutive inserts therefore land under different parent IDs, not at one growing end of
      // the catalog.
      ASSERT_EQ(CreateFile(v, firstFolderID + i % kFolders, &n, nullptr, nullptr), kOk) << name;
    }
    EXPECT_EQ(v->header.fileCount, files + (c.journaled ? 2 : 0));  // and the journal's two
    // The root folder is not part of this count.
    EXPECT_EQ(v->header.folderCount, kFolders);
    std::printf("%u files: catalog %u nodes, depth %u\n", files, v->catalogTree.totalNodes,
                v->catalogTree.treeDepth);
    ExpectFreeCountMatchesBitmap(v);
    ASSERT_EQ(MarkVolumeClean(v), kOk);
  }
  ExpectFsckClean(path);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FormattedFill,
    ::testing::Values(FillCase{"HfsPlus64M", mkvol::VolumeKind::kHfsPlus, 64ull << 20, false},
                      FillCase{"HfsxJournaled64M", mkvol::VolumeKind::kHfsx, 64ull << 20, true},
                      FillCase{"Hfs20M", mkvol::VolumeKind::kHfs, 20ull << 20, false},
                      // 2048-byte blocks leave slack before the alternate header
                      FillCase{"Hfs100M", mkvol::VolumeKind::kHfs, 100ull << 20, false}),
    [](const ::testing::TestParamInfo<FillCase>& info) { return std::string(info.param.name); });

}  // namespace
