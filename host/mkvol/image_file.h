// The image being formatted: created or cut to its size, empty (sparse), and
// written at byte offsets.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace mkvol {

class ImageFile {
 public:
  ImageFile() = default;
  ~ImageFile();
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  // Every byte of the old contents goes; the file reads as zeros.
  bool Create(const std::string& path, uint64_t bytes, std::string* error);
  bool Write(uint64_t offset, const uint8_t* data, size_t size, std::string* error);
  bool Write(uint64_t offset, const std::vector<uint8_t>& data, std::string* error) {
    return Write(offset, data.data(), data.size(), error);
  }
  // Writes only the 4 KB pieces that are not all zero (the file is zero already).
  bool WriteSparse(uint64_t offset, const std::vector<uint8_t>& data, std::string* error);
  bool Close(std::string* error);

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace mkvol
