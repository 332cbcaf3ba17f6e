// The state of one mounted (or mounting) volume. The volume table hands records
// out cleared to zero; recognition fills them.
#pragma once
#include <cstdint>

#include "format/records.h"
#include "record/btree_control.h"
#include "record/journal_control.h"

struct VRP;

// kind
constexpr uint8_t kVolumeKindNone = 0;
constexpr uint8_t kVolumeKindHfs = 2;
constexpr uint8_t kVolumeKindHfsPlus = 3;

// flags
constexpr uint16_t kVolumeMounted = 0x1;     // recognition completed, the volume is usable
constexpr uint16_t kVolumeStartFixed = 0x4;  // skip the partition map scan
constexpr uint16_t kVolumeEmbedded = 0x8;    // HFS+ inside an HFS wrapper

struct VolumeRecord {
  VRP* vrp;  // the drive's volume request parameters; null marks a free slot
  uint8_t kind;
  uint16_t flags;
  uint16_t writeProtectError;  // 0x2026 when the volume is locked, else 0
  uint8_t drive;               // 0 = A:
  uint8_t stale;               // media check failed or the device reported a change
  uint32_t volumeHandle;       // slot index low 16 bits, generation high 16 bits

  // Device facts, from the device query.
  uint8_t deviceDrive;
  uint32_t sectorSize;     // device block size in bytes
  uint32_t floppySectors;  // floppies: 2880, or 1440 for a volume of fewer than 2000 blocks
  uint8_t notFloppy;       // drive >= 2
  uint8_t isCDROM;
  uint8_t notWriteable;
  uint8_t sectorMultiple;  // sectorSize / 512

  uint32_t partitionOffset;  // 512-byte block of the device where the volume starts
  uint32_t partitionSize;    // 512-byte blocks; 0 when nothing gives it
  uint16_t sectorsPerAllocBlock;
  uint32_t alternateHeaderBlock;  // volume-relative; 0 when none is maintained
  uint8_t volumeHeaderDirty;
  uint8_t alternateHeaderDirty;
  uint8_t changing;           // the clean mark is cleared on disk: set again at dismount
  uint8_t journalState;       // kJournalNone, kJournalEmpty, ... (volume/journal_rule.h)
  uint8_t extentsPerRecord;   // 3 HFS, 8 HFS+
  uint16_t nameCharSize;      // 1 HFS, 2 HFS+
  uint16_t maxNameLength;     // 31 HFS, 255 HFS+
  uint16_t recordBufferSize;  // 256 HFS, 1024 HFS+
  uint8_t binaryNameOrder;    // HFSX whose catalog compares names as plain units
  uint8_t damaged;            // reading found damage: no change is written until the next mount

  VolumeHeaderInfo header;
  BTreeControl catalogTree;
  BTreeControl extentsTree;
  JournalControl journal;
};
