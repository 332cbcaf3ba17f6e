// Journaled HFS Plus volumes: a journal that holds transactions is replayed
// when the volume is opened (journal/transaction.h); one that cannot be read
// or lies elsewhere leaves the volume write-protected, since Mac OS would
// replay it over anything written here.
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
