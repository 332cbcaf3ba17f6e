// The serving process killed outright (SIGKILL) in the middle of a copy: the
// volume is left marked as not cleanly unmounted, but otherwise consistent,
// and every file whose copy had finished and was synced reads back whole. A clean unmount,
// by contrast, marks it unmounted cleanly.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "fuse_fixture.h"

namespace fusetest {
namespace {

// The volume header's "unmounted cleanly" attribute bit (bit 8 of the HFS Plus
// attributes at byte 1028, of the HFS attributes at byte 1034; big-endian).
bool MarkedClean(const std::string& image, Kind kind) {
  const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(image);
  const size_t at = kind == Kind::kHfs ? 1034 : 1030;
  return bytes.size() > at && (bytes[at] & 0x01) != 0;
}

class MountKill : public MountTestWithParam<Kind> {};

TEST_P(MountKill, MidCopyLeavesFinishedFilesIntact) {
  const Kind kind = GetParam();
  ASSERT_NO_FATAL_FAILURE(MakeAndMount(kind, "32M"));
  std::mt19937 random(5);
  std::vector<std::vector<uint8_t>> sources;
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> bytes(200000 + 1000 * i);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    const std::string source = dir_ / ("s" + std::to_string(i));
    testsupport::WriteFileBytes(source, bytes);
    ASSERT_EQ(Shell("cp " + Quote(source) + " " + Quote(M("s" + std::to_string(i))) + " && sync " +
                    Quote(M("s" + std::to_string(i)))),
              0);
    sources.push_back(bytes);
  }
  // A slow copy, killed part-way.
  const pid_t writer = fork();
  if (writer == 0) {
    const int status = Shell("for i in $(seq 1 400); do head -c 32768 /dev/zero; sleep 0.005; done > " +
                             Quote(M("partial")));
    _exit(status == 0 ? 0 : 1);
  }
  ASSERT_GT(writer, 0);
  usleep(400000);
  EXPECT_TRUE(IsMounted(vol_.mountPoint()));
  vol_.Kill();
  int status = 0;
  waitpid(writer, &status, 0);

  EXPECT_FALSE(MarkedClean(vol_.image(), kind)) << "a killed mount cannot have marked the volume clean";
  std::string out;
  // Not put away is worth a line, but no damage: the status stays clean.
  EXPECT_EQ(Quillfer("check " + Quote(vol_.image()), &out), 0) << out;
  EXPECT_NE(out.find("not marked as cleanly unmounted"), std::string::npos) << out;
  EXPECT_NE(out.find("no problems found"), std::string::npos) << out;
  for (size_t i = 0; i < sources.size(); ++i) {
    const std::string back = dir_ / ("back" + std::to_string(i));
    // Its standard error may say that the journal's last change was finished.
    ASSERT_EQ(Shell(Quote(std::string(QUILLFER_BIN_DIR) + "/quillfer") + " cat " + Quote(vol_.image()) +
                    " /s" + std::to_string(i) + " 2>/dev/null > " + Quote(back)),
              0);
    EXPECT_EQ(testsupport::ReadFileBytes(back), sources[i]) << "s" << i;
  }
  // The quick check, which looks only at the mark, calls it dirty (status 3);
  // once the next writing command has finished what the journal holds, the
  // full check finds a consistent volume.
  if (!testsupport::HaveFsck()) GTEST_SKIP() << testsupport::kNoFsck;
  EXPECT_EQ(FsckQuick(vol_.image(), &out), 3) << out;
  EXPECT_NE(out.find("FILESYSTEM DIRTY"), std::string::npos) << out;
  EXPECT_EQ(Quillfer("mkdir " + Quote(vol_.image()) + " /after", &out), 0) << out;
  testsupport::ExpectFsckClean(vol_.image());
}

TEST_P(MountKill, CleanUnmountMarksTheVolumeClean) {
  const Kind kind = GetParam();
  ASSERT_NO_FATAL_FAILURE(MakeAndMount(kind, "8M"));
  ASSERT_EQ(Shell("echo x > " + Quote(M("f"))), 0);
  ASSERT_NO_FATAL_FAILURE(UnmountAndCheck());
  EXPECT_TRUE(MarkedClean(vol_.image(), kind));
  std::string out;
  EXPECT_EQ(Quillfer("check " + Quote(vol_.image()), &out), 0) << out;
  EXPECT_EQ(out.find("not marked as cleanly unmounted"), std::string::npos) << out;
  if (!testsupport::HaveFsck()) GTEST_SKIP() << testsupport::kNoFsck;
  EXPECT_EQ(FsckQuick(vol_.image(), &out), 0) << out;
  EXPECT_NE(out.find("FILESYSTEM CLEAN"), std::string::npos) << out;
}

TEST_P(MountKill, FusermountUnmountAlsoMarksTheVolumeClean) {
  const Kind kind = GetParam();
  ASSERT_NO_FATAL_FAILURE(MakeAndMount(kind, "8M"));
  ASSERT_EQ(Shell("echo x > " + Quote(M("f"))), 0);
  ASSERT_EQ(vol_.Unmount("fusermount3 -u"), 0) << vol_.DaemonErrors();
  EXPECT_TRUE(MarkedClean(vol_.image(), kind));
  std::string out;
  EXPECT_EQ(Quillfer("check " + Quote(vol_.image()), &out), 0) << out;
  testsupport::ExpectFsckClean(vol_.image());
}

INSTANTIATE_TEST_SUITE_P(Kinds, MountKill, ::testing::Values(Kind::kHfs, Kind::kHfsPlus),
                         [](const ::testing::TestParamInfo<Kind>& info) { return KindName(info.param); });

}  // namespace
}  // namespace fusetest
