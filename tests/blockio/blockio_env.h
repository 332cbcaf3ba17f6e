// Shared set-up of the block I/O tests: a registered driver side (linkage block,
// event routine), the scratch arena, the cache pool, and images whose every
// 512-byte block can be recognised by its contents.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "blockio/disk_request.h"
#include "cache/block_cache.h"
#include "kernel/ios.h"
#include "memory/arena.h"
#include "record/volume_record.h"
#include "support/test_support.h"
#include "win9x/cpu.h"
#include "win9x/ios.h"

namespace blockio_test {

// Runs driver code the way every entry into the driver does: with the CPU held.
template <class F>
auto OnCpu(F&& f) {
  win9x::CpuHold cpu;
  return f();
}

// Byte `offset` of 512-byte block `block` of a pattern image.
inline uint8_t PatternByte(uint64_t block, uint32_t offset, uint32_t seed = 0) {
  if (offset < 4) return static_cast<uint8_t>(block >> (8 * offset));
  uint64_t x = (block + 1) * 0x9E3779B97F4A7C15ull ^ (offset * 0xBF58476D1CE4E5B9ull) ^ seed;
  x ^= x >> 29;
  return static_cast<uint8_t>(x);
}

inline std::vector<uint8_t> PatternBlocks(uint64_t first, uint64_t count, uint32_t seed = 0) {
  std::vector<uint8_t> v(count * 512);
  for (uint64_t b = 0; b < count; ++b) {
    for (uint32_t o = 0; o < 512; ++o) v[b * 512 + o] = PatternByte(first + b, o, seed);
  }
  return v;
}

// Block number a buffer's 512-byte block came from (pattern images only).
inline uint32_t BlockTag(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

class BlockioEnv {
 public:
  explicit BlockioEnv(bool registerDriver = true) : arena_(kArenaSize), pool_(kCachePoolSize) {
    win9x::IosReset();
    g_disk = DiskRequestState{};
    g_ilb = ILB{};
    g_cache = BlockCache{};
    ArenaSetup(arena_.data(), static_cast<uint32_t>(arena_.size()));
    EXPECT_EQ(InitialiseCache(kCacheDescriptors, pool_.data()), kOk);
    if (registerDriver) Register();
  }
  ~BlockioEnv() {
    ReleaseCache();
    win9x::IosReset();
    g_ilb = ILB{};
    g_disk = DiskRequestState{};
  }
  BlockioEnv(const BlockioEnv&) = delete;
  BlockioEnv& operator=(const BlockioEnv&) = delete;

  void Register() {
    std::memset(&drp_, 0, sizeof drp_);
    std::memcpy(drp_.DRP_eyecatch_str, "XXXXXXXX", 8);
    drp_.DRP_LGN = 0x8004;
    drp_.DRP_aer = AsyncEventRoutine;
    drp_.DRP_ilb = &g_ilb;
    OnCpu([&] { return IOS_Register(&drp_); });
  }

  // Writes a pattern image of `blocks` 512-byte blocks and returns its path.
  std::string MakeImage(const std::string& name, uint64_t blocks, uint32_t seed = 0) {
    const std::string path = dir_ / name;
    testsupport::WriteFileBytes(path, PatternBlocks(0, blocks, seed));
    return path;
  }
  std::string Path(const std::string& name) const { return dir_ / name; }

  int Attach(const std::string& path, const win9x::DriveOptions& options) {
    std::string error;
    const int drive = win9x::IosAttachImage(path, options, &error);
    EXPECT_GE(drive, 0) << error;
    return drive;
  }

  // A volume record for the drive after the initial device query.
  std::unique_ptr<VolumeRecord> Volume(int drive) {
    auto v = std::make_unique<VolumeRecord>();
    std::memset(v.get(), 0, sizeof(VolumeRecord));
    v->vrp = win9x::IosDriveVrp(drive);
    v->drive = static_cast<uint8_t>(drive);
    EXPECT_EQ(OnCpu([&] { return DeviceQuery(kDeviceQueryInitial, v.get()); }), kOk);
    return v;
  }

  const std::vector<uint8_t>& pool() const { return pool_; }

 private:
  testsupport::TempDir dir_;
  std::vector<uint8_t> arena_;
  std::vector<uint8_t> pool_;
  DRP drp_{};
};

inline win9x::DriveOptions HardDisk(uint32_t sectorSize = 512) {
  win9x::DriveOptions o;
  o.kind = win9x::DriveKind::kHardDisk;
  o.sectorSize = sectorSize;
  return o;
}

inline win9x::DriveOptions Floppy() {
  win9x::DriveOptions o;
  o.kind = win9x::DriveKind::kFloppy;
  return o;
}

inline win9x::DriveOptions CdRom(uint8_t srbCommand = 0) {
  win9x::DriveOptions o;
  o.kind = win9x::DriveKind::kCdRom;
  o.srbCommand = srbCommand;
  return o;
}

// The requests of a drive as (function, device sector, count), for order checks.
struct Io {
  uint16_t func;
  uint64_t sector;
  uint32_t count;
  bool operator==(const Io&) const = default;
};

inline std::vector<Io> DeviceIo(int drive) {
  std::vector<Io> out;
  for (const auto& r : win9x::IosRequestLog(drive)) out.push_back({r.func, r.deviceSector, r.count});
  return out;
}

inline std::ostream& operator<<(std::ostream& os, const Io& io) {
  return os << (io.func == IOR_READ ? "R" : io.func == IOR_WRITE ? "W" : "?") << io.sector << "+" << io.count;
}

}  // namespace blockio_test
