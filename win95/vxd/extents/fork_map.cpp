/*
 * Maps fork blocks to volume blocks by adding up extent lengths, and loads whole extent records.
 * MapForkBlock tries the first record and then the overflow tree, whose leaf comparison calls
 * MapExtentRecord too, so both sources are walked by the same rules. Its inOverflow and cursor
 * then tell LoadExtentRecord which record to fetch.
 */
#include "extents/fork_map.h"

#include <cstring>

#include "extents/extent_keys.h"
#include "format/extents_codec.h"
#include "record/volume_record.h"

namespace {

// Without a volume the full slot count applies; a larger count from the volume is cut to the array
// size.
uint32_t SlotsPerRecord(const VolumeRecord* volume) {
  const uint32_t n = volume != nullptr ? volume->extentsPerRecord : kExtentsPerRecord;
  return n < kExtentsPerRecord ? n : kExtentsPerRecord;
}

bool KnownKind(const VolumeRecord* volume) {
  return volume->kind == kVolumeKindHfs || volume->kind == kVolumeKindHfsPlus;
}

}  // namespace

Result MapExtentRecord(uint32_t fileBlock, uint32_t recordStart, const ExtentInfo* extents,
                       ExtentInfo* extent, uint8_t* slot, const VolumeRecord* volume) {
  extent->startBlock = 0;
  extent->blockCount = 0;
  *slot = 0;
  if (fileBlock < recordStart) return kErrInvalid;
  // Kept in 64 bits so that adding up damaged counts cannot wrap round and match a wrong slot.
  uint64_t e = recordStart;
  const uint32_t slots = SlotsPerRecord(volume);
  for (uint32_t i = 0; i < slots; ++i) {
    const uint32_t count = extents[i].blockCount;
    // With recordStart 0 and extents (300, 4) and (900, 6), block 5 passes the first slot, which
    // ends at 4, and falls 1 into the second: start 901, 5 blocks left, slot 1. An empty slot
    // matches nothing and is stepped over.
    if (fileBlock < e + count) {
      const uint32_t into = static_cast<uint32_t>(fileBlock - e);
      const uint64_t start = static_cast<uint64_t>(extents[i].startBlock) + into;
      // A start past 32 bits cannot be a block of any volume: keep it out of range.
      extent->startBlock = start > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(start);
      extent->blockCount = count - into;
      *slot = static_cast<uint8_t>(i);
      return kOk;
    }
    e += count;
  }
  return kErrBlockNotMapped;
}

Result MapForkBlock(uint8_t* inOverflow, ExtentInfo* extent, uint8_t* slot, uint32_t fileID, uint8_t forkType,
                    uint32_t fileBlock, const ExtentInfo* firstRecord, BTreeCursor* cursor,
                    VolumeRecord* volume) {
  *inOverflow = 0;
  extent->startBlock = 0;
  extent->blockCount = 0;
  *slot = 0;
  if (!KnownKind(volume)) return kErrBadVolumeKind;
  Result r = kErrBlockNotMapped;
  if (firstRecord != nullptr) r = MapExtentRecord(fileBlock, 0, firstRecord, extent, slot, volume);
  if (r == kErrBlockNotMapped) {
    // The cursor is touched only from here on; a block found in the first record leaves it as it
    // was.
    r = SearchExtents(fileID, forkType, fileBlock, cursor, volume);
    if (r != kOk) return r;
    if (cursor->searchResult != Found) return kErrBlockNotMapped;
    *extent = cursor->extentHit;
    *slot = cursor->extentHitIndex;
    *inOverflow = 1;
  }
  if (r != kOk) return r;
  // An extent reaching past the volume's last block would read or write
  // another partition, or nothing at all.
  if (static_cast<uint64_t>(extent->startBlock) + extent->blockCount > volume->header.totalBlocks) {
    // A start clamped to 0xFFFFFFFF fails this test as well, because the sum is made in 64 bits.
    // The outputs still hold the rejected mapping, so callers must go by the result.
    return kErrBlockNotMapped;
  }
  return kOk;
}

Result LoadExtentRecord(uint8_t inOverflow, const ExtentInfo* firstRecord, ExtentsEntry* out,
                        BTreeCursor* cursor, VolumeRecord* volume) {
  // Cleared before any check, so a failed call leaves no old extents in out, and a first record
  // gets a zero key.
  std::memset(out, 0, sizeof(*out));
  if (!KnownKind(volume)) return kErrBadVolumeKind;
  const uint32_t slots = SlotsPerRecord(volume);
  if (inOverflow == 0) {
    if (firstRecord == nullptr) return kErrInvalid;
    for (uint32_t i = 0; i < slots; ++i) out->extents[i] = firstRecord[i];
    return kOk;
  }
  // The node is read before the record is located in it; the size checks below then come before
  // decoding, which would otherwise read past a short record.
  Result r = ReadNode(cursor);
  if (r != kOk) return r;
  r = LocateRecord(cursor);
  if (r != kOk) return r;
  if (volume->kind == kVolumeKindHfs) {
    if (cursor->recordSize < kHfsExtentsRecordSize) return kErrRecordOffset;
    DecodeHfsExtentsEntry(cursor->record, out);
  } else {
    if (cursor->recordSize < kHfsPlusExtentsRecordSize) return kErrRecordOffset;
    DecodeHfsPlusExtentsEntry(cursor->record, out);
  }
  return kOk;
}
