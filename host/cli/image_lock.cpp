/*
 * Keeps one descriptor open on the image with an flock on it, and closing that descriptor is what
 * lets the lock go. Take drops a lock already held before it tries for the new one, so after a
 * failed Take nothing is held.
 */
#include "cli/image_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/cli_text.h"

namespace cli {

bool ImageLock::Take(const std::string& image, LockMode mode, bool wait, bool create) {
  Release();
  // flock needs no write access, so a read-only image locks as well.
  int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && create) fd = open(image.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    ReportError(image, errno == ENOENT ? "no such image" : std::strerror(errno));
    return false;
  }
  // Without LOCK_NB flock sleeps until the conflicting holders let go; with it a conflict fails at
  // once with EWOULDBLOCK.
  const int operation = (mode == LockMode::kExclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
  int result;
  while ((result = flock(fd, operation)) != 0 && errno == EINTR) {
  }
  if (result != 0) {
    // close may overwrite errno, so the reason is saved first.
    const int why = errno;
    close(fd);
    ReportError(image,
                why == EWOULDBLOCK ? "in use by another quillfer command or mount" : std::strerror(why));
    return false;
  }
  fd_ = fd;
  return true;
}

bool ImageLock::Downgrade(const std::string& image) {
  int result;
  // There is no LOCK_NB here, so this can wait.
  while ((result = flock(fd_, LOCK_SH)) != 0 && errno == EINTR) {
  }
  if (result != 0) ReportError(image, std::strerror(errno));
  return result == 0;
}

void ImageLock::Release() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
}

}  // namespace cli
