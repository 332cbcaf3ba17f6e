// Replays the fuzz targets' seed corpus and every saved finding through the
// same walk and write mode the fuzzers run (fuzz/walk_image.cpp,
// fuzz/write_image.cpp), and a short seeded run of mutated seeds through the
// write mode.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <sstream>

#include "catalog_test_util.h"
#include "support/fsck.h"
#include "support/test_support.h"
#include "write_image.h"

namespace catalog_test {
namespace {

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != ".." && name != "README.md") out.push_back(dir + "/" + name);
    }
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Seeds and findings may be kept xz-compressed.
std::vector<uint8_t> LoadInput(const std::string& path, const testsupport::TempDir& tmp) {
  if (path.size() < 3 || path.compare(path.size() - 3, 3, ".xz") != 0)
    return testsupport::ReadFileBytes(path);
  const std::string out = tmp / "input";
  EXPECT_EQ(testsupport::RunCommand("xz -dc " + Quote(path) + " > " + Quote(out)), 0) << path;
  return testsupport::ReadFileBytes(out);
}

const std::string kFuzzDir = std::string(QUILLFER_SOURCE_DIR) + "/fuzz";

// Seeds mount and walk whole; saved findings (none kept yet) only have to end
// in errors, never in a crash, with the arena given back.
TEST(FuzzReplay, SeedsWalkAndFindingsEndInErrors) {
  testsupport::TempDir tmp;
  const std::vector<std::string> seeds = FilesIn(kFuzzDir + "/corpus");
  ASSERT_GE(seeds.size(), 5u);
  for (const std::string& seed : seeds) {
    SCOPED_TRACE(seed);
    const std::vector<uint8_t> bytes = LoadInput(seed, tmp);
    const walk::WalkStats stats = walk::WalkImageBytes(bytes.data(), bytes.size());
    EXPECT_GE(stats.volumes, 1u);
    EXPECT_GE(stats.folders, 1u);
    EXPECT_TRUE(stats.arenaBalanced);
  }
  for (const std::string& finding : FilesIn(kFuzzDir + "/regressions")) {
    SCOPED_TRACE(finding);
    const std::vector<uint8_t> bytes = LoadInput(finding, tmp);
    ASSERT_FALSE(bytes.empty());
    const walk::WalkStats stats = walk::WalkImageBytes(bytes.data(), bytes.size());
    EXPECT_TRUE(stats.arenaBalanced);
  }
}

// Apple's checker's complaints about an image, one per line.
std::set<std::string> FsckProblems(const std::vector<uint8_t>& image, const testsupport::TempDir& tmp) {
  const std::string path = tmp / "fsck.img";
  testsupport::WriteFileBytes(path, image);
  const testsupport::FsckRun run = testsupport::RunFsck(path);
  return std::set<std::string>(run.problems.begin(), run.problems.end());
}

// Every seed, and two whole volumes made by other tools, take the write mode's
// changes; the driver never writes outside the volume, and Apple's checker
// finds nothing in the result that it did not find before. (Most seeds are
// cut short of their volume's end: there writes past the device fail.)
TEST(FuzzReplay, WriteModeChangesVolumesCleanly) {
  testsupport::TempDir tmp;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs;
  for (const std::string& seed : FilesIn(kFuzzDir + "/corpus"))
    inputs.emplace_back(seed, LoadInput(seed, tmp));
  const std::string hfs = tmp / "hformat.img";
  ASSERT_EQ(Sh(tmp.path(),
               "truncate -s 1440K " + Quote(hfs) + " && hformat -l Whole " + Quote(hfs) + " >/dev/null"),
            0);
  inputs.emplace_back("hformat 1440K", testsupport::ReadFileBytes(hfs));
  const bool fsck = testsupport::HaveFsck();
  if (testsupport::HaveSharedTool("newfs_hfs")) {
    const std::string plus = tmp / "newfs.img";
    ASSERT_EQ(testsupport::RunCommand("truncate -s 4M " + Quote(plus) + " && " +
                                      Quote(testsupport::SharedTool("newfs_hfs")) + " -v Whole " +
                                      Quote(plus) + " >/dev/null 2>&1"),
              0);
    inputs.emplace_back("newfs_hfs 4M", testsupport::ReadFileBytes(plus));
  } else {
    std::printf("../shared/tools/newfs_hfs not present: no HFS Plus volume made by it\n");
  }
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    const bool whole = name.find(' ') != std::string::npos;
    for (uint32_t variant = 0; variant < 2; ++variant) {
      const walk::WriteStats stats = walk::WriteImageBytes(bytes.data(), bytes.size(), variant);
      EXPECT_GE(stats.volumes, 1u);
      EXPECT_GT(stats.writes, 0u);
      EXPECT_EQ(stats.outside, 0u);
      if (whole) {
        EXPECT_EQ(stats.failures, 0u) << "of " << stats.operations;
      }
      if (!fsck || stats.image.empty()) continue;
      const std::set<std::string> before = FsckProblems(bytes, tmp);
      for (const std::string& problem : FsckProblems(stats.image, tmp)) {
        EXPECT_TRUE(before.count(problem) != 0) << "new after the changes: " << problem;
      }
    }
  }
  // The other checks have run; only the checker's part is missing.
  if (!fsck) GTEST_SKIP() << testsupport::kNoFsck;
}

// The short, seeded form of the write-mode fuzz run: seeds with a few bytes of
// their first 64 KB (boot blocks, headers, bitmaps, tree heads) changed.
// Nothing may crash, hang or write outside the volume.
TEST(FuzzReplay, WriteModeOnMutatedSeedsStaysInsideTheVolume) {
  testsupport::TempDir tmp;
  std::mt19937 random(20261214);
  for (const std::string& seed : FilesIn(kFuzzDir + "/corpus")) {
    SCOPED_TRACE(seed);
    const std::vector<uint8_t> original = LoadInput(seed, tmp);
    const size_t span = std::min<size_t>(original.size(), 64 * 1024);
    for (int run = 0; run < 25; ++run) {
      std::vector<uint8_t> bytes = original;
      const int flips = 1 + static_cast<int>(random() % 8);
      for (int i = 0; i < flips; ++i) bytes[random() % span] ^= static_cast<uint8_t>(1 + random() % 255);
      const walk::WriteStats stats = walk::WriteImageBytes(bytes.data(), bytes.size(), random());
      EXPECT_EQ(stats.outside, 0u) << "run " << run;
    }
  }
}

}  // namespace
}  // namespace catalog_test
