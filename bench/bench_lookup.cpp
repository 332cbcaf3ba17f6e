// Opening a file by name through the IFS requests, as a front end does: the
// first and the 2,000th entry of hfsplus-bigdir's big folder. The ratio of the
// two is what matters (a lookup that walks the folder grows with the position).
//   bench_lookup [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "win9x/ifs_volume.h"

namespace {

using namespace win9x;

IfsVolume* BigDir() {
  static IfsVolume* mounted = [] {
    auto* volume = new IfsVolume;
    if (!EnsureDriverLoaded()) return static_cast<IfsVolume*>(nullptr);
    DriveOptions options;
    options.readOnly = true;
    std::string error;
    const int drive = AttachImage(std::string(QUILLFER_TEST_DATA) + "/hfsplus-bigdir.img", options, &error);
    if (drive < 0 || IfsMount(drive, volume) != 0) return static_cast<IfsVolume*>(nullptr);
    return volume;
  }();
  return mounted;
}

void BM_OpenByName(benchmark::State& state) {
  IfsVolume* volume = BigDir();
  if (volume == nullptr) {
    state.SkipWithError("hfsplus-bigdir.img not mounted (build the testdata target)");
    return;
  }
  char name[64];
  std::snprintf(name, sizeof(name), "/Big Folder/file %05d.dat", static_cast<int>(state.range(0)));
  for (auto _ : state) {
    IfsFile file;
    if (IfsOpen(*volume, name, kActionOpenExisting, kAccessRead, &file) != 0) {
      state.SkipWithError("open failed");
      return;
    }
    IfsClose(file);
  }
}
BENCHMARK(BM_OpenByName)->Arg(0)->Arg(1999)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
