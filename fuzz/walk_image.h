// Mounting a disk image through the stand-in kernel and walking everything on
// it through the catalog layer: every folder listed (bounded), every fork read.
// Shared by the fuzz target, the corpus replay test and the read benchmark.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "catalog/fork_control.h"
#include "format/records.h"
#include "format/result.h"
#include "record/volume_record.h"
#include "win9x/ios.h"

namespace walk {

// Puts the stand-in kernel and the driver back to their state before start-up
// and loads the driver (arena, block cache, IOS registration). Call without the CPU.
bool StartDriver();
// Detaches every drive and resets the driver.
void StopDriver();

struct Mounted {
  int drive = -1;
  VolumeRecord volume{};
  Result result = kErrInvalid;  // of RecogniseVolume
};

// Attaches the image and runs recognition (taking the CPU). The record must
// stay where it is while mounted: the block cache knows volumes by address.
Result MountImage(const std::string& path, const win9x::DriveOptions& options, Mounted* mounted);

struct WalkLimits {
  uint32_t maxFolders = 4096;
  uint32_t maxEntries = 1u << 16;
  uint64_t maxForkBytes = 64ull << 20;  // bytes read in all
  uint32_t readChunk = 40000;           // not a multiple of 512: every read has a head and a tail
};

struct WalkStats {
  uint32_t folders = 0;  // folders listed
  uint32_t files = 0;
  uint32_t entries = 0;
  uint64_t bytes = 0;  // fork bytes read
  uint32_t errors = 0;
  Result firstError = kOk;
  bool arenaBalanced = true;  // every operation gave its scratch memory back
  bool limitReached = false;
  uint32_t volumes = 0;  // recognised volumes walked (WalkImageBytes)
};

// Sees what the walk sees; called with the CPU held.
class WalkVisitor {
 public:
  virtual ~WalkVisitor() = default;
  // A file or folder record listed in folder parentID (the entry's key holds the name).
  virtual void Entry(uint32_t /*parentID*/, const CatalogEntry& /*entry*/) {}
  // One fork read to its end (or to a failure): its bytes and the status.
  virtual void Fork(const CatalogEntry& /*entry*/, bool /*resource*/, const uint8_t* /*data*/,
                    size_t /*size*/, Result /*status*/) {}
  // The listing of a folder ended with this status (0x2030 is the normal end).
  virtual void FolderEnd(uint32_t /*folderID*/, Result /*status*/) {}
};

// Lists every folder from the root (breadth first, each folder once) and reads
// every fork of every file, within the limits. Takes the CPU.
WalkStats WalkVolume(VolumeRecord* volume, const WalkLimits& limits, WalkVisitor* visitor = nullptr);

// The fuzz input: the bytes as a disk image, attached as a hard disk and, when
// small enough, as a floppy; each recognised volume is walked. Starts and stops
// the driver itself. The stats of the walks added up.
WalkStats WalkImageBytes(const uint8_t* data, size_t size);

}  // namespace walk
