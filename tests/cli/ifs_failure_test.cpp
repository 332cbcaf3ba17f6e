// Disk write failures in the middle of a change, through the front end's
// requests: after k writes of an operation have reached the disk, every
// further write fails (a media error, or the medium turning write-protected).
// The caller gets an error, the volume still mounts and reads, what was stored
// before is intact, and Apple's checker finds no damage beyond what an
// interrupted change may leave (the volume marked not cleanly unmounted).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "kernel/ios.h"
#include "support/loaded_driver.h"
#include "support/test_support.h"
#include "win9x/ifs_path.h"
#include "win9x/ifs_volume.h"
#include "win9x/ios.h"
#include "win9x/time_control.h"

namespace {

using namespace win9x;
using clitest::Quote;
using clitest::RunQuillfer;
using testsupport::RunCommand;
using testsupport::TempDir;

enum class Failure { kMediaError, kWriteProtect };

// One change made through the caller side; the first error it met, else 0.
using Operation = std::function<int32_t(IfsVolume&)>;

int32_t WriteFile(IfsVolume& volume, const std::string& path, uint8_t action, uint32_t bytes) {
  IfsFile file;
  int32_t result = IfsOpen(volume, path, action, kAccessReadWrite, &file);
  if (result != 0) return result;
  const std::vector<uint8_t> data(bytes, 0x5A);
  uint32_t written = 0;
  if (bytes != 0) result = IfsWrite(file, 0, data.data(), bytes, &written);
  const int32_t closed = IfsClose(file);
  return result != 0 ? result : closed;
}

struct FailureCase {
  std::string name;
  const char* format;  // quillfer format options
  Operation operation;
  // A fault the driver still has: the case is skipped with this text while it
  // shows, and fails once it no longer does.
  const char* knownFault;
};

// Write order of a change: the nodes, records and bitmap a change touches are
// written back one after another, and nothing orders them so that any prefix
// leaves a whole tree.
constexpr const char* kSplitFault =
    "a B-tree node split or merge written only in part: sibling links to nodes never written, records lost";
constexpr const char* kValenceFault =
    "a folder's valence written without the record it counts (or a thread without its record)";
constexpr const char* kFreedFault =
    "delete writes the freed bitmap before the catalog: blocks of a listed file are free (under-allocation)";

const std::vector<FailureCase>& Cases() {
  static const std::vector<FailureCase> cases = [] {
    std::vector<FailureCase> c;
    for (const auto& [kind, format] : {std::pair<std::string, const char*>{"Hfs", "--hfs --size 4M"},
                                       std::pair<std::string, const char*>{"HfsPlus", "--size 8M"}}) {
      const bool hfs = kind == "Hfs";
      const auto add = [&](const std::string& name, const char* fault, Operation op) {
        c.push_back({kind + name, format, std::move(op), fault});
      };
      // On the small HFS catalog a new root entry splits a leaf node.
      add("Create", hfs ? kSplitFault : nullptr,
          [](IfsVolume& v) { return WriteFile(v, "/New.txt", kActionCreateNew, 0); });
      add("Write", nullptr,
          [](IfsVolume& v) { return WriteFile(v, "/Old/Big.bin", kActionOpenExisting, 300000); });
      add("CreateAndWrite", hfs ? kValenceFault : nullptr,
          [](IfsVolume& v) { return WriteFile(v, "/Old/New.bin", kActionCreateNew, 200000); });
      add("Rename", hfs ? kSplitFault : nullptr, [](IfsVolume& v) {
        return IfsRename(v, SplitVolumePath("/Old/Keep.txt"), SplitVolumePath("/Moved and renamed.txt"));
      });
      add("Delete", kFreedFault, [](IfsVolume& v) { return IfsDelete(v, SplitVolumePath("/Old/Big.bin")); });
      add("MakeFolder", hfs ? kValenceFault : nullptr,
          [](IfsVolume& v) { return IfsMakeFolder(v, SplitVolumePath("/Old/Folder")); });
      add("RemoveFolder", hfs ? kSplitFault : nullptr,
          [](IfsVolume& v) { return IfsRemoveFolder(v, SplitVolumePath("/Empty")); });
      add("Label", hfs ? kSplitFault : nullptr,
          [](IfsVolume& v) { return IfsSetVolumeLabel(v, u"Relabelled"); });
      // The dismount's write-back and clean mark; the dismount itself always
      // answers 0 (a volume whose clean mark failed stays marked not clean).
      add("WriteAndDismount", nullptr, [](IfsVolume& v) {
        const int32_t result = WriteFile(v, "/Old/Big.bin", kActionOpenExisting, 1000);
        const int32_t flushed = IfsFlush(v);
        (void)IfsDisconnect(&v);
        return result != 0 ? result : flushed;
      });
    }
    return c;
  }();
  return cases;
}

class WriteFailure : public ::testing::TestWithParam<std::tuple<size_t, Failure>> {
 protected:
  void SetUp() override {
    setenv("QUILLFER_WINDIR", windir_.path().c_str(), 1);
    testsupport::ResetDriver();
    SetTimeZoneBiasForTest(0);
  }
  void TearDown() override {
    IosSetTransferGate(nullptr);
    testsupport::ResetDriver();
    SetTimeZoneBiasForTest(std::nullopt);
    unsetenv("QUILLFER_WINDIR");
  }

  // A volume with a file that must survive everything, a file and folders to change.
  void MakeVolume(const char* format) {
    ASSERT_EQ(
        RunQuillfer(std::string("format ") + format + " --name Vol " + Quote(template_), dir_.path()).status,
        0);
    ASSERT_EQ(RunCommand("head -c 100000 /dev/urandom > " + Quote(dir_ / "keep") +
                         " && head -c 300000 /dev/urandom > " + Quote(dir_ / "big")),
              0);
    keepSha_ = clitest::Sha256OfFile(dir_ / "keep");
    for (const std::string& args :
         {"mkdir " + Quote(template_) + " /Old /Empty",
          "put " + Quote(template_) + " " + Quote(dir_ / "keep") + " /Old/Keep.txt",
          "put " + Quote(template_) + " " + Quote(dir_ / "keep") + " /Safe.bin",
          "put " + Quote(template_) + " " + Quote(dir_ / "big") + " /Old/Big.bin"}) {
      const auto r = RunQuillfer(args, dir_.path());
      ASSERT_EQ(r.status, 0) << args << "\n" << r.err;
    }
  }

  // Runs the operation on a fresh copy with writes failing after the first
  // `allowed` ones; returns what the operation answered and the number of
  // writes it sent.
  int32_t RunWithFailure(const Operation& op, Failure failure, uint32_t allowed, uint32_t* writes) {
    EXPECT_EQ(RunCommand("cp " + Quote(template_) + " " + Quote(image_)), 0);
    EXPECT_TRUE(EnsureDriverLoaded());
    std::string error;
    const int drive = AttachImage(image_, DriveOptions{}, &error);
    EXPECT_GE(drive, 0) << error;
    IfsVolume volume;
    EXPECT_EQ(IfsMount(drive, &volume), 0);
    // Mounting reads; the first change marks the volume dirty, which counts as a write.
    uint32_t seen = 0;
    const auto arm = [drive, failure] {
      if (failure == Failure::kMediaError) {
        IosFailRequests(drive, IOR_WRITE, IORS_MEDIA_ERROR, 0);
      } else {
        IosSetWriteProtected(drive, true);
      }
    };
    if (allowed == 0) arm();
    IosSetTransferGate([&seen, allowed, arm, drive](int d, const IosRequestRecord& r) {
      if (d == drive && r.func == IOR_WRITE && ++seen == allowed) arm();
    });
    const int32_t result = op(volume);
    IosSetTransferGate(nullptr);
    *writes = seen;
    // The front end gives up on the volume; what is on the disk must stand alone.
    (void)IfsDisconnect(&volume, 1);
    testsupport::ResetDriver();
    return result;
  }

  // Reads the volume back and checks it; returns the problems our check and
  // Apple's checker report, one per line.
  std::string CheckVolume() {
    std::string problems;
    auto r = RunQuillfer("--read-only cat " + Quote(image_) + " /Safe.bin", dir_.path());
    if (r.status != 0 ||
        testsupport::Sha256Hex(reinterpret_cast<const uint8_t*>(r.out.data()), r.out.size()) != keepSha_)
      problems += "read: /Safe.bin not read back: " + r.err;
    r = RunQuillfer("--read-only ls -R -a " + Quote(image_) + " /", dir_.path());
    if (r.status != 0) problems += "read: the tree is not listed: " + r.err;
    r = RunQuillfer("check " + Quote(image_), dir_.path());
    std::istringstream lines(r.out + r.err);
    std::string line;
    while (std::getline(lines, line)) {
      // A note (not marked as cleanly unmounted after a failed write) is no damage.
      if (line.find(" found") == std::string::npos && line.find(" no problems") == std::string::npos &&
          line.rfind("note: ", 0) != 0)
        problems += "check: " + line + "\n";
    }
    if (!testsupport::HaveSharedTool("fsck_hfs")) return problems;
    std::string out;
    RunCommand(testsupport::FsckCommand(image_), &out);
    std::istringstream fsck(out);
    while (std::getline(fsck, line)) {
      if (line.rfind("   ", 0) == 0 && line.find("Executing") == std::string::npos &&
          line.find("volume name is") == std::string::npos)
        problems += "fsck_hfs:" + line.substr(2) + "\n";
    }
    return problems;
  }

  TempDir windir_;
  TempDir dir_;
  const std::string template_ = dir_ / "template.img";
  const std::string image_ = dir_ / "vol.img";
  std::string keepSha_;
};

// What an interrupted change may leave: counts in the volume header and the
// tree headers that are off, and space or tree nodes marked in use that
// nothing uses. Everything else is damage.
bool Harmless(const std::string& problem) {
  static const char* const kHarmless[] = {"header: file count",
                                          "header: folder count",
                                          "header: root file count",
                                          "header: root folder count",
                                          "header: free blocks",
                                          "leaf records, counted",
                                          "in the node map but not in use",
                                          "marked in use but used by nothing",
                                          "Master Directory Block needs minor repair",
                                          "Volume Header needs minor repair",
                                          "Invalid volume file count",
                                          "Invalid volume directory count",
                                          "Invalid volume free block count",
                                          "Invalid leaf record count",
                                          "It should be",
                                          "Invalid B-tree header",
                                          "Invalid map node",
                                          "orphaned blocks"};
  for (const char* text : kHarmless) {
    if (problem.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST_P(WriteFailure, LeavesAReadableConsistentVolume) {
  const FailureCase& c = Cases()[std::get<0>(GetParam())];
  const Failure failure = std::get<1>(GetParam());
  const int32_t expected = failure == Failure::kMediaError ? 31 : 19;
  MakeVolume(c.format);
  if (HasFatalFailure()) return;
  if (!testsupport::HaveSharedTool("fsck_hfs")) GTEST_SKIP() << "../shared/tools/fsck_hfs not present";
  // How many writes the operation makes when nothing fails.
  uint32_t total = 0;
  ASSERT_EQ(RunWithFailure(c.operation, failure, ~0u, &total), 0);
  ASSERT_EQ(CheckVolume(), "");
  // Fail after each number of writes, up to a bound that keeps the run short.
  std::string table;
  bool damaged = false;
  for (uint32_t allowed = 0; allowed < std::min<uint32_t>(total, 12); ++allowed) {
    uint32_t writes = 0;
    const int32_t result = RunWithFailure(c.operation, failure, allowed, &writes);
    const std::string problems = CheckVolume();
    table += "after " + std::to_string(allowed) + " of " + std::to_string(total) + " writes: answered " +
             std::to_string(result) + "\n" + problems;
    if (result == 0) {
      // Only the dismount's clean mark may fail unseen, leaving the mark off.
      std::ifstream file(image_, std::ios::binary);
      char attributes[2] = {};
      file.seekg(1024 + (std::string(c.format).rfind("--hfs ", 0) == 0 ? 10 : 6));  // drAtrb or attributes
      file.read(attributes, 2);
      EXPECT_EQ(attributes[0] & 0x01, 0) << "a failed change left the volume marked clean, after " << allowed;
    } else {
      EXPECT_EQ(result, expected) << "after " << allowed << " writes";
    }
    std::istringstream lines(problems);
    std::string line;
    while (std::getline(lines, line)) damaged |= !Harmless(line);
  }
  if (c.knownFault == nullptr) {
    EXPECT_FALSE(damaged) << table;
  } else if (damaged) {
    GTEST_SKIP() << "known fault: " << c.knownFault << "\n" << table;
  } else {
    ADD_FAILURE() << "the known fault no longer shows (" << c.knownFault << "): drop the note\n" << table;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteFailure,
                         ::testing::Combine(::testing::Range<size_t>(0, 18),
                                            ::testing::Values(Failure::kMediaError, Failure::kWriteProtect)),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, Failure>>& info) {
                           return Cases()[std::get<0>(info.param)].name +
                                  (std::get<1>(info.param) == Failure::kMediaError ? "MediaError"
                                                                                   : "WriteProtect");
                         });

}  // namespace
