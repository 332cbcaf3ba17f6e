// Setting, clearing and searching runs of the volume bitmap, with runs that
// start, end and break at every position within a byte, against a plain
// bit-by-bit model of the same bitmap.
#include <gtest/gtest.h>

#include <vector>

#include "alloc/bitmap.h"
#include "cache/block_cache.h"
#include "flush/volume_mark.h"
#include "write/write_test_support.h"

using namespace writetest;
using enginetest::EngineTest;

namespace {

// Applies a fixed series of set and clear operations to a 600-bit free window of a real volume's
// bitmap and repeats each one on a vector of bools. After each SetBits the whole bitmap is read
// back and compared, then FindFreeRun is asked for many lengths, starts and values and must agree
// with ModelFind. The volume is used under a CpuHold, and the window is freed again before the
// volume is marked clean and checked.
class BitmapRunsTest : public EngineTest {
 protected:
  // Every bit of the volume bitmap, as the driver reads it (CPU held).
  std::vector<bool> ReadBitmap(VolumeRecord* v) {
    // Bits start as false and are filled one located stretch at a time. LocateBit gives the bytes
    // from byteOffset up to endOffset that hold the bitmap from this bit on. Within a byte the
    // lowest block number is the top bit, so bit 10 is mask 0x20 of byte 1.
    std::vector<bool> bits(v->header.totalBlocks);
    uint32_t bit = 0;
    while (bit < bits.size()) {
      LocatedBit at = {};
      EXPECT_EQ(LocateBit(bit, &at, nullptr, v), kOk);
      uint8_t* data = nullptr;
      EXPECT_EQ(ReadBlocks(v, at.block, at.count, &data), kOk);
      if (data == nullptr) return bits;
      for (uint32_t byte = at.byteOffset; byte < at.endOffset && bit < bits.size(); ++byte) {
        for (uint32_t k = bit % 8; k < 8 && bit < bits.size(); ++k, ++bit) {
          bits[bit] = (data[byte] & (0x80u >> k)) != 0;
        }
      }
    }
    return bits;
  }

  // What FindFreeRun answers, one bit at a time.
  static void ModelFind(const std::vector<bool>& bits, uint32_t wanted, bool value, uint32_t from,
                        uint32_t* found, uint32_t* start) {
    // The longest run wins and the first one wins a tie, because only a strictly longer run
    // replaces the best. With clear runs of 3, 5 and 5 bits and 8 wanted, the answer is 5 at the
    // first 5-bit run. A run already under way at from counts only from there, and no match at all
    // gives 0 and 0.
    uint32_t runStart = from, runLength = 0, bestStart = 0, bestLength = 0;
    for (uint32_t bit = from; bit < bits.size(); ++bit) {
      if (bits[bit] != value) {
        runLength = 0;
        runStart = bit + 1;
        continue;
      }
      if (++runLength > bestLength) {
        bestLength = runLength;
        bestStart = runStart;
      }
      if (runLength == wanted) break;
    }
    *found = bestLength;
    *start = bestStart;
  }
};

TEST_F(BitmapRunsTest, RunsMatchABitByBitModel) {
  TempDir dir;
  std::string skip;
  const std::string path = MakeVolume(dir, {Maker::kHformat, 2, ""}, &skip);
  if (path.empty()) {
    if (!skip.empty()) GTEST_SKIP() << skip;
    FAIL() << "no volume to test";
  }
  Result r = 0;
  VolumeRecord* v = Mount(path, &r);
  ASSERT_EQ(r, kOk);
  {
    win9x::CpuHold cpu;
    const uint32_t freeBefore = v->header.freeBlocks;
    constexpr uint32_t kWindow = 600;
    uint32_t base = 0;
    uint32_t found = 0;
    ASSERT_EQ(FindFreeRun(kWindow, false, &found, &base, nullptr, v), kOk);
    ASSERT_EQ(found, kWindow) << "no free room on the new volume";
    std::vector<bool> model = ReadBitmap(v);

    // (first bit from base, count, set): every start and end offset within a byte.
    struct Op {
      uint32_t first, count;
      bool set;
    };
    // Later operations cut into earlier ones: clearing 150 to 179 splits the run 100 to 299, and
    // clearing 181 then leaves bit 180 set alone. Setting 7 and 8 touches bits that are already
    // set.
    const Op ops[] = {{0, 1, true},      {3, 13, true},    {16, 8, true},         {25, 40, true},
                      {70, 7, true},     {100, 200, true}, {150, 30, false},      {181, 1, false},
                      {301, 1, true},    {310, 64, true},  {320, 17, false},      {400, 150, true},
                      {405, 141, false}, {551, 9, true},   {20, 600 - 20, false}, {7, 2, true},
                      {33, 300, true},   {34, 298, false}, {500, 100, true},      {503, 90, false}};
    for (const Op& op : ops) {
      SCOPED_TRACE("bits " + std::to_string(op.first) + "+" + std::to_string(op.count));
      ASSERT_EQ(SetBits(base + op.first, op.count, op.set, nullptr, v), kOk);
      for (uint32_t i = 0; i < op.count; ++i) model[base + op.first + i] = op.set;
      ASSERT_TRUE(ReadBitmap(v) == model);

      for (const uint32_t wanted : {1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 64u, 100u, 297u, 5000u}) {
        for (const uint32_t from : {0u, base, base + 3, base + 16, base + 101}) {
          for (const bool value : {false, true}) {
            // gotStart carries the first bit to search going in and the start of the run coming
            // out, so it is reloaded for each query.
            uint32_t gotFound = 0, gotStart = from, wantFound = 0, wantStart = 0;
            ASSERT_EQ(FindFreeRun(wanted, value, &gotFound, &gotStart, nullptr, v), kOk);
            ModelFind(model, wanted, value, from, &wantFound, &wantStart);
            EXPECT_EQ(gotFound, wantFound) << wanted << (value ? " set" : " clear") << " from " << from;
            EXPECT_EQ(gotStart, wantStart) << wanted << (value ? " set" : " clear") << " from " << from;
          }
        }
      }
    }
    // Back as the volume had it: the window free, the count untouched.
    ASSERT_EQ(SetBits(base, kWindow, false, nullptr, v), kOk);
    // Only the bitmap was changed above, so it agrees with the header's count again only once the
    // window is free.
    ExpectFreeCountMatchesBitmap(v);
    EXPECT_EQ(v->header.freeBlocks, freeBefore);
    ASSERT_EQ(MarkVolumeClean(v), kOk);
  }
  ExpectFsckClean(path);
}

}  // namespace
