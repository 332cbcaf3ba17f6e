/*
 * Reads the image in 512-byte blocks and puts overlaid blocks in place of the file's. Open keeps
 * the descriptor even when it fails, and the destructor closes it.
 */
#include "volcheck/check_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace volcheck {

Image::~Image() {
  if (fd_ >= 0) close(fd_);
}

bool Image::Open(const std::string& path, std::string* error) {
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
    *error = "not a file";
    return false;
  }
  size_ = static_cast<uint64_t>(st.st_size);
  return true;
}

bool Image::Read(uint64_t block, uint32_t count, uint8_t* out) const {
  const uint64_t bytes = uint64_t{count} * 512;
  // Testing block first keeps block * 512 from overflowing in the second test.
  if (block > size_ / 512 || block * 512 + bytes > size_) return false;
  uint64_t done = 0;
  while (done < bytes) {
    // pread may return fewer bytes than asked for, so go on from where it stopped.
    const ssize_t got = pread(fd_, out + done, bytes - done, static_cast<off_t>(block * 512 + done));
    if (got <= 0) return false;
    done += static_cast<uint64_t>(got);
  }
  // Reading blocks 10 to 13 with 12 overlaid replaces the 512 bytes at out + 1024.
  for (auto it = overlay_.lower_bound(block); it != overlay_.end() && it->first < block + count; ++it) {
    std::memcpy(out + (it->first - block) * 512, it->second.data(), 512);
  }
  return true;
}

void Image::Overlay(uint64_t block, const uint8_t* data) {
  std::memcpy(overlay_[block].data(), data, 512);
}

Result Image::ReadOne(void* context, uint32_t block, const uint8_t** data) {
  auto* self = static_cast<Image*>(context);
  // The caller gets a pointer into buffer_, which the next call overwrites.
  if (!self->Read(block, 1, self->buffer_)) return kErrSectorNotFound;
  *data = self->buffer_;
  return kOk;
}

}  // namespace volcheck
