// Writing through the front end's requests (host/win9x's caller side):
//   - a 64 MB file written sequentially in 256 KB requests, against pwrite of
//     the same bytes to a plain file in the same folder (neither syncs, and
//     both overwrite blocks the file already has, as the image's are), at
//     offset 0 and at the byte offset inside the image where the volume put
//     the file: the host's page cache takes misaligned writes much more
//     slowly, so the second figure is what the driver itself adds;
//   - creating files in one folder, per-file cost at 1,000 and at 10,000;
//   - renaming files in a folder of 2,000 and of 10,000, per-rename cost.
//   bench_write [--benchmark_filter=...]
// Volumes are made in a temp folder by the volume maker (HFS Plus, 4 KB blocks).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "mkvol/format_volume.h"
#include "win9x/ifs_path.h"
#include "win9x/ifs_volume.h"
#include "win9x/ios.h"

namespace {

constexpr uint32_t kFileBytes = 64u << 20;
constexpr uint32_t kChunk = 256u << 10;

struct Scratch {
  std::string dir;
  Scratch() {
    char tmpl[] = "/tmp/quillfer-bench-XXXXXX";
    if (mkdtemp(tmpl) != nullptr) dir = tmpl;
    // No extension map: new files get the default type.
    if (!dir.empty()) setenv("QUILLFER_WINDIR", dir.c_str(), 1);
  }
  ~Scratch() {
    if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
  }
};

Scratch& Temp() {
  static Scratch scratch;
  return scratch;
}

// A fresh volume mounted from a new image; drive -1 when that failed.
struct Mounted {
  int drive = -1;
  win9x::IfsVolume volume;
};

Mounted MountFresh(const std::string& name, uint64_t bytes) {
  Mounted m;
  const std::string image = Temp().dir + "/" + name;
  mkvol::FormatRequest request;
  request.imageBytes = bytes;
  request.name = "Bench";
  std::string error;
  if (!mkvol::CheckRequest(&request, &error) || !mkvol::FormatImage(image, request, &error)) {
    std::fprintf(stderr, "format: %s\n", error.c_str());
    return m;
  }
  if (!win9x::EnsureDriverLoaded()) return m;
  const int drive = win9x::AttachImage(image, win9x::DriveOptions{}, &error);
  if (drive < 0 || win9x::IfsMount(drive, &m.volume) != 0) {
    std::fprintf(stderr, "mount: %s\n", error.c_str());
    if (drive >= 0) win9x::IosDetachDrive(drive);
    return m;
  }
  m.drive = drive;
  return m;
}

void Unmount(Mounted& m) {
  if (m.drive < 0) return;
  (void)win9x::IfsDisconnect(&m.volume);
  win9x::IosDetachDrive(m.drive);
  m.drive = -1;
}

// Where in the image the last benchmarked file's data began; 0 until known.
uint64_t g_imageFileOffset = 0;

// The device byte offset of the first full-request write since the log was cleared.
uint64_t FirstDataWrite(int drive) {
  for (const win9x::IosRequestRecord& rec : win9x::IosRequestLog(drive)) {
    if (rec.func == IOR_WRITE && rec.count == kChunk / 512 && rec.deviceSector != win9x::kNotReached)
      return rec.deviceSector * 512;
  }
  return 0;
}

std::vector<uint8_t> Pattern() {
  std::vector<uint8_t> data(kChunk);
  uint32_t seed = 7;
  for (uint8_t& b : data) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return data;
}

void BM_SequentialWriteIfs(benchmark::State& state) {
  Mounted m = MountFresh("write.img", 256u << 20);
  if (m.drive < 0) {
    state.SkipWithError("no volume");
    return;
  }
  const std::vector<uint8_t> data = Pattern();
  win9x::IosClearRequestLog(m.drive);
  for (auto _ : state) {
    win9x::IfsFile file;
    if (win9x::IfsOpen(m.volume, "/big.bin", win9x::kActionCreateAlways, win9x::kAccessReadWrite, &file) !=
        0) {
      state.SkipWithError("open failed");
      break;
    }
    for (uint32_t at = 0; at < kFileBytes; at += kChunk) {
      uint32_t written = 0;
      if (win9x::IfsWrite(file, at, data.data(), kChunk, &written) != 0 || written != kChunk) {
        state.SkipWithError("write failed");
        break;
      }
    }
    if (win9x::IfsClose(file) != 0) state.SkipWithError("close failed");
    if (win9x::IfsFlush(m.volume) != 0) state.SkipWithError("flush failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileBytes);
  g_imageFileOffset = FirstDataWrite(m.drive);
  Unmount(m);
}
BENCHMARK(BM_SequentialWriteIfs)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// range(0): 0 writes at offset 0, 1 at the offset the volume gave the file.
void BM_SequentialWritePwrite(benchmark::State& state) {
  const std::string path = Temp().dir + "/plain.bin";
  const std::vector<uint8_t> data = Pattern();
  const uint64_t base = state.range(0) != 0 ? g_imageFileOffset : 0;
  if (state.range(0) != 0 && base == 0) {
    state.SkipWithError("the image benchmark has not run");
    return;
  }
  state.SetLabel("at " + std::to_string(base));
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      state.SkipWithError("open failed");
      break;
    }
    for (uint32_t at = 0; at < kFileBytes; at += kChunk) {
      if (pwrite(fd, data.data(), kChunk, static_cast<off_t>(base + at)) != static_cast<ssize_t>(kChunk))
        state.SkipWithError("pwrite failed");
    }
    close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileBytes);
  unlink(path.c_str());
}
BENCHMARK(BM_SequentialWritePwrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Every create ends with the volume flushed, as every change does.
void BM_CreateFilesInOneFolder(benchmark::State& state) {
  const auto count = static_cast<uint32_t>(state.range(0));
  double microseconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Mounted m = MountFresh("create.img", 512u << 20);
    if (m.drive < 0 || win9x::IfsMakeFolder(m.volume, win9x::SplitVolumePath("/Folder")) != 0) {
      state.SkipWithError("no volume");
      Unmount(m);
      break;
    }
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < count; ++i) {
      win9x::IfsFile file;
      const std::string path = "/Folder/File " + std::to_string(i) + ".dat";
      if (win9x::IfsOpen(m.volume, path, win9x::kActionCreateNew, win9x::kAccessReadWrite, &file) != 0 ||
          win9x::IfsClose(file) != 0) {
        state.SkipWithError("create failed");
        break;
      }
    }
    microseconds +=
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    Unmount(m);
    state.ResumeTiming();
  }
  if (state.iterations() != 0)
    state.counters["us_per_file"] =
        microseconds / (static_cast<double>(count) * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_CreateFilesInOneFolder)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// The folder is filled untimed; then kRenames of its files take new names (each
// rename looks the old and the new name up, as a front end does, and flushes).
void BM_RenameFilesInOneFolder(benchmark::State& state) {
  constexpr uint32_t kRenames = 500;
  const auto count = static_cast<uint32_t>(state.range(0));
  double microseconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Mounted m = MountFresh("rename.img", 512u << 20);
    if (m.drive < 0 || win9x::IfsMakeFolder(m.volume, win9x::SplitVolumePath("/Folder")) != 0) {
      state.SkipWithError("no volume");
      Unmount(m);
      break;
    }
    bool made = true;
    for (uint32_t i = 0; i < count && made; ++i) {
      win9x::IfsFile file;
      const std::string path = "/Folder/File " + std::to_string(i) + ".dat";
      made = win9x::IfsOpen(m.volume, path, win9x::kActionCreateNew, win9x::kAccessReadWrite, &file) == 0 &&
             win9x::IfsClose(file) == 0;
    }
    if (!made) {
      state.SkipWithError("create failed");
      Unmount(m);
      break;
    }
    const uint32_t step = count / kRenames;
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < kRenames; ++i) {
      const std::string number = std::to_string(i * step);
      if (win9x::IfsRename(m.volume, win9x::SplitVolumePath("/Folder/File " + number + ".dat"),
                           win9x::SplitVolumePath("/Folder/Moved " + number + ".dat")) != 0) {
        state.SkipWithError("rename failed");
        break;
      }
    }
    microseconds +=
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    Unmount(m);
    state.ResumeTiming();
  }
  if (state.iterations() != 0)
    state.counters["us_per_rename"] =
        microseconds / (static_cast<double>(kRenames) * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_RenameFilesInOneFolder)->Arg(2000)->Arg(10000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
