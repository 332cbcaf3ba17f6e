// Where a volume's changes are committed, and how far the journal has got.
#pragma once
#include <cstdint>

// JournalControl::mode
constexpr uint8_t kJournalModeNone = 0;       // no journal to write through: changes go in place
constexpr uint8_t kJournalModeVolume = 1;     // the volume's own journal (journaled HFS Plus)
constexpr uint8_t kJournalModeCompanion = 2;  // a journal in the drive's companion file

struct JournalControl {
  uint8_t mode;
  uint8_t bigEndian;       // the journal header's byte order
  uint8_t needsInit;       // the volume's journal has no header yet: written at the first commit
  uint8_t freedSpace;      // the open transaction gave allocation blocks back
  uint8_t commitWanted;    // a durable commit was asked for while a request was running
  uint8_t diskUnsynced;    // something was written to the disk since the last drive flush
  uint8_t companionFound;  // the companion held a journal of this volume when it was opened
  uint8_t replayed;        // opening replayed a journal (on the disk, or in memory when read-only)
  uint32_t infoBlock;      // the journal info block, volume-relative 512-byte block
  uint64_t offset;         // the journal's first byte: on the volume (own) or in the companion
  uint64_t size;           // bytes, header included
  uint32_t headerSize;
  uint32_t blockListSize;
  uint64_t start;  // oldest transaction kept, as the header on the store says
  uint64_t end;
  uint32_t pendingBlocks;  // blocks of this volume held in the transaction store
  uint32_t openedAt;       // DOS time of the first change held, for the commit interval
};
