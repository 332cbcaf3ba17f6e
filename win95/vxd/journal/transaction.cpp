#include "journal/transaction.h"

#include <algorithm>
#include <cstring>

#include "blockio/disk_request.h"
#include "format/endian.h"
#include "format/journal_codec.h"
#include "format/journal_walk.h"
#include "kernel/ifsmgr.h"
#include "kernel/vmm.h"
#include "record/volume_record.h"

namespace {

constexpr uint32_t kBlock = 512;
constexpr uint32_t kHashSlots = kJournalStoreBlocks * 2;  // a power of two
constexpr uint32_t kStagingBytes = 64 * 1024;
constexpr uint32_t kOurBlockListSize = 16384;
// A few seconds' worth of changes may be lost to a crash, never half of one.
constexpr uint32_t kCommitIntervalSeconds = 4;

// Where a companion journal says which volume it belongs to: a stale file
// beside an image made again must never be replayed onto it.
constexpr uint32_t kIdentityAt = 64;
constexpr uint32_t kIdentityMagic = 0x51464A31;  // "QFJ1"
constexpr uint32_t kIdentityBytes = 28;

struct HeldBlock {
  VolumeRecord* volume;
  uint32_t block;
};

struct Store {
  HeldBlock* entries;
  uint8_t* data;      // kBlock bytes per entry
  int32_t* hash;      // entry index, -1 empty
  uint32_t* order;    // scratch for sorting one volume's entries
  uint8_t* staging;   // journal and in-place writes are gathered here
  uint8_t* listArea;  // one block list's header area
  uint32_t used;
};
Store g_store;

uint32_t HashOf(const VolumeRecord* volume, uint32_t block) {
  const auto v = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(volume) >> 4);
  return ((block * 2654435761u) ^ (v * 40503u)) & (kHashSlots - 1);
}

int32_t Find(const VolumeRecord* volume, uint32_t block) {
  if (g_store.used == 0) return -1;
  for (uint32_t h = HashOf(volume, block);; h = (h + 1) & (kHashSlots - 1)) {
    const int32_t i = g_store.hash[h];
    if (i < 0) return -1;
    if (g_store.entries[i].volume == volume && g_store.entries[i].block == block) return i;
  }
}

uint8_t* DataOf(int32_t i) {
  return g_store.data + static_cast<size_t>(i) * kBlock;
}

void Index(int32_t i) {
  uint32_t h = HashOf(g_store.entries[i].volume, g_store.entries[i].block);
  while (g_store.hash[h] >= 0) h = (h + 1) & (kHashSlots - 1);
  g_store.hash[h] = i;
}

// The store's copy of the block, made when missing; null when the store is full.
uint8_t* Hold(VolumeRecord* volume, uint32_t block) {
  const int32_t found = Find(volume, block);
  if (found >= 0) return DataOf(found);
  if (g_store.used >= kJournalStoreBlocks) return nullptr;
  const auto i = static_cast<int32_t>(g_store.used++);
  g_store.entries[i] = {volume, block};
  Index(i);
  ++volume->journal.pendingBlocks;
  return DataOf(i);
}

// Removes the volume's entries; the others move down and are indexed again.
void DropHeld(VolumeRecord* volume) {
  if (volume->journal.pendingBlocks == 0) return;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < g_store.used; ++i) {
    if (g_store.entries[i].volume == volume) continue;
    if (kept != i) {
      g_store.entries[kept] = g_store.entries[i];
      std::memcpy(DataOf(static_cast<int32_t>(kept)), DataOf(static_cast<int32_t>(i)), kBlock);
    }
    ++kept;
  }
  g_store.used = kept;
  std::memset(g_store.hash, 0xFF, kHashSlots * sizeof(int32_t));
  for (uint32_t i = 0; i < kept; ++i) Index(static_cast<int32_t>(i));
  volume->journal.pendingBlocks = 0;
}

// Volume-relative blocks to device blocks; a sum past 32 bits would wrap to the
// start of the device.
Result DiskIo(VolumeRecord* volume, uint32_t block, uint32_t count, uint8_t* buffer, bool write) {
  const uint64_t device = static_cast<uint64_t>(block) + volume->partitionOffset;
  if (device + count > 0x100000000ull) return kErrSectorNotFound;
  const auto at = static_cast<uint32_t>(device);
  if (!write) return ReadSectors(at, count, buffer, volume);
  volume->journal.diskUnsynced = 1;
  return WriteSectors(at, count, buffer, volume);
}

// A drive flush, when anything was written since the last one.
Result FlushImage(VolumeRecord* volume) {
  if (volume->journal.diskUnsynced == 0) return kOk;
  const Result r = FlushDisk(volume);
  if (r == kOk) volume->journal.diskUnsynced = 0;
  return r;
}

bool Writable(const VolumeRecord* volume) {
  return volume->notWriteable == 0 && volume->writeProtectError == 0;
}

// Where a journal may put blocks back: on HFS, the allocation area starts some
// sectors in and the alternate MDB follows it.
uint64_t VolumeBytes(const VolumeRecord* volume) {
  const uint64_t allocation = static_cast<uint64_t>(volume->header.totalBlocks) * volume->header.blockSize;
  if (volume->kind != kVolumeKindHfs) return allocation;
  return static_cast<uint64_t>(volume->header.firstAllocBlock) * kBlock + allocation + 2 * kBlock;
}

// ---------------------------------------------------------------------------
// The journal's store: the volume itself, or the companion file.

Result StoreIo(VolumeRecord* volume, uint64_t offset, uint32_t bytes, uint8_t* buffer, bool write) {
  const JournalControl& j = volume->journal;
  const uint64_t unit = (j.offset + offset) / kBlock;
  if (unit + bytes / kBlock > 0xFFFFFFFFull) return kErrSectorNotFound;
  const auto first = static_cast<uint32_t>(unit);
  if (j.mode == kJournalModeVolume) return DiskIo(volume, first, bytes / kBlock, buffer, write);
  return write ? CompanionWrite(volume, first, bytes / kBlock, buffer)
               : CompanionRead(volume, first, bytes / kBlock, buffer);
}

Result StoreSync(VolumeRecord* volume) {
  return volume->journal.mode == kJournalModeVolume ? FlushImage(volume) : CompanionFlush(volume);
}

void EncodeIdentity(uint8_t* dst, const VolumeRecord* volume) {
  WriteBE32(dst, kIdentityMagic);
  WriteBE32(dst + 4, volume->kind);
  const MacDate& d = volume->header.createDate;
  WriteBE32(dst + 8, (static_cast<uint32_t>(d.year) << 16) | (static_cast<uint32_t>(d.month) << 8) | d.day);
  WriteBE32(dst + 12,
            (static_cast<uint32_t>(d.hour) << 16) | (static_cast<uint32_t>(d.minute) << 8) | d.second);
  WriteBE32(dst + 16, volume->header.totalBlocks);
  WriteBE32(dst + 20, volume->partitionOffset);
  WriteBE32(dst + 24, JournalChecksum(dst, 24));
}

bool IdentityMatches(const uint8_t* header, const VolumeRecord* volume) {
  uint8_t mine[kIdentityBytes];
  EncodeIdentity(mine, volume);
  return std::memcmp(header + kIdentityAt, mine, kIdentityBytes) == 0;
}

// The journal header (one block) with start and end as given; synced.
Result WriteJournalHeader(VolumeRecord* volume, uint64_t start, uint64_t end) {
  JournalControl& j = volume->journal;
  uint8_t block[kBlock];
  std::memset(block, 0, sizeof(block));
  JournalHeaderFields h = {};
  h.bigEndian = j.bigEndian != 0;
  h.start = start;
  h.end = end;
  h.size = j.size;
  h.blockListSize = j.blockListSize;
  h.headerSize = j.headerSize;
  EncodeJournalHeaderFields(block, h);
  if (j.mode == kJournalModeCompanion) EncodeIdentity(block + kIdentityAt, volume);
  Result r = StoreIo(volume, 0, kBlock, block, true);
  if (r == kOk) r = StoreSync(volume);
  if (r != kOk) return r;
  j.start = start;
  j.end = end;
  return kOk;
}

// The volume's journal info block without "needs init", once its header is written.
Result ClearNeedsInit(VolumeRecord* volume) {
  uint8_t block[kBlock];
  Result r = DiskIo(volume, volume->journal.infoBlock, 1, block, false);
  if (r != kOk) return r;
  WriteBE32(block, ReadBE32(block) & ~kJournalNeedsInit);
  r = DiskIo(volume, volume->journal.infoBlock, 1, block, true);
  if (r == kOk) r = FlushImage(volume);
  return r;
}

Result InitialiseHeader(VolumeRecord* volume) {
  JournalControl& j = volume->journal;
  Result r = WriteJournalHeader(volume, j.headerSize, j.headerSize);
  if (r == kOk && j.mode == kJournalModeVolume) r = ClearNeedsInit(volume);
  if (r == kOk) j.needsInit = 0;
  return r;
}

uint64_t Ring(const JournalControl& j) {
  return j.size - j.headerSize;
}

uint64_t Used(const JournalControl& j) {
  return j.end >= j.start ? j.end - j.start : Ring(j) - (j.start - j.end);
}

uint32_t EntriesPerList(const JournalControl& j) {
  return j.blockListSize / kBlockInfoBytes - 1;
}

uint32_t BlocksPerUnit(const JournalControl& j) {
  return j.headerSize / kBlock;
}

// Bytes a transaction of `units` journal units takes.
uint64_t TransactionBytes(const JournalControl& j, uint32_t units) {
  const uint32_t lists = (units + EntriesPerList(j) - 1) / EntriesPerList(j);
  return static_cast<uint64_t>(lists) * j.blockListSize + static_cast<uint64_t>(units) * j.headerSize;
}

// Gathers bytes for the journal at a position that wraps from its end back to
// just past its header.
struct Appender {
  VolumeRecord* volume;
  uint64_t position;
  uint32_t fill;
};

Result Drain(Appender* a) {
  const JournalControl& j = a->volume->journal;
  uint32_t done = 0;
  while (done < a->fill) {
    const uint64_t room = j.size - a->position;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(a->fill - done, room));
    const Result r = StoreIo(a->volume, a->position, n, g_store.staging + done, true);
    if (r != kOk) return r;
    done += n;
    a->position += n;
    if (a->position == j.size) a->position = j.headerSize;
  }
  a->fill = 0;
  return kOk;
}

Result Append(Appender* a, const uint8_t* bytes, uint32_t length) {
  while (length > 0) {
    const uint32_t n = std::min(length, kStagingBytes - a->fill);
    std::memcpy(g_store.staging + a->fill, bytes, n);
    a->fill += n;
    bytes += n;
    length -= n;
    if (a->fill == kStagingBytes) {
      const Result r = Drain(a);
      if (r != kOk) return r;
    }
  }
  return kOk;
}

// The volume's held blocks in block order, as indexes into the store; the count.
uint32_t SortHeld(const VolumeRecord* volume) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < g_store.used; ++i) {
    if (g_store.entries[i].volume == volume) g_store.order[n++] = i;
  }
  std::sort(g_store.order, g_store.order + n,
            [](uint32_t a, uint32_t b) { return g_store.entries[a].block < g_store.entries[b].block; });
  return n;
}

// One journal unit's bytes: held blocks from the store, the rest as on the disk.
Result UnitBytes(VolumeRecord* volume, uint32_t firstBlock, uint8_t* into) {
  const uint32_t per = BlocksPerUnit(volume->journal);
  bool whole = true;
  for (uint32_t k = 0; k < per && whole; ++k) whole = Find(volume, firstBlock + k) >= 0;
  if (!whole) {
    const Result r = DiskIo(volume, firstBlock, per, into, false);
    if (r != kOk) return r;
  }
  for (uint32_t k = 0; k < per; ++k) {
    const int32_t i = Find(volume, firstBlock + k);
    if (i >= 0) std::memcpy(into + k * kBlock, DataOf(i), kBlock);
  }
  return kOk;
}

// The first block of each distinct unit among the sorted held blocks, in place
// of the sorted list; the unit count.
uint32_t UnitsOf(const VolumeRecord* volume, uint32_t held) {
  const uint32_t per = BlocksPerUnit(volume->journal);
  uint32_t units = 0;
  uint32_t last = 0;
  for (uint32_t k = 0; k < held; ++k) {
    const uint32_t unit = g_store.entries[g_store.order[k]].block / per * per;
    if (units > 0 && unit == last) continue;
    g_store.order[units++] = unit;
    last = unit;
  }
  return units;
}

// The transaction's block lists and blocks from `at`; *end receives where it stops.
Result WriteTransaction(VolumeRecord* volume, uint32_t units, uint64_t at, uint64_t* end) {
  const JournalControl& j = volume->journal;
  const bool big = j.bigEndian != 0;
  const uint32_t perList = EntriesPerList(j);
  Appender a = {volume, at, 0};
  uint8_t* unitBuffer = g_store.staging + kStagingBytes;  // room for one unit past the staging
  for (uint32_t first = 0; first < units; first += perList) {
    const uint32_t count = std::min(perList, units - first);
    std::memset(g_store.listArea, 0, j.blockListSize);
    for (uint32_t k = 0; k < count; ++k) {
      const BlockInfoFields info = {g_store.order[first + k] / BlocksPerUnit(j), j.headerSize, 0};
      EncodeBlockInfo(g_store.listArea, k + 1, big, info);
    }
    BlockListFields list = {};
    list.maxBlocks = static_cast<uint16_t>(perList);
    list.numBlocks = static_cast<uint16_t>(count + 1);
    list.bytesUsed = j.blockListSize + count * j.headerSize;
    list.flags = first == 0 ? kBlockListFirstHeader : 0;
    list.next = first + count < units ? 1 : 0;
    EncodeBlockList(g_store.listArea, big, list);
    Result r = Append(&a, g_store.listArea, j.blockListSize);
    for (uint32_t k = 0; r == kOk && k < count; ++k) {
      r = UnitBytes(volume, g_store.order[first + k], unitBuffer);
      if (r == kOk) r = Append(&a, unitBuffer, j.headerSize);
    }
    if (r != kOk) return r;
  }
  const Result r = Drain(&a);
  *end = a.position;
  return r;
}

// The held blocks in place, consecutive ones in one write.
Result WriteInPlace(VolumeRecord* volume, uint32_t held) {
  const uint32_t perWrite = kStagingBytes / kBlock;
  uint32_t k = 0;
  while (k < held) {
    const uint32_t first = g_store.entries[g_store.order[k]].block;
    uint32_t n = 0;
    while (k + n < held && n < perWrite && g_store.entries[g_store.order[k + n]].block == first + n) {
      std::memcpy(g_store.staging + n * kBlock, DataOf(static_cast<int32_t>(g_store.order[k + n])), kBlock);
      ++n;
    }
    const Result r = DiskIo(volume, first, n, g_store.staging, true);
    if (r != kOk) return r;
    k += n;
  }
  return kOk;
}

// ---------------------------------------------------------------------------
// Replay.

struct ReplayContext {
  VolumeRecord* volume;
  bool onDisk;
};

Result ReadJournalBytes(void* context, uint64_t offset, uint32_t length, uint8_t* into) {
  auto* c = static_cast<ReplayContext*>(context);
  // Whole blocks around the bytes asked for.
  uint64_t done = 0;
  while (done < length) {
    const uint64_t at = offset + done;
    const uint64_t blockStart = at / kBlock * kBlock;
    uint8_t block[kBlock];
    const Result r = StoreIo(c->volume, blockStart, kBlock, block, false);
    if (r != kOk) return r;
    const uint64_t within = at - blockStart;
    const uint64_t n = std::min<uint64_t>(kBlock - within, length - done);
    std::memcpy(into + done, block + within, n);
    done += n;
  }
  return kOk;
}

Result PutBack(void* context, uint64_t volumeOffset, const uint8_t* data, uint32_t bytes) {
  auto* c = static_cast<ReplayContext*>(context);
  if (volumeOffset % kBlock != 0 || bytes % kBlock != 0) return kErrJournalDamaged;
  const uint64_t first = volumeOffset / kBlock;
  if (first + bytes / kBlock > 0xFFFFFFFFull) return kErrJournalDamaged;
  if (c->onDisk) {
    return DiskIo(c->volume, static_cast<uint32_t>(first), bytes / kBlock, const_cast<uint8_t*>(data), true);
  }
  for (uint32_t k = 0; k < bytes / kBlock; ++k) {
    uint8_t* held = Hold(c->volume, static_cast<uint32_t>(first + k));
    if (held == nullptr) return kErrJournalFull;
    std::memcpy(held, data + k * kBlock, kBlock);
  }
  return kOk;
}

Result Replay(VolumeRecord* volume, const uint8_t* header, bool* replayed) {
  JournalControl& j = volume->journal;
  ReplayContext context = {volume, Writable(volume)};
  JournalWalk walk = {};
  walk.read = ReadJournalBytes;
  walk.context = &context;
  walk.scratch = g_store.staging;
  walk.scratchSize = kStagingBytes;
  walk.volumeBytes = VolumeBytes(volume);
  walk.journalOffset = j.offset;
  walk.journalSize = j.size;
  // A companion journal lies off the volume: no block of the volume is inside it.
  if (j.mode == kJournalModeCompanion) walk.journalOffset = walk.volumeBytes;
  JournalWalkSummary summary = {};
  // Everything is checked before anything is written.
  Result r = WalkJournal(header, walk, &summary);
  if (r != kOk) return r;
  walk.block = PutBack;
  r = WalkJournal(header, walk, &summary);
  if (r != kOk) {
    if (!context.onDisk) DropHeld(volume);
    return r;
  }
  *replayed = true;
  j.replayed = 1;
  if (!context.onDisk) return kOk;
  r = FlushImage(volume);
  if (r == kOk) r = WriteJournalHeader(volume, j.end, j.end);
  // The volume holds everything now: the companion has nothing left to give.
  if (r == kOk && j.mode == kJournalModeCompanion) {
    r = CompanionDiscard(volume);
    j.needsInit = 1;
  }
  return r;
}

// The header's settings for our use of the journal; false when we cannot
// write through it (it stays as it is; reads replay what holds together).
bool TakeHeader(JournalControl* j, const JournalHeaderFields& h) {
  j->bigEndian = h.bigEndian ? 1 : 0;
  j->start = h.start;
  j->end = h.end;
  j->headerSize = h.headerSize;
  j->blockListSize = h.blockListSize;
  const bool sizesOk = h.headerSize >= kBlock && h.headerSize <= 65536 &&
                       (h.headerSize & (h.headerSize - 1)) == 0 && h.size == j->size &&
                       h.blockListSize >= kBlockListChecksumBytes && h.blockListSize % kBlock == 0 &&
                       h.blockListSize <= kStagingBytes && h.blockListSize * 4 <= h.size;
  return sizesOk;
}

Result OpenVolumeJournal(VolumeRecord* volume, bool* replayed) {
  JournalControl& j = volume->journal;
  const uint64_t infoBlock =
      static_cast<uint64_t>(volume->header.journalInfoBlock) * volume->sectorsPerAllocBlock;
  if (volume->sectorsPerAllocBlock == 0 || volume->header.journalInfoBlock >= volume->header.totalBlocks ||
      infoBlock > 0xFFFFFFFFu) {
    return kOk;  // the journal rule protects the volume
  }
  uint8_t block[kBlock];
  Result r = DiskIo(volume, static_cast<uint32_t>(infoBlock), 1, block, false);
  if (r != kOk) return r;
  JournalInfo info;
  DecodeJournalInfo(block, &info);
  if ((info.flags & kJournalOnOtherDevice) != 0 || (info.flags & kJournalInFileSystem) == 0) return kOk;
  if (info.offset % kBlock != 0 || info.size % kBlock != 0 || info.size < 4 * kOurBlockListSize ||
      info.offset + info.size > VolumeBytes(volume) || info.offset + info.size < info.offset) {
    return kOk;
  }
  j.infoBlock = static_cast<uint32_t>(infoBlock);
  j.offset = info.offset;
  j.size = info.size;
  if ((info.flags & kJournalNeedsInit) != 0) {
    j.mode = kJournalModeVolume;
    j.needsInit = 1;
    j.bigEndian = 0;
    j.headerSize = kBlock;
    j.blockListSize = kOurBlockListSize;
    j.start = j.end = kBlock;
    return kOk;
  }
  j.mode = kJournalModeVolume;
  r = StoreIo(volume, 0, kBlock, block, false);
  if (r != kOk) return r;
  JournalHeaderFields h;
  if (!DecodeJournalHeaderFields(block, &h)) {
    j.mode = kJournalModeNone;
    return kOk;  // unreadable: the journal rule protects the volume
  }
  const bool usable = TakeHeader(&j, h);
  if (h.start != h.end) {
    r = Replay(volume, block, replayed);
    if (r != kOk) return r;
  }
  if (!usable) j.mode = kJournalModeNone;
  return kOk;
}

Result OpenCompanionJournal(VolumeRecord* volume, bool* replayed) {
  JournalControl& j = volume->journal;
  uint8_t block[kBlock];
  const Result r = CompanionRead(volume, 0, 1, block);
  if (r == kErrNotSupported) return kOk;  // the drive keeps no companion
  if (r != kOk) return r;
  j.mode = kJournalModeCompanion;
  j.offset = 0;
  j.size = kCompanionJournalBytes;
  JournalHeaderFields h;
  const bool found = DecodeJournalHeaderFields(block, &h);
  const bool holds = found && h.start != h.end;
  if (holds && !IdentityMatches(block, volume)) {
    // Another volume's unfinished change: neither replayed here nor overwritten.
    j.mode = kJournalModeNone;
    if (volume->writeProtectError == 0) volume->writeProtectError = kErrJournalDamaged;
    return kOk;
  }
  if (!holds) {
    j.needsInit = 1;
    j.bigEndian = 0;
    j.headerSize = kBlock;
    j.blockListSize = kOurBlockListSize;
    j.start = j.end = kBlock;
    return kOk;
  }
  if (!TakeHeader(&j, h)) return kErrJournalDamaged;
  j.companionFound = 1;
  return Replay(volume, block, replayed);
}

uint32_t DosSeconds(uint32_t dosTime) {
  // Seconds within the day and days within the month: enough to see a few seconds pass.
  const uint32_t day = (dosTime >> 16) & 0x1F;
  const uint32_t hours = (dosTime >> 11) & 0x1F;
  const uint32_t minutes = (dosTime >> 5) & 0x3F;
  const uint32_t seconds = (dosTime & 0x1F) * 2;
  return ((day * 24 + hours) * 60 + minutes) * 60 + seconds;
}

}  // namespace

Result InitialiseJournalStore() {
  if (g_store.entries != nullptr) {
    // A driver started again: nothing held survives it.
    g_store.used = 0;
    std::memset(g_store.hash, 0xFF, kHashSlots * sizeof(int32_t));
    return kOk;
  }
  const uint32_t bytes = kJournalStoreBlocks * (sizeof(HeldBlock) + kBlock + sizeof(uint32_t)) +
                         kHashSlots * sizeof(int32_t) + kStagingBytes + 65536 + kStagingBytes;
  auto* region = static_cast<uint8_t*>(_HeapAllocate(bytes, 0));
  if (region == nullptr) return kErrNoMemory;
  uint8_t* p = region;
  g_store.data = p;
  p += static_cast<size_t>(kJournalStoreBlocks) * kBlock;
  g_store.staging = p;  // the staging area and one journal unit past it
  p += kStagingBytes + 65536;
  g_store.listArea = p;
  p += kStagingBytes;
  g_store.entries = reinterpret_cast<HeldBlock*>(p);
  p += kJournalStoreBlocks * sizeof(HeldBlock);
  g_store.hash = reinterpret_cast<int32_t*>(p);
  p += kHashSlots * sizeof(int32_t);
  g_store.order = reinterpret_cast<uint32_t*>(p);
  std::memset(g_store.hash, 0xFF, kHashSlots * sizeof(int32_t));
  g_store.used = 0;
  return kOk;
}

void ReleaseJournalStore() {
  if (g_store.data == nullptr) return;
  (void)_HeapFree(g_store.data, 0);
  g_store = Store{};
}

Result JournalRead(VolumeRecord* volume, uint32_t block, uint32_t count, uint8_t* into) {
  const Result r = DiskIo(volume, block, count, into, false);
  if (r != kOk || volume->journal.pendingBlocks == 0) return r;
  if (count <= g_store.used) {
    for (uint32_t k = 0; k < count; ++k) {
      const int32_t i = Find(volume, block + k);
      if (i >= 0) std::memcpy(into + static_cast<size_t>(k) * kBlock, DataOf(i), kBlock);
    }
    return kOk;
  }
  for (uint32_t i = 0; i < g_store.used; ++i) {
    const HeldBlock& e = g_store.entries[i];
    if (e.volume == volume && e.block >= block && e.block - block < count) {
      std::memcpy(into + static_cast<size_t>(e.block - block) * kBlock, DataOf(static_cast<int32_t>(i)),
                  kBlock);
    }
  }
  return kOk;
}

Result JournalWrite(VolumeRecord* volume, uint32_t block, uint32_t count, const uint8_t* data,
                    bool metadata) {
  JournalControl& j = volume->journal;
  if (!metadata || j.mode == kJournalModeNone) {
    // A held copy of these blocks must not hide what now lies on the disk.
    if (j.pendingBlocks != 0) {
      for (uint32_t k = 0; k < count; ++k) {
        const int32_t i = Find(volume, block + k);
        if (i >= 0) std::memcpy(DataOf(i), data + static_cast<size_t>(k) * kBlock, kBlock);
      }
    }
    return DiskIo(volume, block, count, const_cast<uint8_t*>(data), true);
  }
  if (!Writable(volume))
    return volume->writeProtectError != 0 ? volume->writeProtectError : kErrWriteProtected;
  for (uint32_t k = 0; k < count; ++k) {
    // Past what one transaction can hold, the change so far goes down as one
    // of its own rather than fail half done; the block joins the next.
    const bool storeFull = g_store.used >= kJournalStoreBlocks && Find(volume, block + k) < 0;
    const bool journalFull = j.mode == kJournalModeVolume &&
                             TransactionBytes(j, j.pendingBlocks + 1) + j.blockListSize > Ring(j) / 4 * 3;
    if (storeFull || journalFull) {
      const Result r = CommitChanges(volume, false);
      if (r != kOk) return r;
    }
    uint8_t* held = Hold(volume, block + k);
    if (held == nullptr) return kErrJournalFull;
    if (j.pendingBlocks == 1) j.openedAt = DosSeconds(IFSMgr_Get_DOSTime());
    std::memcpy(held, data + static_cast<size_t>(k) * kBlock, kBlock);
  }
  return kOk;
}

Result OpenJournal(VolumeRecord* volume, bool* replayed) {
  *replayed = false;
  ForgetJournal(volume);
  // A wrapped volume's own journal counts blocks from the wrapper: use the companion.
  if (volume->kind == kVolumeKindHfsPlus && (volume->flags & kVolumeEmbedded) == 0 &&
      (volume->header.attributes & kVolumeAttrJournaled) != 0 && volume->header.journalInfoBlock != 0) {
    const Result r = OpenVolumeJournal(volume, replayed);
    if (r != kOk || volume->journal.mode != kJournalModeNone) return r;
    return kOk;
  }
  return OpenCompanionJournal(volume, replayed);
}

void ForgetJournal(VolumeRecord* volume) {
  DropHeld(volume);
  std::memset(&volume->journal, 0, sizeof(volume->journal));
}

void NoteSpaceFreed(VolumeRecord* volume) {
  volume->journal.freedSpace = 1;
}

void AskDurableCommit(VolumeRecord* volume) {
  volume->journal.commitWanted = 1;
}

bool DurableCommitAsked(const VolumeRecord* volume) {
  return volume->journal.commitWanted != 0;
}

Result SyncDisk(VolumeRecord* volume) {
  const Result r = FlushDisk(volume);
  if (r == kOk) volume->journal.diskUnsynced = 0;
  return r;
}

bool ChangesAreJournaled(const VolumeRecord* volume) {
  return volume->journal.mode != kJournalModeNone;
}

bool HasHeldChanges(const VolumeRecord* volume) {
  return volume->journal.pendingBlocks != 0;
}

bool CommitDue(const VolumeRecord* volume) {
  const JournalControl& j = volume->journal;
  if (!Writable(volume)) return false;
  // Space given back may still sit in the cache above: the commit takes it down.
  if (j.freedSpace != 0 || j.commitWanted != 0) return true;
  if (j.pendingBlocks == 0) return false;
  if (g_store.used > kJournalStoreBlocks / 2) return true;
  if (j.mode == kJournalModeVolume && TransactionBytes(j, j.pendingBlocks) > Ring(j) / 2) return true;
  const uint32_t now = DosSeconds(IFSMgr_Get_DOSTime());
  return now < j.openedAt || now - j.openedAt >= kCommitIntervalSeconds;
}

Result CommitChanges(VolumeRecord* volume, bool durable) {
  JournalControl& j = volume->journal;
  // What a read-only volume holds was replayed in memory: nothing to write.
  if (!Writable(volume)) return kOk;
  if (j.mode == kJournalModeNone || j.pendingBlocks == 0) {
    j.commitWanted = 0;
    return durable ? FlushImage(volume) : kOk;
  }
  // File data and the last commit's blocks in place are on the disk before
  // the header names this transaction: with a companion, flushed here; in the
  // volume's own journal, by the flush that follows the transaction's copy.
  Result r = j.mode == kJournalModeCompanion ? FlushImage(volume) : kOk;
  if (r != kOk) return r;
  // The volume's own journal is made ready (and said so in its info block)
  // before anything is committed to it; a companion's header comes with the
  // first commit.
  if (j.needsInit != 0 && j.mode == kJournalModeVolume) {
    r = InitialiseHeader(volume);
    if (r != kOk) return r;
  }
  j.needsInit = 0;
  const uint32_t held = SortHeld(volume);
  const uint32_t units = UnitsOf(volume, held);
  const uint64_t bytes = TransactionBytes(j, units);
  uint64_t begin = j.end;
  if (j.mode == kJournalModeCompanion) {
    // Two halves taken in turn: the last transaction stays replayable until
    // the new header replaces it, and the file stops growing once both are used.
    const uint64_t half = Ring(j) / 2;
    if (bytes > half) return kErrJournalFull;
    begin = j.start == j.end || j.start >= j.headerSize + half ? j.headerSize : j.headerSize + half;
  } else {
    if (bytes > Ring(j) - kBlock) return kErrJournalFull;
    // The last transaction stays replayable until the new header replaces it;
    // without room beside it, the journal is emptied first, once what it
    // holds is in place for good.
    if (Used(j) + bytes > Ring(j) - kBlock) {
      r = FlushImage(volume);
      if (r == kOk) r = WriteJournalHeader(volume, j.end, j.end);
      if (r != kOk) return r;
    }
  }
  uint64_t end = begin;
  r = WriteTransaction(volume, units, begin, &end);
  if (r == kOk) r = StoreSync(volume);
  if (r != kOk) return r;
  // The commit point: one block names the new transaction.
  r = WriteJournalHeader(volume, begin, end);
  if (r != kOk) return r;
  const uint32_t sorted = SortHeld(volume);
  r = WriteInPlace(volume, sorted);
  if (r != kOk) return r;
  DropHeld(volume);
  j.freedSpace = 0;
  j.commitWanted = 0;
  return durable ? FlushImage(volume) : kOk;
}

Result CloseJournal(VolumeRecord* volume) {
  JournalControl& j = volume->journal;
  if (j.mode == kJournalModeNone || !Writable(volume)) return kOk;
  // Never written: nothing to empty or remove.
  if (j.needsInit != 0 && j.pendingBlocks == 0) return kOk;
  Result r = CommitChanges(volume, true);
  if (r != kOk || j.needsInit != 0) return r;
  if (j.mode == kJournalModeCompanion) {
    // A companion that outlived a crash here would only replay what is
    // already in place: it goes without being emptied first.
    r = CompanionDiscard(volume);
    if (r == kOk) {
      j.needsInit = 1;
      j.start = j.end = j.headerSize;
    }
    return r;
  }
  if (j.start != j.end) r = WriteJournalHeader(volume, j.end, j.end);
  return r;
}
