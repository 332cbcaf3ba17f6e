/*
 * Runs a scripted series of file operations on an image and checks afterwards where the driver's
 * disk writes landed. ChangeAs puts the original bytes into an in-memory file, works out the
 * volume's bounds from them before anything changes, mounts the drive and lets Changer send its
 * requests; then it compares the drive's request log with those bounds. The log has to be read
 * before the driver stops. A small image goes through a floppy pass first, so the bytes kept and
 * walked at the end come from the hard-disk pass.
 */
#include "write_image.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "format/volume_location.h"
#include "kernel/ios.h"
#include "walk_image.h"
#include "win9x/ifs_path.h"
#include "win9x/ifs_volume.h"
#include "win9x/ios.h"

namespace walk {
namespace {

using win9x::IfsFile;
using win9x::IfsVolume;
using win9x::SplitVolumePath;

struct Bytes {
  const uint8_t* data;
  size_t size;
};

// A block is given only when the image holds all 512 bytes of it: with 1000 bytes, block 0 ends at
// 512 and is given, block 1 would end at 1024 and is refused. The 64-bit sum keeps block
// 0xFFFFFFFF from wrapping to 0.
Result ReadSector(void* context, uint32_t block, const uint8_t** out) {
  const auto* bytes = static_cast<const Bytes*>(context);
  if ((static_cast<uint64_t>(block) + 1) * 512 > bytes->size) return kErrInvalid;
  *out = bytes->data + static_cast<size_t>(block) * 512;
  return kOk;
}

// The device blocks the volume may be written in: where the driver's own
// rules place it, or the whole device when nothing bounds it.
void VolumeBounds(const uint8_t* data, size_t size, bool floppy, uint64_t* first, uint64_t* end) {
  *first = 0;
  *end = size / 512;
  Bytes bytes{data, size};
  VolumeLocation where{};
  if (LocateVolume(SectorSource{ReadSector, &bytes}, DeviceShape{floppy, false, 512}, &where) != kOk) return;
  if (where.format == LocatedFormat::kNone || where.format == LocatedFormat::kIso9660) return;
  *first = where.start;
  // A size of 0 leaves the end at the device's last whole sector, and so does a volume that claims
  // more than the device has.
  if (where.size != 0 && where.start + where.size < *end) *end = where.start + where.size;
}

class Changer {
 public:
  Changer(IfsVolume* volume, uint32_t seed, WriteStats* stats)
      : volume_(volume), seed_(seed), stats_(stats) {}

  void Run() {
    // What was there before: one file to rewrite, one entry to delete.
    std::u16string existingFile;
    std::u16string existingOther;
    // The first file goes to existingFile; the first entry that does not, a folder or a later
    // file, goes to existingOther, so the two are different entries.
    Count(win9x::IfsListFolder(*volume_, "/", 0x16, [&](const win9x::FindEntry& e) {
      if (!e.isDirectory() && existingFile.empty()) {
        existingFile = e.longName;
      } else if (existingOther.empty()) {
        existingOther = e.longName;
      }
      return true;
    }));
    Count(win9x::IfsMakeFolder(*volume_, SplitVolumePath("/Fz")));
    WriteFile("/Fz/a.bin", win9x::kActionCreateNew, 0, 5000 + Next() % 3000);
    WriteFile("/Fz/a.bin", win9x::kActionOpenExisting, 3000 + Next() % 9000, 70000 + Next() % 70000);
    WriteFile("/b.txt", win9x::kActionCreateNew, 0, 1 + Next() % 700);
    Count(win9x::IfsRename(*volume_, SplitVolumePath("/b.txt"), SplitVolumePath("/Fz/c.txt")));
    if (!existingFile.empty()) {
      WriteFile(existingFile, win9x::kActionOpenExisting, Next() % 5000, 1 + Next() % 20000);
    }
    // seed_ is the generator's current state here, not the starting seed. Its low bit flips with
    // every Next() call, so the choice between deleting and renaming also depends on how many
    // files could be opened above.
    if (!existingOther.empty() && (seed_ & 1) != 0) {
      Count(win9x::IfsDelete(*volume_, win9x::VolumePath{existingOther}));
    } else if (!existingOther.empty()) {
      Count(
          win9x::IfsRename(*volume_, win9x::VolumePath{existingOther}, SplitVolumePath("/Renamed by fuzz")));
    }
    // Enough names to split leaf nodes of a small catalog, then gone again.
    const uint32_t files = 20 + Next() % 40;
    for (uint32_t i = 0; i < files; ++i) {
      WriteFile("/Fz/File number " + std::to_string(i) + ".txt", win9x::kActionCreateNew, 0, (i % 3) * 700);
    }
    // Nothing in this loop calls Next(), so the step is fixed: an even seed_ deletes every file,
    // an odd one deletes 0, 2, 4 and so on and leaves the odd numbers.
    for (uint32_t i = 0; i < files; i += 1 + (seed_ % 2)) {
      Count(win9x::IfsDelete(*volume_, SplitVolumePath("/Fz/File number " + std::to_string(i) + ".txt")));
    }
    Count(win9x::IfsRename(*volume_, SplitVolumePath("/Fz/a.bin"), SplitVolumePath("/a moved.bin")));
    Count(win9x::IfsSetVolumeLabel(*volume_, u"Fuzzed"));
    Count(win9x::IfsFlush(*volume_));
  }

 private:
  // A linear congruential generator; its lowest bits repeat after a few steps, so the low eight
  // are dropped.
  uint32_t Next() {
    seed_ = seed_ * 1103515245u + 12345u;
    return seed_ >> 8;
  }

  void Count(int32_t result) {
    ++stats_->operations;
    if (result != 0) ++stats_->failures;
  }

  void WriteFile(const std::u16string& name, uint8_t action, uint32_t at, uint32_t bytes) {
    WriteFile(win9x::VolumePath{name}, action, at, bytes);
  }
  void WriteFile(const std::string& path, uint8_t action, uint32_t at, uint32_t bytes) {
    WriteFile(SplitVolumePath(path), action, at, bytes);
  }
  void WriteFile(const win9x::VolumePath& path, uint8_t action, uint32_t at, uint32_t bytes) {
    IfsFile file;
    const int32_t opened = win9x::IfsOpen(*volume_, path, action, win9x::kAccessReadWrite, &file);
    Count(opened);
    if (opened != 0) return;
    if (bytes != 0) {
      std::string data(bytes, static_cast<char>('A' + Next() % 26));
      uint32_t written = 0;
      Count(win9x::IfsWrite(file, at, data.data(), bytes, &written));
    }
    Count(win9x::IfsClose(file));
  }

  IfsVolume* volume_;
  uint32_t seed_;
  WriteStats* stats_;
};

void ChangeAs(int fd, const uint8_t* data, size_t size, bool floppy, uint32_t seed, WriteStats* stats) {
  // Each pass starts again from the original bytes, wiping what an earlier pass changed through
  // the same fd.
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return;
  uint64_t first = 0;
  uint64_t end = 0;
  VolumeBounds(data, size, floppy, &first, &end);
  if (!StartDriver()) return;
  win9x::DriveOptions options;
  options.kind = floppy ? win9x::DriveKind::kFloppy : win9x::DriveKind::kHardDisk;
  std::string error;
  const int drive = win9x::AttachImage("/proc/self/fd/" + std::to_string(fd), options, &error);
  if (drive >= 0) {
    IfsVolume volume;
    if (win9x::IfsMount(drive, &volume) == 0) {
      ++stats->volumes;
      Changer(&volume, seed, stats).Run();
      (void)win9x::IfsDisconnect(&volume);
    }
    // Sectors are 512 bytes on these drives. A write past the device's end is
    // refused by the device and harms nothing; one inside the device but
    // outside the volume (a partition map, another partition) would.
    const uint64_t deviceEnd = size / 512;
    for (const win9x::IosRequestRecord& r : win9x::IosRequestLog(drive)) {
      if (r.func != IOR_WRITE || r.deviceSector == win9x::kNotReached) continue;
      ++stats->writes;
      const uint64_t from = r.deviceSector;
      // With a volume in sectors 64 to 999 (end is 1000) on a 1200-sector device, a write of 20
      // sectors at 990 ends at 1010 and counts as outside; one at 1200 is cut to nothing and does
      // not.
      const uint64_t to = std::min<uint64_t>(r.deviceSector + r.count, deviceEnd);
      if (from < to && (from < first || to > end)) ++stats->outside;
    }
  }
  StopDriver();
}

}  // namespace

WriteStats WriteImageBytes(const uint8_t* data, size_t size, uint32_t seed) {
  WriteStats stats;
  const int fd = memfd_create("quillfer-fuzz-write", 0);
  if (fd < 0) return stats;
  if (size <= 2880u * 512u) ChangeAs(fd, data, size, true, seed, &stats);
  ChangeAs(fd, data, size, false, seed, &stats);
  // What the driver left must still read without harm.
  stats.image.resize(size);
  if (pread(fd, stats.image.data(), size, 0) != static_cast<ssize_t>(size)) stats.image.clear();
  close(fd);
  if (!stats.image.empty()) (void)WalkImageBytes(stats.image.data(), stats.image.size());
  return stats;
}

}  // namespace walk
