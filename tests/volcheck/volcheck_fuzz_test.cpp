// check over images with random damage in their metadata: it must always come
// back with a verdict, never crash or hang. A short seeded run here; `make
// soak` sets QUILLFER_SOAK_STEPS (and QUILLFER_SOAK_SEED) for a long one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "format/endian.h"
#include "support/test_support.h"
#include "volcheck/volume_check.h"

namespace {

using testsupport::Fixture;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

// Overwrites random metadata bytes in copies of volume images and runs the check on each,
// expecting a summary whatever the damage. MetadataRegions picks the byte ranges; each step starts
// again from the undamaged image, changes it and writes it to one reused path for CheckVolume. A
// fixed seed, unless the environment gives another, lets a failing step be repeated.
struct Region {
  uint64_t start;
  uint64_t size;
};

// The volume header and the two B-tree files' first extents: where damage
// reaches the most code.
std::vector<Region> MetadataRegions(const std::vector<uint8_t>& image) {
  const uint8_t* h = image.data() + 1024;
  std::vector<Region> regions{{1024, 512}};
  if (ReadBE16(h) == 0x4244) {
    const uint64_t blockSize = ReadBE32(h + 20);
    const uint64_t base = uint64_t{ReadBE16(h + 28)} * 512;
    // The sector that starts the volume bitmap. HFS places it by sector number, outside the
    // allocation blocks counted from base.
    regions.push_back({uint64_t{ReadBE16(h + 14)} * 512, 512});
    regions.push_back({base + ReadBE16(h + 134) * blockSize, uint64_t{ReadBE16(h + 136)} * blockSize});
    regions.push_back({base + ReadBE16(h + 150) * blockSize, uint64_t{ReadBE16(h + 152)} * blockSize});
  } else {
    const uint64_t blockSize = ReadBE32(h + 40);
    // Fork records of the allocation, extents and catalog files. The first extent's start block is
    // 16 bytes into each, its length at 20.
    for (uint32_t fork : {112u, 192u, 272u}) {
      regions.push_back({ReadBE32(h + fork + 16) * blockSize, uint64_t{ReadBE32(h + fork + 20)} * blockSize});
    }
  }
  std::vector<Region> inside;
  for (const Region& r : regions) {
    // Later code takes a remainder by size and writes without a bounds check, so empty regions and
    // those past the end must go.
    if (r.size != 0 && r.start + r.size <= image.size()) inside.push_back(r);
  }
  return inside;
}

uint32_t EnvNumber(const char* name, uint32_t fallback) {
  const char* text = std::getenv(name);
  // Unset or empty gives the fallback; text without a leading number gives 0.
  return text != nullptr && *text != 0 ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : fallback;
}

class CheckFuzz : public ::testing::TestWithParam<const char*> {};

TEST_P(CheckFuzz, AlwaysComesBackWithAVerdict) {
  const std::vector<uint8_t> original = ReadFileBytes(Fixture(GetParam()));
  // MetadataRegions reads the header at 1024 without checking the length itself.
  ASSERT_GT(original.size(), 2048u);
  const std::vector<Region> regions = MetadataRegions(original);
  ASSERT_FALSE(regions.empty());
  const uint32_t steps = EnvNumber("QUILLFER_SOAK_STEPS", 25);
  std::mt19937 random(EnvNumber("QUILLFER_SOAK_SEED", 12));
  TempDir dir;
  const std::string path = dir / "mutated.img";
  for (uint32_t step = 0; step < steps; ++step) {
    std::vector<uint8_t> image = original;
    const uint32_t flips = 1 + random() % 16;
    for (uint32_t i = 0; i < flips; ++i) {
      const Region& r = regions[random() % regions.size()];
      image[r.start + random() % r.size] = static_cast<uint8_t>(random());
    }
    WriteFileBytes(path, image);
    const volcheck::CheckResult r = volcheck::CheckVolume(path, DeviceShape{false, false, 512});
    EXPECT_FALSE(r.summary.empty()) << "step " << step;
    // The list may be shorter than the count, but not longer.
    EXPECT_LE(r.problems.size(), r.problemCount) << "step " << step;
  }
}

INSTANTIATE_TEST_SUITE_P(Images, CheckFuzz,
                         ::testing::Values("hfs-empty.img", "hfs-floppy.img", "hfsplus-fragmented.img",
                                           "hfsx.img"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             // Test names may hold only letters, digits and underscores: hfsx.img
                             // becomes hfsx_img.
                             if (c == '-' || c == '.') c = '_';
                           }
                           return name;
                         });

}  // namespace
