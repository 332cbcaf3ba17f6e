// Changes to names without a handle: VFN_DELETE (files) and VFN_DIR (make,
// remove and check a folder, and a path in its short or long form).
#pragma once
#include <cstdint>

#include "format/result.h"
#include "kernel/ifsmgr.h"

// VFN_DIR sub-functions (ir_flags).
constexpr uint8_t kDirCreate = 0;
constexpr uint8_t kDirDelete = 1;
constexpr uint8_t kDirCheck = 2;
constexpr uint8_t kDirShortPath = 3;
constexpr uint8_t kDirLongPath = 4;
// Room the caller's parsed-path buffer (ir_aux1) of sub-functions 3 and 4 must
// have: the two length words and a path of up to 2 * MAX_PATH units.
constexpr uint32_t kDirOutputPathBytes = 4 + 2 * 2 * 260 + 2;
// Attribute byte of their path lookups: read-only, hidden, system, folder.
constexpr uint16_t kNamespaceLookupAttributes = 0x17;

[[nodiscard]] Result FileDelete(ioreq* req);
[[nodiscard]] Result DirectoryRequest(ioreq* req);
