// Files open more than once, truncated as they are opened, or deleted while
// open: what POSIX programs rely on, over a driver that keeps a length per
// handle and refuses to delete open files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fuse_fixture.h"

namespace fusetest {
namespace {

std::string Contents(const std::string& path) {
  const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

class MountOpenFiles : public MountTest {
 protected:
  void SetUp() override {
    MountTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(MakeAndMount(Kind::kHfsPlus, "8M"));
  }
};

TEST_F(MountOpenFiles, TruncatingOpenEmptiesTheFile) {
  ASSERT_EQ(Shell("echo aaaa > " + Quote(M("f")) + " && echo b > " + Quote(M("f"))), 0);
  EXPECT_EQ(Contents(M("f")), "b\n");
  // Also while another descriptor holds it open.
  const int reader = open(M("f").c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(Shell("echo cc > " + Quote(M("f"))), 0);
  char buffer[16] = {};
  EXPECT_EQ(pread(reader, buffer, sizeof buffer, 0), 3);
  EXPECT_EQ(std::string(buffer, 3), "cc\n");
  close(reader);
  ASSERT_NO_FATAL_FAILURE(UnmountAndCheck());
}

TEST_F(MountOpenFiles, TwoDescriptorsSeeEachOthersWrites) {
  const int first = open(M("g").c_str(), O_CREAT | O_WRONLY, 0644);
  const int second = open(M("g").c_str(), O_RDWR);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  ASSERT_EQ(write(first, "xxxxxxxxxx", 10), 10);
  ASSERT_EQ(pwrite(second, "y", 1, 10), 1);
  char buffer[16] = {};
  EXPECT_EQ(pread(second, buffer, sizeof buffer, 0), 11);
  // Whichever closes last, the file keeps both writes.
  close(second);
  close(first);
  EXPECT_EQ(Contents(M("g")), "xxxxxxxxxxy");
  ASSERT_NO_FATAL_FAILURE(UnmountAndCheck());
  std::string out;
  ASSERT_EQ(Quillfer("cat " + Quote(vol_.image()) + " /g", &out), 0);
  EXPECT_EQ(out, "xxxxxxxxxxy");
}

TEST_F(MountOpenFiles, DeletedWhileOpenStaysReadableUntilClosed) {
  ASSERT_EQ(Shell("echo kept > " + Quote(M("h"))), 0);
  const int fd = open(M("h").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(unlink(M("h").c_str()), 0);
  EXPECT_NE(access(M("h").c_str(), F_OK), 0);
  char buffer[8] = {};
  EXPECT_EQ(pread(fd, buffer, sizeof buffer, 0), 5);
  close(fd);
  ASSERT_NO_FATAL_FAILURE(UnmountAndCheck());
  std::string out;
  ASSERT_EQ(Quillfer("ls -a " + Quote(vol_.image()), &out), 0);
  EXPECT_EQ(out, "") << "nothing is left behind";
}

}  // namespace
}  // namespace fusetest

namespace fusetest {
namespace {

// What the kernel keeps cached of a file between opens never hides a change:
// each case reads the file, changes it without changing its size (within the
// two seconds of a DOS date), and reads it through a new open.
class MountCachedReads : public MountTest {};

TEST_F(MountCachedReads, ReopenedFilesShowEveryChange) {
  ASSERT_NO_FATAL_FAILURE(MakeAndMount(Kind::kHfsPlus, "8M"));
  const struct {
    const char* name;
    const char* change;  // a shell command on $F
    const char* after;
  } kCases[] = {
      {"in place", "printf BB | dd of=\"$F\" bs=1 seek=1 conv=notrunc status=none", "aBBa\n"},
      {"rewritten", "printf 'cccc\\n' > \"$F\"", "cccc\n"},
      {"replaced by rename", "printf 'dddd\\n' > \"$F.new\" && mv \"$F.new\" \"$F\"", "dddd\n"},
  };
  int i = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string f = M("f" + std::to_string(i++));
    ASSERT_EQ(Shell("printf 'aaaa\\n' > " + Quote(f)), 0);
    EXPECT_EQ(Contents(f), "aaaa\n");
    ASSERT_EQ(Shell("F=" + Quote(f) + "; " + c.change), 0);
    EXPECT_EQ(Contents(f), c.after);
  }
  ASSERT_NO_FATAL_FAILURE(UnmountAndCheck());
}

}  // namespace
}  // namespace fusetest
