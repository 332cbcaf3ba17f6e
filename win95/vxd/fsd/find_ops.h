// Directory listings: the Win32-style find (VFN_FINDOPEN, then find-next and
// close on a find handle), the FCB-style VFN_SEARCH, and keeping open listings
// in step when entries are inserted or removed under them.
#pragma once
#include <cstdint>

#include "format/result.h"
#include "kernel/ifsmgr.h"

struct VolumeRecord;

// The VFN_SEARCH record the caller keeps between calls (byte-packed, little-endian).
constexpr uint32_t kSkDriveOffset = 0;
constexpr uint32_t kSkPatternOffset = 1;  // 11 bytes
constexpr uint32_t kSkAttrOffset = 12;
constexpr uint32_t kSkLocalFsdOffset = 13;  // the driver's find handle
constexpr uint32_t kSeAttribOffset = 21;
constexpr uint32_t kSeTimeOffset = 22;
constexpr uint32_t kSeDateOffset = 24;
constexpr uint32_t kSeSizeOffset = 26;
constexpr uint32_t kSeNameOffset = 30;  // 8.3 name, OEM, zero-terminated
constexpr uint32_t kSeNameBytes = 13;
constexpr uint32_t kSearchRecordSize = kSeNameOffset + kSeNameBytes;
constexpr uint32_t kSkPatternBytes = 11;
constexpr uint32_t kNoSearchHandle = 0xFFFFFFFF;

// VFN_SEARCH sub-functions (ir_flags).
constexpr uint8_t kSearchFirst = 0;
constexpr uint8_t kSearchNext = 1;
// Find-next ir_options bit: find the next entry by counting from the folder's start.
constexpr uint16_t kFindNextRecount = 0x40;

[[nodiscard]] Result FindOpen(ioreq* req);
[[nodiscard]] Result FindNext(ioreq* req);
[[nodiscard]] Result FindClose(ioreq* req);
[[nodiscard]] Result SearchDirectory(ioreq* req);

// After a catalog insertion (inserted) or removal of name (the volume's Mac form:
// length byte and bytes on HFS, length unit and units on HFS+) in folder
// directoryID: moves the position of every listing of that folder so that it
// neither repeats nor skips an entry.
void NotifyDirectoryChange(const void* name, uint32_t directoryID, VolumeRecord* volume, bool inserted);
