// A writing command is done only when its changes are on the disk for good:
// its last step flushes the drive, and a drive that refuses (the test hook
// QUILLFER_TEST_FAIL_DRIVE_FLUSHES) makes it say so and exit 1. What was
// written stays consistent either way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cli_test_support.h"
#include "support/fsck.h"
#include "support/test_support.h"

namespace {

using clitest::Quote;
using clitest::RunQuillfer;
using testsupport::TempDir;

struct SyncCase {
  const char* name;
  const char* flushesAllowed;  // the hook's value; null: no hook
  int status;
  const char* error;  // found in the error line; "" for none
  bool fileThere;
  bool markedClean;
};

class CliSync : public ::testing::TestWithParam<SyncCase> {
 protected:
  void TearDown() override { unsetenv("QUILLFER_TEST_FAIL_DRIVE_FLUSHES"); }
  clitest::RunResult Run(const std::string& args) { return RunQuillfer(args, dir_.path()); }

  TempDir dir_;
};

TEST_P(CliSync, PutReportsARefusedFlush) {
  const SyncCase& c = GetParam();
  const std::string image = dir_ / "vol.img";
  const std::string source = dir_ / "f.txt";
  testsupport::WriteFileBytes(source, {'h', 'e', 'l', 'l', 'o', '\n'});
  ASSERT_EQ(Run("format --hfsplus --size 4M " + Quote(image)).status, 0);

  if (c.flushesAllowed != nullptr) setenv("QUILLFER_TEST_FAIL_DRIVE_FLUSHES", c.flushesAllowed, 1);
  const clitest::RunResult put = Run("put " + Quote(image) + " " + Quote(source) + " /f.txt");
  unsetenv("QUILLFER_TEST_FAIL_DRIVE_FLUSHES");
  EXPECT_EQ(put.status, c.status) << put.err;
  if (*c.error == '\0') {
    EXPECT_EQ(put.err, "");
  } else {
    EXPECT_NE(put.err.find(c.error), std::string::npos) << put.err;
  }

  const clitest::RunResult check = Run("check " + Quote(image));
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(check.out.find("not marked as cleanly unmounted") == std::string::npos, c.markedClean)
      << check.out;
  const clitest::RunResult cat = Run("cat " + Quote(image) + " /f.txt");
  EXPECT_EQ(cat.status == 0 && cat.out == "hello\n", c.fileThere) << cat.out << cat.err;
  // The next writing command finishes what the journal holds, and works.
  const clitest::RunResult next = Run("mkdir " + Quote(image) + " /after");
  EXPECT_EQ(next.status, 0) << next.err;
  testsupport::ExpectFsckClean(image);
}

// The first change is a commit of its own (the cleared clean mark) through the
// volume's journal, which flushes the drive three times: once the journal
// holds its copy, once the header names it, once it is in place. A refused
// flush before a commit keeps that commit out whole: the file is not there,
// and the volume stays consistent.
const SyncCase kCases[] = {
    {"Flushed", nullptr, 0, "", true, true},
    {"FinalFlushRefused", "3", 1, "could not finish writing the volume", false, false},
    {"FirstFlushRefused", "0", 1, "f.txt", false, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, CliSync, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
