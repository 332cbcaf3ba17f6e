// Whole-disk volumes whose size is not a whole number of allocation blocks
// keep their alternate header a few blocks past the last allocation block. A
// catalog that grows must reach that copy too: Apple's checker takes the HFS
// catalog's extents from it and otherwise finds index nodes pointing past the
// end of the catalog file, and Mac OS repairs an HFS+ volume from it.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "catalog/catalog_change.h"
#include "flush/volume_mark.h"
#include "mkvol/format_volume.h"
#include "write/write_test_support.h"

using namespace writetest;
using enginetest::EngineTest;
using enginetest::GetBE16;
using enginetest::GetBE32;
using testsupport::HaveSharedTool;
using testsupport::Quote;
using testsupport::SharedTool;

namespace {

enum class Formatter { kHformat, kNewfs, kQuillfer };

struct SlackCase {
  const char* name;
  Formatter formatter;
  bool hfsPlus;
  uint64_t bytes;
};

// Where the catalog's size and extents lie in the header, and where they end.
struct HeaderLayout {
  uint16_t signature;
  size_t catalog;
  size_t catalogEnd;
};
constexpr HeaderLayout kMdb{0x4244, 146, 162};
constexpr HeaderLayout kVolumeHeader{0x482B, 272, 352};

// The first 512-byte block after an HFS volume's allocation blocks.
uint32_t HfsAllocationEnd(const std::vector<uint8_t>& image) {
  const uint32_t blockSize = GetBE32(image, 1024 + 20);
  return GetBE16(image, 1024 + 28) + GetBE16(image, 1024 + 18) * (blockSize / 512);
}

class AlternateHeaderTest : public EngineTest, public ::testing::WithParamInterface<SlackCase> {};

TEST_P(AlternateHeaderTest, FollowsTheCatalogGrowth) {
  const SlackCase& c = GetParam();
  TempDir dir;
  const std::string path = dir / "vol.img";
  const HeaderLayout& layout = c.hfsPlus ? kVolumeHeader : kMdb;
  if (c.formatter == Formatter::kNewfs) {
    if (!HaveSharedTool("newfs_hfs")) GTEST_SKIP() << "../shared/tools/newfs_hfs not present";
    ASSERT_EQ(RunCommand("truncate -s " + std::to_string(c.bytes) + " " + Quote(path) + " && " +
                         Quote(SharedTool("newfs_hfs")) + " -v Vol " + Quote(path) + " >/dev/null 2>&1"),
              0);
  } else if (c.formatter == Formatter::kHformat) {
    if (!HaveProgram("hformat")) GTEST_SKIP() << "hformat (hfsutils) not installed";
    ASSERT_EQ(RunCommand("truncate -s " + std::to_string(c.bytes) + " '" + path + "' && hformat -l Vol '" +
                         path + "' >/dev/null 2>&1"),
              0);
  } else {
    mkvol::FormatRequest request;
    request.kind = c.hfsPlus ? mkvol::VolumeKind::kHfsPlus : mkvol::VolumeKind::kHfs;
    request.imageBytes = c.bytes;
    request.name = "Vol";
    std::string error;
    ASSERT_TRUE(mkvol::CheckRequest(&request, &error)) << error;
    ASSERT_TRUE(mkvol::FormatImage(path, request, &error)) << error;
  }
  const std::vector<uint8_t> before = testsupport::ReadFileBytes(path);
  const size_t alternate = before.size() - 1024;
  ASSERT_EQ(GetBE16(before, alternate), layout.signature) << "no alternate header where the case expects it";
  if (!c.hfsPlus) {
    ASSERT_GT(before.size() / 512 - HfsAllocationEnd(before), 2u)
        << "the case needs slack after the allocation blocks";
  }

  Result r = 0;
  VolumeRecord* v = Mount(path, &r);
  ASSERT_EQ(r, kOk);
  {
    win9x::CpuHold cpu;
    EXPECT_EQ(v->alternateHeaderBlock, alternate / 512);
    const uint32_t nodesBefore = v->catalogTree.totalNodes;
    for (uint32_t i = 0; v->catalogTree.totalNodes == nodesBefore; ++i) {
      ASSERT_LT(i, 20000u) << "the catalog never grew";
      char name[32];
      std::snprintf(name, sizeof name, "File %05u", i);
      const CatalogName n = MakeName(v, name);
      ASSERT_EQ(CreateFile(v, 2, &n, nullptr, nullptr), kOk) << name;
    }
    ASSERT_EQ(MarkVolumeClean(v), kOk);
  }
  const std::vector<uint8_t> after = testsupport::ReadFileBytes(path);
  EXPECT_NE(GetBE32(after, 1024 + layout.catalog + (c.hfsPlus ? 4 : 0)),
            GetBE32(before, 1024 + layout.catalog + (c.hfsPlus ? 4 : 0)));
  // The copy repeats the primary's catalog size and extents.
  EXPECT_TRUE(std::equal(after.begin() + 1024 + layout.catalog, after.begin() + 1024 + layout.catalogEnd,
                         after.begin() + alternate + layout.catalog));
  ExpectFsckClean(path);
}

// Sizes chosen for the slack after the allocation blocks (512-byte blocks).
// HFS+ cases: 4 KB allocation blocks, the device one to seven blocks longer
// than they reach (and a whole number of them, where the copy lies inside the
// last allocation block).
INSTANTIATE_TEST_SUITE_P(
    Slack, AlternateHeaderTest,
    ::testing::Values(SlackCase{"Hformat100MFour", Formatter::kHformat, false, 100ull << 20},
                      SlackCase{"Hformat100MFive", Formatter::kHformat, false, (100ull << 20) + 512},
                      SlackCase{"Format100MFour", Formatter::kQuillfer, false, 100ull << 20},
                      SlackCase{"Format64MThree", Formatter::kQuillfer, false, 64ull << 20},
                      SlackCase{"NewfsPlusWhole", Formatter::kNewfs, true, 10ull << 20},
                      SlackCase{"NewfsPlusThree", Formatter::kNewfs, true, (10ull << 20) + 1536},
                      SlackCase{"NewfsPlusSeven", Formatter::kNewfs, true, (10ull << 20) + 3584},
                      SlackCase{"FormatPlusOne", Formatter::kQuillfer, true, (10ull << 20) + 512},
                      SlackCase{"FormatPlusFive", Formatter::kQuillfer, true, (10ull << 20) + 2560}),
    [](const ::testing::TestParamInfo<SlackCase>& info) { return std::string(info.param.name); });

}  // namespace
