// Reading a 64 MB image through the disk request layer and through the block
// cache, each reported against plain sequential pread of the same file measured
// in the same run (counter "vs_pread": 1.0 = as fast as pread).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "blockio/disk_request.h"
#include "cache/block_cache.h"
#include "memory/arena.h"
#include "record/volume_record.h"
#include "win9x/cpu.h"
#include "win9x/ios.h"

namespace {

constexpr uint64_t kImageBytes = 64ull << 20;
constexpr uint32_t kImageBlocks = kImageBytes / 512;
constexpr uint32_t kLargeTransferBlocks = 2048;  // 1 MB

using Clock = std::chrono::steady_clock;

struct Setup {
  std::string path;
  int drive = -1;
  std::vector<uint8_t> arena = std::vector<uint8_t>(kArenaSize);
  std::vector<uint8_t> pool = std::vector<uint8_t>(kCachePoolSize);
  VolumeRecord volume{};
  DRP drp{};

  Setup() {
    char name[] = "/tmp/quillfer-bench-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) std::abort();
    path = name;
    std::vector<uint8_t> chunk(1 << 20);
    std::mt19937_64 rng(1);
    for (uint64_t done = 0; done < kImageBytes; done += chunk.size()) {
      for (auto& b : chunk) b = static_cast<uint8_t>(rng());
      if (write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) std::abort();
    }
    close(fd);

    ArenaSetup(arena.data(), kArenaSize);
    if (InitialiseCache(kCacheDescriptors, pool.data()) != kOk) std::abort();
    drp.DRP_LGN = 0x8004;
    drp.DRP_aer = AsyncEventRoutine;
    drp.DRP_ilb = &g_ilb;
    {
      win9x::CpuHold cpu;
      IOS_Register(&drp);
    }
    win9x::DriveOptions options;
    drive = win9x::IosAttachImage(path, options);
    if (drive < 0) std::abort();
    std::memset(&volume, 0, sizeof volume);
    volume.vrp = win9x::IosDriveVrp(drive);
    volume.drive = static_cast<uint8_t>(drive);
    win9x::CpuHold cpu;
    if (DeviceQuery(kDeviceQueryInitial, &volume) != kOk) std::abort();
  }
  ~Setup() {
    win9x::IosReset();
    std::remove(path.c_str());
  }
};

Setup& S() {
  static Setup setup;
  return setup;
}

// One sequential pass of plain pread in 1 MB pieces.
double PreadPass(std::vector<uint8_t>& buf) {
  const int fd = open(S().path.c_str(), O_RDONLY);
  const auto t0 = Clock::now();
  for (uint64_t off = 0; off < kImageBytes; off += buf.size()) {
    if (pread(fd, buf.data(), buf.size(), static_cast<off_t>(off)) != static_cast<ssize_t>(buf.size())) {
      std::abort();
    }
  }
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  close(fd);
  return s;
}

// Each iteration runs a plain pread pass and then pass(); throughput and the
// ratio come from the fastest of each, so a busy machine skews both alike.
template <class Pass>
void Measure(benchmark::State& state, Pass pass) {
  std::vector<uint8_t> buf(kLargeTransferBlocks * 512);
  double bestPread = 1e9;
  double best = 1e9;
  for (auto _ : state) {
    bestPread = std::min(bestPread, PreadPass(buf));
    const auto t0 = Clock::now();
    pass();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  state.counters["best_MB_per_s"] = static_cast<double>(kImageBytes) / (1 << 20) / best;
  state.counters["pread_MB_per_s"] = static_cast<double>(kImageBytes) / (1 << 20) / bestPread;
  state.counters["vs_pread"] = bestPread / best;
}

void BM_PlainPread(benchmark::State& state) {
  std::vector<uint8_t> buf(kLargeTransferBlocks * 512);
  Measure(state, [&] { PreadPass(buf); });
}

// The disk layer alone: one IOS request per 1 MB.
void BM_DiskLayerDirect(benchmark::State& state) {
  std::vector<uint8_t> buf(kLargeTransferBlocks * 512);
  Measure(state, [&] {
    win9x::CpuHold cpu;
    for (uint32_t b = 0; b < kImageBlocks; b += kLargeTransferBlocks) {
      if (ReadSectors(b, kLargeTransferBlocks, buf.data(), &S().volume) != kOk) std::abort();
    }
  });
}

// The cache's direct form (what fork reads of whole blocks use): 1 MB requests.
void BM_CacheDirect(benchmark::State& state) {
  std::vector<uint8_t> buf(kLargeTransferBlocks * 512);
  Measure(state, [&] {
    win9x::CpuHold cpu;
    for (uint32_t b = 0; b < kImageBlocks; b += kLargeTransferBlocks) {
      uint8_t* p = buf.data();
      if (ReadBlocks(&S().volume, b, kLargeTransferBlocks, &p) != kOk) std::abort();
    }
  });
}

// The cache's cached form in runs of state.range(0) blocks, copied out the way a
// caller would: every run is a miss that evicts an older one.
void BM_CacheCached(benchmark::State& state) {
  const uint32_t run = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> out(run * 512);
  Measure(state, [&] {
    win9x::CpuHold cpu;
    InvalidateVolume(nullptr);
    for (uint32_t b = 0; b + run <= kImageBlocks; b += run) {
      uint8_t* p = nullptr;
      if (ReadBlocks(&S().volume, b, run, &p) != kOk) std::abort();
      std::memcpy(out.data(), p, run * 512);
    }
  });
  state.counters["run_blocks"] = run;
}

BENCHMARK(BM_PlainPread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DiskLayerDirect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CacheDirect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CacheCached)->Arg(1)->Arg(8)->Arg(128)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
