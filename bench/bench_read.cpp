// Fork reads through the catalog layer against plain pread of the same bytes,
// and listing a folder of 2000 entries.
//   bench_read [--benchmark_filter=...]
// Builds a 64 MB HFS volume holding a 48 MB file with hfsutils in a temp folder
// (skipped without hformat); lists hfsplus-bigdir from the unpacked fixtures.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "catalog/catalog_lookup.h"
#include "catalog/enumeration.h"
#include "catalog/fork_io.h"
#include "record/volume_record.h"
#include "walk_image.h"
#include "win9x/cpu.h"

namespace {

// That is 50,331,648 bytes. It has to stay a multiple of 8 for the filling loop, and both read
// passes must return exactly this total.
constexpr uint32_t kFileBytes = 48u << 20;

// One driver for both benchmarks: starting it again would forget the mounts.
bool DriverStarted() {
  // A failed start is remembered as well, so later callers get the same false without a second
  // attempt.
  static const bool started = walk::StartDriver();
  return started;
}

// What the fork benchmark needs of its volume. Early returns from Large leave the rest unfilled
// with ready still false, so ready has to be checked before anything else is used.
struct LargeVolume {
  std::string dir, image;
  bool ready = false;
  int fd = -1;
  walk::Mounted mounted;
  CatalogName name{};
  std::vector<std::pair<uint64_t, uint64_t>> runs;  // image byte offset, length of each extent
};

// Builds the image on the first call and hands back the same object afterwards, even if the build
// failed. The object is never freed, so the mount and the descriptor last for the whole run.
LargeVolume* Large() {
  static LargeVolume* v = [] {
    auto* lv = new LargeVolume;
    char tmpl[] = "/tmp/quillfer-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return lv;
    lv->dir = tmpl;
    lv->image = lv->dir + "/large.img";
    const std::string data = lv->dir + "/data.bin";
    {
      std::vector<uint8_t> bytes(kFileBytes);
      std::mt19937_64 rng(42);
      // Each draw fills eight bytes, low byte first. The index i + b stays inside the vector only
      // because the size divides by 8, and the fixed seed gives the same data on every run.
      for (size_t i = 0; i < bytes.size(); i += 8) {
        const uint64_t x = rng();
        for (int b = 0; b < 8; ++b) bytes[i + b] = static_cast<uint8_t>(x >> (8 * b));
      }
      FILE* f = std::fopen(data.c_str(), "wb");
      if (f == nullptr) return lv;
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    // The hfsutils commands keep their current volume in a file under HOME, so HOME points to the
    // temp folder and the user's own state stays untouched. The && chain makes the failure of one
    // step fail the whole command. The raw copy (-r) keeps the length at kFileBytes.
    const std::string cmd = "cd '" + lv->dir + "' && HOME='" + lv->dir +
                            "' sh -c 'truncate -s 64M large.img && hformat -l Bench large.img >/dev/null && "
                            "hmount large.img >/dev/null && hcopy -r data.bin :big && humount' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return lv;
    std::remove(data.c_str());
    if (!DriverStarted()) return lv;
    win9x::DriveOptions options;
    options.readOnly = true;
    if (walk::MountImage(lv->image, options, &lv->mounted) != kOk) return lv;
    // The HFS name is a length byte followed by its characters, here 3 and then "big", the name
    // hcopy gave the file.
    lv->name.hfs[0] = 3;
    lv->name.hfs[1] = 'b', lv->name.hfs[2] = 'i', lv->name.hfs[3] = 'g';
    // Where the file lies, for the pread baseline.
    win9x::CpuHold cpu;
    ForkControl fc{};
    if (OpenFork(&lv->mounted.volume, kRootFolderID, &lv->name, false, &fc) != kOk) return lv;
    const VolumeRecord& vol = lv->mounted.volume;
    uint64_t left = GetLength(&fc);
    for (const ExtentInfo& x : fc.fork->extents) {
      if (x.blockCount == 0 || left == 0) continue;
      // All terms are counted in 512-byte sectors until the final multiplication. With partition
      // offset 0, first allocation block at 20, start block 10 and 8 sectors per block, this gives
      // (0 + 20 + 80) * 512 = 51,200. The 64-bit casts keep the sums from wrapping at 32 bits.
      const uint64_t offset = (uint64_t{vol.partitionOffset} + vol.header.firstAllocBlock +
                               uint64_t{x.startBlock} * vol.sectorsPerAllocBlock) *
                              512;
      // The last extent may reach past the end of the file, so it is cut to what is left: with
      // 5,000 bytes left and two blocks of 4,096, the run is 5,000 bytes long, not 8,192.
      const uint64_t bytes = std::min<uint64_t>(left, uint64_t{x.blockCount} * vol.header.blockSize);
      lv->runs.push_back({offset, bytes});
      left -= bytes;
    }
    if (left != 0) return lv;  // the file continues in overflow records: keep the baseline simple
    lv->fd = open(lv->image.c_str(), O_RDONLY);
    lv->ready = lv->fd >= 0;
    return lv;
  }();
  return v;
}

// One pass over the file through ReadFork in reads of `chunk` bytes.
uint64_t ReadForkPass(LargeVolume* lv, uint32_t chunk, std::vector<uint8_t>& buffer) {
  win9x::CpuHold cpu;
  ForkControl fc{};
  // Opening afresh for each pass starts the reading at the beginning again. The 0 returned on
  // failure reaches the benchmark as a short read.
  if (OpenFork(&lv->mounted.volume, kRootFolderID, &lv->name, false, &fc) != kOk) return 0;
  uint64_t total = 0;
  for (;;) {
    uint32_t done = 0;
    // An error and the end of the file both stop the loop, and the caller tells them apart by
    // comparing the total with kFileBytes.
    if (ReadFork(&fc, buffer.data(), chunk, &done) != kOk || done == 0) break;
    total += done;
  }
  return total;
}

// Reads the same bytes straight from the image, run by run. Requests are clipped at the end of a
// run, so a run of 100,000 bytes with a chunk of 40,000 is read as 40,000, 40,000 and 20,000.
uint64_t PreadPass(LargeVolume* lv, uint32_t chunk, std::vector<uint8_t>& buffer) {
  uint64_t total = 0;
  for (const auto& [offset, bytes] : lv->runs) {
    for (uint64_t at = 0; at < bytes;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk, bytes - at));
      const ssize_t got = pread(lv->fd, buffer.data(), n, static_cast<off_t>(offset + at));
      if (got <= 0) return total;
      // Advancing by what was really read, not by what was asked for, lets a partial pread
      // continue where it stopped.
      at += static_cast<uint64_t>(got);
      total += static_cast<uint64_t>(got);
    }
  }
  return total;
}

// Both passes in every iteration; the reported time is ReadFork's, and
// ratio_to_pread is ReadFork's time over pread's for the same bytes.
void BM_ReadForkVsPread(benchmark::State& state) {
  LargeVolume* lv = Large();
  if (!lv->ready) {
    state.SkipWithError("could not build the HFS volume (hfsutils missing?)");
    return;
  }
  const uint32_t chunk = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> buffer(chunk);
  double forkSeconds = 0, preadSeconds = 0;
  uint64_t bytes = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const uint64_t a = ReadForkPass(lv, chunk, buffer);
    const auto t1 = std::chrono::steady_clock::now();
    const uint64_t b = PreadPass(lv, chunk, buffer);
    const auto t2 = std::chrono::steady_clock::now();
    // The ratio means something only if both passes moved the whole file, so a shortfall in either
    // ends the benchmark.
    if (a != kFileBytes || b != kFileBytes) {
      state.SkipWithError("short read");
      return;
    }
    const double fs = std::chrono::duration<double>(t1 - t0).count();
    forkSeconds += fs;
    preadSeconds += std::chrono::duration<double>(t2 - t1).count();
    bytes += a;
    // Registered with UseManualTime, so this value alone is reported and the pread pass in the
    // same iteration does not count.
    state.SetIterationTime(fs);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  // Taken from the sums over all iterations: 30 ms in ReadFork against 20 ms in pread gives 1.5,
  // and higher means slower than pread.
  state.counters["ratio_to_pread"] = preadSeconds > 0 ? forkSeconds / preadSeconds : 0;
  state.counters["pread_MBps"] = preadSeconds > 0 ? bytes / preadSeconds / 1e6 : 0;
}
// Of these sizes only 40,000 is no multiple of 512, so its reads begin and end inside sectors.
BENCHMARK(BM_ReadForkVsPread)
    ->Arg(4096)
    ->Arg(40000)
    ->Arg(65536)
    ->Arg(1 << 20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_ListBigFolder(benchmark::State& state) {
  // The benchmark library may call this function several times while it settles the iteration
  // count; the static keeps the folder's volume mounted just once.
  static walk::Mounted* big = [] {
    auto* m = new walk::Mounted;
    if (!DriverStarted()) return m;
    walk::MountImage(std::string(QUILLFER_TEST_DATA) + "/hfsplus-bigdir.img", win9x::DriveOptions{}, m);
    return m;
  }();
  if (big->result != kOk) {
    state.SkipWithError("hfsplus-bigdir.img not mounted (build the testdata target)");
    return;
  }
  uint64_t entries = 0;
  for (auto _ : state) {
    win9x::CpuHold cpu;
    ForkControl listing{};
    // A successful start already stands on the first entry, which is why the loop counts before it
    // moves on.
    Result r = StartEnumeration(&big->volume, 17, &listing);
    uint32_t n = 0;
    while (r == kOk) {
      ++n;
      r = NextDirectoryEntry(&listing);
    }
    // The loop ends on whatever result is not kOk, so this count is what separates a complete
    // listing from one that broke off.
    if (n != 2000) {
      state.SkipWithError("listing did not give 2000 entries");
      return;
    }
    entries += n;
  }
  state.SetItemsProcessed(static_cast<int64_t>(entries));
}
BENCHMARK(BM_ListBigFolder)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
