// The errno a Linux program expects for an answer of the driver.
#pragma once
#include <cstdint>

namespace qfuse {

// A positive errno for a failed IFS request (0 for success). The access-denied
// answer (5) becomes EACCES: the driver gives it for locked files; the callers
// that know better (rename, rmdir, mkdir) look closer themselves.
int ErrnoOf(int32_t result);

}  // namespace qfuse
