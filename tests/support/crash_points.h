// Crash points of an operation: every write it makes reaches the stand-in IOS,
// which hands a copy here; the disk a crash after any number of those writes
// leaves (or after some of them in another order) is rebuilt from the image as
// it was before. Each drive flush the driver sends is a sync point: writes
// before one are on the disk for good, those after it may land in any order.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

struct RecordedWrite {
  uint64_t offset = 0;  // bytes from the image's start
  std::vector<uint8_t> bytes;
  // How many sync points the drive had seen when the write was made.
  uint32_t syncsBefore = 0;
};

// Records the writes that reach one drive's image from construction to
// destruction (one recorder at a time: it takes the IOS write capture).
class WriteRecorder {
 public:
  explicit WriteRecorder(int drive);
  ~WriteRecorder();
  WriteRecorder(const WriteRecorder&) = delete;
  WriteRecorder& operator=(const WriteRecorder&) = delete;

  // The drive flushes seen so far.
  uint32_t Syncs() const;
  // The writes so far, oldest first.
  std::vector<RecordedWrite> Writes() const;

 private:
  const int drive_;
  mutable std::mutex mutex_;
  std::vector<RecordedWrite> writes_;
  uint32_t syncs_ = 0;
};

// The disk after the first `count` writes, on top of base. The image grows
// when a write ends past it (it never should; the caller can check the size).
std::vector<uint8_t> DiskAfter(const std::vector<uint8_t>& base, const std::vector<RecordedWrite>& writes,
                               size_t count);
// The disk after the chosen writes, in the order given (a reordering or a
// subset of those since the last sync point).
std::vector<uint8_t> DiskWith(const std::vector<uint8_t>& base, const std::vector<RecordedWrite>& writes,
                              const std::vector<size_t>& chosen);
// Index of the first write after the last sync point before write
// `count` (0 when there was none): writes from there to `count` may have
// reached the disk in any order. A sync after the last recorded write is
// seen only through Syncs().
size_t FirstUnsynced(const std::vector<RecordedWrite>& writes, size_t count);

}  // namespace testsupport
