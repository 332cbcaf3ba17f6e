// The crash model the harness lays disks by: writes a file synced are always
// there, writes after a crash never are, and a discarded companion is gone
// until it is written again.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "support/crash_points.h"

namespace {

using testsupport::CrashCut;
using testsupport::DriveFiles;
using testsupport::RecordedWrite;
using testsupport::WriteTarget;

RecordedWrite Write(WriteTarget target, uint64_t offset, uint8_t value, std::array<uint32_t, 2> syncs) {
  RecordedWrite w;
  w.target = target;
  w.offset = offset;
  w.bytes.assign(2, value);
  w.syncsSeen = syncs;
  w.syncsBefore = syncs[target == WriteTarget::kImage ? 0 : 1];
  return w;
}

RecordedWrite Discard(std::array<uint32_t, 2> syncs) {
  RecordedWrite w;
  w.target = WriteTarget::kCompanion;
  w.discard = true;
  w.syncsSeen = syncs;
  w.syncsBefore = syncs[1];
  return w;
}

// A commit as the journal makes one: companion, its sync, the image, its
// sync, then the companion discarded.
std::vector<RecordedWrite> Commit() {
  return {Write(WriteTarget::kCompanion, 0, 1, {0, 0}),
          Write(WriteTarget::kCompanion, 2, 2, {0, 0}),
          Write(WriteTarget::kImage, 0, 3, {0, 1}),
          Write(WriteTarget::kImage, 4, 4, {0, 1}),
          Discard({1, 1}),
          Write(WriteTarget::kCompanion, 0, 5, {1, 1})};
}

TEST(CrashModelTest, PrefixesLayWritesInOrderAndDiscardRemovesTheCompanion) {
  const std::vector<RecordedWrite> writes = Commit();
  DriveFiles base;
  base.image.assign(8, 0);
  const std::vector<CrashCut> cuts = testsupport::EveryPrefix(writes);
  ASSERT_EQ(cuts.size(), writes.size() + 1);
  struct Case {
    size_t prefix;
    std::vector<uint8_t> image;
    bool companion;
    std::vector<uint8_t> companionBytes;
  };
  const Case cases[] = {
      {0, {0, 0, 0, 0, 0, 0, 0, 0}, false, {}},          {2, {0, 0, 0, 0, 0, 0, 0, 0}, true, {1, 1, 2, 2}},
      {4, {3, 3, 0, 0, 4, 4, 0, 0}, true, {1, 1, 2, 2}}, {5, {3, 3, 0, 0, 4, 4, 0, 0}, false, {}},
      {6, {3, 3, 0, 0, 4, 4, 0, 0}, true, {5, 5}},  // made anew after the discard
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(cuts[c.prefix].what);
    const DriveFiles files = testsupport::FilesAfter(base, writes, cuts[c.prefix]);
    EXPECT_EQ(files.image, c.image);
    ASSERT_EQ(files.companion.has_value(), c.companion);
    if (c.companion) {
      EXPECT_EQ(*files.companion, c.companionBytes);
    }
  }
}

TEST(CrashModelTest, ReorderingsKeepSyncedWritesAndNothingAfterTheCrash) {
  const std::vector<RecordedWrite> writes = Commit();
  const std::array<uint32_t, 2> finalSyncs = {2, 1};
  const std::vector<CrashCut> cuts = testsupport::RandomReorderings(writes, finalSyncs, 7, 200);
  ASSERT_EQ(cuts.size(), 200u);
  bool reordered = false;
  bool dropped = false;
  for (const CrashCut& cut : cuts) {
    SCOPED_TRACE(cut.what);
    // Each write at most once.
    std::vector<size_t> sorted = cut.landed;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end());
    const size_t last = sorted.empty() ? 0 : sorted.back() + 1;
    // Anything from write 2 on landed: the crash came after the companion's
    // sync, so its writes before it (0 and 1) are there.
    if (last > 2) {
      EXPECT_TRUE(std::binary_search(sorted.begin(), sorted.end(), 0u));
      EXPECT_TRUE(std::binary_search(sorted.begin(), sorted.end(), 1u));
    }
    reordered = reordered || !std::is_sorted(cut.landed.begin(), cut.landed.end());
    dropped = dropped || (sorted.size() < last);
  }
  // The trials do reach other orders and subsets.
  EXPECT_TRUE(reordered);
  EXPECT_TRUE(dropped);
}

}  // namespace
