// The volume, open-file and find tables: limits, generations, stale handles, media
// checks and the release of a volume.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "blockio/disk_request.h"
#include "cache/block_cache.h"
#include "fsd/frame.h"
#include "handles/handles.h"
#include "memory/arena.h"
#include "support/loaded_driver.h"
#include "support/test_support.h"
#include "volume/recognize.h"
#include "win9x/cpu.h"
#include "win9x/ifsmgr.h"
#include "win9x/ios.h"
#include "win9x/vmm.h"

namespace {

// A VRP address for slots that never reach a device.
VRP* FakeVrp(uintptr_t n) {
  // Slots with a vrp of null count as free here, so each test that fills a slot by hand gives it a
  // distinct address that is not null: n = 0 gives 0x1000, n = 5 gives 0x1500. It must not be
  // dereferenced.
  return reinterpret_cast<VRP*>(0x1000 + 0x100 * n);
}

ioreq VolumeRequest(uint32_t handle) {
  ioreq req{};
  req.ir_rh = handle;
  return req;
}

class HandlesTest : public testsupport::LoadedDriverTest {
 protected:
  // Releases every slot still in use while the driver is loaded. The inner block ends the CPU hold
  // before the base class takes the driver down.
  void TearDown() override {
    {
      win9x::CpuHold cpu;
      for (uint32_t i = 0; g_handles.volumes != nullptr && i < kVolumeSlots; ++i)
        if (g_handles.volumes[i].vrp != nullptr) ReleaseVolume(&g_handles.volumes[i]);
    }
    LoadedDriverTest::TearDown();
  }

  // A mounted volume on an attached copy of the floppy fixture.
  VolumeRecord* MountFloppy(int* driveOut, uint32_t* handle) {
    win9x::DriveOptions options;
    options.kind = win9x::DriveKind::kFloppy;
    options.readOnly = true;
    std::string error;
    const int drive = win9x::IosAttachImage(testsupport::Fixture("hfs-floppy.img"), options, &error);
    EXPECT_GE(drive, 0) << error;
    if (driveOut) *driveOut = drive;
    win9x::CpuHold cpu;
    VolumeRecord* v = AllocateVolume(handle);
    if (v == nullptr) return nullptr;
    // RecogniseVolume gets nothing but the record, so the device and the drive number have to be
    // in it before the call.
    v->vrp = win9x::IosDriveVrp(drive);
    v->drive = static_cast<uint8_t>(drive);
    EXPECT_EQ(RecogniseVolume(v), kOk);
    return v;
  }
};

TEST_F(HandlesTest, TablesAreTakenAtStart) {
  ASSERT_NE(g_handles.volumes, nullptr);
  ASSERT_NE(g_handles.openFiles, nullptr);
  ASSERT_NE(g_handles.finds, nullptr);
  // In this order, one after the other, right after the cache's descriptors.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(g_handles.openFiles),
            reinterpret_cast<uint8_t*>(g_handles.volumes) + kVolumeSlots * sizeof(VolumeRecord));
  EXPECT_EQ(reinterpret_cast<uint8_t*>(g_handles.finds),
            reinterpret_cast<uint8_t*>(g_handles.openFiles) + kOpenFileSlots * sizeof(OpenFile));
  // The counters start at 1, which makes the first handle of slot 0 equal 0x10000 (index 0,
  // generation 1) and not 0.
  EXPECT_EQ(g_handles.volumeCounter, 1);
  EXPECT_EQ(g_handles.openFileCounter, 1);
  EXPECT_EQ(g_handles.findCounter, 1u);
  EXPECT_GE(ArenaFreeSpace(), 78286u);
}

TEST_F(HandlesTest, NoTablesWithoutArenaRoom) {
  win9x::CpuHold cpu;
  const uint32_t top = g_arena.top;
  // Leaves 1000 bytes or so in the arena, too few for the three tables.
  void* filler = ArenaAlloc(ArenaFreeSpace() - 1000);
  ASSERT_NE(filler, nullptr);
  // Taken after the filler, so the comparison below sees only what SetUpHandleTables took and gave
  // back.
  const uint32_t before = g_arena.top;
  EXPECT_EQ(SetUpHandleTables(), kErrNoMemory);
  EXPECT_EQ(g_arena.top, before) << "tables taken must be given back";
  uint32_t handle = 0;
  EXPECT_EQ(AllocateVolume(&handle), nullptr);
  EXPECT_EQ(AllocateOpenFile(&handle), nullptr);
  EXPECT_EQ(AllocateFindContext(&handle), nullptr);
  // 0x10000 is the handle slot 0 would get first. Without tables the lookups must refuse it and
  // not read through a null table.
  ioreq req = VolumeRequest(0x10000);
  VolumeRecord* v = nullptr;
  EXPECT_EQ(LookUpVolume(&req, false, &v), kErrVolumeRefused);
  EXPECT_EQ(LookUpOpenFile(0x10000), nullptr);
  EXPECT_EQ(LookUpFindContext(0x10000), nullptr);
  // The filler's size is taken from how far the top really moved, not from the size asked for.
  ArenaRelease(filler, before - top);
}

TEST_F(HandlesTest, TwentyVolumesThenReuseWithNewGeneration) {
  win9x::CpuHold cpu;
  std::vector<uint32_t> handles;
  for (uint32_t i = 0; i < kVolumeSlots; ++i) {
    uint32_t handle = 0;
    VolumeRecord* v = AllocateVolume(&handle);
    ASSERT_NE(v, nullptr);
    // The index is in the low 16 bits and the generation in the high 16: slot 5 is taken sixth and
    // gets 0x60005.
    EXPECT_EQ(handle, i | (i + 1) << 16);
    EXPECT_EQ(v->volumeHandle, handle);
    // Filling in vrp is what marks the slot as taken; AllocateVolume leaves that to its caller.
    v->vrp = FakeVrp(i);
    v->drive = static_cast<uint8_t>(i + 2);
    handles.push_back(handle);
  }
  uint32_t handle = 0;
  // A full volume table gives null. No mounted volume is pushed out, unlike the oldest search in
  // the find table.
  EXPECT_EQ(AllocateVolume(&handle), nullptr);

  VolumeRecord* v = nullptr;
  ioreq req = VolumeRequest(handles[5]);
  ASSERT_EQ(LookUpVolume(&req, false, &v), kOk);
  EXPECT_EQ(v, &g_handles.volumes[5]);
  ReleaseVolume(v);
  VolumeRecord* again = AllocateVolume(&handle);
  ASSERT_EQ(again, &g_handles.volumes[5]);
  // Twenty volumes used generations 1 to 20. The refused attempt used none, so slot 5 comes back
  // with 21.
  EXPECT_EQ(handle, 5u | 21u << 16);
  again->vrp = FakeVrp(5);

  struct Case {
    uintptr_t rh;
    Result result;
  };
  const std::vector<Case> cases = {
      {handles[5], kErrVolumeRefused},  // the old generation
      {handle, kOk},
      {handles[4], kOk},
      {20u | 1u << 16, kErrVolumeRefused},  // index beyond the table
      {0xFFFFu, kErrVolumeRefused},
      {handles[4] + 0x10000u, kErrVolumeRefused},
  };
  for (const Case& c : cases) {
    // VolumeRequest takes 32 bits, while ir_rh is set here from a pointer-sized value, so the
    // field is assigned directly.
    req = VolumeRequest(0);
    req.ir_rh = c.rh;
    EXPECT_EQ(LookUpVolume(&req, false, &v), c.result) << std::hex << c.rh;
    // v still holds the result of the case before, so this also shows that a refusal sets the
    // output to null.
    EXPECT_EQ(v != nullptr, c.result == kOk);
  }
  // A stale slot refuses every request.
  g_handles.volumes[4].stale = 1;
  // The same handle was accepted in the loop above, so only the stale flag can cause this refusal.
  req = VolumeRequest(handles[4]);
  EXPECT_EQ(LookUpVolume(&req, false, &v), kErrVolumeRefused);
}

TEST_F(HandlesTest, MediaChecks) {
  int drive = -1;
  uint32_t handle = 0;
  VolumeRecord* v = MountFloppy(&drive, &handle);
  ASSERT_NE(v, nullptr);
  ioreq req = VolumeRequest(handle);
  VolumeRecord* found = nullptr;
  {
    win9x::CpuHold cpu;
    // The second argument asks for a media check; with the medium untouched it passes.
    EXPECT_EQ(LookUpVolume(&req, true, &found), kOk);
    EXPECT_EQ(found, v);
    ioreq mount{};
    mount.ir_mntdrv = static_cast<uint32_t>(drive);
    uint32_t byDrive = 0;
    EXPECT_EQ(FindVolumeByDrive(&mount, &byDrive), v);
    EXPECT_EQ(byDrive, handle);
    EXPECT_EQ(v->stale, 0);
    mount.ir_mntdrv = static_cast<uint32_t>(drive + 1);
    EXPECT_EQ(FindVolumeByDrive(&mount, &byDrive), nullptr);
  }

  // A change reported by the device: found by drive, but stale from now on.
  ASSERT_TRUE(win9x::IosChangeMedium(drive));
  {
    win9x::CpuHold cpu;
    EXPECT_EQ(LookUpVolume(&req, false, &found), kOk);  // no check asked: still served
    ioreq mount{};
    mount.ir_mntdrv = static_cast<uint32_t>(drive);
    // The lookup by drive checks the medium itself. It marks the slot stale but still returns the
    // record, so a mount can compare it with what is in the drive. The handle output may be null.
    EXPECT_EQ(FindVolumeByDrive(&mount, nullptr), v);
    EXPECT_EQ(v->stale, 1);
    // The lookup that succeeded a moment ago now fails without a media check, because the flag
    // alone is enough.
    EXPECT_EQ(LookUpVolume(&req, false, &found), kErrVolumeRefused);
    v->stale = 0;  // what a mount that finds the same volume does
  }

  // A failed media check during a request marks the slot stale.
  win9x::IosEjectMedium(drive);
  {
    win9x::CpuHold cpu;
    // Ejecting does not touch the slot. Only a lookup that asks for the check notices, and it
    // leaves the slot stale for later ones.
    EXPECT_EQ(LookUpVolume(&req, false, &found), kOk);
    EXPECT_EQ(LookUpVolume(&req, true, &found), kErrVolumeRefused);
    EXPECT_EQ(v->stale, 1);
  }
}

TEST_F(HandlesTest, ReleasingAVolumeEndsItsFilesSearchesAndCacheBlocks) {
  uint32_t handle = 0;
  VolumeRecord* v = MountFloppy(nullptr, &handle);
  ASSERT_NE(v, nullptr);
  win9x::CpuHold cpu;
  VolumeRecord* other = AllocateVolume(nullptr);
  ASSERT_NE(other, nullptr);
  other->vrp = FakeVrp(1);

  std::vector<uint32_t> mine, theirs, myFinds, theirFinds;
  // Even rounds belong to v and odd ones to other, three files and three searches each, so the
  // release can be seen to spare the other volume's slots.
  for (int i = 0; i < 6; ++i) {
    uint32_t h = 0;
    OpenFile* f = AllocateOpenFile(&h);
    ASSERT_NE(f, nullptr);
    f->volume = i % 2 ? other : v;
    f->isOpen = 1;
    (i % 2 ? theirs : mine).push_back(h);
    FindContext* c = AllocateFindContext(&h);
    c->volume = i % 2 ? other : v;
    (i % 2 ? theirFinds : myFinds).push_back(h);
  }
  bool cached = false;
  // Checked before the release, as the loop after it would prove nothing if the cache had held no
  // block of v.
  for (uint32_t i = 0; i < g_cache.count; ++i) cached |= g_cache.buffers[i].volume == v;
  EXPECT_TRUE(cached) << "recognition leaves blocks of the volume in the cache";

  ReleaseVolume(v);
  EXPECT_EQ(v->vrp, nullptr);
  for (uint32_t h : mine) EXPECT_EQ(LookUpOpenFile(h), nullptr);
  for (uint32_t h : myFinds) EXPECT_EQ(LookUpFindContext(h), nullptr);
  for (uint32_t h : theirs) EXPECT_NE(LookUpOpenFile(h), nullptr);
  for (uint32_t h : theirFinds) EXPECT_NE(LookUpFindContext(h), nullptr);
  for (uint32_t i = 0; i < g_cache.count; ++i) EXPECT_NE(g_cache.buffers[i].volume, v);
  // The record can be reused for another volume, so nothing may go on naming it as owner.
  EXPECT_NE(g_disk.bounceOwner, v);
  ioreq req = VolumeRequest(handle);
  VolumeRecord* found = nullptr;
  // Refused as soon as the slot is free, before a new generation has been given to it.
  EXPECT_EQ(LookUpVolume(&req, false, &found), kErrVolumeRefused);
  ReleaseVolume(nullptr);  // ignored
}

TEST_F(HandlesTest, SixtyOpenFilesAndStaleHandles) {
  win9x::CpuHold cpu;
  VolumeRecord* v = AllocateVolume(nullptr);
  ASSERT_NE(v, nullptr);
  v->vrp = FakeVrp(0);
  std::vector<uint32_t> handles;
  for (uint32_t i = 0; i < kOpenFileSlots; ++i) {
    uint32_t h = 0;
    OpenFile* f = AllocateOpenFile(&h);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(h, i | (i + 1) << 16);
    EXPECT_EQ(f->generation, i + 1);
    // Until the fork is open, the slot does not answer to its handle.
    f->volume = v;
    EXPECT_EQ(LookUpOpenFile(h), nullptr);
    f->isOpen = 1;
    EXPECT_EQ(LookUpOpenFile(h), f);
    handles.push_back(h);
  }
  // Open files are not pushed out either: with all 60 slots taken the answer is null.
  EXPECT_EQ(AllocateOpenFile(nullptr), nullptr);

  OpenFile* closed = LookUpOpenFile(handles[7]);
  ReleaseOpenFile(closed);
  ReleaseOpenFile(nullptr);
  EXPECT_EQ(LookUpOpenFile(handles[7]), nullptr);
  uint32_t reused = 0;
  OpenFile* f = AllocateOpenFile(&reused);
  // The slot just released is the only free one, so it must be the one returned.
  ASSERT_EQ(f, closed);
  f->volume = v;
  f->isOpen = 1;
  EXPECT_EQ(reused, 7u | 61u << 16);
  // Index 7 matches, but the handle carries generation 8 and the slot now has 61.
  EXPECT_EQ(LookUpOpenFile(handles[7]), nullptr);  // the old handle of the slot
  EXPECT_EQ(LookUpOpenFile(reused), f);
  // Index 60 is the first beyond the table, and 0xFFFFFFFF asks for index 65535; both must be
  // refused before the table is read.
  EXPECT_EQ(LookUpOpenFile(60u | 1u << 16), nullptr);
  EXPECT_EQ(LookUpOpenFile(0xFFFFFFFFu), nullptr);
}

// Close answers handle 0 without a commit (the volume label's open): after the
// counter wraps, slot 0 must still get a handle other than 0.
TEST_F(HandlesTest, NoOpenFileHandleIsZeroAfterTheCounterWraps) {
  win9x::CpuHold cpu;
  VolumeRecord* v = AllocateVolume(nullptr);
  ASSERT_NE(v, nullptr);
  v->vrp = FakeVrp(0);
  // Each round frees its slot, so slot 0 is taken every time. Counting from 1, round n = 65535
  // would reach generation 0 in 16 bits, and with index 0 that is handle 0. Two more rounds run
  // past that point.
  for (uint32_t n = 0; n < 0x10000 + 2; ++n) {
    uint32_t h = 0;
    OpenFile* f = AllocateOpenFile(&h);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(h, 0u) << "allocation " << n;
    f->volume = v;
    f->isOpen = 1;
    // The generation stored in the slot has to agree with the one in the handle, also where 0 is
    // stepped over.
    ASSERT_EQ(LookUpOpenFile(h), f);
    ReleaseOpenFile(f);
  }
}

TEST_F(HandlesTest, OpenFilesOfOneCatalogNode) {
  win9x::CpuHold cpu;
  VolumeRecord* a = AllocateVolume(nullptr);
  a->vrp = FakeVrp(0);
  VolumeRecord* b = AllocateVolume(nullptr);
  b->vrp = FakeVrp(1);
  struct Open {
    VolumeRecord* volume;
    uint32_t fileID;
    bool open;
  };
  const std::vector<Open> opens = {{a, 77, true}, {b, 77, true},  {a, 78, true},
                                   {a, 77, true}, {a, 77, false}, {a, 77, true}};
  std::vector<OpenFile*> slots;
  for (const Open& o : opens) {
    OpenFile* f = AllocateOpenFile(nullptr);
    f->volume = o.volume;
    f->entry.file.fileID = o.fileID;
    f->isOpen = o.open ? 1 : 0;
    slots.push_back(f);
  }
  std::vector<OpenFile*> found;
  // The iterator is the slot index at which the search goes on; 0 starts at the beginning.
  int16_t iterator = 0;
  while (OpenFile* f = NextOpenFileOfNode(77, a, &iterator)) {
    found.push_back(f);
    // Stops the test if the iterator fails to advance, which would otherwise loop without end.
    ASSERT_LT(found.size(), 10u);
  }
  // Slot 1 is on another volume, slot 2 has another file ID and slot 4 is not open, which leaves
  // 0, 3 and 5.
  EXPECT_EQ(found, (std::vector<OpenFile*>{slots[0], slots[3], slots[5]}));
  EXPECT_EQ(iterator, -1);
  // An iterator of -1 means finished: a further call gives null and does not start again at slot
  // 0.
  EXPECT_EQ(NextOpenFileOfNode(77, a, &iterator), nullptr);
  // Starting at 1 passes over the match in slot 0, finds slot 3 and leaves the iterator one past
  // it.
  iterator = 1;
  EXPECT_EQ(NextOpenFileOfNode(77, a, &iterator), slots[3]);
  EXPECT_EQ(iterator, 4);
}

TEST_F(HandlesTest, TheSixtyFirstSearchEndsTheOldest) {
  win9x::CpuHold cpu;
  std::vector<uint32_t> handles;
  for (uint32_t i = 0; i < kFindSlots; ++i) {
    uint32_t h = 0;
    FindContext* c = AllocateFindContext(&h);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(h, i | (i + 1) << 16);
    // The sequence gives the age of a search, and its low 16 bits are the generation in the
    // handle.
    EXPECT_EQ(c->sequence, i + 1);
    EXPECT_EQ(LookUpFindContext(h), c);
    handles.push_back(h);
  }
  // A free slot is preferred to the oldest search.
  ReleaseFindContext(LookUpFindContext(handles[30]));
  uint32_t h = 0;
  EXPECT_EQ(AllocateFindContext(&h), &g_handles.finds[30]);
  EXPECT_EQ(h, 30u | 61u << 16);
  // Slot 0 holds the oldest search, with sequence 1, and must survive as long as a free slot
  // exists.
  EXPECT_EQ(LookUpFindContext(handles[0]), &g_handles.finds[0]);

  // Full: the first search opened gives way, then the second.
  g_handles.finds[0].pattern[0] = 'x';
  EXPECT_EQ(AllocateFindContext(&h), &g_handles.finds[0]);
  // The search ended had sequence 1; its successor gets 62. The next oldest is slot 1 with
  // sequence 2.
  EXPECT_EQ(h, 0u | 62u << 16);
  EXPECT_EQ(g_handles.finds[0].pattern[0], 0) << "the slot is cleared";
  EXPECT_EQ(LookUpFindContext(handles[0]), nullptr);
  EXPECT_EQ(AllocateFindContext(&h), &g_handles.finds[1]);
  EXPECT_EQ(LookUpFindContext(handles[1]), nullptr);
  for (uint32_t i = 2; i < kFindSlots; ++i)
    if (i != 30) {
      EXPECT_NE(LookUpFindContext(handles[i]), nullptr) << i;
    }

  EXPECT_EQ(LookUpFindContext(60u | 1u << 16), nullptr);
  ReleaseFindContext(nullptr);
}

TEST_F(HandlesTest, FindHandlesCarryTheCounterLowBits) {
  win9x::CpuHold cpu;
  g_handles.findCounter = 0x1FFFF;
  uint32_t h = 0;
  FindContext* c = AllocateFindContext(&h);
  // The slot keeps the whole counter, 0x1FFFF, so the order of age survives the wrap of the low
  // bits. The handle has room for 0xFFFF only.
  EXPECT_EQ(c->sequence, 0x1FFFFu);
  EXPECT_EQ(h, 0xFFFF0000u);
  EXPECT_EQ(LookUpFindContext(h), c);
  c = AllocateFindContext(&h);
  EXPECT_EQ(h, 1u);  // generation 0 after the wrap of the low bits
  EXPECT_EQ(LookUpFindContext(h), c);
}

}  // namespace
