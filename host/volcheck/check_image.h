// The image file read as a device of 512-byte blocks, never written; blocks
// laid over it (a journal's replay) are read in place of the file's.
#pragma once
#include <array>
#include <cstdint>
#include <map>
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
  // Block `block` reads as these 512 bytes from now on.
  void Overlay(uint64_t block, const uint8_t* data);
  SectorSource source() { return SectorSource{ReadOne, this}; }

 private:
  static Result ReadOne(void* context, uint32_t block, const uint8_t** data);
  int fd_ = -1;
  uint64_t size_ = 0;
  uint8_t buffer_[512] = {};
  std::map<uint64_t, std::array<uint8_t, 512>> overlay_;
};

}  // namespace volcheck
