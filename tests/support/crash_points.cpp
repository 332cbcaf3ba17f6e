#include "support/crash_points.h"

#include <algorithm>

#include "win9x/ios.h"

namespace testsupport {

namespace {

void Apply(std::vector<uint8_t>* disk, const RecordedWrite& w) {
  if (disk->size() < w.offset + w.bytes.size()) disk->resize(w.offset + w.bytes.size());
  std::copy(w.bytes.begin(), w.bytes.end(), disk->begin() + static_cast<std::ptrdiff_t>(w.offset));
}

}  // namespace

WriteRecorder::WriteRecorder(int drive) : drive_(drive) {
  win9x::IosSetWriteCapture(
      [this](int drive, int target, uint64_t offset, const uint8_t* data, uint64_t bytes) {
        if (drive != drive_ || target != win9x::kCaptureImage) return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (data == nullptr) {
          ++syncs_;  // the drive flushed: everything before is on the disk
          return;
        }
        writes_.push_back({offset, std::vector<uint8_t>(data, data + bytes), syncs_});
      });
}

WriteRecorder::~WriteRecorder() {
  win9x::IosSetWriteCapture(nullptr);
}

uint32_t WriteRecorder::Syncs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return syncs_;
}

std::vector<RecordedWrite> WriteRecorder::Writes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writes_;
}

std::vector<uint8_t> DiskAfter(const std::vector<uint8_t>& base, const std::vector<RecordedWrite>& writes,
                               size_t count) {
  std::vector<uint8_t> disk = base;
  for (size_t i = 0; i < count && i < writes.size(); ++i) Apply(&disk, writes[i]);
  return disk;
}

std::vector<uint8_t> DiskWith(const std::vector<uint8_t>& base, const std::vector<RecordedWrite>& writes,
                              const std::vector<size_t>& chosen) {
  std::vector<uint8_t> disk = base;
  for (size_t i : chosen) {
    if (i < writes.size()) Apply(&disk, writes[i]);
  }
  return disk;
}

size_t FirstUnsynced(const std::vector<RecordedWrite>& writes, size_t count) {
  count = std::min(count, writes.size());
  if (count == 0) return 0;
  // A sync marked between the last write counted and the next one covers them all.
  if (count < writes.size() && writes[count].syncsBefore != writes[count - 1].syncsBefore) return count;
  const uint32_t syncs = writes[count - 1].syncsBefore;
  size_t first = count - 1;
  while (first > 0 && writes[first - 1].syncsBefore == syncs) --first;
  return first;
}

}  // namespace testsupport
