// Ctrl-C and SIGTERM in the middle of a long put: the command finishes the
// request under way, removes the partial copy, flushes and unmounts, says so
// and exits with status 1; the volume is clean for our check and Apple's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "cli/cli_test_support.h"
#include "support/fsck.h"
#include "support/test_support.h"

namespace {

using clitest::Quote;
using clitest::RunQuillfer;
using testsupport::RunCommand;
using testsupport::TempDir;

uint64_t AllocatedBytes(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_blocks) * 512 : 0;
}

struct Interrupt {
  const char* name;
  int signal;
};

class PutInterrupted : public ::testing::TestWithParam<Interrupt> {};

TEST_P(PutInterrupted, LeavesACleanVolumeWithoutThePartialCopy) {
  TempDir dir;
  const std::string image = dir / "vol.img";
  const std::string source = dir / "big.bin";
  auto r = RunQuillfer("format --size 1G " + Quote(image), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // Sparse on the host, but every byte is written into the image.
  ASSERT_EQ(RunCommand("truncate -s 900M " + Quote(source)), 0);
  const uint64_t before = AllocatedBytes(image);

  const std::string errPath = dir / "stderr";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, STDERR_FILENO);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    setenv("QUILLFER_WINDIR", dir.path().c_str(), 1);
    setenv("TZ", "UTC", 1);
    const std::string program = std::string(QUILLFER_BIN_DIR) + "/quillfer";
    execl(program.c_str(), program.c_str(), "put", image.c_str(), source.c_str(), "/big.bin",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // Once some megabytes of the copy have reached the image, interrupt it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  bool exited = false;
  while (AllocatedBytes(image) < before + (8u << 20) && std::chrono::steady_clock::now() < deadline) {
    if (waitpid(child, &status, WNOHANG) == child) {
      exited = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  ASSERT_FALSE(exited) << "the copy ended before it could be interrupted";
  ASSERT_EQ(kill(child, GetParam().signal), 0);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::vector<uint8_t> errBytes = testsupport::ReadFileBytes(errPath);
  const std::string err(errBytes.begin(), errBytes.end());
  EXPECT_NE(err.find("/big.bin: interrupted; copy removed\n"), std::string::npos) << err;
  EXPECT_NE(err.find("interrupted; the changes made so far are kept\n"), std::string::npos) << err;

  r = RunQuillfer("ls -a " + Quote(image) + " /", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  r = RunQuillfer("info " + Quote(image), dir.path());
  EXPECT_NE(r.out.find("Files:             2\n"), std::string::npos) << "the journal's two only\n" << r.out;
  r = RunQuillfer("check " + Quote(image), dir.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Unmounted cleanly: the header's attributes carry the clean mark (0x0100) again.
  std::ifstream file(image, std::ios::binary);
  char attributes[4] = {};
  file.seekg(1024 + 4);
  file.read(attributes, 4);
  ASSERT_TRUE(file.good());
  EXPECT_NE(attributes[2] & 0x01, 0) << "volume left marked as not cleanly unmounted";
  testsupport::ExpectFsckClean(image);
}

INSTANTIATE_TEST_SUITE_P(Signals, PutInterrupted,
                         ::testing::Values(Interrupt{"Sigint", SIGINT}, Interrupt{"Sigterm", SIGTERM}),
                         [](const ::testing::TestParamInfo<Interrupt>& info) { return info.param.name; });

}  // namespace
