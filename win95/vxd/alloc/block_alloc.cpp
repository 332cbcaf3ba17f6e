/*
 * Grows and shrinks a fork by allocation blocks, keeping its extent records, the volume bitmap and
 * the free count in step. AllocateBlocks and FreeBlocks check the arguments and borrow a cursor
 * and a record buffer from scratch memory; Allocate and Free do the work. Growth first tries to
 * lengthen the last extent, then takes further runs, adding overflow records when the slots run
 * out. Shrinking walks from the new end of the fork to the old one. The caller passes the fork's
 * current length in blocks as have, which also locates the extents to work on.
 */
#include "alloc/block_alloc.h"

#include "alloc/bitmap.h"
#include "btree/insert_delete.h"
#include "extents/extent_keys.h"
#include "extents/extent_store.h"
#include "extents/fork_map.h"
#include "memory/scratch.h"
#include "record/btree_control.h"
#include "record/volume_record.h"

namespace {

bool KnownKind(const VolumeRecord* volume) {
  return volume->kind == kVolumeKindHfs || volume->kind == kVolumeKindHfsPlus;
}

// HFS has 3 extents to a record, HFS Plus 8. The cap bounds the slot numbers even if the volume
// record holds a larger count.
uint32_t SlotsPerRecord(const VolumeRecord* volume) {
  return volume->extentsPerRecord < kExtentsPerRecord ? volume->extentsPerRecord : kExtentsPerRecord;
}

// Apple's checker takes an HFS extent that reaches the volume's last
// allocation block for damage: that block is never handed out there.
uint32_t UsableBlocks(const VolumeRecord* volume) {
  const uint32_t total = volume->header.totalBlocks;
  return volume->kind == kVolumeKindHfs && total > 0 ? total - 1 : total;
}

// On an HFS volume of 100 blocks the limit is 99, so a run of 5 from block 95 is cut to 4, and one
// starting at 99 to nothing.
void TrimRun(uint32_t start, uint32_t* run, const VolumeRecord* volume) {
  const uint32_t limit = UsableBlocks(volume);
  if (start >= limit) {
    *run = 0;
  } else if (*run > limit - start) {
    *run = limit - start;
  }
}

void DropOverflowRecord(uint32_t fileID, uint8_t forkType, uint32_t start, BTreeCursor* cursor,
                        VolumeRecord* volume) {
  if (SearchExtents(fileID, forkType, start, cursor, volume) != kOk || cursor->searchResult != Found) return;
  // Best effort on a path that already fails: the caller reports the first error.
  (void)DeleteRecord(cursor);
}

// The part of a run of free blocks from file block have on that ends on a
// whole unit of the file.
uint32_t WholeUnits(uint32_t have, uint32_t run, uint32_t unit) {
  // With have 16 and unit 8, a run of 21 would end at 37, 5 past a unit, so 16 blocks are used. A
  // run of 3 ends inside the first unit and gives 0. The unit must not be zero; AllocateBlocks
  // refuses that.
  const uint32_t over = static_cast<uint32_t>((static_cast<uint64_t>(have) + run) % unit);
  return over <= run ? run - over : 0;
}

// Runs already recorded are not undone when a later one fails, so *got counts them even beside an
// error. As the fork grows, have moves along and is the file block at which the next extent or
// overflow record begins.
Result Allocate(uint32_t n, uint32_t have, uint32_t* got, uint32_t fileID, uint8_t forkType, uint32_t unit,
                ExtentInfo* first, BTreeCursor* cursor, ExtentsEntry* record, VolumeRecord* volume) {
  const uint32_t slots = SlotsPerRecord(volume);
  uint8_t inOverflow = 0;
  uint32_t slot = 0;
  uint32_t runStart = 0;
  uint32_t run = 0;
  bool continues = false;
  if (have > 0) {
    ExtentInfo last = {};
    uint8_t lastSlot = 0;
    Result r = MapForkBlock(&inOverflow, &last, &lastSlot, fileID, forkType, have - 1, first, cursor, volume);
    if (r != kOk) return r;
    slot = lastSlot;
    const uint64_t hint = static_cast<uint64_t>(last.startBlock) + last.blockCount;
    runStart = static_cast<uint32_t>(hint);
    // A last extent that ends at the volume's end has nothing behind it, and FindFreeRun would
    // refuse that start as invalid.
    if (hint < volume->header.totalBlocks) {
      r = FindFreeRun(n, false, &run, &runStart, nullptr, volume);
      if (r != kOk) return r;
      TrimRun(runStart, &run, volume);
      run = WholeUnits(have, run, unit);
    }
    // The search may answer with a run further on. With the hint at 50, blocks 50 to 52 and 80 to
    // 99 free and n 10, it returns 80: the short gap is passed over and a new extent begun.
    if (run > 0 && runStart == hint) {
      continues = true;
    } else {
      run = 0;
      ++slot;
    }
  }

  while (n > 0) {
    if (slot >= slots) {
      // The extents file cannot hold overflow records for itself, so its growth stops here with
      // kOk, and only *got shows the shortfall.
      if (fileID == kExtentsFileID) return kOk;
      Result r = AddOverflowRecord(fileID, forkType, have, cursor, volume);
      if (r != kOk) return r;
      inOverflow = 1;
      slot = 0;
      // Inserting the record may have grown the extents file out of the run
      // found before: look again.
      run = 0;
      continues = false;
    }
    if (run == 0) {
      runStart = 0;
      // Without a run of n blocks this gives the longest one, and the loop comes back for the
      // rest.
      Result r = FindFreeRun(n, false, &run, &runStart, nullptr, volume);
      if (r == kOk) TrimRun(runStart, &run, volume);
      // A new extent must start and end on a whole unit of the file.
      if (r == kOk) run = have % unit == 0 ? WholeUnits(have, run, unit) : 0;
      // Take free runs of 21 and 3, unit 8 and n 24: the first round uses 16 of the 21, leaving 5
      // and 3. Neither holds a unit, so the search ends here with *got at 16.
      if (r == kOk && run == 0) r = kErrNoSpace;
      if (r != kOk) {
        // A new overflow record still holds its placeholder extent: it must not stay.
        if (inOverflow != 0 && slot == 0) DropOverflowRecord(fileID, forkType, have, cursor, volume);
        // Free blocks too scattered for another unit: the units had so far stand.
        if (r == kErrNoSpace && unit > 1 && *got != 0) return kOk;
        return r;
      }
    }
    // Loaded in each round, because after AddOverflowRecord the buffer still holds the record
    // before it.
    Result r = LoadExtentRecord(inOverflow, first, record, cursor, volume);
    if (r != kOk) return r;
    if (continues) {
      record->extents[slot].blockCount += run;
    } else {
      record->extents[slot].startBlock = runStart;
      record->extents[slot].blockCount = run;
    }
    r = StoreExtentRecord(inOverflow, first, record, cursor, volume);
    if (r != kOk) return r;
    r = SetBits(runStart, run, true, nullptr, volume);
    if (r != kOk) return r;
    // Lowered only once both the extent and the bits are written, so an error in either leaves the
    // count alone.
    volume->header.freeBlocks -= run;
    volume->volumeHeaderDirty = 1;
    have += run;
    n -= run;
    *got += run;
    ++slot;
    run = 0;
    continues = false;
  }
  return kOk;
}

// Releases the last n of have blocks, front to back: e is the first file block to go and moves
// forward with each run until n is used up.
Result Free(uint32_t n, uint32_t have, uint32_t fileID, uint8_t forkType, ExtentInfo* first,
            BTreeCursor* cursor, ExtentsEntry* record, VolumeRecord* volume) {
  const uint32_t slots = SlotsPerRecord(volume);
  uint32_t e = have - n;
  uint8_t inOverflow = 0;
  uint32_t slot = 0;
  ExtentInfo run = {};
  if (e == 0) {
    run = first[0];
  } else {
    uint8_t s = 0;
    Result r = MapForkBlock(&inOverflow, &run, &s, fileID, forkType, e, first, cursor, volume);
    if (r != kOk) return r;
    slot = s;
  }
  Result r = LoadExtentRecord(inOverflow, first, record, cursor, volume);
  if (r != kOk) return r;
  bool firstRun = true;
  while (n > 0) {
    ExtentInfo& extent = record->extents[slot];
    if (firstRun) {
      // Blocks of the extent before e stay with the fork.
      if (run.blockCount == 0 || run.blockCount > n || run.blockCount > extent.blockCount)
        return kErrBTreeInconsistent;
      // The mapped run covers the extent from e to its end. For 10 blocks at 100 with 4 to free,
      // the run is 106 to 109 and the extent keeps 100 to 105.
      extent.blockCount -= run.blockCount;
      if (extent.blockCount == 0) extent.startBlock = 0;
      firstRun = false;
    } else {
      run = extent;
      // Later extents go whole. An empty slot, or an extent longer than what remains, means the
      // records disagree with the length passed in; an empty one would also never bring n down.
      if (run.blockCount == 0 || run.blockCount > n) return kErrBTreeInconsistent;
      extent.startBlock = 0;
      extent.blockCount = 0;
    }
    e += run.blockCount;
    r = SetBits(run.startBlock, run.blockCount, false, nullptr, volume);
    if (r != kOk) return r;
    volume->header.freeBlocks += run.blockCount;
    volume->volumeHeaderDirty = 1;
    n -= run.blockCount;
    ++slot;
    // Changes gather in the buffer and are stored once per record, when its slots are used up or
    // nothing is left to free.
    if (slot >= slots || n == 0) {
      r = StoreExtentRecord(inOverflow, first, record, cursor, volume);
      if (r != kOk) return r;
      // Everything behind the first freed extent goes too, so an empty first slot means the whole
      // overflow record is empty.
      if (inOverflow != 0 && record->extents[0].blockCount == 0) {
        r = DeleteRecord(cursor);
        if (r != kOk) return r;
      }
      if (n > 0) {
        uint8_t s = 0;
        r = MapForkBlock(&inOverflow, &run, &s, fileID, forkType, e, first, cursor, volume);
        if (r != kOk) return r;
        // Once a record is used up, the next block must open an overflow record at its first slot.
        if (s != 0 || inOverflow == 0) return kErrBTreeInconsistent;
        r = LoadExtentRecord(inOverflow, first, record, cursor, volume);
        if (r != kOk) return r;
        slot = 0;
        // The run just mapped is handled by the first branch again, as its extent is not yet taken
        // out of the new record.
        firstRun = true;
      }
    }
  }
  return kOk;
}

}  // namespace

// have plus wanted should end on a whole unit: a remainder smaller than a unit is never allocated.
// Since kOk can come with fewer blocks than wanted, callers must go by *got.
Result AllocateBlocks(uint32_t wanted, uint32_t have, uint32_t* got, uint32_t fileID, uint8_t forkType,
                      ExtentInfo* firstRecord, VolumeRecord* volume, uint32_t unit) {
  *got = 0;
  if (wanted == 0) return kOk;
  if (unit == 0) return kErrInvalid;
  if (!KnownKind(volume)) return kErrBadVolumeKind;
  // Refuses a hopeless request before anything changes. Passing is no promise: the count says
  // nothing of how scattered the blocks are, and on HFS it may include the last block, which is
  // held back.
  if (wanted > volume->header.freeBlocks) return kErrNoSpace;
  void* rawCursor = nullptr;
  auto* cursor = ScratchTake<BTreeCursor>(&rawCursor);
  if (cursor == nullptr) return kErrNoMemory;
  void* rawRecord = nullptr;
  auto* record = ScratchTake<ExtentsEntry>(&rawRecord);
  // Stands if the second buffer cannot be had; the cursor is still given back below.
  Result r = kErrNoMemory;
  if (record != nullptr) {
    InitCursor(volume, &volume->extentsTree, cursor);
    r = Allocate(wanted, have, got, fileID, forkType, unit, firstRecord, cursor, record, volume);
    ScratchGive<ExtentsEntry>(rawRecord);
  }
  ScratchGive<BTreeCursor>(rawCursor);
  return r;
}

// count may equal have, which empties the fork. A fork that is already empty gives kOk for any
// count, ahead of the range check.
Result FreeBlocks(uint32_t count, uint32_t have, uint32_t fileID, uint8_t forkType, ExtentInfo* firstRecord,
                  VolumeRecord* volume) {
  if (count == 0 || have == 0) return kOk;
  if (!KnownKind(volume)) return kErrBadVolumeKind;
  if (count > have) return kErrInvalid;
  void* rawCursor = nullptr;
  auto* cursor = ScratchTake<BTreeCursor>(&rawCursor);
  if (cursor == nullptr) return kErrNoMemory;
  void* rawRecord = nullptr;
  auto* record = ScratchTake<ExtentsEntry>(&rawRecord);
  Result r = kErrNoMemory;
  if (record != nullptr) {
    InitCursor(volume, &volume->extentsTree, cursor);
    r = Free(count, have, fileID, forkType, firstRecord, cursor, record, volume);
    ScratchGive<ExtentsEntry>(rawRecord);
  }
  ScratchGive<BTreeCursor>(rawCursor);
  return r;
}
