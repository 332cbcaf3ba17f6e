// Real disk transfers with real threads, through the driver's dispatcher: a
// request blocked in a transfer lets VFN_FLUSH write the cache back and keeps
// the next request waiting; a flush on a large-sector disk waits for the bounce
// sector a blocked request holds.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "blockio/disk_request.h"
#include "cache/block_cache.h"
#include "flush/volume_flush.h"
#include "format/endian.h"
#include "fsd/dispatch.h"
#include "fsd/entries.h"
#include "fsd/frame.h"
#include "memory/arena.h"
#include "record/volume_record.h"
#include "support/loaded_driver.h"
#include "support/test_support.h"
#include "win9x/cpu.h"
#include "win9x/ifsmgr.h"
#include "win9x/ios.h"
#include "win9x/vmm.h"

namespace {

using win9x::CpuHold;

constexpr uint32_t kHeldBlock = 500;  // the blocked request reads here

std::vector<uint8_t> Pattern(uint32_t blocks, uint8_t salt) {
  std::vector<uint8_t> v(blocks * 512);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>((i / 512) * 7 + i + salt);
  return v;
}

// Waits until pred holds, tested with the CPU held; a deadlock aborts instead of hanging.
template <class Pred>
void WaitFor(Pred pred, const char* what) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    {
      CpuHold cpu;
      if (pred()) return;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "gave up waiting for %s\n", what);
      std::abort();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Holds transfers that touch kHeldBlock's device sector inside IOS (the CPU is
// released there) until opened.
class TransferGate {
 public:
  void Install(uint64_t heldSector) {
    held_ = heldSector;
    win9x::IosSetTransferGate([this](int, const win9x::IosRequestRecord& r) {
      if (r.func != IOR_READ || r.deviceSector > held_ || r.deviceSector + r.count <= held_) return;
      std::unique_lock<std::mutex> lock(m_);
      reached_ = true;
      cv_.notify_all();
      cv_.wait(lock, [this] { return open_; });
    });
  }
  void WaitReached() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [this] { return reached_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  uint64_t held_ = 0;
  bool reached_ = false;
  bool open_ = false;
};

// Shared with the handlers; guarded by the CPU.
struct Shared {
  VolumeRecord* volume = nullptr;
  std::vector<std::string> events;
  Result readResult = 0xFFFF;
  Result flushResult = 0xFFFF;
  uint8_t* readData = nullptr;
  uint32_t readCount = 1;
  bool holdArena = false;  // the read takes arena memory across its transfer
  uint8_t* arenaBlock = nullptr;
  uint32_t topDuringFlush = 0xFFFFFFFF;
  uint32_t highWaterDuringFlush = 0xFFFFFFFF;
  bool arenaBlockIntact = false;
  bool volumeFlush = false;  // the flush handler runs the whole volume flush
};
Shared g_shared;

constexpr uint32_t kHeldArenaBytes = 200;

Result ReadHandler(ioreq*) {
  g_shared.events.push_back("read starts");
  if (g_shared.holdArena) {
    g_shared.arenaBlock = static_cast<uint8_t*>(ArenaAlloc(kHeldArenaBytes));
    if (g_shared.arenaBlock == nullptr) return kErrNoMemory;
    std::memset(g_shared.arenaBlock, 0xA5, kHeldArenaBytes);
  }
  uint8_t* p = nullptr;
  g_shared.readResult = ReadBlocks(g_shared.volume, kHeldBlock, g_shared.readCount, &p);
  g_shared.readData = p;
  if (g_shared.holdArena) {
    g_shared.arenaBlockIntact = true;
    for (uint32_t i = 0; i < kHeldArenaBytes; ++i)
      g_shared.arenaBlockIntact &= g_shared.arenaBlock[i] == 0xA5;
    ArenaRelease(g_shared.arenaBlock, kHeldArenaBytes);
  }
  g_shared.events.push_back("read ends");
  return g_shared.readResult;
}

Result FlushHandler(ioreq*) {
  if (g_shared.volumeFlush) {
    g_shared.flushResult = FlushVolume(g_shared.volume);
    g_shared.topDuringFlush = g_arena.top;
    g_shared.highWaterDuringFlush = g_arena.highWater;
  } else {
    g_shared.flushResult = FlushVolumeBuffers(g_shared.volume);
  }
  g_shared.events.push_back("flush ends");
  return g_shared.flushResult;
}

Result OpenHandler(ioreq*) {
  g_shared.events.push_back("open runs");
  return kOk;
}

class BlockioConcurrency : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    testsupport::ResetDriver();
    g_disk = DiskRequestState{};
    g_shared = Shared{};
    SetHandler(kIndexFileRead, ReadHandler);
    SetHandler(kIndexFlush, FlushHandler);
    SetHandler(kIndexOpen, OpenHandler);
    ASSERT_TRUE(win9x::LoadDriver());
    win9x::IosSetAsyncCompletion(GetParam());
  }
  void TearDown() override {
    testsupport::ResetDriver();
    g_disk = DiskRequestState{};
  }

  void AttachDisk(uint32_t sectorSize) {
    path_ = dir_ / "disk.img";
    testsupport::WriteFileBytes(path_, Pattern(1024, 0));
    win9x::DriveOptions o;
    o.sectorSize = sectorSize;
    std::string error;
    drive_ = win9x::IosAttachImage(path_, o, &error);
    ASSERT_GE(drive_, 2) << error;
    std::memset(&volume_, 0, sizeof volume_);
    volume_.vrp = win9x::IosDriveVrp(drive_);
    volume_.drive = static_cast<uint8_t>(drive_);
    CpuHold cpu;
    ASSERT_EQ(DeviceQuery(kDeviceQueryInitial, &volume_), kOk);
    g_shared.volume = &volume_;
  }

  // Leaves block `block` (count blocks) dirty in the cache with new bytes.
  void MakeDirty(uint32_t block, uint32_t count, uint8_t salt) {
    CpuHold cpu;
    uint8_t* p = nullptr;
    ASSERT_EQ(ReadBlocks(&volume_, block, count, &p), kOk);
    const auto data = Pattern(count, salt);
    std::memcpy(p, data.data(), data.size());
    ASSERT_EQ(WriteBlocks(&volume_, block, count, p), kOk);
  }

  std::vector<uint8_t> DiskBlocks(uint32_t block, uint32_t count) {
    const auto all = testsupport::ReadFileBytes(path_);
    return std::vector<uint8_t>(all.begin() + block * 512, all.begin() + (block + count) * 512);
  }

  testsupport::TempDir dir_;
  std::string path_;
  int drive_ = -1;
  VolumeRecord volume_{};
};

TEST_P(BlockioConcurrency, FlushRunsWhileARequestWaitsForTheDiskAndOthersQueue) {
  AttachDisk(512);
  MakeDirty(100, 2, 1);
  MakeDirty(20, 1, 2);
  TransferGate gate;
  gate.Install(kHeldBlock);

  ioreq readReq{};
  std::thread reader([&] { win9x::CallFsd(FileReadEntry, &readReq); });
  gate.WaitReached();  // the reader is inside its disk transfer, the CPU free

  ioreq openReq{};
  std::thread opener([&] { win9x::CallFsd(g_volumeFunctionTable.vfn_func[VFN_OPEN], &openReq); });
  WaitFor([] { return g_frame.waiter != 0; }, "the second request to wait for the busy flag");

  ioreq flushReq{};
  win9x::CallFsd(g_volumeFunctionTable.vfn_func[VFN_FLUSH], &flushReq);
  {
    CpuHold cpu;
    EXPECT_EQ(g_shared.flushResult, kOk);
    EXPECT_EQ(g_shared.events, (std::vector<std::string>{"read starts", "flush ends"}));
    EXPECT_FALSE(HasDirtyBuffers(&volume_));
    EXPECT_NE(g_frame.busy, 0);  // still the reader's
  }
  // The flush reached the disk while the read was still held.
  EXPECT_EQ(DiskBlocks(100, 2), Pattern(2, 1));
  EXPECT_EQ(DiskBlocks(20, 1), Pattern(1, 2));

  gate.Open();
  reader.join();
  opener.join();
  CpuHold cpu;
  EXPECT_EQ(g_shared.events,
            (std::vector<std::string>{"read starts", "flush ends", "read ends", "open runs"}));
  EXPECT_EQ(g_shared.readResult, kOk);
  const auto expected = Pattern(1024, 0);
  EXPECT_EQ(std::memcmp(g_shared.readData, expected.data() + kHeldBlock * 512, 512), 0);
  EXPECT_EQ(readReq.ir_error, 0);
  EXPECT_EQ(g_frame.busy, 0);
  // Flush wrote in ascending order.
  std::vector<uint32_t> writes;
  for (const auto& r : win9x::IosRequestLog(drive_)) {
    if (r.func == IOR_WRITE) writes.push_back(r.startSector);
  }
  EXPECT_EQ(writes, (std::vector<uint32_t>{20, 100}));
}

// A flush that writes a B-tree header back beside a request blocked in a disk
// read while that request holds the arena's top: the flush takes nothing from
// the arena, so the request's bytes stay intact and its release is the top.
TEST_P(BlockioConcurrency, TreeHeaderFlushBesideABlockedRequestLeavesTheArenaAlone) {
  AttachDisk(512);
  // A catalog tree of 512-byte nodes at blocks 50-53 whose header node holds
  // three records; the header record is the first, 106 bytes.
  constexpr uint32_t kNodeBlock = 50;
  {
    std::vector<uint8_t> node(512, 0);
    node[8] = static_cast<uint8_t>(kHeaderNode);
    WriteBE16(node.data() + 10, 3);
    const uint16_t offsets[] = {14, 120, 248, 376};
    for (int i = 0; i < 4; ++i) WriteBE16(node.data() + 510 - 2 * i, offsets[i]);
    CpuHold cpu;
    ASSERT_EQ(WriteBlocks(&volume_, kNodeBlock, 1, node.data()), kOk);
    ASSERT_EQ(FlushVolumeBuffers(&volume_), kOk);
    InvalidateVolume(&volume_);
  }
  volume_.kind = kVolumeKindHfsPlus;
  volume_.sectorsPerAllocBlock = 1;
  volume_.extentsPerRecord = 8;
  volume_.header.blockSize = 512;
  volume_.header.totalBlocks = 1024;
  BTreeControl& tree = volume_.catalogTree;
  tree.fileID = kCatalogFileID;
  tree.nodeSize = 512;
  tree.totalNodes = 4;
  tree.freeNodes = 1;
  tree.treeDepth = 1;
  tree.rootNode = 1;
  tree.leafRecords = 0x01020304;
  tree.forkInfo.extents[0] = ExtentInfo{kNodeBlock, 4};
  tree.headerDirty = 1;
  g_shared.holdArena = true;
  g_shared.volumeFlush = true;
  uint32_t topBefore = 0;
  {
    CpuHold cpu;
    topBefore = g_arena.top;
  }

  TransferGate gate;
  gate.Install(kHeldBlock);
  ioreq readReq{};
  std::thread reader([&] { win9x::CallFsd(FileReadEntry, &readReq); });
  gate.WaitReached();
  uint32_t topHeld = 0;
  uint32_t highHeld = 0;
  {
    CpuHold cpu;
    topHeld = g_arena.top;
    highHeld = g_arena.highWater;
  }
  EXPECT_GT(topHeld, topBefore);

  ioreq flushReq{};
  win9x::CallFsd(g_volumeFunctionTable.vfn_func[VFN_FLUSH], &flushReq);
  gate.Open();
  reader.join();

  CpuHold cpu;
  EXPECT_EQ(g_shared.flushResult, kOk);
  EXPECT_EQ(tree.headerDirty, 0);
  EXPECT_EQ(g_shared.topDuringFlush, topHeld);
  EXPECT_EQ(g_shared.highWaterDuringFlush, highHeld) << "the flush took arena memory";
  EXPECT_TRUE(g_shared.arenaBlockIntact);
  EXPECT_EQ(g_arena.top, topBefore);
  EXPECT_EQ(g_arena.faults, 0u);
  EXPECT_EQ(readReq.ir_error, 0);
  const auto disk = DiskBlocks(kNodeBlock, 1);
  EXPECT_EQ(ReadBE32(disk.data() + 14 + 6), 0x01020304u) << "the header record reached the disk";
}

TEST_P(BlockioConcurrency, RunChangedDuringItsWriteBackStaysDirty) {
  AttachDisk(512);
  MakeDirty(300, 1, 3);
  // Hold the flush's own write; meanwhile a request changes the run again.
  win9x::IosSetTransferGate(nullptr);
  std::mutex m;
  std::condition_variable cv;
  bool reached = false, open = false;
  win9x::IosSetTransferGate([&](int, const win9x::IosRequestRecord& r) {
    if (r.func != IOR_WRITE) return;
    std::unique_lock<std::mutex> lock(m);
    reached = true;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  });
  ioreq flushReq{};
  std::thread flusher([&] { win9x::CallFsd(g_volumeFunctionTable.vfn_func[VFN_FLUSH], &flushReq); });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return reached; });
  }
  {
    CpuHold cpu;
    uint8_t* p = nullptr;
    ASSERT_EQ(ReadBlocks(&volume_, 300, 1, &p), kOk);  // a hit
    p[0] = 0xC3;
    ASSERT_EQ(WriteBlocks(&volume_, 300, 1, p), kOk);
  }
  {
    std::lock_guard<std::mutex> lock(m);
    open = true;
    cv.notify_all();
  }
  flusher.join();
  win9x::IosSetTransferGate(nullptr);
  {
    CpuHold cpu;
    EXPECT_EQ(g_shared.flushResult, kOk);
    EXPECT_TRUE(HasDirtyBuffers(&volume_));  // the change made meanwhile is not lost
  }
  EXPECT_EQ(DiskBlocks(300, 1), Pattern(1, 3));  // the flush wrote what it copied
  {
    CpuHold cpu;
    ASSERT_EQ(FlushVolumeBuffers(&volume_), kOk);
  }
  EXPECT_EQ(DiskBlocks(300, 1)[0], 0xC3);
}

TEST_P(BlockioConcurrency, FlushWaitsForTheBounceSectorOfABlockedRequest) {
  AttachDisk(2048);
  MakeDirty(kHeldBlock + 2, 1, 4);  // same device sector as the held read
  MakeDirty(40, 1, 5);
  {
    CpuHold cpu;
    ForgetBounceSector(&volume_);  // the held read must go to the disk
  }
  TransferGate gate;
  gate.Install(kHeldBlock / 4);

  ioreq readReq{};
  std::thread reader([&] { win9x::CallFsd(FileReadEntry, &readReq); });
  gate.WaitReached();  // the reader holds the bounce sector, its transfer in flight

  ioreq flushReq{};
  std::thread flusher([&] { win9x::CallFsd(g_volumeFunctionTable.vfn_func[VFN_FLUSH], &flushReq); });
  WaitFor([] { return g_disk.bounceWaiter != 0; }, "the flush to wait for the bounce sector");
  {
    CpuHold cpu;
    EXPECT_EQ(g_shared.events, (std::vector<std::string>{"read starts"}));
  }
  gate.Open();
  reader.join();
  flusher.join();
  CpuHold cpu;
  EXPECT_EQ(g_shared.readResult, kOk);
  EXPECT_EQ(g_shared.flushResult, kOk);
  EXPECT_FALSE(HasDirtyBuffers(&volume_));
  const auto original = Pattern(1024, 0);
  // The read got the disk's bytes, not the flush's, and the disk got the flush's.
  EXPECT_EQ(std::memcmp(g_shared.readData, original.data() + kHeldBlock * 512, 512), 0);
  EXPECT_EQ(DiskBlocks(kHeldBlock + 2, 1), Pattern(1, 4));
  EXPECT_EQ(DiskBlocks(40, 1), Pattern(1, 5));
  EXPECT_EQ(DiskBlocks(kHeldBlock, 2), std::vector<uint8_t>(original.begin() + kHeldBlock * 512,
                                                            original.begin() + (kHeldBlock + 2) * 512));
}

INSTANTIATE_TEST_SUITE_P(Completion, BlockioConcurrency, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Asynchronous" : "Inline"; });

}  // namespace
