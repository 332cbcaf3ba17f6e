// VFN_OPEN and the requests made through a file handle: read (with the type and
// creator query), write, seek, close, commit and file times.
#pragma once
#include <cstdint>

#include "format/result.h"
#include "handles/handles.h"
#include "kernel/ifsmgr.h"

// VFN_OPEN actions (low byte of ir_options) and what was done (ir_options out).
constexpr uint8_t kOpenActionMask = 0xFF;
constexpr uint16_t kOpenedExisting = 1;
constexpr uint16_t kOpenedCreated = 2;
constexpr uint16_t kOpenedReplaced = 3;
// Access mode in the low three bits of ir_flags.
constexpr uint8_t kAccessModeMask = 0x07;
// ir_attr of VFN_OPEN: bit 3 names the volume label, the top two bits mark wildcards.
constexpr uint32_t kOpenAttrLabel = 0x08;
constexpr uint32_t kOpenAttrWildcards = 0xC0000000;
// Catalog attributes of the file: bits 0 and 1 of ir_attr on create.
constexpr uint32_t kAttrReadOnlyBit = 0x01;
constexpr uint32_t kAttrHiddenBit = 0x02;
constexpr uint16_t kFileLockedFlag = 0x0001;   // CatalogFileInfo::flags
constexpr uint16_t kFinderInvisible = 0x4000;  // FInfo::fdFlags
// Attribute byte a path lookup for open matches with: read-only, hidden, system.
constexpr uint16_t kOpenLookupAttributes = 0x07;
constexpr uint32_t kNoFileHandle = 0xFFFFFFFF;
// An HFS volume name as the master directory block holds it, in bytes.
constexpr uint32_t kHfsLabelBytes = 27;

// HM_SEEK origins.
constexpr uint8_t kSeekFromStart = 0;
constexpr uint8_t kSeekFromEnd = 2;
// HM_CLOSE kinds.
constexpr uint8_t kCloseHandle = 0;
constexpr uint8_t kCloseProcess = 1;
constexpr uint8_t kCloseFinal = 2;
constexpr uint16_t kCloseResetPosition = 0x02;  // ir_options
// HM_FILETIMES functions.
constexpr uint8_t kGetModification = 0;
constexpr uint8_t kSetModification = 1;
constexpr uint8_t kGetLastAccess = 4;
constexpr uint8_t kSetLastAccess = 5;
constexpr uint8_t kGetCreation = 6;
constexpr uint8_t kSetCreation = 7;

// Request handlers.
[[nodiscard]] Result FileOpen(ioreq* req);
[[nodiscard]] Result FileRead(ioreq* req);
[[nodiscard]] Result FileWrite(ioreq* req);
[[nodiscard]] Result FileSeek(ioreq* req);
[[nodiscard]] Result FileClose(ioreq* req);
[[nodiscard]] Result FileCommit(ioreq* req);
[[nodiscard]] Result FileTimes(ioreq* req);

// Commit of one open fork: the content-modification date when data was written,
// the catalog record when it changed, then the volume flush. 0 or the first error.
[[nodiscard]] Result CommitOpenFile(OpenFile* file, bool durable);
