// The scratch arena: a stack over one region.
#include <gtest/gtest.h>

#include <vector>

#include "memory/arena.h"

namespace {

// Checks the arena by the pointers it hands out and by the fields of the global g_arena. Each
// fixture test gives the arena its own 4096-byte region before the body runs, and clears g_arena
// afterwards because the region dies with the fixture. Blocks must go back top first, with the
// pointer and size they were taken with.
class ArenaTest : public ::testing::Test {
 protected:
  void SetUp() override { ArenaSetup(region_.data(), kSize); }
  void TearDown() override { g_arena = ArenaDescriptor{}; }
  static constexpr uint32_t kSize = 4096;
  std::vector<uint8_t> region_ = std::vector<uint8_t>(kSize);
};

TEST_F(ArenaTest, ExactFitSucceedsOneByteMoreFails) {
  void* a = ArenaAlloc(1000);
  ASSERT_EQ(a, region_.data());
  EXPECT_EQ(ArenaFreeSpace(), kSize - 1000);
  // 3096 bytes are left, already a multiple of 8, so 3097 is the smallest request that must fail.
  EXPECT_EQ(ArenaAlloc(kSize - 1000 + 1), nullptr);
  EXPECT_EQ(ArenaFreeSpace(), kSize - 1000) << "a failed allocation changes nothing";
  void* b = ArenaAlloc(kSize - 1000);
  EXPECT_EQ(b, region_.data() + 1000);
  EXPECT_EQ(ArenaFreeSpace(), 0u);
  EXPECT_EQ(ArenaAlloc(1), nullptr);
  EXPECT_NE(ArenaAlloc(0), nullptr);
}

TEST_F(ArenaTest, OverReleaseChangesNothing) {
  void* a = ArenaAlloc(96);
  ArenaRelease(a, 97);
  EXPECT_EQ(g_arena.top, 96u);
  EXPECT_EQ(ArenaFreeSpace(), kSize - 96);
  ArenaRelease(a, 96);
  EXPECT_EQ(g_arena.top, 0u);
  ArenaRelease(a, 1);
  EXPECT_EQ(g_arena.top, 0u);
}

TEST_F(ArenaTest, StackOrderAndHighWater) {
  uint8_t* a = static_cast<uint8_t*>(ArenaAlloc(296));
  uint8_t* b = static_cast<uint8_t*>(ArenaAlloc(200));
  EXPECT_EQ(b, a + 296);
  ArenaRelease(b, 200);
  uint8_t* c = static_cast<uint8_t*>(ArenaAlloc(50));
  EXPECT_EQ(c, b) << "released space is handed out again";
  ArenaRelease(c, 50);
  ArenaRelease(a, 296);
  EXPECT_EQ(g_arena.top, 0u);
  // The peak is 296 + 200 = 496; the later 296 + 56 for c stays below it, and releases do not
  // lower it.
  EXPECT_EQ(g_arena.highWater, 496u);
}

// Records are placed after odd-sized buffers (index keys, names): every block
// starts 8-aligned, and giving back the odd size returns exactly what was taken.
TEST_F(ArenaTest, OddSizesKeepLaterBlocksAligned) {
  uint8_t* a = static_cast<uint8_t*>(ArenaAlloc(46));
  uint8_t* b = static_cast<uint8_t*>(ArenaAlloc(8));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
  EXPECT_EQ(b, a + 48);
  ArenaRelease(b, 8);
  ArenaRelease(a, 46);
  EXPECT_EQ(g_arena.top, 0u);
}

TEST_F(ArenaTest, HugeRequestDoesNotWrap) {
  ASSERT_NE(ArenaAlloc(16), nullptr);
  // Rounded up to 8 in 32 bits, this size would become 0. The next one is already a multiple of 8,
  // but 16 + 0xFFFFFFF0 would wrap to 0 as well.
  EXPECT_EQ(ArenaAlloc(0xFFFFFFFF), nullptr);
  EXPECT_EQ(ArenaAlloc(0xFFFFFFF0), nullptr);
  EXPECT_EQ(g_arena.top, 16u);
}

// A release that does not name the top block would free bytes a caller above
// still uses: it is refused, the top stays, and the fault is counted.
TEST_F(ArenaTest, OnlyTheTopBlockCanBeReleased) {
  uint8_t* a = static_cast<uint8_t*>(ArenaAlloc(64));
  uint8_t* b = static_cast<uint8_t*>(ArenaAlloc(32));
  struct Case {
    const char* what;
    void* pointer;
    uint32_t size;
  };
  // With a at 0 and b at 64 the top is 96. The first three rows would end at 64, 128 and 104, so
  // none meets the top.
  const Case refused[] = {
      {"the block below the top", a, 64},
      {"the top block with another size", b, 64},
      {"a pointer inside the top block", b + 8, 32},
      {"no pointer", nullptr, 32},
  };
  uint32_t faults = 0;
  for (const Case& c : refused) {
    ArenaRelease(c.pointer, c.size);
    EXPECT_EQ(g_arena.top, 96u) << c.what;
    EXPECT_EQ(g_arena.faults, ++faults) << c.what;
  }
  ArenaRelease(b, 32);
  ArenaRelease(a, 64);
  EXPECT_EQ(g_arena.top, 0u);
  EXPECT_EQ(g_arena.faults, faults);
}

TEST_F(ArenaTest, ScopePutsTheTopBackOnEveryWayOut) {
  ASSERT_NE(ArenaAlloc(16), nullptr);
  auto take = [](bool early) {
    // The lambda releases neither block by hand; the scope drops whatever was taken, and no fault
    // is counted for it.
    ArenaScope scope;
    if (ArenaAlloc(40) == nullptr) return false;
    if (early) return true;
    return ArenaAlloc(100) != nullptr;
  };
  EXPECT_TRUE(take(true));
  EXPECT_EQ(g_arena.top, 16u);
  EXPECT_TRUE(take(false));
  EXPECT_EQ(g_arena.top, 16u);
  EXPECT_EQ(g_arena.faults, 0u);
}

TEST(ArenaWithoutRegion, GivesNothing) {
  // No fixture runs here, so the global is cleared by hand rather than left as another test had
  // it.
  g_arena = ArenaDescriptor{};
  EXPECT_EQ(ArenaAlloc(1), nullptr);
  EXPECT_EQ(ArenaFreeSpace(), 0u);
}

}  // namespace
