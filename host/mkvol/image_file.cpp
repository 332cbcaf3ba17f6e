/*
 * Owns the image's descriptor from Create to Close. The destructor closes it quietly when a failed
 * step returns before Close, which is the call that syncs and reports errors.
 */
#include "mkvol/image_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mkvol {

ImageFile::~ImageFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool ImageFile::Create(const std::string& path, uint64_t bytes, std::string* error) {
  path_ = path;
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  // Cutting to 0 first drops the old bytes; a single resize would keep them, and the writers count
  // on unwritten parts being zero.
  if (fd_ < 0 || ::ftruncate(fd_, 0) != 0 || ::ftruncate(fd_, static_cast<off_t>(bytes)) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  return true;
}

bool ImageFile::Write(uint64_t offset, const uint8_t* data, size_t size, std::string* error) {
  // pwrite may take only part of the data, so the loop goes on from where it stopped and retries
  // after a signal.
  while (size > 0) {
    const ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = n < 0 ? std::strerror(errno) : "short write";
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool ImageFile::WriteSparse(uint64_t offset, const std::vector<uint8_t>& data, std::string* error) {
  constexpr size_t kPiece = 4096;
  for (size_t at = 0; at < data.size(); at += kPiece) {
    // The last piece may be shorter: 10000 bytes go as 4096, 4096 and 1808.
    const size_t n = std::min(kPiece, data.size() - at);
    if (std::all_of(data.begin() + at, data.begin() + at + n, [](uint8_t b) { return b == 0; })) continue;
    if (!Write(offset + at, data.data() + at, n, error)) return false;
  }
  return true;
}

bool ImageFile::Close(std::string* error) {
  const int fd = fd_;
  // Cleared first so that the destructor cannot close the same number again.
  fd_ = -1;
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace mkvol
