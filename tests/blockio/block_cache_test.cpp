// The block cache, observed at the IOS boundary: which blocks are read and
// written, in which order and in how many requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "blockio_env.h"

using namespace blockio_test;

namespace {

// Drives the block cache, and at the end the disk layer alone, against image files and compares
// three things: the requests the device logged, the bytes returned and the bytes left in the
// image. Cache tests mostly load a run, change its bytes in place, hand it back with Write, then
// provoke a write-back through Flush or an overlapping request. The request log gathers across
// calls, so it is cleared just before the step whose requests matter. Cache state sits in the
// global g_cache, which volumes share. The last two tests replay seeded random operations on
// 512-byte and 2048-byte sectors and expect equal outcomes.
Result CachedRead(VolumeRecord* v, uint32_t block, uint32_t count, uint8_t** out) {
  *out = nullptr;
  return OnCpu([&] { return ReadBlocks(v, block, count, out); });
}
// The pointer handed to ReadBlocks is already set, which asks for a transfer into the caller's
// memory. CachedRead clears its pointer first, which asks for a pointer into the cache pool
// instead. buf must hold count * 512 bytes.
Result DirectRead(VolumeRecord* v, uint32_t block, uint32_t count, uint8_t* buf) {
  return OnCpu([&] { return ReadBlocks(v, block, count, &buf); });
}
// data may be the pointer an earlier cached read returned, after an edit in place, or separate
// memory. If the same run is cached the write stays in the cache; otherwise it goes straight to
// the disk.
Result Write(VolumeRecord* v, uint32_t block, uint32_t count, const uint8_t* data) {
  return OnCpu([&] { return WriteBlocks(v, block, count, data); });
}
Result Flush(VolumeRecord* v) {
  return OnCpu([&] { return FlushVolumeBuffers(v); });
}
// Unlike CachedRead, this leaves *out as the caller set it. It must be null on entry, since a set
// pointer is refused with kErrInvalid.
Result Zeroed(VolumeRecord* v, uint32_t block, uint32_t count, uint8_t** out) {
  return OnCpu([&] { return GetZeroedBlocks(v, block, count, out); });
}

// A cached read whose bytes must be the pattern's.
uint8_t* ReadOk(VolumeRecord* v, uint32_t block, uint32_t count) {
  uint8_t* p = nullptr;
  EXPECT_EQ(CachedRead(v, block, count, &p), kOk);
  // A failed read leaves p null, and the expectation above does not stop the test, so the bytes
  // are compared only when there are some.
  if (p != nullptr) {
    // The pattern is that of the disk block, so the partition offset is added: block 2 of a volume
    // at 64 must hold the pattern of block 66. This helper therefore suits only blocks whose
    // contents on the disk are still the original ones.
    EXPECT_EQ(std::vector<uint8_t>(p, p + count * 512), PatternBlocks(block + v->partitionOffset, count));
  }
  return p;
}

// First block of the run whose head is this descriptor, or -1 when the descriptor is free or lies
// further inside a run. Blocks are volume-relative here, as the cache stores them.
int HeadAt(uint32_t descriptor) {
  const CacheBuffer& b = g_cache.buffers[descriptor];
  return b.volume != nullptr && b.indexInRun == 0 ? static_cast<int>(b.firstBlock) : -1;
}

// Gives each test its own 2,048-block image (blocks 0 to 2047) attached as a hard disk with one
// volume record. Tests that need a partition offset set it on the record themselves.
class BlockCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = env_.MakeImage("hd.img", 2048);
    drive_ = env_.Attach(path_, HardDisk());
    vol_ = env_.Volume(drive_);
  }
  std::vector<Io> Io_() { return DeviceIo(drive_); }
  void ClearLog() { win9x::IosClearRequestLog(drive_); }

  // Declared first so that it outlives vol_: members are destroyed in reverse order.
  BlockioEnv env_;
  std::string path_;
  int drive_ = -1;
  std::unique_ptr<VolumeRecord> vol_;
};

// A free descriptor is a run of length 1 with no volume, and descriptor i stands for the pool slot
// at i * 512, so the last one, 127, starts at byte 65,024.
TEST_F(BlockCacheTest, InitialisedCacheIsAllFreeWithATerminator) {
  for (uint32_t i = 0; i < kCacheDescriptors; ++i) {
    const CacheBuffer& b = g_cache.buffers[i];
    EXPECT_EQ(b.runLength, 1);
    EXPECT_EQ(b.slotOffset, i * 512);
    EXPECT_EQ(b.volume, nullptr);
    EXPECT_EQ(b.stamp, 0u);
  }
  // One extra descriptor follows the usable ones; its length of 0 sets it apart from free runs,
  // which have length 1.
  EXPECT_EQ(g_cache.buffers[kCacheDescriptors].runLength, 0);
  EXPECT_EQ(g_cache.clock, 0u);
}

TEST_F(BlockCacheTest, BlockInsideACachedRunReplacesTheRun) {
  uint8_t* run = ReadOk(vol_.get(), 10, 8);
  EXPECT_EQ(ReadOk(vol_.get(), 10, 8), run);  // a hit: same slots, no request
  // Block 12 lies inside the cached run 10 to 17, yet this is a miss: a shorter request is not
  // served from the middle of a longer run.
  ReadOk(vol_.get(), 12, 1);
  // The clean run was dropped, not kept beside a second copy of block 12.
  for (uint32_t i = 0; i < kCacheDescriptors; ++i) EXPECT_NE(HeadAt(i), 10) << i;
  EXPECT_EQ(Io_(), (std::vector<Io>{{IOR_READ, 10, 8}, {IOR_READ, 12, 1}}));
  ClearLog();
  ReadOk(vol_.get(), 10, 8);  // and the other way round
  ReadOk(vol_.get(), 12, 1);
  EXPECT_EQ(Io_(), (std::vector<Io>{{IOR_READ, 10, 8}, {IOR_READ, 12, 1}}));
}

// A block cached alone and later written as part of a longer run must not be
// read back from its old single copy.
TEST_F(BlockCacheTest, LongerRunWriteIsNotReadBackStaleThroughAShortRun) {
  // This single copy must be gone once run 1010 to 1013 is loaded; otherwise the last read of 1012
  // would find the old bytes here.
  ReadOk(vol_.get(), 1012, 1);
  uint8_t* run = ReadOk(vol_.get(), 1010, 4);
  std::fill(run, run + 4 * 512, 0x5A);
  ASSERT_EQ(Write(vol_.get(), 1010, 4, run), kOk);
  uint8_t* single = nullptr;
  // The run holding 1012 is dirty now, so its bytes have to reach the disk before this one-block
  // run is loaded from there.
  ASSERT_EQ(CachedRead(vol_.get(), 1012, 1, &single), kOk);
  EXPECT_EQ(single[0], 0x5A);
  EXPECT_EQ(single[511], 0x5A);
  ASSERT_EQ(Flush(vol_.get()), kOk);
  EXPECT_EQ(testsupport::ReadFileBytes(path_)[1012 * 512], 0x5A);
}

// A dirty short run written back after a newer long run must not undo it.
TEST_F(BlockCacheTest, DirtyShortRunDoesNotUndoANewerLongRun) {
  uint8_t* single = ReadOk(vol_.get(), 1012, 1);
  single[0] = 0x11;
  ASSERT_EQ(Write(vol_.get(), 1012, 1, single), kOk);
  ClearLog();
  uint8_t* run = nullptr;
  ASSERT_EQ(CachedRead(vol_.get(), 1010, 4, &run), kOk);
  // The short run went out before the long one was loaded, so the load saw it.
  EXPECT_EQ(Io_(), (std::vector<Io>{{IOR_WRITE, 1012, 1}, {IOR_READ, 1010, 4}}));
  // Block 1012 is the third of the run that starts at 1010, so its first byte is at 2 * 512.
  EXPECT_EQ(run[2 * 512], 0x11);
  run[2 * 512] = 0x22;
  ASSERT_EQ(Write(vol_.get(), 1010, 4, run), kOk);
  ASSERT_EQ(Flush(vol_.get()), kOk);
  EXPECT_EQ(testsupport::ReadFileBytes(path_)[1012 * 512], 0x22);
  // A zeroed get over part of a dirty run writes that run back first too.
  uint8_t* again = nullptr;
  ASSERT_EQ(CachedRead(vol_.get(), 1010, 4, &again), kOk);
  again[0] = 0x33;
  ASSERT_EQ(Write(vol_.get(), 1010, 4, again), kOk);
  uint8_t* zero = nullptr;
  ASSERT_EQ(Zeroed(vol_.get(), 1013, 1, &zero), kOk);
  // No flush comes between the zeroed get and this check, so the byte can only be on the disk
  // because the get wrote the run out. Block 1013 is only part of that run; dropping it unwritten
  // would lose the change to 1010.
  EXPECT_EQ(testsupport::ReadFileBytes(path_)[1010 * 512], 0x33);
}

// Room is made at the head with the lowest stamp, and the highest descriptor wins a tie. The first
// run gets stamp 0, the same as a free descriptor, so the second read takes 127 again; that run
// gets stamp 1, and the third read goes to 126.
TEST_F(BlockCacheTest, ReplacementPlacesFirstReadsFromTheTop) {
  ReadOk(vol_.get(), 100, 1);
  EXPECT_EQ(HeadAt(127), 100);
  ReadOk(vol_.get(), 200, 1);
  EXPECT_EQ(HeadAt(127), 200);  // ties with the free ones, and the later head wins
  ReadOk(vol_.get(), 300, 1);
  EXPECT_EQ(HeadAt(126), 300);
  EXPECT_EQ(HeadAt(127), 200);
  EXPECT_EQ(g_cache.clock, 3u);
}

TEST_F(BlockCacheTest, HitsDoNotRenewARun) {
  ReadOk(vol_.get(), 1000, 1);
  ReadOk(vol_.get(), 1001, 1);  // evicts 1000, lands in 127
  // The 127 different blocks fill descriptors 126 down to 0, so the pool is full when the loop
  // ends. Block 1001 is hit in each round but keeps the stamp it got when it was loaded.
  for (uint32_t i = 0; i < 127; ++i) {
    ReadOk(vol_.get(), 1001, 1);  // hit
    ReadOk(vol_.get(), static_cast<uint32_t>(i), 1);
  }
  ClearLog();
  ReadOk(vol_.get(), 1500, 1);  // the oldest run goes, however often it was hit
  EXPECT_EQ(HeadAt(127), 1500);
  // Block 1001 was the run pushed out by 1500, so this read has to go to the disk.
  ReadOk(vol_.get(), 1001, 1);
  EXPECT_EQ(Io_(), (std::vector<Io>{{IOR_READ, 1500, 1}, {IOR_READ, 1001, 1}}));
}

TEST_F(BlockCacheTest, FullPoolReadWritesDirtyRunsBackFirst) {
  uint8_t* a = ReadOk(vol_.get(), 40, 2);
  std::fill(a, a + 1024, 0xA1);
  ASSERT_EQ(Write(vol_.get(), 40, 2, a), kOk);
  uint8_t* b = ReadOk(vol_.get(), 7, 1);
  std::fill(b, b + 512, 0xB2);
  ASSERT_EQ(Write(vol_.get(), 7, 1, b), kOk);
  ClearLog();
  uint8_t* all = nullptr;
  // 128 blocks take the whole pool, so both dirty runs must leave although neither overlaps blocks
  // 500 to 627. The new run can only start at slot 0.
  ASSERT_EQ(CachedRead(vol_.get(), 500, 128, &all), kOk);
  EXPECT_EQ(all, env_.pool().data());
  const auto io = Io_();
  ASSERT_EQ(io.size(), 3u);
  EXPECT_EQ(io.back(), (Io{IOR_READ, 500, 128}));
  // Each dirty run goes out exactly once and before the read, but which of the two goes first is
  // left open.
  EXPECT_TRUE(std::count(io.begin(), io.end(), Io{IOR_WRITE, 40, 2}) == 1);
  EXPECT_TRUE(std::count(io.begin(), io.end(), Io{IOR_WRITE, 7, 1}) == 1);
  EXPECT_EQ(g_cache.buffers[0].runLength, 128);
  EXPECT_FALSE(HasDirtyBuffers(vol_.get()));
  const auto disk = testsupport::ReadFileBytes(path_);
  EXPECT_EQ(disk[40 * 512], 0xA1);
  EXPECT_EQ(disk[7 * 512 + 511], 0xB2);
}

TEST_F(BlockCacheTest, CachedWriteIsDirtyUntilOneFlushRequest) {
  uint8_t* p = ReadOk(vol_.get(), 60, 2);
  const auto data = PatternBlocks(60, 2, 99);
  ClearLog();
  ASSERT_EQ(Write(vol_.get(), 60, 2, data.data()), kOk);
  EXPECT_TRUE(Io_().empty());
  EXPECT_TRUE(HasDirtyBuffers(vol_.get()));
  // The write came from separate memory but named exactly the cached run, so the bytes were copied
  // into its slots and the earlier pointer p sees them.
  EXPECT_EQ(std::vector<uint8_t>(p, p + 1024), data);
  ASSERT_EQ(Flush(vol_.get()), kOk);
  EXPECT_EQ(Io_(), (std::vector<Io>{{IOR_WRITE, 60, 2}}));
  EXPECT_FALSE(HasDirtyBuffers(vol_.get()));
  ClearLog();
  ASSERT_EQ(Flush(vol_.get()), kOk);  // nothing left to write
  EXPECT_TRUE(Io_().empty());
}

TEST_F(BlockCacheTest, UncachedWriteGoesOutAfterTheOverlappingDirtyRun) {
  uint8_t* p = ReadOk(vol_.get(), 20, 4);
  std::fill(p, p + 4 * 512, 0x11);
  ASSERT_EQ(Write(vol_.get(), 20, 4, p), kOk);
  ReadOk(vol_.get(), 30, 1);  // clean, not overlapping: stays
  ClearLog();
  const auto data = PatternBlocks(22, 1, 5);
  // Block 22 alone is not a cached run, so the write goes directly to the disk. The dirty run 20
  // to 23 must go out before it: written later, its old copy of block 22 would overwrite the new
  // data.
  ASSERT_EQ(Write(vol_.get(), 22, 1, data.data()), kOk);
  EXPECT_EQ(Io_(), (std::vector<Io>{{IOR_WRITE, 20, 4}, {IOR_WRITE, 22, 1}}));
  ClearLog();
  uint8_t* again = nullptr;
  ASSERT_EQ(CachedRead(vol_.get(), 20, 4, &again), kOk);  // the run was dropped
  EXPECT_EQ(again[2 * 512], data[0]);
  EXPECT_EQ(again[0], 0x11);
  ReadOk(vol_.get(), 30, 1);
  // Block 30 adds no request because its run survived the write to 22.
  EXPECT_EQ(Io_(), (std::vector<Io>{{IOR_READ, 20, 4}}));
}

TEST_F(BlockCacheTest, FlushWritesInAscendingBlockOrder) {
  // The three-block run first: loaded later it would take the top slots' runs with it.
  for (uint32_t block : {21u, 900u, 20u, 300u}) {
    uint8_t* p = ReadOk(vol_.get(), block, block == 21 ? 3 : 1);
    p[5] ^= 0xFF;
    ASSERT_EQ(Write(vol_.get(), block, block == 21 ? 3 : 1, p), kOk);
  }
  ClearLog();
  ASSERT_EQ(Flush(vol_.get()), kOk);
  // Run 20 and run 21 to 23 touch, but they stay two requests: a flush sends one request per run
  // and does not join neighbours.
  EXPECT_EQ(Io_(), (std::vector<Io>{
                       {IOR_WRITE, 20, 1}, {IOR_WRITE, 21, 3}, {IOR_WRITE, 300, 1}, {IOR_WRITE, 900, 1}}));
}

// What each run was last marked with decides its place; the later of two
// marks on one run stands, and untagged runs count as file data.
TEST_F(BlockCacheTest, FlushWritesByOrderThenBlock) {
  struct Dirty {
    uint32_t block;
    std::vector<WriteOrder> marks;
  };
  const std::vector<Dirty> dirty = {
      {5, {kOrderVolumeHeader}},
      {10, {kOrderFreed}},
      {20, {}},
      {30, {kOrderAllocate}},
      {40, {kOrderLost}},
      {50, {kOrderGained}},
      {60, {kOrderAllocate, kOrderFreed}},
      {70, {kOrderFreed, kOrderAllocate}},
      {80, {kOrderLinks}},
      {90, {kOrderTreeHeader}},
      {95, {kOrderErased}},
      {15, {kOrderData}},
  };
  for (const Dirty& d : dirty) {
    uint8_t* p = ReadOk(vol_.get(), d.block, 1);
    p[7] ^= 0xFF;
    ASSERT_EQ(Write(vol_.get(), d.block, 1, p), kOk);
    // Marks are set after the write, while the run is cached. Blocks 60 and 70 get the same two
    // marks in opposite sequence, to show that the order of the calls does not matter.
    for (WriteOrder order : d.marks) OnCpu([&] { MarkRunOrder(vol_.get(), d.block, 1, order); });
  }
  OnCpu([&] { MarkRunOrder(vol_.get(), 100, 1, kOrderFreed); });  // not cached: nothing to do
  ClearLog();
  ASSERT_EQ(Flush(vol_.get()), kOk);
  std::vector<Io> expected;
  // By order this reads: allocate 30; data 15 and untagged 20; gained 50; links 80; lost 40;
  // erased 95; tree header 90; freed 10, 60 and 70; volume header 5. Within one order the lower
  // block goes first. "Later" means later in this sequence, so 70 stays freed although allocate
  // was marked last.
  for (uint32_t block : {30u, 15u, 20u, 50u, 80u, 40u, 95u, 90u, 10u, 60u, 70u, 5u})
    expected.push_back({IOR_WRITE, block, 1});
  EXPECT_EQ(Io_(), expected);
}

// A flush up to an order leaves the later runs dirty; a run written back
// starts over untagged.
TEST_F(BlockCacheTest, FlushUpToAnOrderLeavesTheLaterRuns) {
  for (uint32_t block : {10u, 20u}) {
    uint8_t* p = ReadOk(vol_.get(), block, 1);
    ASSERT_EQ(Write(vol_.get(), block, 1, p), kOk);
  }
  OnCpu([&] { MarkRunOrder(vol_.get(), 10, 1, kOrderFreed); });
  OnCpu([&] { MarkRunOrder(vol_.get(), 20, 1, kOrderLost); });
  ClearLog();
  // kOrderLost comes before kOrderErased, so block 20 is written; kOrderFreed comes after it, so
  // block 10 stays dirty.
  ASSERT_EQ(OnCpu([&] { return FlushVolumeBuffers(vol_.get(), kOrderErased); }), kOk);
  EXPECT_EQ(Io_(), (std::vector<Io>{{IOR_WRITE, 20, 1}}));
  EXPECT_TRUE(HasDirtyBuffers(vol_.get()));
  uint8_t* p = ReadOk(vol_.get(), 20, 1);
  ASSERT_EQ(Write(vol_.get(), 20, 1, p), kOk);
  ClearLog();
  ASSERT_EQ(Flush(vol_.get()), kOk);
  // The order outranks the block number: 20 goes before 10 because 10 still carries its freed
  // mark.
  EXPECT_EQ(Io_(), (std::vector<Io>{{IOR_WRITE, 20, 1}, {IOR_WRITE, 10, 1}}));
}

// Making room writes a dirty run back out of the flush's order: a clean run
// goes instead, even when the dirty one is older.
TEST_F(BlockCacheTest, MakingRoomDropsACleanRunBeforeADirtyOne) {
  uint8_t* p = ReadOk(vol_.get(), 1000, 1);  // the oldest
  ASSERT_EQ(Write(vol_.get(), 1000, 1, p), kOk);
  // With block 1000 these 127 runs fill the 128 descriptors, so the next read has to push
  // something out.
  for (uint32_t i = 0; i < 127; ++i) ReadOk(vol_.get(), i, 1);
  ClearLog();
  // A single read in the log means that a clean run was dropped; choosing block 1000 would have
  // shown a write first.
  ReadOk(vol_.get(), 1500, 1);
  EXPECT_EQ(Io_(), (std::vector<Io>{{IOR_READ, 1500, 1}}));
  EXPECT_TRUE(HasDirtyBuffers(vol_.get()));
}

TEST_F(BlockCacheTest, FlushTouchesOnlyItsVolume) {
  // Both records use the same drive and cache the same volume-relative block 5, so only the volume
  // pointer tells their runs apart. The second one lands on disk block 1024 + 5 = 1029.
  auto other = env_.Volume(drive_);
  other->partitionOffset = 1024;
  uint8_t* p = ReadOk(other.get(), 5, 1);
  ASSERT_EQ(Write(other.get(), 5, 1, p), kOk);
  p = ReadOk(vol_.get(), 5, 1);
  ASSERT_EQ(Write(vol_.get(), 5, 1, p), kOk);
  ClearLog();
  ASSERT_EQ(Flush(vol_.get()), kOk);
  EXPECT_EQ(Io_(), (std::vector<Io>{{IOR_WRITE, 5, 1}}));
  EXPECT_TRUE(HasDirtyBuffers(other.get()));
  ClearLog();
  ASSERT_EQ(Flush(other.get()), kOk);
  EXPECT_EQ(Io_(), (std::vector<Io>{{IOR_WRITE, 1029, 1}}));
}

TEST_F(BlockCacheTest, DirectReadWritesDirtyOverlapFirstAndCachesNothing) {
  uint8_t* p = ReadOk(vol_.get(), 50, 2);
  std::fill(p, p + 1024, 0x5A);
  ASSERT_EQ(Write(vol_.get(), 50, 2, p), kOk);
  ClearLog();
  std::vector<uint8_t> buf(8 * 512);
  ASSERT_EQ(DirectRead(vol_.get(), 48, 8, buf.data()), kOk);
  EXPECT_EQ(Io_(), (std::vector<Io>{{IOR_WRITE, 50, 2}, {IOR_READ, 48, 8}}));
  // Block 50 is the third block of a read that starts at 48. Without the write-back first, the
  // disk would have supplied the old bytes.
  EXPECT_EQ(buf[2 * 512], 0x5A);
  EXPECT_FALSE(HasDirtyBuffers(vol_.get()));
  ClearLog();
  uint8_t* out = nullptr;
  ASSERT_EQ(CachedRead(vol_.get(), 48, 8, &out), kOk);  // was not cached by the direct read
  EXPECT_EQ(Io_(), (std::vector<Io>{{IOR_READ, 48, 8}}));
}

TEST_F(BlockCacheTest, LargeDirectTransfersAreOneRequest) {
  const auto data = PatternBlocks(0, 1000, 3);
  // 1,000 blocks are far more than the 128 the pool holds, so the data must pass between the
  // caller's memory and the disk without being cut into pool-sized pieces.
  ASSERT_EQ(Write(vol_.get(), 100, 1000, data.data()), kOk);
  std::vector<uint8_t> buf(1000 * 512);
  ASSERT_EQ(DirectRead(vol_.get(), 100, 1000, buf.data()), kOk);
  EXPECT_EQ(buf, data);
  EXPECT_EQ(Io_(), (std::vector<Io>{{IOR_WRITE, 100, 1000}, {IOR_READ, 100, 1000}}));
}

TEST_F(BlockCacheTest, ZeroedBlocksSupersedeADirtyRun) {
  uint8_t* p = ReadOk(vol_.get(), 70, 2);
  std::fill(p, p + 1024, 0x77);
  ASSERT_EQ(Write(vol_.get(), 70, 2, p), kOk);
  ClearLog();
  uint8_t* z = nullptr;
  // The request covers exactly the dirty run, so its slots are reused and the pending change is
  // discarded without a write. A zeroed get over only part of a dirty run writes that run back
  // first.
  ASSERT_EQ(Zeroed(vol_.get(), 70, 2, &z), kOk);
  EXPECT_EQ(z, p);
  EXPECT_TRUE(std::all_of(z, z + 1024, [](uint8_t b) { return b == 0; }));
  EXPECT_FALSE(HasDirtyBuffers(vol_.get()));
  uint8_t* fresh = nullptr;
  ASSERT_EQ(Zeroed(vol_.get(), 90, 3, &fresh), kOk);  // no disk read
  EXPECT_TRUE(Io_().empty());
  fresh[0] = 0xEE;
  // Zeroed blocks start out clean. Without this write the flush would have nothing to send, and
  // the zeros and the edit would stay in memory.
  ASSERT_EQ(Write(vol_.get(), 90, 3, fresh), kOk);
  ASSERT_EQ(Flush(vol_.get()), kOk);
  EXPECT_EQ(Io_(), (std::vector<Io>{{IOR_WRITE, 90, 3}}));
  EXPECT_EQ(testsupport::ReadFileBytes(path_)[90 * 512], 0xEE);
}

TEST_F(BlockCacheTest, InvalidArguments) {
  uint8_t* out = nullptr;
  uint8_t buf[512];
  uint8_t* filled = buf;
  struct Case {
    const char* name;
    Result result;
  };
  // The calls run while the array is built, in the order listed. The zeroed cases with a bad count
  // need out to be null, which the cached reads before them ensure, so that the count alone is
  // what gets refused.
  const Case cases[] = {
      {"cached read of 0", CachedRead(vol_.get(), 0, 0, &out)},
      {"cached read of 129", CachedRead(vol_.get(), 0, 129, &out)},
      {"direct read of 0", DirectRead(vol_.get(), 0, 0, buf)},
      {"direct read of 65536", DirectRead(vol_.get(), 0, 65536, buf)},
      {"write of null", Write(vol_.get(), 0, 1, nullptr)},
      {"write of 0", Write(vol_.get(), 0, 0, buf)},
      {"zeroed into a buffer", Zeroed(vol_.get(), 0, 1, &filled)},
      {"zeroed of 0", Zeroed(vol_.get(), 0, 0, &out)},
      {"zeroed of 129", Zeroed(vol_.get(), 0, 129, &out)},
      {"no volume", CachedRead(nullptr, 0, 1, &out)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, kErrInvalid) << c.name;
  // Refusal comes before any transfer. That matters for the direct read of 65,536 blocks, whose
  // buffer holds just one.
  EXPECT_TRUE(Io_().empty());
}

TEST_F(BlockCacheTest, PartitionOffsetIsAddedOnTheWayToTheDisk) {
  vol_->partitionOffset = 64;
  ReadOk(vol_.get(), 2, 1);
  EXPECT_EQ(HeadAt(127), 2);  // cached volume-relative
  EXPECT_EQ(Io_(), (std::vector<Io>{{IOR_READ, 66, 1}}));
  vol_->partitionOffset = 0xFFFFFFFFu;
  uint8_t* out = nullptr;
  // Block 3 is not cached, so the sum has to be formed: 3 + 0xFFFFFFFF is 2 in 32 bits, a block
  // that exists. The overflow must be reported instead of reading it.
  EXPECT_EQ(CachedRead(vol_.get(), 3, 1, &out), kErrSectorNotFound);  // would wrap to block 2
}

TEST_F(BlockCacheTest, ReadPastTheEndFailsAndCachesNothing) {
  uint8_t* out = nullptr;
  // Blocks 2046 and 2047 exist but 2048 and 2049 do not. The request fails as a whole, and no
  // pointer to the readable part is returned.
  EXPECT_EQ(CachedRead(vol_.get(), 2046, 4, &out), kErrSectorNotFound);
  EXPECT_EQ(out, nullptr);
  for (uint32_t i = 0; i < kCacheDescriptors; ++i) EXPECT_EQ(g_cache.buffers[i].volume, nullptr);
  std::vector<uint8_t> buf(4 * 512);
  EXPECT_EQ(DirectRead(vol_.get(), 2047, 2, buf.data()), kErrSectorNotFound);
}

TEST_F(BlockCacheTest, FailedReadLeavesTheRunFree) {
  win9x::IosFailRequests(drive_, IOR_READ, IORS_DEVICE_ERROR);
  uint8_t* out = nullptr;
  EXPECT_EQ(CachedRead(vol_.get(), 33, 2, &out), kErrGeneralFailure);
  for (uint32_t i = 0; i < kCacheDescriptors; ++i) EXPECT_EQ(g_cache.buffers[i].volume, nullptr);
  ClearLog();
  // The failure set up above was used up by the first read. This one succeeds and must ask the
  // disk again, since nothing of the failed load was kept.
  ReadOk(vol_.get(), 33, 2);
  EXPECT_EQ(Io_(), (std::vector<Io>{{IOR_READ, 33, 2}}));
}

TEST_F(BlockCacheTest, FailedWriteBackLeavesTheRunDirty) {
  struct Case {
    uint16_t status;
    Result result;
  };
  // Each device status maps to its own result. The status byte also serves as the fill value, so
  // each round writes different data and the check of block 81 cannot pass on an earlier round's
  // bytes.
  for (const Case c : {Case{IORS_MEDIA_ERROR, kErrGeneralFailure}, Case{IORS_NOT_READY, kErrNotReady},
                       Case{IORS_INVALID_SECTOR, kErrSectorNotFound}}) {
    uint8_t* p = nullptr;
    ASSERT_EQ(CachedRead(vol_.get(), 80, 2, &p), kOk);
    std::fill(p, p + 1024, static_cast<uint8_t>(c.status));
    ASSERT_EQ(Write(vol_.get(), 80, 2, p), kOk);
    win9x::IosFailRequests(drive_, IOR_WRITE, c.status);
    EXPECT_EQ(Flush(vol_.get()), c.result);
    EXPECT_TRUE(HasDirtyBuffers(vol_.get()));
    // Eviction cannot drop it either: the allocation fails with the write.
    win9x::IosFailRequests(drive_, IOR_WRITE, c.status);
    uint8_t* out = nullptr;
    // A run of 128 needs the whole pool, and it also overlaps block 80, so the dirty run must be
    // written first. When that write fails the read reports the write's error.
    EXPECT_EQ(CachedRead(vol_.get(), 0, 128, &out), c.result);
    EXPECT_TRUE(HasDirtyBuffers(vol_.get()));
    ClearLog();
    ASSERT_EQ(Flush(vol_.get()), kOk);
    EXPECT_EQ(Io_(), (std::vector<Io>{{IOR_WRITE, 80, 2}}));
    EXPECT_FALSE(HasDirtyBuffers(vol_.get()));
    EXPECT_EQ(testsupport::ReadFileBytes(path_)[81 * 512], static_cast<uint8_t>(c.status));
  }
}

TEST_F(BlockCacheTest, WriteProtectFailureDropsThePendingChanges) {
  struct Case {
    const char* name;
    bool viaFlush;
  };
  // Unlike other write errors, write protection makes the cache give up the volume's changes. Both
  // ways of meeting it are tried: a flush of the dirty run and a direct write elsewhere.
  for (const Case c : {Case{"flush", true}, Case{"uncached write", false}}) {
    InvalidateVolume(nullptr);
    uint8_t* p = ReadOk(vol_.get(), 12, 1);
    p[0] = 0x42;
    ASSERT_EQ(Write(vol_.get(), 12, 1, p), kOk);
    ReadOk(vol_.get(), 13, 1);
    // These flags mark headers held in the volume record as changed. They must be cleared together
    // with the buffers, or the record would still count changes as pending after the rest was
    // dropped.
    vol_->volumeHeaderDirty = 1;
    vol_->alternateHeaderDirty = 1;
    vol_->catalogTree.headerDirty = 1;
    vol_->extentsTree.headerDirty = 1;
    win9x::IosSetWriteProtected(drive_, true);
    if (c.viaFlush) {
      EXPECT_EQ(Flush(vol_.get()), kErrWriteProtected) << c.name;
    } else {
      const auto data = PatternBlocks(500, 1, 1);
      // Block 500 overlaps no cached run, so the dirty block 12 is not part of this request, yet
      // its change is dropped as well.
      EXPECT_EQ(Write(vol_.get(), 500, 1, data.data()), kErrWriteProtected) << c.name;
    }
    win9x::IosSetWriteProtected(drive_, false);
    EXPECT_FALSE(HasDirtyBuffers(vol_.get())) << c.name;
    EXPECT_EQ(vol_->volumeHeaderDirty, 0);
    EXPECT_EQ(vol_->alternateHeaderDirty, 0);
    EXPECT_EQ(vol_->catalogTree.headerDirty, 0);
    EXPECT_EQ(vol_->extentsTree.headerDirty, 0);
    ClearLog();
    ReadOk(vol_.get(), 12, 1);  // back from the disk, without the dropped change
    ReadOk(vol_.get(), 13, 1);
    // Block 13 was clean and is read again too: the volume's runs are dropped, not only the dirty
    // ones.
    EXPECT_EQ(Io_(), (std::vector<Io>{{IOR_READ, 12, 1}, {IOR_READ, 13, 1}})) << c.name;
  }
}

TEST_F(BlockCacheTest, LockedVolumeWritesNothing) {
  // The error is set in the volume record, not on the device. A cached write is still accepted;
  // the flush then returns this error without sending a request and drops the change.
  vol_->writeProtectError = kErrWriteProtected;
  uint8_t* p = ReadOk(vol_.get(), 3, 1);
  ASSERT_EQ(Write(vol_.get(), 3, 1, p), kOk);  // cached: nothing goes out yet
  ClearLog();
  EXPECT_EQ(Flush(vol_.get()), kErrWriteProtected);
  EXPECT_TRUE(Io_().empty());
  EXPECT_FALSE(HasDirtyBuffers(vol_.get()));
}

TEST(BlockCacheInit, NeedsArenaRoomForTheDescriptors) {
  std::vector<uint8_t> arena(100);
  std::vector<uint8_t> pool(kCachePoolSize);
  g_cache = BlockCache{};
  ArenaSetup(arena.data(), static_cast<uint32_t>(arena.size()));
  // 128 descriptors and their terminator do not fit into 100 bytes.
  EXPECT_EQ(InitialiseCache(128, pool.data()), kErrNoMemory);
  EXPECT_EQ(InitialiseCache(0, pool.data()), kErrInvalid);
  // 129 descriptors would not fit either, yet the answer is kErrInvalid: the count is checked
  // before the room.
  EXPECT_EQ(InitialiseCache(129, pool.data()), kErrInvalid);
  std::vector<uint8_t> big(kArenaSize);
  ArenaSetup(big.data(), kArenaSize);
  ASSERT_EQ(InitialiseCache(128, pool.data()), kOk);
  // The arena holds one descriptor more than asked for, the terminator. Releasing the cache brings
  // the arena back to empty.
  EXPECT_EQ(g_arena.top, 129 * sizeof(CacheBuffer));
  ReleaseCache();
  EXPECT_EQ(g_arena.top, 0u);
}

// The same bytes on a 512-byte-sector disk and on a 2048-byte-sector disk give
// the same answers and leave the same image for every pattern of requests.
TEST(BlockCacheEquivalence, SectorSizeDoesNotShowThroughTheCache) {
  constexpr uint32_t kBlocks = 1024;
  struct Outcome {
    std::vector<uint32_t> results;
    std::vector<uint8_t> readBytes;
    std::vector<uint8_t> image;
  };
  // Plays 400 seeded operations on a fresh disk and collects what a caller could observe. A
  // 2048-byte sector holds four blocks, so block 5 alone lies inside the sector of blocks 4 to 7,
  // and writing it must leave the other three unchanged.
  auto run = [&](uint32_t sectorSize, uint32_t seed) {
    BlockioEnv env;
    const std::string path = env.MakeImage("x.img", kBlocks);
    const int d = env.Attach(path, HardDisk(sectorSize));
    auto v = env.Volume(d);
    std::mt19937 rng(seed);
    Outcome out;
    auto pick = [&](uint32_t lo, uint32_t hi) {
      return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
    };
    for (int step = 0; step < 400; ++step) {
      const uint32_t op = pick(0, 9);
      uint32_t block = pick(0, kBlocks + 8);  // a few past the end
      // About one request in 21 is long, 21 to 128 blocks, which forces large parts of the pool to
      // be given up; the others are 1 to 12 blocks.
      const uint32_t count = pick(0, 20) == 0 ? pick(21, 128) : pick(1, 12);
      // Writes stay on the disk (see the disk layer's test below).
      if (op >= 5 && op <= 8 && block + count > kBlocks) block = kBlocks - count;
      Result r = kOk;
      if (op <= 2) {
        uint8_t* p = nullptr;
        r = OnCpu([&] { return ReadBlocks(v.get(), block, count, &p); });
        if (r == kOk) out.readBytes.insert(out.readBytes.end(), p, p + count * 512);
      } else if (op <= 4) {
        std::vector<uint8_t> buf(count * 512);
        uint8_t* b = buf.data();
        r = OnCpu([&] { return ReadBlocks(v.get(), block, count, &b); });
        if (r == kOk) out.readBytes.insert(out.readBytes.end(), buf.begin(), buf.end());
      } else if (op <= 6) {
        // Change a cached run in place and write it back through the cache.
        uint8_t* p = nullptr;
        r = OnCpu([&] { return ReadBlocks(v.get(), block, count, &p); });
        if (r == kOk) {
          // These two draws happen only after a successful read, so the random sequences of the
          // two sector sizes stay in step only while their results agree. XOR with 1 to 255
          // ensures that the byte really changes.
          p[pick(0, count * 512 - 1)] ^= static_cast<uint8_t>(pick(1, 255));
          r = OnCpu([&] { return WriteBlocks(v.get(), block, count, p); });
        }
      } else if (op == 7) {
        const auto data = PatternBlocks(block, count, seed + step);
        r = OnCpu([&] { return WriteBlocks(v.get(), block, count, data.data()); });
      } else if (op == 8) {
        uint8_t* p = nullptr;
        r = OnCpu([&] { return GetZeroedBlocks(v.get(), block, count, &p); });
        if (r == kOk) {
          p[0] = static_cast<uint8_t>(step);
          r = OnCpu([&] { return WriteBlocks(v.get(), block, count, p); });
        }
      } else {
        r = OnCpu([&] { return FlushVolumeBuffers(v.get()); });
      }
      out.results.push_back(r);
    }
    // Runs still dirty after the last step exist only in the pool; they must be written before the
    // image is read.
    EXPECT_EQ(OnCpu([&] { return FlushVolumeBuffers(v.get()); }), kOk);
    out.image = testsupport::ReadFileBytes(path);
    return out;
  };
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
    const Outcome small = run(512, seed);
    const Outcome large = run(2048, seed);
    EXPECT_EQ(small.results, large.results) << "seed " << seed;
    EXPECT_EQ(small.readBytes, large.readBytes) << "seed " << seed;
    EXPECT_EQ(small.image, large.image) << "seed " << seed;
    // Guards against two runs that agree merely because most operations failed: over 300 of the
    // 400 must succeed.
    EXPECT_GT(std::count(small.results.begin(), small.results.end(), kOk), 300) << "seed " << seed;
  }
}

// The disk layer alone: every (block, count) pattern of sectors and writes.
TEST(DiskRequestEquivalence, SectorSizeDoesNotShowThroughTheDiskLayer) {
  constexpr uint32_t kBlocks = 256;
  auto run = [&](uint32_t sectorSize, uint32_t seed) {
    BlockioEnv env;
    const std::string path = env.MakeImage("x.img", kBlocks);
    const int d = env.Attach(path, HardDisk(sectorSize));
    auto v = env.Volume(d);
    std::mt19937 rng(seed);
    std::vector<uint32_t> results;
    std::vector<uint8_t> bytes;
    for (int step = 0; step < 600; ++step) {
      uint32_t block = std::uniform_int_distribution<uint32_t>(0, kBlocks + 4)(rng);
      // Unlike the cache test, this includes requests for 0 blocks; their result is compared like
      // the others.
      const uint32_t count = std::uniform_int_distribution<uint32_t>(0, 11)(rng);
      const bool write = std::uniform_int_distribution<int>(0, 2)(rng) == 0;
      // A write that runs off the end may have written its first sector on a
      // large-sector device before failing; keep writes on the disk.
      if (write && block + count > kBlocks) block = kBlocks - count;
      // Seed and step together make the pattern number, for example 11 * 1000 + 5 = 11005. With
      // 600 steps per seed, no two steps share a number. A read starts with this filling too and
      // overwrites it.
      std::vector<uint8_t> buf = PatternBlocks(block, count, seed * 1000 + step);
      const Result r = OnCpu([&] {
        return write ? WriteSectors(block, count, buf.data(), v.get())
                     : ReadSectors(block, count, buf.data(), v.get());
      });
      results.push_back(r);
      // Bytes count only after a successful read; for a failed one just the result is compared.
      if (!write && r == kOk) bytes.insert(bytes.end(), buf.begin(), buf.end());
    }
    const auto image = testsupport::ReadFileBytes(path);
    // The final image is appended to the bytes read, so one comparison covers both what the reads
    // returned and what the writes left behind.
    bytes.insert(bytes.end(), image.begin(), image.end());
    return std::make_pair(results, bytes);
  };
  for (uint32_t seed : {11u, 12u, 13u}) {
    const auto small = run(512, seed);
    const auto large = run(2048, seed);
    EXPECT_EQ(small.first, large.first) << "seed " << seed;
    EXPECT_EQ(small.second, large.second) << "seed " << seed;
  }
}

}  // namespace
