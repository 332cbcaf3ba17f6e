// Walks a journal's transactions from start to end: checks that every header
// and block list holds together and, only when all of it does, hands each
// block back in journal order. No I/O of its own: the caller reads the journal
// and writes the blocks.
#pragma once
#include <cstdint>

#include "format/journal_codec.h"
#include "format/result.h"

// Reads length bytes at byte offset of the journal (offset + length <= size;
// the walker splits reads at the buffer's end itself).
using JournalReadFn = Result (*)(void* context, uint64_t offset, uint32_t length, uint8_t* into);
// One block to put back: bytes at byte volumeOffset of the volume. A block
// larger than the data part of the scratch comes in several calls, each a
// multiple of 512 bytes.
using JournalBlockFn = Result (*)(void* context, uint64_t volumeOffset, const uint8_t* data, uint32_t bytes);

// The least scratch the walker works with: one 512-byte piece of block data
// and a window of block-list entries.
constexpr uint32_t kJournalWalkMinScratch = 1024;

struct JournalWalk {
  JournalReadFn read;
  JournalBlockFn block;  // null: only validate
  void* context;
  uint8_t* scratch;  // block-list entries and block data pass through here
  uint32_t scratchSize;
  uint64_t volumeBytes;    // blocks must lie wholly inside [0, volumeBytes)
  uint64_t journalOffset;  // where the journal lies on the volume (bytes) and its length:
  uint64_t journalSize;    //   no block may land inside it, nor may the header claim more
};

struct JournalWalkSummary {
  uint32_t transactions;
  uint32_t blockLists;
  uint32_t blocks;  // handed over (killed entries not counted)
  uint64_t bytes;
};

// The header must carry its checksum, a headerSize that is a power of two in
// [512, 65536], a size that is a multiple of headerSize, larger than it and
// no larger than the journal, a blockListSize in [headerSize, size) that is a
// multiple of 512, and start and end inside [headerSize, size) on 512-byte
// boundaries. Every block list from start to end must carry its checksum,
// 1 <= numBlocks <= maxBlocks with its entries inside blockListSize, bytesUsed
// equal to blockListSize plus its blocks' sizes and not running past end, and
// blocks of nonzero multiples of 512 bytes inside the volume and outside the
// journal; a transaction whose last list says another follows must have one.
// Everything is checked before the first block is handed to walk.block.
// Returns kOk, kErrJournalDamaged when anything does not hold (nothing handed
// over), kErrInvalid for a walk without read or with less scratch than
// kJournalWalkMinScratch, or the first failure of read or block. summary may be
// null; it is filled only on kOk.
[[nodiscard]] Result WalkJournal(const uint8_t* headerBytes, const JournalWalk& walk,
                                 JournalWalkSummary* summary);

// The journal offset length bytes after offset (in [headerSize, size)),
// wrapping from size back to headerSize. offset unchanged for a header with no
// buffer.
uint64_t JournalAdvance(const JournalHeaderFields& header, uint64_t offset, uint64_t length);
