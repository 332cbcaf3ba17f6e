#include "format/journal_walk.h"

namespace {

constexpr uint64_t kKilledBlock = 0xFFFFFFFFFFFFFFFFull;
constexpr uint32_t kMinJournalHeaderSize = 512;
constexpr uint32_t kMaxJournalHeaderSize = 65536;
constexpr uint32_t kJournalAlign = 512;

// Bytes from `from` forward to `to`, both inside the buffer.
uint64_t Distance(const JournalHeaderFields& header, uint64_t from, uint64_t to) {
  if (to >= from) return to - from;
  return (header.size - from) + (to - header.headerSize);
}

bool InBuffer(const JournalHeaderFields& h, uint64_t at) {
  return at >= h.headerSize && at < h.size && at % kJournalAlign == 0;
}

bool HeaderHolds(const JournalHeaderFields& h, const JournalWalk& walk) {
  if (h.headerSize < kMinJournalHeaderSize || h.headerSize > kMaxJournalHeaderSize) return false;
  if ((h.headerSize & (h.headerSize - 1)) != 0) return false;
  if (h.size <= h.headerSize || h.size % h.headerSize != 0 || h.size > walk.journalSize) return false;
  if (h.blockListSize < h.headerSize || h.blockListSize >= h.size || h.blockListSize % kJournalAlign != 0)
    return false;
  return InBuffer(h, h.start) && InBuffer(h, h.end);
}

class Walker {
 public:
  Walker(const JournalWalk& walk, const JournalHeaderFields& header) : walk_(walk), header_(header) {
    // Block data in the first half, whole 512-byte pieces so that the caller
    // can write them as sectors; a window of list entries in the rest.
    dataBytes_ = (walk.scratchSize / 2) & ~(kJournalAlign - 1);
    entries_ = walk.scratch + dataBytes_;
    windowEntries_ = (walk.scratchSize - dataBytes_ - kBlockListHeaderBytes) / kBlockInfoBytes;
  }

  // One pass from start to end; apply hands the blocks over as it goes.
  [[nodiscard]] Result Pass(bool apply, JournalWalkSummary* summary) {
    *summary = {};
    uint64_t at = header_.start;
    while (at != header_.end) {
      ++summary->transactions;
      bool more = true;
      while (more) {
        const Result r = List(apply, &at, &more, summary);
        if (r != kOk) return r;
        ++summary->blockLists;
      }
    }
    return kOk;
  }

 private:
  // Reads across the buffer's end as two reads.
  [[nodiscard]] Result Read(uint64_t offset, uint32_t length, uint8_t* into) const {
    while (length > 0) {
      const uint64_t room = header_.size - offset;
      const uint32_t piece = room < length ? static_cast<uint32_t>(room) : length;
      const Result r = walk_.read(walk_.context, offset, piece, into);
      if (r != kOk) return r;
      into += piece;
      length -= piece;
      offset = JournalAdvance(header_, offset, piece);
    }
    return kOk;
  }

  bool BlockFits(const BlockInfoFields& info) const {
    if (info.bsize == 0 || info.bsize % kJournalAlign != 0) return false;
    if (info.bnum == kKilledBlock) return true;
    if (info.bnum > walk_.volumeBytes / header_.headerSize) return false;
    const uint64_t first = info.bnum * header_.headerSize;
    if (info.bsize > walk_.volumeBytes - first) return false;
    const uint64_t last = first + info.bsize;
    const uint64_t journalEnd = walk_.journalSize > ~uint64_t{0} - walk_.journalOffset
                                    ? ~uint64_t{0}
                                    : walk_.journalOffset + walk_.journalSize;
    return last <= walk_.journalOffset || first >= journalEnd;
  }

  [[nodiscard]] Result HandOver(uint64_t from, const BlockInfoFields& info) const {
    uint64_t to = info.bnum * header_.headerSize;
    for (uint32_t left = info.bsize; left > 0;) {
      const uint32_t piece = left < dataBytes_ ? left : dataBytes_;
      Result r = Read(from, piece, walk_.scratch);
      if (r == kOk) r = walk_.block(walk_.context, to, walk_.scratch, piece);
      if (r != kOk) return r;
      from = JournalAdvance(header_, from, piece);
      to += piece;
      left -= piece;
    }
    return kOk;
  }

  // The block list at *at; leaves *at after it. Each list takes at least
  // blockListSize bytes and no more than remain before end, so the walk
  // always moves on and never covers the buffer more than once.
  [[nodiscard]] Result List(bool apply, uint64_t* at, bool* more, JournalWalkSummary* summary) const {
    const bool big = header_.bigEndian;
    const uint64_t left = Distance(header_, *at, header_.end);
    if (left < header_.blockListSize) return kErrJournalDamaged;
    uint8_t head[kBlockListChecksumBytes];
    Result r = Read(*at, sizeof(head), head);
    if (r != kOk) return r;
    if (!BlockListChecksumOk(head, big)) return kErrJournalDamaged;
    BlockListFields list = {};
    DecodeBlockList(head, big, &list);
    if (list.numBlocks < 1 || list.numBlocks > list.maxBlocks) return kErrJournalDamaged;
    if (kBlockListHeaderBytes + uint32_t{list.numBlocks} * kBlockInfoBytes > header_.blockListSize)
      return kErrJournalDamaged;
    if (list.bytesUsed < header_.blockListSize || list.bytesUsed > left) return kErrJournalDamaged;

    // kBlockListCheckChecksums asks for each block's own checksum in its
    // entry's next field; those are not checked. The list checksum and the
    // layout checks above and below are what stand between a torn or forged
    // list and the volume.
    const uint64_t dataRoom = list.bytesUsed - header_.blockListSize;
    uint64_t dataUsed = 0;
    for (uint32_t first = 1; first < list.numBlocks; first += windowEntries_) {
      const uint32_t count =
          list.numBlocks - first < windowEntries_ ? list.numBlocks - first : windowEntries_;
      const uint64_t entriesAt =
          JournalAdvance(header_, *at, kBlockListHeaderBytes + first * kBlockInfoBytes);
      r = Read(entriesAt, count * kBlockInfoBytes, entries_ + kBlockListHeaderBytes);
      if (r != kOk) return r;
      for (uint32_t k = 0; k < count; ++k) {
        BlockInfoFields info = {};
        DecodeBlockInfo(entries_, k, big, &info);
        if (!BlockFits(info) || info.bsize > dataRoom - dataUsed) return kErrJournalDamaged;
        if (info.bnum != kKilledBlock) {
          if (apply) {
            r = HandOver(JournalAdvance(header_, *at, header_.blockListSize + dataUsed), info);
            if (r != kOk) return r;
          }
          ++summary->blocks;
          summary->bytes += info.bsize;
        }
        dataUsed += info.bsize;
      }
    }
    if (dataUsed != dataRoom) return kErrJournalDamaged;
    *at = JournalAdvance(header_, *at, list.bytesUsed);
    *more = list.next != 0;
    return kOk;
  }

  const JournalWalk& walk_;
  const JournalHeaderFields& header_;
  uint32_t dataBytes_;
  uint8_t* entries_;  // entry k of a window at entries_ + 16 + 16 * k
  uint32_t windowEntries_;
};

}  // namespace

uint64_t JournalAdvance(const JournalHeaderFields& header, uint64_t offset, uint64_t length) {
  if (header.size <= header.headerSize) return offset;
  const uint64_t buffer = header.size - header.headerSize;
  const uint64_t from = offset - header.headerSize;
  const uint64_t step = length % buffer;
  return header.headerSize + (step >= buffer - from ? step - (buffer - from) : from + step);
}

Result WalkJournal(const uint8_t* headerBytes, const JournalWalk& walk, JournalWalkSummary* summary) {
  if (summary != nullptr) *summary = {};
  if (walk.read == nullptr || walk.scratch == nullptr || walk.scratchSize < kJournalWalkMinScratch)
    return kErrInvalid;
  JournalHeaderFields header = {};
  if (!DecodeJournalHeaderFields(headerBytes, &header) || !JournalHeaderChecksumOk(headerBytes, header) ||
      !HeaderHolds(header, walk))
    return kErrJournalDamaged;
  Walker walker(walk, header);
  JournalWalkSummary seen = {};
  Result r = walker.Pass(false, &seen);
  // The second pass checks again as it goes: a read that no longer gives what
  // the first pass saw is stopped at the first list that does not hold.
  if (r == kOk && walk.block != nullptr) r = walker.Pass(true, &seen);
  if (r == kOk && summary != nullptr) *summary = seen;
  return r;
}
