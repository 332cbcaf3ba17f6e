// A mount gone to the background has nobody to tell when its last writes fail:
// it says so on the standard error it was started with (a file here) and
// leaves the outcome for quillfer unmount, which then fails with the reason.
// The failure comes from the mount's test hook, which makes every disk write
// of the unmount's flush fail.
#include <sys/stat.h>

#include <string>

#include "fuse_fixture.h"

namespace fusetest {
namespace {

struct UnmountCase {
  const char* name;
  bool failWrites;
  int unmountStatus;
  bool markedClean;
};

class BackgroundUnmount : public MountTestWithParam<UnmountCase> {};

TEST_P(BackgroundUnmount, OutcomeReachesUnmountAndTheMountsStandardError) {
  const UnmountCase& c = GetParam();
  ASSERT_TRUE(vol_.Format(Kind::kHfsPlus, "8M"));
  const std::string mnt = dir_ / "bg";
  const std::string errors = dir_ / "mount.err";
  ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
  const std::string bin = Quote(std::string(QUILLFER_BIN_DIR) + "/quillfer");
  std::string out;
  ASSERT_EQ(Shell(std::string(c.failWrites ? "QUILLFER_TEST_FAIL_UNMOUNT_WRITES=1 " : "") + bin + " mount " +
                      Quote(vol_.image()) + " " + Quote(mnt) + " 2>" + Quote(errors),
                  &out),
            0)
      << out;
  ASSERT_TRUE(IsMounted(mnt));
  ASSERT_EQ(Shell("echo hello > " + Quote(mnt + "/f")), 0);
  const int status = Quillfer("unmount " + Quote(mnt), &out);
  if (IsMounted(mnt)) (void)Shell("fusermount3 -u -z " + Quote(mnt));
  EXPECT_EQ(status, c.unmountStatus) << out;
  std::string daemon;
  (void)Shell("cat " + Quote(errors), &daemon);
  const char* why = "could not finish writing the volume: a disk write failed";
  if (c.failWrites) {
    EXPECT_NE(out.find(why), std::string::npos) << out;
    EXPECT_NE(daemon.find(why), std::string::npos) << daemon;
  } else {
    EXPECT_EQ(out, "");
    EXPECT_EQ(daemon, "");
  }
  // The volume is consistent either way, marked clean only when the flush
  // went through.
  ASSERT_EQ(Quillfer("check " + Quote(vol_.image()), &out), 0) << out;
  EXPECT_EQ(out.find("not marked as cleanly unmounted") == std::string::npos, c.markedClean) << out;
  // The file's creation waits for the unmount's commit: when its writes fail,
  // the file is not there at all. The next writing command finishes what the
  // journal holds, and works.
  if (c.failWrites) {
    EXPECT_NE(Shell(bin + " cat " + Quote(vol_.image()) + " /f 2>/dev/null", &out), 0) << out;
  } else {
    ASSERT_EQ(Shell(bin + " cat " + Quote(vol_.image()) + " /f 2>/dev/null", &out), 0);
    EXPECT_EQ(out, "hello\n");
  }
  EXPECT_EQ(Quillfer("mkdir " + Quote(vol_.image()) + " /after", &out), 0) << out;
  testsupport::ExpectFsckClean(vol_.image());
}

const UnmountCase kCases[] = {
    {"Flushed", false, 0, true},
    {"FinalWritesFail", true, 1, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, BackgroundUnmount, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fusetest
