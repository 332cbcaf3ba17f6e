// The three fixed tables behind IFSMgr's handles: mounted volumes (ir_rh), open
// files (ir_fh) and searches (ir_fh of a find handle, or the key of VFN_SEARCH).
// A handle is the slot index in the low 16 bits and the slot's generation in the
// high 16 bits, so the handle of a slot that was freed and reused is refused.
#pragma once
#include <cstdint>

#include "catalog/fork_control.h"
#include "format/result.h"
#include "kernel/ifsmgr.h"
#include "kernel/win32_types.h"
#include "record/volume_record.h"

constexpr uint32_t kVolumeSlots = 20;
constexpr uint32_t kOpenFileSlots = 60;
constexpr uint32_t kFindSlots = 60;
// The pattern of a search: a long name or an FCB form, NUL-terminated.
constexpr uint32_t kPatternUnits = 260;

// An open-file slot: the fork's ForkControl, whose front-end fields (generation,
// owner) carry the handle's generation and the ir_pid of the opener. A null volume
// pointer marks a free slot.
using OpenFile = ForkControl;

struct FindContext;
// Decides whether the entry in context->output matches the search.
using MatchFilter = bool (*)(const FindContext* context);

// One search or path lookup.
struct FindContext {
  uint8_t inUse;
  uint8_t labelReturned;         // the volume label was returned; the search is over
  uint8_t restartPending;        // the pseudo folder was returned; list the folder from its start next
  uint32_t sequence;             // find counter at allocation; the smallest is the oldest
  uint8_t resourceForkMode;      // the path went through the resource-fork pseudo folder
  uint8_t pseudoFolderReturned;  // the entry returned is the pseudo folder itself
  VolumeRecord* volume;
  WIN32_FIND_DATAW* output;  // receives each candidate entry
  // Directory role: the folder listed (directoryID), the entry last read and the
  // listing position. After a path lookup, directoryID is the folder that holds (or
  // would hold) the last element and entry is the matched catalog record.
  ForkControl cursor;
  uint32_t matchSemantics;  // handed to IFSMgr_MetaMatch
  uint32_t attributeMask;   // low byte may-have, second byte must-have, top bits IFSMgr's name flags
  uint16_t pattern[kPatternUnits];
  uint8_t parentFound;     // the walk reached the folder that should hold the last element
  ParsedPath* outputPath;  // QUERY83_DIR / QUERYLONG_DIR result, or null
  uint8_t pathMode;        // 3 append short names, 4 long names, else nothing
  MatchFilter matchFilter;
  // Beside the find data, which has no room for them: the Finder type and creator
  // of the entry in output (zero for folders and pseudo entries).
  uint8_t entryType[4];
  uint8_t entryCreator[4];
  uint32_t outputPathCapacity;  // bytes the output path's buffer holds
};

struct HandleTables {
  VolumeRecord* volumes;  // kVolumeSlots, from the scratch arena
  OpenFile* openFiles;    // kOpenFileSlots
  FindContext* finds;     // kFindSlots
  uint16_t volumeCounter;
  uint16_t openFileCounter;
  uint32_t findCounter;
};

extern HandleTables g_handles;

// Table set-up at driver start: the three tables from the arena (in this order),
// zeroed, counters at 1; also empties the extension map and its options. When a
// table cannot be had, those taken are given back and the tables stay absent (every
// look-up then fails). Returns 0 or 0x202A.
[[nodiscard]] Result SetUpHandleTables();
// Forgets the tables without touching memory (the test-only driver reset frees the
// arena under them).
void ForgetHandleTables();

// Volume table.
// The first free slot (null vrp), cleared, with the cache's leftovers for it dropped;
// its handle is stored in volumeHandle and *handle. Null when all 20 are in use.
VolumeRecord* AllocateVolume(uint32_t* handle);
// The volume of ir_rh. 270 for a bad index, a free or stale slot, or another
// generation; with check, 270 also when the media check fails (the slot is then
// marked stale).
[[nodiscard]] Result LookUpVolume(const ioreq* req, bool check, VolumeRecord** volume);
// The first used slot on the drive in the low byte of ir_mntdrv, or null. A device
// that reports a possible medium change marks the slot stale.
VolumeRecord* FindVolumeByDrive(const ioreq* req, uint32_t* handle);
// Drops the volume's cache blocks and bounce sector, ends its open files and
// searches, frees the slot. Null is ignored.
void ReleaseVolume(VolumeRecord* volume);

// Open-file table.
// The first free slot, cleared, generation set. The caller fills the volume pointer
// (the fork open does) before allocating again. Null when all 60 are in use.
OpenFile* AllocateOpenFile(uint32_t* handle);
// Null for a bad index, a free slot, a fork not open, or another generation.
OpenFile* LookUpOpenFile(uint32_t handle);
void ReleaseOpenFile(OpenFile* file);
// The next open fork of file fileID on the volume, from slot *iterator on (start
// at 0); *iterator is left after the slot found, and -1 (null result) at the end.
OpenFile* NextOpenFileOfNode(uint32_t fileID, const VolumeRecord* volume, int16_t* iterator);

// Find table.
// Never fails while the table exists: with all 60 in use, the oldest search is
// ended and its slot reused.
FindContext* AllocateFindContext(uint32_t* handle);
// Null for a bad index, a free slot, or another generation.
FindContext* LookUpFindContext(uint32_t handle);
void ReleaseFindContext(FindContext* context);
