// Journaled HFS Plus volumes: Mac OS replays a journal that holds
// transactions over the volume when it next mounts it, so such a volume is
// never written here (any change would be undone or mangled by the replay).
// A journal that is empty leaves the volume writable.
#pragma once
#include <cstdint>

#include "format/result.h"

struct VolumeRecord;

// VolumeRecord::journalState
constexpr uint8_t kJournalNone = 0;        // not journaled (or HFS)
constexpr uint8_t kJournalEmpty = 1;       // journaled, nothing to replay: writable
constexpr uint8_t kJournalPending = 2;     // holds transactions: write-protected
constexpr uint8_t kJournalUnreadable = 3;  // elsewhere, damaged or unreadable: write-protected

// Sets journalState and, unless it is none or empty, the write-protect code.
// Only a failure to get scratch memory or a bad volume kind is returned; an
// unreadable journal protects the volume instead of refusing the mount.
[[nodiscard]] Result ApplyJournalRule(VolumeRecord* volume);
