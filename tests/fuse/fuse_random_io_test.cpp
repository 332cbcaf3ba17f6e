// Seeded random file I/O through the mount against shadow copies in memory:
// reads, writes, truncations and extensions at random offsets in several
// files, each file compared whole with its shadow after every step, then the
// volume checked after unmount and read back through quillfer. CI runs a short
// sequence; QUILLFER_SOAK_STEPS and QUILLFER_SOAK_SEED make long ones.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fuse_fixture.h"

namespace fusetest {
namespace {

// An unset or empty variable gives the fallback. Text that does not start with a number reads as
// 0, which as a step count runs no steps.
uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

// Takes the size from fstat and loops, since one pread may return less than asked. An error or
// early end leaves a shorter vector, so the comparison with the shadow fails on length.
std::vector<uint8_t> ReadWhole(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

class MountRandomIo : public MountTestWithParam<Kind> {};

TEST_P(MountRandomIo, MatchesShadowCopies) {
  const uint64_t steps = EnvNumber("QUILLFER_SOAK_STEPS", 2000);
  const uint64_t seed = EnvNumber("QUILLFER_SOAK_SEED", 1);
  ASSERT_NO_FATAL_FAILURE(MakeAndMount(GetParam(), "32M"));
  constexpr int kFiles = 4;
  constexpr size_t kMaxSize = 600000;
  std::vector<std::vector<uint8_t>> shadow(kFiles);
  std::vector<int> fds(kFiles);
  for (int i = 0; i < kFiles; ++i) {
    fds[i] = open(M("file" + std::to_string(i)).c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
    ASSERT_GE(fds[i], 0);
  }
  std::mt19937_64 random(seed);
  for (uint64_t step = 0; step < steps; ++step) {
    const int f = static_cast<int>(random() % kFiles);
    std::vector<uint8_t>& data = shadow[f];
    const int op = static_cast<int>(random() % 10);
    // Reaches up to 19999 bytes past the end, so that writes leave gaps and reads start beyond the
    // file.
    const size_t offset = random() % (data.size() + 20000);
    const size_t length = 1 + random() % (random() % 4 == 0 ? 70000 : 3000);
    SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + " op " +
                 std::to_string(op));
    if (op < 5) {
      // Nothing has changed yet, so the step can end here without the comparison below.
      if (offset + length > kMaxSize) continue;
      std::vector<uint8_t> bytes(length);
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
      ASSERT_EQ(pwrite(fds[f], bytes.data(), length, static_cast<off_t>(offset)),
                static_cast<ssize_t>(length));
      // The gap before the write must read as zeros: 10 bytes at offset 150 of a 100-byte file
      // make it 160 long, with 100 to 149 zero.
      if (data.size() < offset + length) data.resize(offset + length, 0);
      std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(offset));
    } else if (op < 7) {
      std::vector<uint8_t> bytes(length);
      const ssize_t got = pread(fds[f], bytes.data(), length, static_cast<off_t>(offset));
      // At size 100, a read of 50 at offset 90 gets 10. Testing the offset first keeps the
      // unsigned subtraction from wrapping.
      const size_t want = offset >= data.size() ? 0 : std::min(length, data.size() - offset);
      ASSERT_EQ(got, static_cast<ssize_t>(want));
      bytes.resize(want);
      ASSERT_TRUE(std::equal(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(offset)));
    } else if (op < 9) {
      // Halving the offset mostly shrinks a large file but can grow a small one: size 100 with
      // offset 5000 gives 2500.
      const size_t size = std::min(kMaxSize, op == 7 ? offset / 2 : offset + length);
      ASSERT_EQ(ftruncate(fds[f], static_cast<off_t>(size)), 0);
      data.resize(size, 0);
    } else {
      // Closed and opened again: what reached the volume is what was written.
      ASSERT_EQ(close(fds[f]), 0);
      // Without O_TRUNC, so the contents must survive the reopening.
      fds[f] = open(M("file" + std::to_string(f)).c_str(), O_RDWR);
      ASSERT_GE(fds[f], 0);
    }
    // Compares length and bytes of the file this step used; the others wait for their own turn or
    // the final check.
    ASSERT_EQ(ReadWhole(fds[f]), data);
  }
  // An open descriptor would keep the mount busy.
  for (int fd : fds) ASSERT_EQ(close(fd), 0);
  ASSERT_NO_FATAL_FAILURE(UnmountAndCheck());
  // Read from the image itself, so no cache of the mount can stand in for bytes that were not
  // stored.
  for (int i = 0; i < kFiles; ++i) {
    const std::string out = dir_ / ("out" + std::to_string(i));
    ASSERT_EQ(Quillfer("cat " + Quote(vol_.image()) + " /file" + std::to_string(i) + " > " + Quote(out)), 0);
    EXPECT_EQ(testsupport::ReadFileBytes(out), shadow[i]) << "file" << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, MountRandomIo, ::testing::Values(Kind::kHfs, Kind::kHfsPlus, Kind::kHfsx),
                         [](const ::testing::TestParamInfo<Kind>& info) { return KindName(info.param); });

}  // namespace
}  // namespace fusetest
