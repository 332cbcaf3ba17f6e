// libFuzzer target, write mode: the input is a disk image. A copy is mounted
// and changed through the front end's requests (fuzz/write_image.cpp). Crashes,
// hangs, sanitizer reports and a disk write outside the volume are findings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "write_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (8u << 20)) return -1;
  // The operations vary with the volume header's bytes, which mutations touch most.
  uint32_t seed = static_cast<uint32_t>(size);
  for (size_t i = 1024; i < size && i < 1536; ++i) seed = seed * 16777619u ^ data[i];
  const walk::WriteStats stats = walk::WriteImageBytes(data, size, seed);
  if (stats.outside != 0) abort();
  return 0;
}
