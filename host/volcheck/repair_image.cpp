/*
 * Opens an image file or block device for reading and writing under an exclusive lock, and moves
 * 512-byte sectors at explicit offsets. Open must succeed before the rest is used, since it sets
 * the descriptor and the size that Read and Write check against. ReadOne offers the same reads to
 * code that takes a SectorSource.
 */
#include "volcheck/repair_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "volcheck/image_lock.h"

namespace volcheck {

RepairImage::~RepairImage() {
  if (fd_ >= 0) close(fd_);
}

bool RepairImage::Open(const std::string& path, bool wait, bool* busy, std::string* error) {
  *busy = false;
  fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
    *error = "not a file";
    return false;
  }
  const LockOutcome lock = LockImageExclusive(fd_, wait);
  if (lock != LockOutcome::kLocked) {
    *busy = lock == LockOutcome::kBusy;
    *error = *busy ? kImageBusyMessage : std::strerror(errno);
    return false;
  }
  size_ = static_cast<uint64_t>(st.st_size);
  // fstat gives no length for a block device, so its end is found by seeking.
  if (S_ISBLK(st.st_mode)) {
    const off_t end = lseek(fd_, 0, SEEK_END);
    size_ = end > 0 ? static_cast<uint64_t>(end) : 0;
  }
  return true;
}

bool RepairImage::Read(uint64_t sector, uint32_t count, uint8_t* out) const {
  const uint64_t bytes = uint64_t{count} * 512;
  // The sector is compared before it is multiplied, so a huge number cannot wrap around and pass.
  if (sector > size_ / 512 || sector * 512 + bytes > size_) return false;
  uint64_t done = 0;
  while (done < bytes) {
    const ssize_t got = pread(fd_, out + done, bytes - done, static_cast<off_t>(sector * 512 + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<uint64_t>(got);
  }
  return true;
}

bool RepairImage::Write(uint64_t sector, const uint8_t* data) {
  if (sector >= size_ / 512) return false;
  uint64_t done = 0;
  while (done < 512) {
    const ssize_t put = pwrite(fd_, data + done, 512 - done, static_cast<off_t>(sector * 512 + done));
    // An interrupted write is tried again; a short one goes on from where it stopped.
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<uint64_t>(put);
  }
  return true;
}

bool RepairImage::Sync() {
  return fsync(fd_) == 0;
}

Result RepairImage::ReadOne(void* context, uint32_t sector, const uint8_t** data) {
  auto* self = static_cast<RepairImage*>(context);
  // The buffer is shared: the next call overwrites the sector handed out by this one.
  if (!self->Read(sector, 1, self->buffer_)) return kErrSectorNotFound;
  *data = self->buffer_;
  return kOk;
}

}  // namespace volcheck
