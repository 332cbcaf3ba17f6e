// The ioctl a program uses on an open file of the mount to ask the driver for
// the file's type and creator, as the editor's drop query does: 28 bytes that
// start with the request marker (shared/type_query.h) go to the driver's read
// handler unchanged, and its reply comes back in the same buffer.
#pragma once
#include <linux/ioctl.h>

#include <cstdint>

#include "shared/type_query.h"

namespace qfuse {

struct TypeQueryBuffer {
  uint8_t bytes[kTypeQuerySize];
};

// _IOWR('Q', 0x1C, 28 bytes): 0xC01C511C.
constexpr unsigned int kTypeQueryIoctl = _IOWR('Q', 0x1C, TypeQueryBuffer);

}  // namespace qfuse
