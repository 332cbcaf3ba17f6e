#include "catalog/fork_write.h"

#include <cstring>

#include "memory/arena.h"

#include "alloc/block_alloc.h"
#include "catalog/catalog_record.h"
#include "catalog/fork_io.h"
#include "flush/volume_flush.h"
#include "flush/volume_mark.h"
#include "format/mac_date.h"
#include "record/volume_record.h"

namespace {

uint32_t BlocksFor(uint32_t length, uint32_t blockSize) {
  return static_cast<uint32_t>((static_cast<uint64_t>(length) + blockSize - 1) / blockSize);
}

Result CheckWritable(const ForkControl* fc) {
  if (fc->fork == nullptr || fc->volume == nullptr || fc->isOpen == 0) return kErrInvalid;
  if (fc->writable == 0) return kErrNotOpenForWrite;
  if (fc->fork->logicalSizeHigh != 0) return kErrInvalid;
  if (fc->volume->header.blockSize == 0) return kErrInvalid;
  return kOk;
}

// Zeros from `from` to `to` (both inside the fork's blocks), so that a fork
// grown without a write never shows what its new blocks held before.
Result ZeroRange(ForkControl* fc, uint32_t from, uint32_t to) {
  constexpr uint32_t kZeroRoom = 4096;
  auto* zeros = static_cast<uint8_t*>(ArenaAlloc(kZeroRoom));
  if (zeros == nullptr) return kErrNoMemory;
  std::memset(zeros, 0, kZeroRoom);
  const uint32_t blockSize = fc->volume->header.blockSize;
  const uint32_t saved = fc->position;
  fc->position = from;
  Result r = kOk;
  while (r == kOk && fc->position < to) {
    uint32_t piece = blockSize - fc->position % blockSize;
    if (piece > to - fc->position) piece = to - fc->position;
    if (piece > kZeroRoom) piece = kZeroRoom;
    const uint8_t mode = fc->position % 512 != 0 ? kTransferWrite : kTransferWriteNew;
    uint32_t done = 0;
    r = TransferWithinBlock(zeros, piece, &done, mode, fc);
  }
  fc->position = saved;
  ArenaRelease(zeros, kZeroRoom);
  return r;
}

Result ChangeLength(ForkControl* fc, uint32_t length);

}  // namespace

Result SetForkLength(ForkControl* fc, uint32_t length) {
  const uint32_t old = fc->fork != nullptr ? fc->fork->logicalSizeLow : 0;
  const Result r = ChangeLength(fc, length);
  const uint32_t now = fc->fork != nullptr ? fc->fork->logicalSizeLow : 0;
  if (now > old) {
    const Result z = ZeroRange(fc, old, now);
    if (r == kOk) return z;
  }
  return r;
}

namespace {

Result ChangeLength(ForkControl* fc, uint32_t length) {
  Result r = CheckWritable(fc);
  if (r != kOk) return r;
  VolumeRecord* volume = fc->volume;
  ForkInfo* fork = fc->fork;
  const uint32_t blockSize = volume->header.blockSize;
  uint32_t needed = BlocksFor(length, blockSize);
  const uint32_t have = fork->totalBlocks;
  if (needed == have && fork->logicalSizeLow == length) return kOk;
  r = BeginVolumeChange(volume);
  if (r != kOk) return r;

  const uint32_t fileID = fc->entry.file.fileID;
  Result failure = kOk;
  if (needed < have) {
    failure = FreeBlocks(have - needed, have, fileID, fc->forkKind, fork->extents, volume);
    // Nothing is known to have been freed: keep the record as it was.
    if (failure != kOk) return failure;
  } else if (needed > have) {
    uint32_t got = 0;
    failure = AllocateBlocks(needed - have, have, &got, fileID, fc->forkKind, fork->extents, volume);
    if (failure == kOk && got < needed - have) failure = kErrNoSpace;
    if (failure != kOk) {
      if (got == 0) return failure;
      needed = have + got;
      length = needed * blockSize;
    }
  }
  if (fc->position > length) fc->position = length;
  fork->logicalSizeLow = length;
  fork->totalBlocks = needed;
  fc->recordDirty = 1;
  fc->modified = 1;
  // The record follows the bitmap in the same request: a commit between
  // requests must never find blocks freed that the record still names, nor
  // blocks taken that no record names.
  if (needed != have) {
    const Result written = ReplaceRecord(volume, &fc->entry);
    if (failure == kOk) failure = written;
  }
  return failure;
}

}  // namespace

Result WriteFork(ForkControl* fc, const void* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  Result r = CheckWritable(fc);
  if (r != kOk) return r;
  if (count == 0) return kOk;
  r = BeginVolumeChange(fc->volume);
  if (r != kOk) return r;
  if (static_cast<uint64_t>(fc->position) + count > 0xFFFFFFFFull) return kErrNoSpace;

  const uint32_t oldLength = fc->fork->logicalSizeLow;
  if (fc->position + count > oldLength) {
    const uint32_t oldPosition = fc->position;
    // The write itself covers everything from the old end to the new one.
    r = ChangeLength(fc, fc->position + count);
    if (r != kOk) {
      // Give back whatever the failed growth kept: the write writes nothing.
      if (fc->fork->logicalSizeLow != oldLength) ChangeLength(fc, oldLength);
      fc->position = oldPosition;
      return r;
    }
  }

  auto* in = static_cast<uint8_t*>(const_cast<void*>(buffer));
  const uint32_t blockSize = fc->volume->header.blockSize;
  const uint32_t start = fc->position;
  const uint32_t offset = fc->position % blockSize;
  fc->modified = 1;
  if (offset != 0) {
    const uint32_t head = count < blockSize - offset ? count : blockSize - offset;
    r = TransferWithinBlock(in, head, done, kTransferWrite, fc);
    if (r != kOk || *done == count) return r;
  }
  const uint32_t blocks = (count - *done) / blockSize;
  if (blocks > 0) {
    r = TransferBlocks(in + *done, blocks, true, fc);
    *done = fc->position - start;
    if (r != kOk) return r;
  }
  if (*done < count) {
    const uint8_t mode = fc->position >= oldLength ? kTransferWriteNew : kTransferWrite;
    return TransferWithinBlock(in + *done, count - *done, done, mode, fc);
  }
  return kOk;
}

Result FlushFork(ForkControl* fc) {
  if (fc->volume == nullptr) return kErrInvalid;
  if (fc->modified != 0) {
    fc->entry.file.contentModDate = CurrentLocalTime();
    fc->modified = 0;
    fc->recordDirty = 1;
  }
  if (fc->recordDirty != 0) {
    // A new date or attribute is a change: the volume is marked in use first.
    Result r = BeginVolumeChange(fc->volume);
    if (r == kOk) r = ReplaceRecord(fc->volume, &fc->entry);
    if (r != kOk) return r;
    fc->recordDirty = 0;
  }
  return FlushVolume(fc->volume);
}

Result CloseFork(ForkControl* fc) {
  const Result r = FlushFork(fc);
  if (r == kOk) fc->isOpen = 0;
  return r;
}
