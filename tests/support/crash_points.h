// Crash points of an operation: every write it makes reaches the stand-in IOS,
// which hands a copy here; the disk a crash after any number of those writes
// leaves (or after some of them in another order) is rebuilt from the files as
// they were before. A drive keeps two files, the image and its companion (the
// journal of a volume without one of its own), each with its own sync points:
// writes to a file before its last sync are on the disk for good, those after
// it may land in any order or not at all, and neither file's sync orders the
// other's writes.
#pragma once
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Which file a write went to (the values of win9x::CaptureTarget).
enum class WriteTarget : int { kImage = 0, kCompanion = 1 };

struct RecordedWrite {
  uint64_t offset = 0;  // bytes from the file's start
  std::vector<uint8_t> bytes;
  // How many sync points the write's own file had seen when it was made.
  uint32_t syncsBefore = 0;
  WriteTarget target = WriteTarget::kImage;
  // The companion emptied and removed (no bytes).
  bool discard = false;
  // Sync points of both files when the write was made, by target.
  std::array<uint32_t, 2> syncsSeen{};
};

// Records the writes that reach one drive's files from construction to
// destruction (one recorder at a time: it takes the IOS write capture).
class WriteRecorder {
 public:
  explicit WriteRecorder(int drive);
  ~WriteRecorder();
  WriteRecorder(const WriteRecorder&) = delete;
  WriteRecorder& operator=(const WriteRecorder&) = delete;

  // The image's sync points (drive flushes) seen so far.
  uint32_t Syncs() const;
  // Either file's.
  uint32_t Syncs(WriteTarget target) const;
  // The image's writes so far, oldest first.
  std::vector<RecordedWrite> Writes() const;
  // Both files' writes in the order they were made.
  std::vector<RecordedWrite> AllWrites() const;

 private:
  const int drive_;
  mutable std::mutex mutex_;
  std::vector<RecordedWrite> writes_;
  std::array<uint32_t, 2> syncs_{};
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

// Both files of a drive as a crash leaves them; no companion: absent.
struct DriveFiles {
  std::vector<uint8_t> image;
  std::optional<std::vector<uint8_t>> companion;
};

// One crash: which of the recorded writes (from AllWrites) landed, in order.
struct CrashCut {
  std::string what;  // "prefix 12 of 40", "trial 3: ..."
  std::vector<size_t> landed;
};

// The files after the writes the cut names, on top of base.
DriveFiles FilesAfter(const DriveFiles& base, const std::vector<RecordedWrite>& writes, const CrashCut& cut);

// A crash after every number of writes, 0 to all of them, each landed in order.
std::vector<CrashCut> EveryPrefix(const std::vector<RecordedWrite>& writes);

// `trials` crashes, seeded: each after a chosen number of writes, every write
// of a file before that file's last sync landed, and a random subset of the
// writes since in a random order. finalSyncs: each file's sync points when
// the recording ended (a sync after the last write counts for a crash after it).
std::vector<CrashCut> RandomReorderings(const std::vector<RecordedWrite>& writes,
                                        const std::array<uint32_t, 2>& finalSyncs, uint32_t seed,
                                        size_t trials);

}  // namespace testsupport
