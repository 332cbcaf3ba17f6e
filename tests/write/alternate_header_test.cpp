// Whole-disk HFS volumes whose size is not a whole number of allocation
// blocks keep their alternate header a few blocks past the last allocation
// block. A catalog that grows must reach that copy too: Apple's checker takes
// the catalog's extents from it and otherwise finds index nodes pointing past
// the end of the catalog file.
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

namespace {

enum class Formatter { kHformat, kQuillfer };

struct SlackCase {
  const char* name;
  Formatter formatter;
  uint64_t bytes;
};

// Bytes 2 onwards of block 2 up to the end of the catalog's extent record.
constexpr size_t kMdbBytes = 162;
constexpr size_t kCatalogSize = 146;

class AlternateHeaderTest : public EngineTest, public ::testing::WithParamInterface<SlackCase> {};

TEST_P(AlternateHeaderTest, FollowsTheCatalogGrowth) {
  const SlackCase& c = GetParam();
  TempDir dir;
  const std::string path = dir / "vol.img";
  if (c.formatter == Formatter::kHformat) {
    if (!HaveProgram("hformat")) GTEST_SKIP() << "hformat (hfsutils) not installed";
    ASSERT_EQ(RunCommand("truncate -s " + std::to_string(c.bytes) + " '" + path + "' && hformat -l Vol '" +
                         path + "' >/dev/null 2>&1"),
              0);
  } else {
    mkvol::FormatRequest request;
    request.kind = mkvol::VolumeKind::kHfs;
    request.imageBytes = c.bytes;
    request.name = "Vol";
    std::string error;
    ASSERT_TRUE(mkvol::CheckRequest(&request, &error)) << error;
    ASSERT_TRUE(mkvol::FormatImage(path, request, &error)) << error;
  }
  const std::vector<uint8_t> before = testsupport::ReadFileBytes(path);
  const size_t alternate = before.size() - 1024;
  ASSERT_EQ(GetBE16(before, alternate), 0x4244) << "no alternate header where the case expects it";
  const uint32_t blockSize = GetBE32(before, 1024 + 20);
  const uint32_t end = GetBE16(before, 1024 + 28) + GetBE16(before, 1024 + 18) * (blockSize / 512);
  ASSERT_GT(before.size() / 512 - end, 2u) << "the case needs slack after the allocation blocks";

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
  EXPECT_NE(GetBE32(after, 1024 + kCatalogSize), GetBE32(before, 1024 + kCatalogSize));
  // The copy repeats the primary's catalog size and extents.
  EXPECT_TRUE(std::equal(after.begin() + 1024 + kCatalogSize, after.begin() + 1024 + kMdbBytes,
                         after.begin() + alternate + kCatalogSize));
  ExpectFsckClean(path);
}

// Sizes chosen for the slack after the allocation blocks (512-byte blocks).
INSTANTIATE_TEST_SUITE_P(
    Slack, AlternateHeaderTest,
    ::testing::Values(SlackCase{"Hformat100MFour", Formatter::kHformat, 100ull << 20},
                      SlackCase{"Hformat100MFive", Formatter::kHformat, (100ull << 20) + 512},
                      SlackCase{"Format100MFour", Formatter::kQuillfer, 100ull << 20},
                      SlackCase{"Format64MThree", Formatter::kQuillfer, 64ull << 20}),
    [](const ::testing::TestParamInfo<SlackCase>& info) { return std::string(info.param.name); });

}  // namespace
