// fsync and fsyncdir on the mount answer only once the drive has flushed the
// volume's changes: the mount's test hook QUILLFER_TEST_FAIL_DRIVE_FLUSHES=1
// lets the first drive flush (the one after the first change) through and
// refuses every later one, and then fsync and fsyncdir answer EIO while a
// plain close, which does not flush the drive, still succeeds.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuse_fixture.h"

namespace fusetest {
namespace {

struct SyncCase {
  const char* name;
  const char* flushesAllowed;  // the hook's value; null: no hook
  int syncErrno;               // 0: fsync and fsyncdir succeed
  int unmountStatus;
  bool markedClean;
};

class MountSync : public MountTestWithParam<SyncCase> {
 protected:
  void TearDown() override {
    unsetenv("QUILLFER_TEST_FAIL_DRIVE_FLUSHES");
    MountTestWithParam<SyncCase>::TearDown();
  }
};

int ErrnoOf(int result) {
  return result == 0 ? 0 : errno;
}

TEST_P(MountSync, FsyncAnswersWhatTheDriveFlushMet) {
  const SyncCase& c = GetParam();
  ASSERT_TRUE(vol_.Format(Kind::kHfsPlus, "8M"));
  if (c.flushesAllowed != nullptr) setenv("QUILLFER_TEST_FAIL_DRIVE_FLUSHES", c.flushesAllowed, 1);
  std::string why;
  ASSERT_TRUE(vol_.Mount("", &why)) << why;
  unsetenv("QUILLFER_TEST_FAIL_DRIVE_FLUSHES");

  const int fd = open(M("f").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  EXPECT_EQ(write(fd, "hello\n", 6), 6);
  EXPECT_EQ(ErrnoOf(fsync(fd)), c.syncErrno);
  EXPECT_EQ(close(fd), 0) << "a close does not flush the drive";

  const int dir = open(vol_.mountPoint().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0) << std::strerror(errno);
  EXPECT_EQ(ErrnoOf(fsync(dir)), c.syncErrno);
  EXPECT_EQ(close(dir), 0);

  // quillfer unmount and the serving process both answer the final flush.
  std::string out;
  EXPECT_EQ(Quillfer("unmount " + Quote(vol_.mountPoint()), &out), c.unmountStatus) << out;
  EXPECT_EQ(vol_.Wait(), c.unmountStatus) << vol_.DaemonErrors();
  // The volume is consistent either way, marked clean only when the
  // unmount's flushes went through. The file's creation waits for a commit
  // that a refused flush keeps out whole: then the file is not there at all.
  ASSERT_EQ(Quillfer("check " + Quote(vol_.image()), &out), 0) << out;
  EXPECT_EQ(out.find("not marked as cleanly unmounted") == std::string::npos, c.markedClean) << out;
  if (c.syncErrno == 0) {
    ASSERT_EQ(Quillfer("cat " + Quote(vol_.image()) + " /f", &out), 0);
    EXPECT_EQ(out, "hello\n");
  } else {
    EXPECT_NE(Quillfer("cat " + Quote(vol_.image()) + " /f", &out), 0) << out;
  }
  // The next writing command finishes what the journal holds, and works.
  EXPECT_EQ(Quillfer("mkdir " + Quote(vol_.image()) + " /after", &out), 0) << out;
  testsupport::ExpectFsckClean(vol_.image());
}

const SyncCase kCases[] = {
    {"Flushed", nullptr, 0, 0, true},
    // The first change is a commit of its own through the volume's journal,
    // which flushes the drive three times.
    {"DriveRefusesFlush", "3", EIO, 1, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, MountSync, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fusetest
