// Replays the fuzz target's seed corpus and every saved finding through the
// same walk the fuzzer runs (fuzz/walk_image.cpp).
#include <dirent.h>

#include <algorithm>

#include "catalog_test_util.h"
#include "support/test_support.h"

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

}  // namespace
}  // namespace catalog_test
