/*
 * Replays a volume's pending journal onto the Image in memory, so that later reads see the volume
 * as it would be after the replay. LayJournalOver finds the journal through the volume header and
 * the journal info block, then walks it twice with the same JournalWalk: first to check and
 * measure it, then with PutOver set to lay the blocks. ReadJournal and PutOver are the walk's
 * callbacks and get their offsets from Context.
 */
#include "volcheck/journal_overlay.h"

#include <algorithm>
#include <vector>

#include "format/journal_codec.h"
#include "format/journal_walk.h"
#include "format/records.h"
#include "volcheck/check_image.h"

namespace volcheck {
namespace {

constexpr uint64_t kBlock = 512;

struct Context {
  Image* image;
  uint64_t volumeStart;  // in 512-byte blocks of the image
  uint64_t journalAt;    // bytes from the image's start
};

// Any bytes, through the whole blocks around them.
bool ReadBytes(const Image& image, uint64_t offset, uint32_t length, uint8_t* into) {
  const uint64_t first = offset / kBlock;
  // One past the last block. For offset 1000 and length 100, first is 1 and last is 3, and the
  // copy starts 488 bytes in.
  const uint64_t last = (offset + length + kBlock - 1) / kBlock;
  std::vector<uint8_t> blocks((last - first) * kBlock);
  if (!image.Read(first, static_cast<uint32_t>(last - first), blocks.data())) return false;
  std::copy_n(blocks.begin() + static_cast<std::ptrdiff_t>(offset - first * kBlock), length, into);
  return true;
}

Result ReadJournal(void* context, uint64_t offset, uint32_t length, uint8_t* into) {
  const auto* c = static_cast<const Context*>(context);
  return ReadBytes(*c->image, c->journalAt + offset, length, into) ? kOk : kErrSectorNotFound;
}

Result PutOver(void* context, uint64_t volumeOffset, const uint8_t* data, uint32_t bytes) {
  const auto* c = static_cast<const Context*>(context);
  // The overlay holds whole blocks only, so a partial one cannot be laid.
  if (volumeOffset % kBlock != 0 || bytes % kBlock != 0) return kErrJournalDamaged;
  for (uint32_t k = 0; k < bytes / kBlock; ++k) {
    c->image->Overlay(c->volumeStart + volumeOffset / kBlock + k, data + k * kBlock);
  }
  return kOk;
}

}  // namespace

JournalFinding LayJournalOver(Image* image, const VolumeLocation& where) {
  const VolumeHeaderInfo& h = where.header;
  // A wrapped volume's own journal is not the one the driver replays.
  if (where.format == LocatedFormat::kHfs || where.embedded) return JournalFinding::kNothing;
  // A block size of at least 512 also keeps blockSize / kBlock below from being zero.
  if ((h.attributes & kVolumeAttrJournaled) == 0 || h.journalInfoBlock == 0 ||
      h.journalInfoBlock >= h.totalBlocks || h.blockSize < kBlock) {
    return JournalFinding::kNothing;
  }
  uint8_t block[kBlock];
  if (!image->Read(where.start + uint64_t{h.journalInfoBlock} * (h.blockSize / kBlock), 1, block)) {
    return JournalFinding::kNothing;
  }
  JournalInfo info;
  DecodeJournalInfo(block, &info);
  const uint64_t volumeBytes = uint64_t{h.totalBlocks} * h.blockSize;
  // The offset is tested before the size, so volumeBytes - info.offset cannot wrap.
  if ((info.flags & kJournalOnOtherDevice) != 0 || (info.flags & kJournalInFileSystem) == 0 ||
      (info.flags & kJournalNeedsInit) != 0 || info.offset % kBlock != 0 || info.offset >= volumeBytes ||
      info.size > volumeBytes - info.offset) {
    return JournalFinding::kNothing;
  }
  const Context context = {image, where.start, where.start * kBlock + info.offset};
  if (!image->Read(context.journalAt / kBlock, 1, block)) return JournalFinding::kNothing;
  JournalHeaderInfo header;
  DecodeJournalHeader(block, &header);
  // Equal start and end mean that no transactions are waiting.
  if (!header.valid || header.start == header.end) return JournalFinding::kNothing;
  std::vector<uint8_t> scratch(64 * 1024);
  JournalWalk walk = {};
  walk.read = ReadJournal;
  walk.context = const_cast<Context*>(&context);
  walk.scratch = scratch.data();
  walk.scratchSize = static_cast<uint32_t>(scratch.size());
  walk.volumeBytes = volumeBytes;
  walk.journalOffset = info.offset;
  walk.journalSize = info.size;
  // Checked whole before anything is laid over.
  JournalWalkSummary summary = {};
  // block now holds the journal header, which both walks start from, so it must not be reused in
  // between.
  if (WalkJournal(block, walk, &summary) != kOk) return JournalFinding::kDamaged;
  if (summary.bytes > kMaxOverlayBytes) return JournalFinding::kTooLarge;
  walk.block = PutOver;
  return WalkJournal(block, walk, nullptr) == kOk ? JournalFinding::kReplayed : JournalFinding::kDamaged;
}

}  // namespace volcheck
