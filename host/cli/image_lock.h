// One writer per image: an flock on the image file or disk device, shared by
// the commands that only read it, exclusive for those that change it and for
// a read-write mount, held until the volume is flushed and let go. Every
// quillfer command takes it through here: Session for the commands that go
// through the driver, format and check directly (check takes it shared; a
// check that repairs takes it exclusive).
#pragma once
#include <cstdint>
#include <string>

namespace cli {

enum class LockMode : uint8_t { kShared, kExclusive };

class ImageLock {
 public:
  ImageLock() = default;
  ~ImageLock() { Release(); }
  ImageLock(const ImageLock&) = delete;
  ImageLock& operator=(const ImageLock&) = delete;

  // Locks the image, waiting for the other holders when wait, else failing at
  // once with "in use by another quillfer command or mount". create makes a
  // missing image (format). False after reporting the one error line.
  // Locks of two descriptors conflict even within one process, so a process
  // takes one lock per image and keeps it; the descriptor survives a fork, so
  // a mount gone to the background still holds it.
  [[nodiscard]] bool Take(const std::string& image, LockMode mode, bool wait, bool create = false);
  // Exclusive to shared, for a mount that falls back to reading. False after
  // reporting.
  [[nodiscard]] bool Downgrade(const std::string& image);
  void Release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace cli
