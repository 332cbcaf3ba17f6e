// The image file opened for a repair: read like the check's Image, written
// one 512-byte piece at a time, and flushed to the disk at the end.
#pragma once
#include <cstdint>
#include <string>

#include "format/volume_location.h"

namespace volcheck {

class RepairImage {
 public:
  RepairImage() = default;
  RepairImage(const RepairImage&) = delete;
  RepairImage& operator=(const RepairImage&) = delete;
  ~RepairImage();
  // Opened for reading and writing; *busy when another holds the image's lock.
  bool Open(const std::string& path, bool wait, bool* busy, std::string* error);
  // False past the end or on a read error.
  [[nodiscard]] bool Read(uint64_t sector, uint32_t count, uint8_t* out) const;
  [[nodiscard]] bool Write(uint64_t sector, const uint8_t* data);  // one 512-byte piece
  [[nodiscard]] bool Sync();
  uint64_t sectors() const { return size_ / 512; }
  SectorSource source() { return SectorSource{ReadOne, this}; }

 private:
  static Result ReadOne(void* context, uint32_t sector, const uint8_t** data);
  int fd_ = -1;
  uint64_t size_ = 0;
  uint8_t buffer_[512] = {};
};

}  // namespace volcheck
