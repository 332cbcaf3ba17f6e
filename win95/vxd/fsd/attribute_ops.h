// VFN_FILEATTRIB: an entry's attributes, size and dates by its path, and the
// driver's own pair of sub-functions for a file's type and creator
// (shared/type_query.h).
#pragma once
#include <cstdint>

#include "format/result.h"
#include "kernel/ifsmgr.h"

// Sub-functions (ir_flags).
constexpr uint8_t kAttribGetAttributes = 0;
constexpr uint8_t kAttribSetAttributes = 1;
constexpr uint8_t kAttribGetCompressedSize = 2;
constexpr uint8_t kAttribSetModification = 3;
constexpr uint8_t kAttribGetModification = 4;
constexpr uint8_t kAttribSetLastAccess = 5;
constexpr uint8_t kAttribGetLastAccess = 6;
constexpr uint8_t kAttribSetCreation = 7;
constexpr uint8_t kAttribGetCreation = 8;

// Attribute bits a set changes: read-only (the file's locked flag) and hidden
// (the Finder's invisible flag). The others are ignored.
constexpr uint32_t kAttribReadOnly = 0x01;
constexpr uint32_t kAttribHidden = 0x02;

// Serves every form; refused volume 270, unknown sub-functions 1, disk full 112.
// The get forms are reads and work on write-protected volumes; the set forms
// there answer 19 before anything is touched.
[[nodiscard]] Result FileAttributes(ioreq* req);
