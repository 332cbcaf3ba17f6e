// libFuzzer target: the input is a disk image. It is attached as a hard disk
// (and as a floppy when small), recognised, every folder listed and every fork
// read. Crashes, hangs, sanitizer reports and scratch-memory leaks are findings.
#include <cstddef>
#include <cstdint>

#include "walk_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Images beyond a few megabytes only slow the fuzzer down.
  if (size > (8u << 20)) return -1;
  walk::WalkImageBytes(data, size);
  return 0;
}
