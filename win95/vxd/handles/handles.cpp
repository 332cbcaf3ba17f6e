/*
 * Hands out, checks and takes back slots in three arena tables reached through g_handles, which is
 * empty until SetUpHandleTables succeeds. Allocation zeroes a slot and builds a handle from its
 * index and a running counter; a look-up splits the handle and compares it with what the slot
 * recorded. Each table has its own free marker (a null vrp, a null volume, inUse at 0), so zeroing
 * a slot is what frees it. Open files and searches point at a volume slot, so ReleaseVolume clears
 * those before the volume itself.
 */
#include "handles/handles.h"

#include <cstring>

#include "blockio/disk_request.h"
#include "cache/block_cache.h"
#include "journal/transaction.h"
#include "memory/arena.h"
#include "record/name_epoch.h"
#include "typemap/ext_map.h"

// Zero-initialised, so before set-up the table pointers are null and look-ups refuse instead of
// reading memory.
HandleTables g_handles;

namespace {

constexpr uint32_t kVolumeTableBytes = kVolumeSlots * sizeof(VolumeRecord);
constexpr uint32_t kOpenFileTableBytes = kOpenFileSlots * sizeof(OpenFile);
constexpr uint32_t kFindTableBytes = kFindSlots * sizeof(FindContext);

// Handle 0x00050002 splits into slot 2 and generation 5.
uint16_t SlotIndex(uint32_t handle) {
  return static_cast<uint16_t>(handle & 0xFFFF);
}
uint16_t SlotGeneration(uint32_t handle) {
  return static_cast<uint16_t>(handle >> 16);
}

}  // namespace

Result SetUpHandleTables() {
  ForgetHandleTables();
  auto* volumes = static_cast<VolumeRecord*>(ArenaAlloc(kVolumeTableBytes));
  auto* openFiles = volumes == nullptr ? nullptr : static_cast<OpenFile*>(ArenaAlloc(kOpenFileTableBytes));
  auto* finds = openFiles == nullptr ? nullptr : static_cast<FindContext*>(ArenaAlloc(kFindTableBytes));
  // A failed allocation leaves every later pointer null, so this one test covers all three. What
  // was taken goes back in reverse order, and g_handles has not been touched yet.
  if (finds == nullptr) {
    if (openFiles != nullptr) ArenaRelease(openFiles, kOpenFileTableBytes);
    if (volumes != nullptr) ArenaRelease(volumes, kVolumeTableBytes);
    return kErrNoMemory;
  }
  std::memset(static_cast<void*>(volumes), 0, kVolumeTableBytes);
  std::memset(static_cast<void*>(openFiles), 0, kOpenFileTableBytes);
  std::memset(static_cast<void*>(finds), 0, kFindTableBytes);
  g_handles.volumes = volumes;
  g_handles.openFiles = openFiles;
  g_handles.finds = finds;
  g_handles.volumeCounter = 1;
  g_handles.openFileCounter = 1;
  g_handles.findCounter = 1;
  ResetExtMap();
  return kOk;
}

void ForgetHandleTables() {
  g_handles = HandleTables{};
}

// ---------------------------------------------------------------------------
// Volumes

VolumeRecord* AllocateVolume(uint32_t* handle) {
  if (g_handles.volumes == nullptr) return nullptr;
  for (uint32_t i = 0; i < kVolumeSlots; ++i) {
    VolumeRecord* volume = &g_handles.volumes[i];
    if (volume->vrp != nullptr) continue;
    // The cache and the journal's store know a volume by its record's address, so leftovers of the
    // slot's last user would pass for the new volume's. This comes before the memset because
    // ForgetJournal reads the pending count in the record and skips its store when that is 0.
    InvalidateVolume(volume);
    ForgetJournal(volume);
    std::memset(static_cast<void*>(volume), 0, sizeof(VolumeRecord));
    const uint32_t h = i | static_cast<uint32_t>(g_handles.volumeCounter) << 16;
    ++g_handles.volumeCounter;
    // The slot still counts as free until vrp is set: allocating again before that returns this
    // same slot.
    volume->volumeHandle = h;
    if (handle != nullptr) *handle = h;
    return volume;
  }
  return nullptr;
}

Result LookUpVolume(const ioreq* req, bool check, VolumeRecord** volume) {
  *volume = nullptr;
  const uintptr_t rh = req->ir_rh;
  const uint32_t index = rh & 0xFFFF;
  if (index >= kVolumeSlots || g_handles.volumes == nullptr) return kErrVolumeRefused;
  VolumeRecord* slot = &g_handles.volumes[index];
  // The whole handle is compared, so index and generation are checked at once. A stale slot is
  // refused even when no media check is asked for.
  if (slot->vrp == nullptr || slot->volumeHandle != rh || slot->stale != 0) return kErrVolumeRefused;
  if (check && MediaCheck(slot->drive, slot->vrp) != kOk) {
    slot->stale = 1;
    return kErrVolumeRefused;
  }
  *volume = slot;
  return kOk;
}

// Unlike LookUpVolume, this also returns stale slots, including one marked by this very call, so
// the caller must look at stale itself.
VolumeRecord* FindVolumeByDrive(const ioreq* req, uint32_t* handle) {
  if (g_handles.volumes == nullptr) return nullptr;
  const uint8_t drive = static_cast<uint8_t>(req->ir_mntdrv & 0xFF);
  for (uint32_t i = 0; i < kVolumeSlots; ++i) {
    VolumeRecord* volume = &g_handles.volumes[i];
    if (volume->vrp == nullptr || volume->drive != drive) continue;
    // Whatever the check says, a possible change means the record must be
    // confirmed by the next mount before it is trusted again.
    if (EventMediaCheck(volume)) volume->stale = 1;
    if (handle != nullptr) *handle = volume->volumeHandle;
    return volume;
  }
  return nullptr;
}

// Blocks held for the journal are dropped here, not written, so changes worth keeping must be
// committed first.
void ReleaseVolume(VolumeRecord* volume) {
  if (volume == nullptr) return;
  InvalidateVolume(volume);
  ForgetJournal(volume);
  ForgetBounceSector(volume);
  ForgetFolderNames();
  // Searches and open files are matched by the record's address, which the next volume in this
  // slot will share; any left behind would then appear to belong to that volume.
  if (g_handles.finds != nullptr) {
    for (uint32_t i = 0; i < kFindSlots; ++i)
      if (g_handles.finds[i].volume == volume)
        std::memset(static_cast<void*>(&g_handles.finds[i]), 0, sizeof(FindContext));
  }
  if (g_handles.openFiles != nullptr) {
    for (uint32_t i = 0; i < kOpenFileSlots; ++i)
      if (g_handles.openFiles[i].volume == volume)
        std::memset(static_cast<void*>(&g_handles.openFiles[i]), 0, sizeof(OpenFile));
  }
  std::memset(static_cast<void*>(volume), 0, sizeof(VolumeRecord));
}

// ---------------------------------------------------------------------------
// Open files

OpenFile* AllocateOpenFile(uint32_t* handle) {
  if (g_handles.openFiles == nullptr) return nullptr;
  for (uint32_t i = 0; i < kOpenFileSlots; ++i) {
    OpenFile* file = &g_handles.openFiles[i];
    if (file->volume != nullptr) continue;
    std::memset(static_cast<void*>(file), 0, sizeof(OpenFile));
    // The generation is stored by itself, as a look-up compares it with the handle's high half.
    // The volume pointer is still null here, so the slot is not yet taken.
    file->generation = g_handles.openFileCounter;
    const uint32_t h = i | static_cast<uint32_t>(g_handles.openFileCounter) << 16;
    // Generation 0 never comes round again: slot 0 would give handle 0, which
    // close takes for the volume label's and answers without committing.
    if (++g_handles.openFileCounter == 0) g_handles.openFileCounter = 1;
    if (handle != nullptr) *handle = h;
    return file;
  }
  return nullptr;
}

OpenFile* LookUpOpenFile(uint32_t handle) {
  const uint16_t index = SlotIndex(handle);
  if (index >= kOpenFileSlots || g_handles.openFiles == nullptr) return nullptr;
  OpenFile* file = &g_handles.openFiles[index];
  // A slot can have its volume set while its fork is not open; such a handle is refused too.
  if (file->volume == nullptr || file->isOpen == 0 || file->generation != SlotGeneration(handle))
    return nullptr;
  return file;
}

// Only frees the slot; nothing is written back or closed here.
void ReleaseOpenFile(OpenFile* file) {
  if (file != nullptr) std::memset(static_cast<void*>(file), 0, sizeof(OpenFile));
}

// With matches in slots 3 and 7, calls starting from 0 return slot 3 (iterator 4), slot 7
// (iterator 8), then null (iterator -1). After that, further calls return null at once. The
// position is an index, so releasing the returned file between calls does not upset the walk.
OpenFile* NextOpenFileOfNode(uint32_t fileID, const VolumeRecord* volume, int16_t* iterator) {
  if (*iterator < 0) return nullptr;
  if (g_handles.openFiles != nullptr) {
    for (int16_t i = *iterator; i < static_cast<int16_t>(kOpenFileSlots); ++i) {
      OpenFile* file = &g_handles.openFiles[i];
      if (file->isOpen == 0 || file->volume != volume || file->entry.file.fileID != fileID) continue;
      *iterator = static_cast<int16_t>(i + 1);
      return file;
    }
  }
  *iterator = -1;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Finds

FindContext* AllocateFindContext(uint32_t* handle) {
  if (g_handles.finds == nullptr) return nullptr;
  // kFindSlots is one past the last index and means that no free slot was found.
  uint32_t chosen = kFindSlots;
  for (uint32_t i = 0; i < kFindSlots; ++i) {
    if (g_handles.finds[i].inUse == 0) {
      chosen = i;
      break;
    }
  }
  if (chosen == kFindSlots) {
    // All in use: the oldest search ends and its handle stops being valid.
    chosen = 0;
    for (uint32_t i = 1; i < kFindSlots; ++i)
      if (g_handles.finds[i].sequence < g_handles.finds[chosen].sequence) chosen = i;
  }
  FindContext* context = &g_handles.finds[chosen];
  std::memset(static_cast<void*>(context), 0, sizeof(FindContext));
  context->inUse = 1;
  context->sequence = g_handles.findCounter;
  // The shift keeps just the low 16 bits of the counter, so count 0x12345 in slot 2 gives
  // 0x23450002. The sequence field keeps all 32 bits, so the search for the oldest still orders
  // correctly after 65536 searches.
  const uint32_t h = (g_handles.findCounter << 16) | chosen;
  ++g_handles.findCounter;
  if (handle != nullptr) *handle = h;
  return context;
}

FindContext* LookUpFindContext(uint32_t handle) {
  const uint16_t index = SlotIndex(handle);
  if (index >= kFindSlots || g_handles.finds == nullptr) return nullptr;
  FindContext* context = &g_handles.finds[index];
  // The sequence is cut to 16 bits to match what the handle could carry.
  if (context->inUse == 0 || SlotGeneration(handle) != static_cast<uint16_t>(context->sequence & 0xFFFF))
    return nullptr;
  return context;
}

void ReleaseFindContext(FindContext* context) {
  if (context != nullptr) std::memset(static_cast<void*>(context), 0, sizeof(FindContext));
}
