// New empty HFS, HFS Plus and HFSX volumes in image files, laid out as Mac OS
// lays them out. Host-side: it writes bytes through the driver's on-disk
// codecs and nothing else of the driver.
#pragma once
#include <cstdint>
#include <string>

namespace mkvol {

enum class VolumeKind { kHfs, kHfsPlus, kHfsx };

struct FormatRequest {
  VolumeKind kind = VolumeKind::kHfsPlus;
  bool journaled = false;     // HFS Plus and HFSX only
  uint64_t imageBytes = 0;    // whole image, partition map included
  std::string name;           // Mac Roman bytes (HFS) or ASCII/UTF-8 (HFS Plus)
  uint32_t blockSize = 0;     // allocation block size; 0 chooses
  bool partitionMap = false;  // an Apple partition map around the volume
};

// Checks the request (one-line *error when it makes no sense, for the usage
// error); fills in the block size chosen.
bool CheckRequest(FormatRequest* request, std::string* error);

// Writes the volume. The image is created or cut to imageBytes and left
// sparse: only metadata is written. False with a one-line *error.
bool FormatImage(const std::string& path, const FormatRequest& request, std::string* error);

}  // namespace mkvol
