// The image file read as a device of 512-byte blocks, never written.
#pragma once
#include <cstdint>
#include <string>

#include "format/volume_location.h"

namespace volcheck {

class Image {
 public:
  Image() = default;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  ~Image();
  bool Open(const std::string& path, std::string* error);
  // False past the end or on a read error.
  bool Read(uint64_t block, uint32_t count, uint8_t* out) const;
  uint64_t blocks() const { return size_ / 512; }
  SectorSource source() { return SectorSource{ReadOne, this}; }

 private:
  static Result ReadOne(void* context, uint32_t block, const uint8_t** data);
  int fd_ = -1;
  uint64_t size_ = 0;
  uint8_t buffer_[512] = {};
};

}  // namespace volcheck
