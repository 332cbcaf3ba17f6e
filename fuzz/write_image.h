// Changing a (possibly hostile) disk image through the front end's requests:
// the fuzz target's write mode, also replayed by the tests. Every write the
// driver sends is checked against where the volume lies on the device.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace walk {

struct WriteStats {
  uint32_t volumes = 0;        // mounted and changed
  uint32_t operations = 0;     // requests sent
  uint32_t failures = 0;       // requests that answered an error
  uint32_t writes = 0;         // disk writes the driver sent
  uint32_t outside = 0;        // of them, writes that reached outside the volume
  std::vector<uint8_t> image;  // the device's bytes afterwards (hard-disk pass)
};

// Attaches a copy of the bytes as a hard disk (and, when small, as a floppy),
// mounts it, and runs a fixed sequence of changes on it, some chosen by seed:
// folders and files made, written across several extents, renamed, moved,
// deleted; an existing file rewritten and an existing entry deleted; enough
// new files to split catalog nodes; the volume renamed; then flushed,
// dismounted and walked again. Call without the CPU.
WriteStats WriteImageBytes(const uint8_t* data, size_t size, uint32_t seed);

}  // namespace walk
