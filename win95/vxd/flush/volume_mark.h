// The volume's clean mark: cleared on disk before the first change after a
// mount, so that Mac OS and Apple's checker examine a volume left half-written
// by a crash or a pulled disk, and set again by the flush at dismount.
#pragma once
#include "format/records.h"
#include "format/result.h"

struct VolumeRecord;

// Before any change: the volume's write-protect code when it has one,
// kErrVolumeDamaged once reading found it damaged;
// otherwise, the first time after the mount, the clean mark cleared and the
// header written at once (the volume and the drive are flushed). 0 when the
// volume may change.
[[nodiscard]] Result BeginVolumeChange(VolumeRecord* volume);
// At dismount: when the volume was changed, the volume and the drive flushed,
// then the clean mark set again (unless reading found damage since) and both
// flushed once more. 0 when nothing was to be done.
[[nodiscard]] Result MarkVolumeClean(VolumeRecord* volume);
