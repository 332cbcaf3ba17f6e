// Shared set-up of the volume and B-tree tests: a freshly loaded driver, disk
// images attached as drives, and VolumeRecords recognised on them.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "blockio/disk_request.h"
#include "cache/block_cache.h"
#include "fsd/frame.h"
#include "memory/arena.h"
#include "record/volume_record.h"
#include "support/loaded_driver.h"
#include "support/test_support.h"
#include "volume/recognize.h"
#include "win9x/cpu.h"
#include "win9x/ifsmgr.h"
#include "win9x/ios.h"
#include "win9x/vmm.h"

namespace enginetest {

// Keeps the records a test works on and takes them from an attached image to a recognised volume.
// Mount chains Attach, NewVolume and Recognise; tests that need a state in between call these
// themselves. TearDown drops what the engine holds for each record while the driver is still
// loaded.
class EngineTest : public testsupport::LoadedDriverTest {
 protected:
  void TearDown() override {
    {
      // Scoped so that the hold ends before the base class tears the driver down.
      win9x::CpuHold cpu;
      for (auto& v : volumes_) {
        InvalidateVolume(v.get());
        ForgetBounceSector(v.get());
      }
    }
    // Records are freed only after the loop above has detached the engine from them.
    volumes_.clear();
    LoadedDriverTest::TearDown();
  }

  // Attaches an image; -1 on failure (the test fails).
  int Attach(const std::string& path, win9x::DriveKind kind = win9x::DriveKind::kHardDisk,
             uint32_t sectorSize = 0, bool readOnly = false) {
    win9x::DriveOptions options;
    options.kind = kind;
    options.sectorSize = sectorSize;
    options.readOnly = readOnly;
    std::string error;
    const int drive = win9x::IosAttachImage(path, options, &error);
    EXPECT_GE(drive, 0) << error;
    return drive;
  }

  // A cleared record for the drive, as the volume table hands it out.
  VolumeRecord* NewVolume(int drive) {
    volumes_.push_back(std::make_unique<VolumeRecord>());
    VolumeRecord* v = volumes_.back().get();
    std::memset(v, 0, sizeof(*v));
    v->vrp = win9x::IosDriveVrp(drive);
    // The field is one byte: a -1 from a failed Attach would be stored as 255, so check the drive
    // first.
    v->drive = static_cast<uint8_t>(drive);
    return v;
  }

  Result Recognise(VolumeRecord* v) {
    win9x::CpuHold cpu;
    // Compared whatever the result, so a refused volume must give its arena memory back too.
    const uint32_t before = ArenaFreeSpace();
    const Result r = RecogniseVolume(v);
    EXPECT_EQ(ArenaFreeSpace(), before) << "arena not given back";
    return r;
  }

  // Attach and recognise in one go.
  VolumeRecord* Mount(const std::string& path, Result* result,
                      win9x::DriveKind kind = win9x::DriveKind::kHardDisk, uint32_t sectorSize = 0,
                      bool readOnly = false) {
    const int drive = Attach(path, kind, sectorSize, readOnly);
    // Attach has already failed the test; 0xFFFF keeps the caller from reading a stale result.
    if (drive < 0) {
      *result = 0xFFFF;
      return nullptr;
    }
    VolumeRecord* v = NewVolume(drive);
    *result = Recognise(v);
    return v;
  }

 private:
  // Held by pointer, so records handed out earlier stay put when the vector grows.
  std::vector<std::unique_ptr<VolumeRecord>> volumes_;
};

// Big-endian patching of image files.
inline void PutBE16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  // 0x4245 is stored as 0x42, 0x45; at() throws if the image is too short.
  b.at(at) = static_cast<uint8_t>(v >> 8);
  b.at(at + 1) = static_cast<uint8_t>(v);
}
inline void PutBE32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  // The shift runs 24, 16, 8, 0, so the highest byte lands first.
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline uint16_t GetBE16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>((b.at(at) << 8) | b.at(at + 1));
}
inline uint32_t GetBE32(const std::vector<uint8_t>& b, size_t at) {
  // Widened before shifting: a byte of 0x80 or more shifted by 24 would overflow int.
  return (uint32_t{b.at(at)} << 24) | (uint32_t{b.at(at + 1)} << 16) | (uint32_t{b.at(at + 2)} << 8) |
         b.at(at + 3);
}

}  // namespace enginetest
