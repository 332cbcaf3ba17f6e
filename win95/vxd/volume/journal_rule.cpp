/*
 * Decides whether a mounted HFS Plus volume may be written, judging by its journal. The rule
 * starts from no journal, then has the journal info block and the journal header read through the
 * cache and reduced to one state. It relies on the volume header, sectorsPerAllocBlock and the
 * replay result already being in the record.
 */
#include "volume/journal_rule.h"

#include "cache/block_cache.h"
#include "flush/volume_mark.h"
#include "format/journal_codec.h"
#include "record/volume_record.h"

namespace {

uint8_t JournalState(VolumeRecord* volume) {
  const uint32_t a = volume->sectorsPerAllocBlock;
  const uint64_t infoSector = static_cast<uint64_t>(volume->header.journalInfoBlock) * a;
  // The 64-bit product cannot wrap: block 0x20000000 at 8 sectors each gives 0x100000000, which is
  // refused here instead of being cut to sector 0.
  if (a == 0 || volume->header.journalInfoBlock >= volume->header.totalBlocks || infoSector > 0xFFFFFFFFu) {
    return kJournalUnreadable;
  }
  uint8_t* data = nullptr;
  if (ReadBlocks(volume, static_cast<uint32_t>(infoSector), 1, &data) != kOk) return kJournalUnreadable;
  JournalInfo info;
  DecodeJournalInfo(data, &info);
  if ((info.flags & kJournalOnOtherDevice) != 0 || (info.flags & kJournalInFileSystem) == 0) {
    return kJournalUnreadable;
  }
  // Tested before the offset and header, so a journal still awaiting initialisation counts as
  // empty without being read.
  if ((info.flags & kJournalNeedsInit) != 0) return kJournalEmpty;
  const uint64_t volumeBytes = static_cast<uint64_t>(volume->header.totalBlocks) * volume->header.blockSize;
  if (info.offset % kCacheBlockSize != 0 || info.offset >= volumeBytes ||
      info.offset / kCacheBlockSize > 0xFFFFFFFFu) {
    return kJournalUnreadable;
  }
  if (ReadBlocks(volume, static_cast<uint32_t>(info.offset / kCacheBlockSize), 1, &data) != kOk) {
    return kJournalUnreadable;
  }
  JournalHeaderInfo header;
  DecodeJournalHeader(data, &header);
  if (!header.valid) return kJournalUnreadable;
  return header.start == header.end ? kJournalEmpty : kJournalPending;
}

}  // namespace

Result ApplyJournalRule(VolumeRecord* volume) {
  volume->journalState = kJournalNone;
  if (volume->kind != kVolumeKindHfsPlus) return kOk;
  if ((volume->header.attributes & kVolumeAttrJournaled) == 0 || volume->header.journalInfoBlock == 0)
    return kOk;
  volume->journalState = JournalState(volume);
  // Opening replayed it: on the disk, or in memory for a volume we may not write.
  if (volume->journalState == kJournalPending && volume->journal.replayed != 0) {
    volume->journalState = kJournalEmpty;
  }
  // Only pending and unreadable get here; an empty journal leaves writeProtectError as it was.
  if (volume->journalState != kJournalEmpty) volume->writeProtectError = kErrWriteProtected;
  return kOk;
}
