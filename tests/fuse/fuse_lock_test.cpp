// A mount and the commands beside it: a read-write mount holds the image's
// lock exclusively, so no command writes under it and a second mount or a
// format cannot wreck it; -o ro shares the lock with readers and refuses
// writers, through itself as well; a volume not cleanly unmounted is served
// read-only unless --force; SIGINT and SIGTERM unmount cleanly.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fuse_fixture.h"

namespace fusetest {
namespace {

constexpr char kInUse[] = "in use by another quillfer command or mount";

// The clean mark: attributes bit 8 (HFS Plus at byte 1030, HFS drAtrb at 1034).
size_t MarkByte(Kind kind) {
  return kind == Kind::kHfs ? 1034 : 1030;
}
bool MarkedClean(const std::string& image, Kind kind) {
  const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(image);
  return bytes.size() > MarkByte(kind) && (bytes[MarkByte(kind)] & 0x01) != 0;
}
// As another system leaves a volume it had in use.
void ClearMark(const std::string& image, Kind kind) {
  std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
  file.seekg(static_cast<std::streamoff>(MarkByte(kind)));
  char byte = 0;
  file.read(&byte, 1);
  byte = static_cast<char>(byte & ~0x01);
  file.seekp(static_cast<std::streamoff>(MarkByte(kind)));
  file.write(&byte, 1);
}

// True once nobody holds the image's lock (the serving process let go).
bool WaitForImageFree(const std::string& image) {
  const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool free = false;
  while (!(free = flock(fd, LOCK_EX | LOCK_NB) == 0) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  close(fd);
  return free;
}

bool WaitUnmounted(const std::string& mountPoint) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (IsMounted(mountPoint) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !IsMounted(mountPoint);
}

void ExpectInUse(int status, const std::string& out, const std::string& image) {
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("quillfer: " + image + ": " + kInUse), std::string::npos) << out;
}

class MountLock : public MountTest {};

TEST_F(MountLock, ReadWriteMountRefusesEveryOtherWriter) {
  ASSERT_NO_FATAL_FAILURE(MakeAndMount(Kind::kHfsPlus, "16M"));
  ASSERT_EQ(Shell("echo kept > " + Quote(M("kept.txt"))), 0);
  const std::string image = Quote(vol_.image());
  const std::string source = dir_ / "new.txt";
  testsupport::WriteFileBytes(source, {'n', 'e', 'w'});
  const std::vector<std::string> commands = {
      "put " + image + " " + Quote(source) + " /",
      "mkdir " + image + " /d",
      "label " + image + " Other",
      "format --force " + image,
      "format " + image,
      "ls " + image,
      "check " + image,
      "mount " + image + " " + Quote(dir_.path()),
  };
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    std::string out;
    ExpectInUse(Quillfer(command + " 2>&1", &out), out, vol_.image());
  }
  // The mount goes on as it was.
  std::string out;
  ASSERT_EQ(Shell("ls " + Quote(vol_.mountPoint()) + " && cat " + Quote(M("kept.txt")), &out), 0) << out;
  EXPECT_EQ(out, "kept.txt\nkept\n");
  ASSERT_EQ(Shell("echo later > " + Quote(M("later.txt"))), 0);
  ASSERT_NO_FATAL_FAILURE(UnmountAndCheck());
  ASSERT_EQ(Quillfer("ls " + image, &out), 0) << out;
  EXPECT_EQ(out, "kept.txt\nlater.txt\n");
  ASSERT_EQ(Quillfer("info " + image, &out), 0) << out;
  EXPECT_NE(out.find("Vol"), std::string::npos) << out;
}

TEST_F(MountLock, ReadOnlyMountSharesWithReadersOnly) {
  ASSERT_TRUE(vol_.Format(Kind::kHfsPlus, "16M"));
  std::string out;
  ASSERT_EQ(Quillfer("mkdir " + Quote(vol_.image()) + " /empty", &out), 0) << out;
  std::string why;
  ASSERT_TRUE(vol_.Mount("-o ro", &why)) << why;
  const std::string image = Quote(vol_.image());
  const std::string source = dir_ / "new.txt";
  testsupport::WriteFileBytes(source, {'n'});
  for (const std::string& command :
       {"put " + image + " " + Quote(source) + " /", "rmdir " + image + " /empty",
        "label " + image + " Other", "format --force " + image}) {
    SCOPED_TRACE(command);
    ExpectInUse(Quillfer(command + " 2>&1", &out), out, vol_.image());
  }
  EXPECT_EQ(Quillfer("ls " + image, &out), 0) << out;
  EXPECT_EQ(out, "empty\n");
  EXPECT_EQ(Quillfer("check " + image, &out), 0) << out;
  // Nor does the mount itself take writes.
  EXPECT_NE(Shell("rmdir " + Quote(M("empty")) + " 2>&1", &out), 0);
  EXPECT_NE(Shell("echo x > " + Quote(M("x.txt")) + " 2>&1", &out), 0);
  ASSERT_EQ(vol_.Unmount(), 0) << vol_.DaemonErrors();
  EXPECT_EQ(Quillfer("ls " + image, &out), 0) << out;
  EXPECT_EQ(out, "empty\n");
  // Right after the unmount the image is free for a writer.
  ASSERT_EQ(Quillfer("put " + image + " " + Quote(source) + " / 2>&1", &out), 0) << out;
  testsupport::ExpectFsckClean(vol_.image());
}

TEST_F(MountLock, MountWaitsOrRefusesWhileACommandHoldsTheImage) {
  ASSERT_TRUE(vol_.Format(Kind::kHfs, "8M"));
  // A put under way holds the lock exclusively, as this does.
  const int held = open(vol_.image().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  std::string why;
  EXPECT_FALSE(vol_.Mount("", &why));
  EXPECT_NE(why.find(kInUse), std::string::npos) << why;
  EXPECT_FALSE(IsMounted(vol_.mountPoint()));
  close(held);
  ASSERT_TRUE(vol_.Mount("--wait", &why)) << why;
  ASSERT_EQ(Shell("echo x > " + Quote(M("x.txt"))), 0);
  ASSERT_NO_FATAL_FAILURE(UnmountAndCheck());
}

struct LeftCase {
  const char* name;
  Kind kind;
};

class MountLeftInUse : public MountTestWithParam<LeftCase> {};

TEST_P(MountLeftInUse, IsServedReadOnlyUnlessForced) {
  const Kind kind = GetParam().kind;
  // No journal: a journaled volume's journal, not the clean mark, says what it holds.
  ASSERT_TRUE(vol_.Format(kind, "16M", kind == Kind::kHfs ? "" : "--no-journal"));
  ClearMark(vol_.image(), kind);
  std::string why;
  ASSERT_TRUE(vol_.Mount("", &why)) << why;
  std::string out;
  EXPECT_NE(Shell("echo x > " + Quote(M("x.txt")) + " 2>&1", &out), 0) << out;
  ASSERT_EQ(vol_.Unmount(), 0) << vol_.DaemonErrors();
  EXPECT_NE(vol_.DaemonErrors().find("was not cleanly unmounted (in use elsewhere, or left by a crash or a "
                                     "killed mount); mounted read-only"),
            std::string::npos)
      << vol_.DaemonErrors();
  EXPECT_FALSE(MarkedClean(vol_.image(), kind)) << "a read-only mount changed the volume";

  ASSERT_TRUE(vol_.Mount("--force", &why)) << why;
  ASSERT_EQ(Shell("echo x > " + Quote(M("x.txt"))), 0);
  ASSERT_NO_FATAL_FAILURE(UnmountAndCheck());
  EXPECT_TRUE(MarkedClean(vol_.image(), kind));
  EXPECT_EQ(Quillfer("ls " + Quote(vol_.image()), &out), 0) << out;
  EXPECT_EQ(out, "x.txt\n");
}

INSTANTIATE_TEST_SUITE_P(Kinds, MountLeftInUse,
                         ::testing::Values(LeftCase{"Hfs", Kind::kHfs}, LeftCase{"HfsPlus", Kind::kHfsPlus}),
                         [](const ::testing::TestParamInfo<LeftCase>& info) { return info.param.name; });

uint32_t Big32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// The image offset of a byte of the HFS Plus catalog file (volume at the
// image's start), through the eight extents of the volume header.
size_t CatalogOffset(const std::vector<uint8_t>& image, uint64_t offset) {
  const uint32_t blockSize = Big32(image, 1024 + 40);
  for (size_t i = 0; i < 8; ++i) {
    const size_t extent = 1024 + 272 + 16 + 8 * i;
    const uint64_t bytes = uint64_t{Big32(image, extent + 4)} * blockSize;
    if (offset < bytes) return static_cast<size_t>(uint64_t{Big32(image, extent)} * blockSize + offset);
    offset -= bytes;
  }
  return 0;
}

// Once the mount has read damage in the catalog it takes no change, as Linux
// turns a damaged file system read-only: the volume stays as it was found.
TEST_F(MountLock, DamageFoundStopsEveryChange) {
  const std::string image = testsupport::CopyFixture("hfsplus-bigdir.img", dir_);
  std::vector<uint8_t> bytes = testsupport::ReadFileBytes(image);
  // The leaf halfway along the chain (names from the middle of the big
  // folder) gets nonsense record offsets.
  const size_t header = CatalogOffset(bytes, 0);
  const uint32_t nodeSize = uint32_t{bytes[header + 32]} << 8 | bytes[header + 33];
  std::vector<uint32_t> chain;
  for (uint32_t node = Big32(bytes, header + 14 + 10); node != 0 && chain.size() < 10000;) {
    chain.push_back(node);
    node = Big32(bytes, CatalogOffset(bytes, uint64_t{node} * nodeSize));
  }
  ASSERT_GT(chain.size(), 4u);
  const size_t leaf = CatalogOffset(bytes, uint64_t{chain[chain.size() / 2]} * nodeSize);
  ASSERT_NE(leaf, 0u);
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(leaf + nodeSize - 16),
            bytes.begin() + static_cast<std::ptrdiff_t>(leaf + nodeSize), 0xFF);
  testsupport::WriteFileBytes(image, bytes);

  vol_.UseImage(image);
  std::string why;
  ASSERT_TRUE(vol_.Mount("", &why)) << why;
  std::string out;
  EXPECT_EQ(Shell("mkdir " + Quote(M("Before")) + " && rmdir " + Quote(M("Before")), &out), 0) << out;
  EXPECT_NE(Shell("ls " + Quote(M("Big Folder")) + " >/dev/null", &out), 0) << "the damage was not met";
  EXPECT_NE(out.find("Input/output error"), std::string::npos) << out;
  EXPECT_NE(Shell("mkdir " + Quote(M("After")), &out), 0) << out;
  EXPECT_NE(Shell("echo x > " + Quote(M("x.txt")), &out), 0) << out;
  ASSERT_EQ(vol_.Unmount(), 0) << vol_.DaemonErrors();
  // Changed before the damage was met, the volume is left marked in use, so
  // that Mac OS checks it.
  EXPECT_FALSE(MarkedClean(image, Kind::kHfsPlus));
  // What the first change left (the folder made and removed again) is all.
  ASSERT_EQ(Quillfer("--read-only ls " + Quote(image), &out), 0) << out;
  EXPECT_EQ(out, "Big Folder\n");
}

struct StopCase {
  const char* name;
  int signal;
  bool background;
};

class MountStop : public MountTestWithParam<StopCase> {};

// The serving process of a background mount, from the status it keeps
// beside the control device ("serving PID").
pid_t ServingPid(const std::string& dir) {
  DIR* folder = opendir(dir.c_str());
  if (folder == nullptr) return -1;
  pid_t pid = -1;
  while (const dirent* d = readdir(folder)) {
    const std::string name = d->d_name;
    if (name.rfind("mount-", 0) != 0 || name.find('.') != std::string::npos) continue;
    std::ifstream status(dir + "/" + name);
    std::string word;
    long number = -1;
    if (status >> word >> number && word == "serving") pid = static_cast<pid_t>(number);
  }
  closedir(folder);
  return pid;
}

TEST_P(MountStop, SignalUnmountsAndMarksClean) {
  const StopCase& c = GetParam();
  ASSERT_TRUE(vol_.Format(Kind::kHfsPlus, "16M"));
  pid_t server = -1;
  const std::string mountPoint = dir_ / "mnt";
  // A background mount is no child of ours: whatever happens, it goes.
  struct Leftover {
    std::string mountPoint;
    ~Leftover() {
      if (IsMounted(mountPoint)) (void)Shell("fusermount3 -u -z " + Quote(mountPoint) + " >/dev/null 2>&1");
    }
  } leftover{mountPoint};
  if (c.background) {
    std::string out;
    ASSERT_EQ(Shell("mkdir -p " + Quote(mountPoint)), 0);
    ASSERT_EQ(Quillfer("mount " + Quote(vol_.image()) + " " + Quote(mountPoint) + " 2>&1", &out), 0) << out;
    ASSERT_TRUE(IsMounted(mountPoint));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((server = ServingPid(dir_.path())) <= 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(server, 0) << "no status of the serving process";
    ASSERT_EQ(Shell("echo x > " + Quote(mountPoint + "/x.txt")), 0);
    EXPECT_FALSE(MarkedClean(vol_.image(), Kind::kHfsPlus)) << "a changed volume in use is marked so";
    ASSERT_EQ(kill(server, c.signal), 0);
    EXPECT_TRUE(WaitUnmounted(mountPoint));
  } else {
    std::string why;
    ASSERT_TRUE(vol_.Mount("", &why)) << why;
    ASSERT_EQ(Shell("echo x > " + Quote(M("x.txt"))), 0);
    ASSERT_EQ(kill(vol_.pid(), c.signal), 0);
    EXPECT_EQ(vol_.Wait(), 0) << vol_.DaemonErrors();
    EXPECT_FALSE(IsMounted(vol_.mountPoint()));
  }
  ASSERT_TRUE(WaitForImageFree(vol_.image())) << "the mount did not let go of the image";
  EXPECT_TRUE(MarkedClean(vol_.image(), Kind::kHfsPlus));
  std::string out;
  EXPECT_EQ(Quillfer("ls " + Quote(vol_.image()), &out), 0) << out;
  EXPECT_EQ(out, "x.txt\n");
  EXPECT_EQ(Quillfer("check " + Quote(vol_.image()), &out), 0) << out;
  EXPECT_EQ(out.find("not marked as cleanly unmounted"), std::string::npos) << out;
  testsupport::ExpectFsckClean(vol_.image());
  if (testsupport::HaveFsck()) {
    EXPECT_EQ(FsckQuick(vol_.image(), &out), 0) << out;
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, MountStop,
                         ::testing::Values(StopCase{"IntForeground", SIGINT, false},
                                           StopCase{"TermForeground", SIGTERM, false},
                                           StopCase{"IntBackground", SIGINT, true},
                                           StopCase{"TermBackground", SIGTERM, true}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

}  // namespace
}  // namespace fusetest
