/*
 * Puts a byte buffer behind an attached drive and reads everything the catalog layer can reach on
 * it. The bytes go into an in-memory file whose /proc path is attached; recognition fills a
 * VolumeRecord, and Walker takes folder IDs from a queue, lists each folder and reads both forks
 * of its files. Its WalkStats are added to the total of the passes. The driver must be started
 * before a mount, and a volume's cached blocks dropped before its drive is detached and its record
 * goes away.
 */
#include "walk_image.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <set>
#include <vector>

#include "cache/block_cache.h"
#include "catalog/catalog_lookup.h"
#include "catalog/enumeration.h"
#include "catalog/fork_io.h"
#include "fsd/frame.h"
#include "memory/arena.h"
#include "volume/recognize.h"
#include "win9x/cpu.h"
#include "win9x/ifsmgr.h"
#include "win9x/vmm.h"

namespace walk {

bool StartDriver() {
  win9x::IosReset();
  win9x::SetHeapFailAt(0);
  DriverResetForTest();
  win9x::ResetMountRegistration();
  return win9x::LoadDriver();
}

void StopDriver() {
  win9x::IosReset();
  DriverResetForTest();
  win9x::ResetMountRegistration();
}

// When recognition fails, the drive stays attached and mounted->drive stays set, so the caller
// must still detach it; only a negative drive means there is nothing to undo.
Result MountImage(const std::string& path, const win9x::DriveOptions& options, Mounted* mounted) {
  std::string error;
  mounted->drive = win9x::IosAttachImage(path, options, &error);
  if (mounted->drive < 0) return mounted->result = kErrInvalidDrive;
  std::memset(&mounted->volume, 0, sizeof mounted->volume);
  mounted->volume.vrp = win9x::IosDriveVrp(mounted->drive);
  mounted->volume.drive = static_cast<uint8_t>(mounted->drive);
  win9x::CpuHold cpu;
  mounted->result = RecogniseVolume(&mounted->volume);
  return mounted->result;
}

namespace {

class Walker {
 public:
  // A readChunk of 0 becomes 1, because reads of zero bytes would never get through a fork.
  Walker(VolumeRecord* volume, const WalkLimits& limits, WalkVisitor* visitor)
      : volume_(volume),
        limits_(limits),
        visitor_(visitor),
        chunk_(limits.readChunk ? limits.readChunk : 1) {}

  WalkStats Run() {
    CatalogName name;
    Note(Checked([&] { return GetVolumeName(volume_, &name); }));
    std::deque<uint32_t> folders{kRootFolderID};
    // A damaged catalog can name a folder twice or make it its own ancestor; an ID enters the
    // queue only when it is new here, so the walk ends.
    std::set<uint32_t> seen{kRootFolderID};
    while (!folders.empty()) {
      if (stats_.folders >= limits_.maxFolders) {
        stats_.limitReached = true;
        break;
      }
      const uint32_t id = folders.front();
      folders.pop_front();
      ++stats_.folders;
      CheckFolderByID(id);
      ListFolder(id, &folders, &seen);
    }
    return stats_;
  }

 private:
  // Runs one driver operation and checks that it gave back its scratch memory.
  template <class F>
  Result Checked(F&& f) {
    const uint32_t top = g_arena.top;
    const Result r = f();
    if (g_arena.top != top) stats_.arenaBalanced = false;
    return r;
  }

  void Note(Result r) {
    if (r == kOk) return;
    ++stats_.errors;
    if (stats_.firstError == kOk) stats_.firstError = r;
  }

  void CheckFolderByID(uint32_t id) {
    // Both blocks are taken outside Checked, so they are already part of the top it compares
    // against. If either allocation fails, the lookup is skipped without counting an error.
    auto* cursor = static_cast<BTreeCursor*>(ArenaAlloc(sizeof(BTreeCursor)));
    auto* entry = static_cast<CatalogEntry*>(ArenaAlloc(sizeof(CatalogEntry)));
    if (cursor != nullptr && entry != nullptr)
      Note(Checked([&] { return LookupFolderByID(id, cursor, entry, volume_); }));
    if (entry != nullptr) ArenaRelease(entry, sizeof(CatalogEntry));
    if (cursor != nullptr) ArenaRelease(cursor, sizeof(BTreeCursor));
  }

  void ListFolder(uint32_t id, std::deque<uint32_t>* folders, std::set<uint32_t>* seen) {
    ForkControl listing{};
    Result r = Checked([&] { return StartEnumeration(volume_, id, &listing); });
    while (r == kOk) {
      if (stats_.entries >= limits_.maxEntries) {
        stats_.limitReached = true;
        return;
      }
      ++stats_.entries;
      const CatalogEntry entry = listing.entry;
      if (visitor_ != nullptr) visitor_->Entry(id, entry);
      if (entry.recordType == kHfsFolderRecord || entry.recordType == kHfsPlusFolderRecord) {
        if (seen->insert(entry.folder.folderID).second) folders->push_back(entry.folder.folderID);
      } else {
        ++stats_.files;
        ReadFork(id, entry, false);
        ReadFork(id, entry, true);
      }
      r = Checked([&] { return NextDirectoryEntry(&listing); });
    }
    if (visitor_ != nullptr) visitor_->FolderEnd(id, r);
    if (r != kErrBTreeInconsistent) Note(r);
  }

  void ReadFork(uint32_t parent, const CatalogEntry& listed, bool resource) {
    ForkControl fc{};
    Result r = Checked([&] { return OpenFork(volume_, parent, &listed.key.name, resource, &fc); });
    std::vector<uint8_t> data;
    if (r == kOk) {
      const uint32_t length = GetLength(&fc);
      // The end itself is a valid position and one byte past it must be refused. For a length of
      // 0xFFFFFFFF the second test is left out, as length + 1 would wrap to 0, a valid position.
      if (SetPosition(&fc, length) != kOk ||
          (length < 0xFFFFFFFFu && SetPosition(&fc, length + 1) != kErrBeyondEof) ||
          SetPosition(&fc, 0) != kOk) {
        Note(kErrInvalid);
      }
      std::vector<uint8_t> chunk(chunk_);
      for (;;) {
        // The limit covers all forks of the walk together and is tested before a read, so the last
        // read may pass it: with 40000-byte reads and a limit of 8388608, 209 full reads give
        // 8360000 and one more still runs, ending at 8400000.
        if (stats_.bytes >= limits_.maxForkBytes) {
          stats_.limitReached = true;
          break;
        }
        uint32_t done = 0;
        r = Checked([&] { return ::ReadFork(&fc, chunk.data(), chunk_, &done); });
        if (done > chunk_) {
          Note(kErrInvalid);
          break;
        }
        stats_.bytes += done;
        if (visitor_ != nullptr) data.insert(data.end(), chunk.begin(), chunk.begin() + done);
        // A read that succeeds with no bytes also ends the fork; without this test the loop would
        // not stop.
        if (r != kOk || done == 0) break;
      }
    }
    Note(r);
    if (visitor_ != nullptr) visitor_->Fork(listed, resource, data.data(), data.size(), r);
  }

  VolumeRecord* volume_;
  WalkLimits limits_;
  WalkVisitor* visitor_;
  uint32_t chunk_;
  WalkStats stats_;
};

void WalkAs(const std::string& path, const win9x::DriveOptions& options, WalkStats* total) {
  Mounted mounted;
  if (MountImage(path, options, &mounted) == kOk) {
    WalkLimits limits;
    limits.maxFolders = 512;
    limits.maxEntries = 8192;
    limits.maxForkBytes = 8ull << 20;
    const WalkStats s = WalkVolume(&mounted.volume, limits);
    ++total->volumes;
    total->folders += s.folders;
    total->files += s.files;
    total->entries += s.entries;
    total->bytes += s.bytes;
    total->errors += s.errors;
    if (total->firstError == kOk) total->firstError = s.firstError;
    total->arenaBalanced = total->arenaBalanced && s.arenaBalanced;
    total->limitReached = total->limitReached || s.limitReached;
  }
  // A failed recognition may also have left blocks cached under this record's address, so they are
  // dropped whenever a drive was attached. The inner braces give the CPU back before the detach.
  if (mounted.drive >= 0) {
    {
      win9x::CpuHold cpu;
      InvalidateVolume(&mounted.volume);
    }
    win9x::IosDetachDrive(mounted.drive);
  }
}

}  // namespace

WalkStats WalkVolume(VolumeRecord* volume, const WalkLimits& limits, WalkVisitor* visitor) {
  win9x::CpuHold cpu;
  return Walker(volume, limits, visitor).Run();
}

WalkStats WalkImageBytes(const uint8_t* data, size_t size) {
  WalkStats total;
  const int fd = memfd_create("quillfer-fuzz", 0);
  if (fd < 0) return total;
  size_t written = 0;
  while (written < size) {
    const ssize_t n = write(fd, data + written, size - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  // The attach takes a path, and this one is good only while fd is open, so the close comes after
  // StopDriver has detached the drives.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (StartDriver()) {
    win9x::DriveOptions disk;
    disk.kind = win9x::DriveKind::kHardDisk;
    WalkAs(path, disk, &total);
    if (size <= 2880u * 512u) {
      win9x::DriveOptions floppy;
      floppy.kind = win9x::DriveKind::kFloppy;
      WalkAs(path, floppy, &total);
    }
  }
  StopDriver();
  close(fd);
  return total;
}

}  // namespace walk
