/*
 * Records the writes and syncs that reach one drive's two files, and rebuilds from them what a
 * crash could leave behind. WriteRecorder turns each captured call into a RecordedWrite stamped
 * with the sync counts at that moment. EveryPrefix and RandomReorderings turn such a list into
 * cuts, which are lists of indexes, and FilesAfter replays a cut on a copy of the starting files.
 * Indexes hold only for the list they were made from, so a cut and its replay must share the same
 * one.
 */
#include "support/crash_points.h"

#include <algorithm>
#include <random>

#include "win9x/ios.h"

namespace testsupport {

namespace {

// Grows the disk before copying, and any gap is zero-filled: four bytes at offset 12 on a 10-byte
// disk make it 16 long, with bytes 10 and 11 zero.
void Apply(std::vector<uint8_t>* disk, const RecordedWrite& w) {
  if (disk->size() < w.offset + w.bytes.size()) disk->resize(w.offset + w.bytes.size());
  std::copy(w.bytes.begin(), w.bytes.end(), disk->begin() + static_cast<std::ptrdiff_t>(w.offset));
}

size_t TargetIndex(WriteTarget target) {
  return target == WriteTarget::kImage ? 0 : 1;
}

}  // namespace

WriteRecorder::WriteRecorder(int drive) : drive_(drive) {
  // The callback holds this, so the recorder must stay alive and in place until the destructor
  // takes the capture away.
  win9x::IosSetWriteCapture(
      [this](int drive, int target, uint64_t offset, const uint8_t* data, uint64_t bytes) {
        if (drive != drive_) return;
        const WriteTarget t = target == win9x::kCaptureImage ? WriteTarget::kImage : WriteTarget::kCompanion;
        std::lock_guard<std::mutex> lock(mutex_);
        // Null data means a sync, so this test must come before the size is looked at: a companion
        // call with zero bytes but non-null data is a discard.
        if (data == nullptr) {
          ++syncs_[TargetIndex(t)];  // the file was synced: everything before is on the disk
          return;
        }
        RecordedWrite w;
        w.offset = offset;
        w.bytes.assign(data, data + bytes);
        // Counts are taken under the same lock that adds the write. After one image sync, a
        // companion write gets syncsBefore 0 but syncsSeen {1, 0}.
        w.syncsBefore = syncs_[TargetIndex(t)];
        w.target = t;
        w.discard = t == WriteTarget::kCompanion && bytes == 0;
        w.syncsSeen = syncs_;
        writes_.push_back(std::move(w));
      });
}

WriteRecorder::~WriteRecorder() {
  win9x::IosSetWriteCapture(nullptr);
}

uint32_t WriteRecorder::Syncs() const {
  // Takes no lock itself: the overload locks mutex_, which cannot be locked twice by one thread.
  return Syncs(WriteTarget::kImage);
}

uint32_t WriteRecorder::Syncs(WriteTarget target) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return syncs_[TargetIndex(target)];
}

// Positions in this filtered list differ from those in AllWrites once the companion has been
// written.
std::vector<RecordedWrite> WriteRecorder::Writes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<RecordedWrite> image;
  for (const RecordedWrite& w : writes_)
    if (w.target == WriteTarget::kImage) image.push_back(w);
  return image;
}

std::vector<RecordedWrite> WriteRecorder::AllWrites() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writes_;
}

// Ignores each write's target, so the list should hold one file's writes. A count past the end
// means all of them.
std::vector<uint8_t> DiskAfter(const std::vector<uint8_t>& base, const std::vector<RecordedWrite>& writes,
                               size_t count) {
  std::vector<uint8_t> disk = base;
  for (size_t i = 0; i < count && i < writes.size(); ++i) Apply(&disk, writes[i]);
  return disk;
}

std::vector<uint8_t> DiskWith(const std::vector<uint8_t>& base, const std::vector<RecordedWrite>& writes,
                              const std::vector<size_t>& chosen) {
  std::vector<uint8_t> disk = base;
  // Where chosen writes overlap, the one applied last wins. Indexes out of range are skipped.
  for (size_t i : chosen) {
    if (i < writes.size()) Apply(&disk, writes[i]);
  }
  return disk;
}

// With syncsBefore of 0, 0, 1, 1, 1, a count of 4 walks back to 2, and a count of 2 returns 2
// because write 2 already shows a new sync. The counts must come from one file, as each file
// numbers its own syncs.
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

DriveFiles FilesAfter(const DriveFiles& base, const std::vector<RecordedWrite>& writes, const CrashCut& cut) {
  DriveFiles files = base;
  for (size_t i : cut.landed) {
    if (i >= writes.size()) continue;
    const RecordedWrite& w = writes[i];
    if (w.target == WriteTarget::kImage) {
      Apply(&files.image, w);
    } else if (w.discard) {
      // A discard leaves the companion absent, not empty, and a write landing after it starts
      // again from zero bytes.
      files.companion.reset();
    } else {
      // A write to a missing companion makes it anew.
      if (!files.companion) files.companion.emplace();
      Apply(&*files.companion, w);
    }
  }
  return files;
}

std::vector<CrashCut> EveryPrefix(const std::vector<RecordedWrite>& writes) {
  std::vector<CrashCut> cuts;
  // The bound is inclusive, so n writes give n + 1 cuts, and an empty list still gives one.
  for (size_t count = 0; count <= writes.size(); ++count) {
    CrashCut cut;
    cut.what = "prefix " + std::to_string(count) + " of " + std::to_string(writes.size());
    for (size_t i = 0; i < count; ++i) cut.landed.push_back(i);
    cuts.push_back(std::move(cut));
  }
  return cuts;
}

std::vector<CrashCut> RandomReorderings(const std::vector<RecordedWrite>& writes,
                                        const std::array<uint32_t, 2>& finalSyncs, uint32_t seed,
                                        size_t trials) {
  std::mt19937 random(seed);
  std::vector<CrashCut> cuts;
  for (size_t trial = 0; trial < trials; ++trial) {
    const size_t crashAt = std::uniform_int_distribution<size_t>(0, writes.size())(random);
    // Each file's sync points by the time of the crash.
    const std::array<uint32_t, 2> synced = crashAt < writes.size() ? writes[crashAt].syncsSeen : finalSyncs;
    CrashCut cut;
    std::vector<size_t> loose;
    // A write is durable if its own file has been synced since. With an image write, an image sync
    // and a companion write, a crash at the end has synced {1, 0}: the first is kept, the second
    // is loose.
    for (size_t i = 0; i < crashAt; ++i) {
      const RecordedWrite& w = writes[i];
      if (w.syncsBefore < synced[TargetIndex(w.target)])
        cut.landed.push_back(i);
      else
        loose.push_back(i);
    }
    // Must be read before loose writes join landed.
    const size_t durable = cut.landed.size();
    // Shuffling before the coin tosses makes both the order and the choice random.
    std::shuffle(loose.begin(), loose.end(), random);
    std::string kept;
    for (size_t i : loose) {
      if (std::bernoulli_distribution(0.5)(random)) {
        cut.landed.push_back(i);
        kept += " " + std::to_string(i);
      }
    }
    cut.what = "trial " + std::to_string(trial) + " (seed " + std::to_string(seed) + "): crash after " +
               std::to_string(crashAt) + " of " + std::to_string(writes.size()) + " writes, " +
               std::to_string(durable) + " synced, of " + std::to_string(loose.size()) +
               " unsynced these landed in this order:" + (kept.empty() ? " none" : kept);
    cuts.push_back(std::move(cut));
  }
  return cuts;
}

}  // namespace testsupport
