#include "flush/volume_mark.h"

#include <cstring>

#include "flush/volume_flush.h"
#include "journal/transaction.h"
#include "record/volume_record.h"

Result BeginVolumeChange(VolumeRecord* volume) {
  if (volume->writeProtectError != 0) return volume->writeProtectError;
  // A change built on a damaged tree would spread the damage.
  if (volume->damaged != 0) return kErrVolumeDamaged;
  if (volume->changing != 0) return kOk;
  if (volume->kind != kVolumeKindHfs && volume->kind != kVolumeKindHfsPlus) return kErrBadVolumeKind;
  volume->header.attributes &= ~kVolumeAttrUnmounted;
  if (volume->kind == kVolumeKindHfsPlus) {
    std::memcpy(volume->header.lastMountedVersion, kDriverMountedVersion, 4);
  }
  volume->volumeHeaderDirty = 1;
  Result r = FlushVolume(volume);
  // Until the mark is on the disk for good, nothing else may change: a drive
  // that reorders would otherwise let a change land on a volume still
  // marked clean.
  if (r == kOk) r = CommitChanges(volume, true);
  if (r != kOk) return r;
  volume->changing = 1;
  return kOk;
}

Result MarkVolumeClean(VolumeRecord* volume) {
  if (volume->writeProtectError != 0) return kOk;
  if (volume->changing == 0) {
    // Nothing marked the volume in use; whatever is held still goes down whole.
    Result r = kOk;
    if (HasHeldChanges(volume)) {
      r = FlushVolume(volume);
      if (r == kOk) r = CommitChanges(volume, true);
    }
    if (r == kOk) r = CloseJournal(volume);
    return r;
  }
  // Without a journal, the data and trees go on the disk for good first: the
  // clean mark vouches for them, and a drive may put down its cached writes
  // in any order. With one, the mark goes in the same transaction as the
  // last changes, which reach the disk whole or not at all.
  Result r = kOk;
  if (!ChangesAreJournaled(volume) || volume->damaged != 0) {
    r = FlushVolume(volume);
    if (r == kOk) r = CommitChanges(volume, true);
    if (r != kOk) return r;
  }
  // Damage met after a change: the mark stays cleared, so that Mac OS and its
  // checker look the volume over before they trust it. The journal has
  // nothing left to give either way.
  if (volume->damaged != 0) return CloseJournal(volume);
  volume->header.attributes |= kVolumeAttrUnmounted;
  volume->volumeHeaderDirty = 1;
  r = FlushVolume(volume);
  if (r == kOk) r = CommitChanges(volume, true);
  // The volume is whole on the disk: the journal has nothing left to replay.
  if (r == kOk) r = CloseJournal(volume);
  if (r == kOk) volume->changing = 0;
  return r;
}
