// What keeps the command from losing files: one writer per image (the lock
// is held here by this process, which conflicts with the command's as another
// command's or a mount's would), two puts at once, a volume another system
// left in use, format over an existing volume, and a put that cannot fit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_test_support.h"
#include "support/fsck.h"
#include "support/test_support.h"

namespace {

using clitest::Quote;
using clitest::RunQuillfer;
using testsupport::RunCommand;
using testsupport::TempDir;

// The refusal tests compare the command's whole stderr with "quillfer: <image>: ", this text and a
// newline, so a change of wording or one extra warning fails them.
constexpr char kInUse[] = "in use by another quillfer command or mount";

using testsupport::ExpectFsckClean;

// The clean mark: attributes bit 8 (HFS Plus at byte 1030, HFS drAtrb at 1034).
size_t MarkByte(bool hfs) {
  // Both headers start at byte 1024 and store numbers big-endian. The four attribute bytes of HFS
  // Plus start at offset 4 (1028 to 1031), so bit 8 is the lowest bit of byte 1030; the two of HFS
  // start at offset 10, so there it is the lowest bit of byte 1034.
  return hfs ? 1034 : 1030;
}
bool MarkedClean(const std::string& image, bool hfs) {
  const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(image);
  // An image too short to hold the byte counts as not marked clean.
  return bytes.size() > MarkByte(hfs) && (bytes[MarkByte(hfs)] & 0x01) != 0;
}
// As Mac OS leaves a volume it had in use when it crashed.
void ClearMark(const std::string& image, bool hfs) {
  std::vector<uint8_t> bytes = testsupport::ReadFileBytes(image);
  // There is no length check here, so the image must already be formatted. Only this one bit
  // changes; the rest of the volume stays consistent.
  bytes[MarkByte(hfs)] &= 0xFE;
  testsupport::WriteFileBytes(image, bytes);
}

// A lock on the image as another quillfer process holds one.
class HeldLock {
 public:
  // flock belongs to the open file, which a forked child shares. O_CLOEXEC closes the child's copy
  // at exec; without it a command begun by Start would keep the very lock it waits for, and
  // Release would not free it. Read-only access is enough, even for LOCK_EX.
  HeldLock(const std::string& image, int operation) : fd_(open(image.c_str(), O_RDONLY | O_CLOEXEC)) {
    // Without LOCK_NB this blocks while another process holds a conflicting lock, so take it only
    // when no command is running on the image.
    ok_ = fd_ >= 0 && flock(fd_, operation) == 0;
  }
  ~HeldLock() { Release(); }
  void Release() {
    // Closing the descriptor is what drops the lock. Setting fd_ to -1 then lets a test release
    // early and the destructor call this again without closing a number that may since have been
    // reused.
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  bool ok() const { return ok_; }

 private:
  int fd_;
  bool ok_ = false;
};

// quillfer with arguments through sh, not waited for.
pid_t Start(const std::string& args, const std::string& windir, const std::string& errors) {
  // A failed fork returns -1 to the caller. Otherwise only the parent returns from here, and it
  // must pass the pid to Finish or waitpid to collect the child.
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("QUILLFER_WINDIR", windir.c_str(), 1);
    // The exec makes quillfer take the shell's place, so the returned pid and its exit status are
    // the command's own. The shell splits args, so paths in it must be quoted already.
    const std::string command = "exec " + Quote(std::string(QUILLFER_BIN_DIR) + "/quillfer") + " " + args +
                                " >/dev/null 2>" + Quote(errors);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    // _exit leaves without running the test program's exit handlers or flushing its copied buffers
    // a second time.
    _exit(127);
  }
  return pid;
}

int Finish(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A death by signal is reported as a shell does it, e.g. 128 + 15 = 143 for SIGTERM, so a crash
  // is not mistaken for the refusal status 1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Gives each test its own 16M volume holding /a.txt and the folder /empty. A failed ASSERT in
// SetUp keeps the test body from running.
class CliLock : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = dir_ / "vol.img";
    const auto r = Run("format --size 16M --name Vol " + Quote(image_));
    ASSERT_EQ(r.status, 0) << r.err;
    source_ = dir_ / "a.txt";
    testsupport::WriteFileBytes(source_, {'a', '\n'});
    ASSERT_EQ(Run("put " + Quote(image_) + " " + Quote(source_) + " /").status, 0);
    ASSERT_EQ(Run("mkdir " + Quote(image_) + " /empty").status, 0);
  }
  clitest::RunResult Run(const std::string& args) { return RunQuillfer(args, dir_.path()); }

  TempDir dir_;
  std::string image_;
  std::string source_;
};

struct Command {
  const char* name;
  const char* args;  // %I the image, %S a host file, %D the scratch folder, %Q quillfer
  // Decides what a shared lock does to the command: true means it must be refused, false that it
  // must succeed.
  bool writes;
};

// Apart from the lock, each command could succeed on the fixture's volume: /a.txt and /empty
// exist, /b.txt and /new do not, and format has --force. The entries run in turn on one image, so
// the readers rely on the writers being refused.
const Command kCommands[] = {
    {"info", "info %I", false},
    {"ls", "ls -l %I /", false},
    {"cat", "cat %I /a.txt", false},
    {"get", "get %I /a.txt %D/out.txt", false},
    {"check", "check %I", false},
    {"attribShow", "attrib %I /a.txt", false},
    {"put", "put %I %S /b.txt", true},
    {"mkdir", "mkdir %I /new", true},
    {"rmdir", "rmdir %I /empty", true},
    {"rm", "rm %I /a.txt", true},
    {"label", "label %I Other", true},
    {"touch", "touch %I /a.txt", true},
    {"format", "format --force %I", true},
};

std::string Expand(const char* pattern, const std::string& image, const std::string& source,
                   const std::string& dir) {
  std::string out;
  for (const char* p = pattern; *p != '\0'; ++p) {
    // A '%' at the very end is copied as it is. There is no escape for a percent sign: any letter
    // other than I, S or Q, and a second '%' too, gives the folder.
    if (*p == '%' && p[1] != '\0') {
      ++p;
      out += *p == 'I'   ? Quote(image)
             : *p == 'S' ? Quote(source)
             : *p == 'Q' ? Quote(std::string(QUILLFER_BIN_DIR) + "/quillfer")
                         : Quote(dir);
    } else {
      out += *p;
    }
  }
  return out;
}

// Readers are refused here as well: an exclusive lock conflicts even with the shared one.
TEST_F(CliLock, ExclusiveHolderRefusesEveryCommand) {
  const std::vector<uint8_t> before = testsupport::ReadFileBytes(image_);
  HeldLock lock(image_, LOCK_EX);
  ASSERT_TRUE(lock.ok());
  for (const Command& c : kCommands) {
    SCOPED_TRACE(c.name);
    const auto r = Run(Expand(c.args, image_, source_, dir_.path()));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "quillfer: " + image_ + ": " + kInUse + "\n");
  }
  // flock is advisory, so this plain read works while the lock is still held.
  EXPECT_EQ(testsupport::ReadFileBytes(image_), before) << "a refused command changed the image";
}

TEST_F(CliLock, SharedHolderAdmitsReadersOnly) {
  HeldLock lock(image_, LOCK_SH);
  ASSERT_TRUE(lock.ok());
  for (const Command& c : kCommands) {
    SCOPED_TRACE(c.name);
    const auto r = Run(Expand(c.args, image_, source_, dir_.path()));
    if (c.writes) {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(r.err, "quillfer: " + image_ + ": " + kInUse + "\n");
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
    }
  }
  lock.Release();
  ExpectFsckClean(image_);
}

TEST_F(CliLock, WaitWaitsForTheHolder) {
  HeldLock lock(image_, LOCK_EX);
  ASSERT_TRUE(lock.ok());
  const std::string errors = dir_ / "put.err";
  const pid_t put =
      Start("put --wait " + Quote(image_) + " " + Quote(source_) + " /b.txt", dir_.path(), errors);
  ASSERT_GT(put, 0);
  // Still waiting while the lock is held (a put that did not wait would have
  // failed at once).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int status = 0;
  // With WNOHANG, 0 means the child is still running. The pause can only make this check miss an
  // early exit on a slow machine, not report one falsely.
  EXPECT_EQ(waitpid(put, &status, WNOHANG), 0) << ReadText(errors);
  lock.Release();
  EXPECT_EQ(Finish(put), 0) << ReadText(errors);
  const auto r = Run("ls " + Quote(image_));
  // The exact listing shows that the delayed put was carried out once the lock was gone, and that
  // the earlier entries survived.
  EXPECT_EQ(r.out, "a.txt\nb.txt\nempty\n");
  ExpectFsckClean(image_);
}

// Two puts of 129 files each at the same time: one refuses at once (nothing
// of it written) or both finish, one after the other with --wait; every file
// of a put that said it succeeded is there.
TEST_F(CliLock, TwoPutsAtOnceLoseNothing) {
  for (const std::string folder : {"one", "two"}) {
    ASSERT_EQ(RunCommand("mkdir -p " + Quote(dir_ / folder)), 0);
    for (int i = 0; i < 129; ++i) {
      // Sizes run from 300 to 428 bytes and file i is filled with the byte i, so a truncated file
      // or one with another's contents shows up in the diff. The folder's name in each file name
      // keeps the two puts apart in the recursive listing.
      testsupport::WriteFileBytes(dir_ / (folder + "/" + folder + std::to_string(i) + ".txt"),
                                  std::vector<uint8_t>(300 + i, static_cast<uint8_t>(i)));
    }
  }
  for (const bool wait : {false, true}) {
    SCOPED_TRACE(wait ? "--wait" : "no wait");
    // Each round starts from an empty volume; otherwise files from the round without --wait could
    // hide a loss in the second.
    ASSERT_EQ(Run("format --force --size 16M " + Quote(image_)).status, 0);
    const std::string option = wait ? "--wait " : "";
    const pid_t one = Start("put -r " + option + Quote(image_) + " " + Quote(dir_ / "one") + " /one",
                            dir_.path(), dir_ / "one.err");
    const pid_t two = Start("put -r " + option + Quote(image_) + " " + Quote(dir_ / "two") + " /two",
                            dir_.path(), dir_ / "two.err");
    // Both puts are already running, so the order of these two waits does not matter: the one that
    // ends first keeps its status until it is collected.
    const int statusOne = Finish(one);
    const int statusTwo = Finish(two);
    const std::string listing = Run("ls -R " + Quote(image_)).out;
    for (const auto& [folder, status] : {std::pair<std::string, int>{"one", statusOne}, {"two", statusTwo}}) {
      const std::string errors = ReadText(dir_ / (folder + ".err"));
      if (status != 0) {
        // Being refused is a valid outcome only without --wait.
        EXPECT_FALSE(wait) << errors;
        EXPECT_EQ(status, 1);
        EXPECT_EQ(errors, "quillfer: " + image_ + ": " + kInUse + "\n");
        EXPECT_EQ(listing.find(folder + "0.txt"), std::string::npos) << "a refused put wrote";
        continue;
      }
      EXPECT_EQ(errors, "");
      const auto r = Run("get -r " + Quote(image_) + " /" + folder + " " + Quote(dir_ / ("back-" + folder)));
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(RunCommand("diff -r " + Quote(dir_ / folder) + " " + Quote(dir_ / ("back-" + folder))), 0);
      // The second round copies back to the same path, so the first round's copy has to go.
      ASSERT_EQ(RunCommand("rm -rf " + Quote(dir_ / ("back-" + folder))), 0);
    }
    // Which put wins is left open, and without --wait both may succeed if they happen not to
    // overlap.
    EXPECT_TRUE(statusOne == 0 || statusTwo == 0) << "one of them must have run";
    ExpectFsckClean(image_);
  }
}

class CliLeftInUse : public ::testing::TestWithParam<bool> {};

TEST_P(CliLeftInUse, WritesNeedForceReadsGoOn) {
  const bool hfs = GetParam();
  TempDir dir;
  const std::string image = dir / "vol.img";
  const std::string source = dir / "a.txt";
  testsupport::WriteFileBytes(source, {'a'});
  // No journal: a journaled volume's journal, not the clean mark, says what it holds.
  ASSERT_EQ(RunQuillfer(std::string("format ") + (hfs ? "--hfs" : "--hfsplus --no-journal") + " --size 8M " +
                            Quote(image),
                        dir.path())
                .status,
            0);
  // This must come before ClearMark, since a write that ends normally sets the clean mark again.
  // The folder gives rmdir a target and ls something to show.
  ASSERT_EQ(RunQuillfer("mkdir " + Quote(image) + " /kept", dir.path()).status, 0);
  ClearMark(image, hfs);
  const std::vector<uint8_t> before = testsupport::ReadFileBytes(image);
  for (const std::string& args :
       {"put " + Quote(image) + " " + Quote(source) + " /", "mkdir " + Quote(image) + " /d",
        "label " + Quote(image) + " Other", "rmdir " + Quote(image) + " /kept"}) {
    SCOPED_TRACE(args);
    const auto r = RunQuillfer(args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quillfer: " + image +
                         ": the volume was not cleanly unmounted (in use elsewhere, or left by a crash or a "
                         "killed mount); run quillfer check --repair, or give --force to write anyway\n");
  }
  EXPECT_EQ(testsupport::ReadFileBytes(image), before) << "a refused write changed the image";
  // Reading needs no --force, and the folder is still there after the refused rmdir.
  auto r = RunQuillfer("ls " + Quote(image), dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "kept\n");

  r = RunQuillfer("put --force " + Quote(image) + " " + Quote(source) + " /", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // The mark was cleared above and the refused writes left it so; only the forced put can have set
  // it.
  EXPECT_TRUE(MarkedClean(image, hfs)) << "a forced write unmounts cleanly";
  r = RunQuillfer("ls " + Quote(image), dir.path());
  EXPECT_EQ(r.out, "a.txt\nkept\n");
  ExpectFsckClean(image);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CliLeftInUse, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Hfs" : "HfsPlus";
                         });

struct FormatCase {
  const char* name;
  const char* make;  // shell, %I the image, %Q quillfer; "" for none
  const char* held;  // what format names, "" when it formats
};

class CliFormatOver : public ::testing::TestWithParam<FormatCase> {};

TEST_P(CliFormatOver, KeepsAVolumeWithoutForce) {
  const FormatCase& c = GetParam();
  TempDir dir;
  const std::string image = dir / "disk.img";
  if (*c.make != '\0') {
    const std::string command = Expand(c.make, image, "", dir.path());
    // The variable set in front reaches only the first command of the line, which is enough: where
    // a quillfer command is used, it comes first.
    ASSERT_EQ(RunCommand("QUILLFER_WINDIR=" + Quote(dir.path()) + " " + command), 0) << command;
  }
  // The image is read only when a refusal is expected; in the NewFile case there is no file yet.
  const std::vector<uint8_t> before =
      *c.held != '\0' ? testsupport::ReadFileBytes(image) : std::vector<uint8_t>();
  auto r = RunQuillfer("format --size 4M --name New " + Quote(image), dir.path());
  if (*c.held == '\0') {
    EXPECT_EQ(r.status, 0) << r.err;
  } else {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quillfer: " + image + ": holds " + c.held + "; give --force to replace it\n");
    EXPECT_EQ(testsupport::ReadFileBytes(image), before) << "a refused format changed the image";
    // The same format with --force must succeed, which shows that the existing contents were the
    // only obstacle.
    r = RunQuillfer("format --force --size 4M --name New " + Quote(image), dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
  }
  r = RunQuillfer("info " + Quote(image), dir.path());
  EXPECT_NE(r.out.find("New"), std::string::npos) << r.out;
  ExpectFsckClean(image);
}

// In MapWithoutVolume, dd zeroes 4096 blocks of 512 bytes from block 64, that is 2 MiB from byte
// 32768, and notrunc keeps the rest, so the map in front survives. Where map and volume are both
// present, the message names the volume.
INSTANTIATE_TEST_SUITE_P(
    Images, CliFormatOver,
    ::testing::Values(
        FormatCase{"NewFile", "", ""}, FormatCase{"EmptyFile", "touch %I", ""},
        FormatCase{"Zeros", "truncate -s 4M %I", ""},
        FormatCase{"HfsPlus", "%Q format --size 4M %I", "an HFS Plus volume"},
        FormatCase{"Hfs", "%Q format --hfs --size 4M %I", "an HFS volume"},
        FormatCase{"PartitionMap", "%Q format --partition-map --size 4M %I", "an HFS Plus volume"},
        // A map whose volume is gone is still somebody's disk.
        FormatCase{"MapWithoutVolume",
                   "%Q format --partition-map --size 4M %I && dd if=/dev/zero of=%I bs=512 seek=64 "
                   "count=4096 conv=notrunc status=none",
                   "an Apple partition map"}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

struct RoomCase {
  const char* name;
  std::vector<const char*> sizes;  // truncate -s sizes of the files put (sparse)
  const char* refusal;             // "" when the put fits
};

class CliPutRoom : public ::testing::TestWithParam<RoomCase> {};

TEST_P(CliPutRoom, IsCheckedBeforeWriting) {
  const RoomCase& c = GetParam();
  TempDir dir;
  const std::string image = dir / "vol.img";
  ASSERT_EQ(RunQuillfer("format --size 32M " + Quote(image), dir.path()).status, 0);
  ASSERT_EQ(RunCommand("mkdir " + Quote(dir / "src")), 0);
  // The files become f0.bin, f1.bin and so on. The listing below expects exactly two, so a case
  // that fits must give two sizes.
  for (size_t i = 0; i < c.sizes.size(); ++i) {
    ASSERT_EQ(RunCommand("truncate -s " + std::string(c.sizes[i]) + " " +
                         Quote(dir / ("src/f" + std::to_string(i) + ".bin"))),
              0);
  }
  const std::vector<uint8_t> before = testsupport::ReadFileBytes(image);
  auto r = RunQuillfer("put -r " + Quote(image) + " " + Quote(dir / "src") + " /src", dir.path());
  if (*c.refusal == '\0') {
    EXPECT_EQ(r.status, 0) << r.err;
    r = RunQuillfer("ls " + Quote(image) + " /src", dir.path());
    EXPECT_EQ(r.out, "f0.bin\nf1.bin\n");
  } else {
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing copied"), std::string::npos) << r.err;
    // Comparing the whole image shows that the refusal came before the first write, even when an
    // earlier file would have fitted.
    EXPECT_EQ(testsupport::ReadFileBytes(image), before) << "a refused put wrote";
  }
  ExpectFsckClean(image);
}

// On the 32M volume 4M + 4M fits and 40M does not; three files of 12M fit singly but make 36M, so
// the sum has to be checked. 4G is the smallest size over the limit, one byte more than 32 bits
// can count. It would not fit either, yet the message must give the file size limit as the reason.
INSTANTIATE_TEST_SUITE_P(
    Sizes, CliPutRoom,
    ::testing::Values(RoomCase{"Fits", {"4M", "4M"}, ""},
                      RoomCase{"OneTooBig", {"40M"}, "not enough free space"},
                      RoomCase{"TogetherTooBig", {"12M", "12M", "12M"}, "not enough free space"},
                      RoomCase{"FourGigabytes", {"1K", "4G"}, "files of 4 GB or more cannot be stored"},
                      RoomCase{"FarTooBig", {"5G"}, "files of 4 GB or more cannot be stored"}),
    [](const ::testing::TestParamInfo<RoomCase>& info) { return info.param.name; });

}  // namespace
