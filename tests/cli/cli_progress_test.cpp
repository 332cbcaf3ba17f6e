// The progress line of long copies: on a terminal, put and get show it and
// wipe it before they exit; anywhere else nothing of it reaches the streams.
#include <gtest/gtest.h>

#include <string>

#include "cli/cli_test_support.h"
#include "support/fsck.h"
#include "support/test_support.h"

namespace {

using clitest::Quote;
using clitest::RunQuillfer;
using testsupport::HaveProgram;
using testsupport::RunCommand;
using testsupport::TempDir;

// Carriage return plus the terminal's erase-to-end-of-line sequence. Each redraw starts with it,
// and alone at the end it is the wipe.
const std::string kClear = "\r\033[K";

class Progress : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RunQuillfer("format --size 64M " + Quote(image_), dir_.path()).status, 0);
    ASSERT_EQ(RunCommand("head -c 12M /dev/urandom > " + Quote(source_)), 0);
  }

  // The command on a pseudo-terminal (script(1)): everything it wrote there.
  std::string OnTerminal(const std::string& args) {
    // Paths are quoted here for the shell that script starts. The whole command is quoted once
    // more below for the outer shell, so both layers are needed.
    const std::string command = "env TZ=UTC QUILLFER_WINDIR=" + Quote(dir_.path()) + " " +
                                Quote(std::string(QUILLFER_BIN_DIR) + "/quillfer") + " " + args;
    std::string out;
    // With -e script returns the command's own exit status, so a failed copy fails here. The
    // typescript goes to /dev/null and the output is taken from script's standard output.
    EXPECT_EQ(RunCommand("script -qec " + Quote(command) + " /dev/null </dev/null", &out), 0) << out;
    return out;
  }

  // Must stay the first member: image_ and source_ are initialised from it, in declaration order.
  TempDir dir_;
  const std::string image_ = dir_ / "vol.img";
  const std::string source_ = dir_ / "big.bin";
};

// One progress line rewritten in place, ending at 100% and then wiped.
void ExpectProgressLine(const std::string& out) {
  size_t updates = 0;
  for (size_t at = out.find(kClear + "big.bin"); at != std::string::npos;
       at = out.find(kClear + "big.bin", at + 1))
    ++updates;
  EXPECT_GT(updates, 2u) << out;
  // The source is 12 * 1048576 bytes, which the line has to show as 12.0 MB.
  const size_t full = out.find(kClear + "big.bin  100%  12.0 MB of 12.0 MB");
  ASSERT_NE(full, std::string::npos) << out;
  // A single newline would mean that the line scrolled instead of being redrawn, or that a message
  // was printed.
  EXPECT_EQ(out.find('\n'), std::string::npos) << out;
  EXPECT_GE(out.size(), kClear.size());
  EXPECT_EQ(out.substr(out.size() - kClear.size()), kClear) << "the line is not wiped at the end";
}

TEST_F(Progress, ShownAndWipedOnATerminal) {
  if (!HaveProgram("script")) GTEST_SKIP() << "script (util-linux) not installed";
  ExpectProgressLine(OnTerminal("put " + Quote(image_) + " " + Quote(source_) + " /big.bin"));
  const std::string copy = dir_ / "copy.bin";
  // The progress line is expected to name the file on the volume, big.bin, although the host copy
  // is copy.bin.
  ExpectProgressLine(OnTerminal("get " + Quote(image_) + " /big.bin " + Quote(copy)));
  EXPECT_EQ(clitest::Sha256OfFile(copy), clitest::Sha256OfFile(source_));
  testsupport::ExpectFsckClean(image_);
}

TEST_F(Progress, NotShownOffATerminal) {
  auto r = RunQuillfer("put " + Quote(image_) + " " + Quote(source_) + " /big.bin", dir_.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  r = RunQuillfer("get " + Quote(image_) + " /big.bin " + Quote(dir_ / "copy.bin"), dir_.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  testsupport::ExpectFsckClean(image_);
}

}  // namespace
