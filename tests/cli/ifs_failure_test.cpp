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
#include "support/fsck.h"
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
  // Damage that no write order avoids in some prefixes of this change (the
  // text says which and why): such a prefix passes when Apple's checker
  // repairs a copy and every file stored before reads back. Null: every prefix
  // must check clean.
  const char* unavoidable;
  // Stored files the change rewrites or removes, which need not read back as
  // they were; a renamed file may read back under either name.
  bool changesBig;
  const char* keepAlsoAt;
};

// What no write order can keep whole, when the pieces of one change lie in
// different blocks written one after another. The driver orders them so that
// every record stays reachable by its key and nothing is freed early.
#define SPLIT_WINDOW                                                                                   \
  "a node split changes the full node, the new one, their parent and the next sibling: after the new " \
  "node and the parent and before the full node, the moved records are in both and the sibling links " \
  "lag. "
#define COUNT_WINDOW \
  "a folder's valence and the record it counts lie in different nodes: one of them reaches the disk first. "
#define THREAD_WINDOW \
  "a folder's thread and record lie in different nodes: the thread is written first and removed last. "
#define MOVE_WINDOW                                                                                     \
  "a record moved to another node is inserted there before it is removed here: for one write both are " \
  "on the disk. "
#define MERGE_WINDOW "an emptied node leaves its parent and its sibling's link in two writes. "
constexpr const char* kCreateWindows = SPLIT_WINDOW;
constexpr const char* kRenameWindows = SPLIT_WINDOW MOVE_WINDOW COUNT_WINDOW;
constexpr const char* kCountWindow = COUNT_WINDOW;
constexpr const char* kFolderWindows = THREAD_WINDOW COUNT_WINDOW MERGE_WINDOW;

const std::vector<FailureCase>& Cases() {
  static const std::vector<FailureCase> cases = [] {
    std::vector<FailureCase> c;
    // No journal: the order of writes in place is what is tested here.
    for (const auto& [kind, format] :
         {std::pair<std::string, const char*>{"Hfs", "--hfs --size 4M"},
          std::pair<std::string, const char*>{"HfsPlus", "--no-journal --size 8M"}}) {
      const bool hfs = kind == "Hfs";
      const auto add = [&](const std::string& name, const char* unavoidable, Operation op,
                           bool changesBig = false, const char* keepAlsoAt = nullptr) {
        c.push_back({kind + name, format, std::move(op), unavoidable, changesBig, keepAlsoAt});
      };
      // On the small HFS catalog a new root entry splits a leaf node.
      add("Create", hfs ? kCreateWindows : nullptr,
          [](IfsVolume& v) { return WriteFile(v, "/New.txt", kActionCreateNew, 0); });
      add(
          "Write", nullptr,
          [](IfsVolume& v) { return WriteFile(v, "/Old/Big.bin", kActionOpenExisting, 300000); }, true);
      add("CreateAndWrite", hfs ? kCountWindow : nullptr,
          [](IfsVolume& v) { return WriteFile(v, "/Old/New.bin", kActionCreateNew, 200000); });
      add(
          "Rename", hfs ? kRenameWindows : nullptr,
          [](IfsVolume& v) {
            return IfsRename(v, SplitVolumePath("/Old/Keep.txt"), SplitVolumePath("/Moved and renamed.txt"));
          },
          false, "/Moved and renamed.txt");
      add(
          "Delete", hfs ? kCountWindow : nullptr,
          [](IfsVolume& v) { return IfsDelete(v, SplitVolumePath("/Old/Big.bin")); }, true);
      add("MakeFolder", hfs ? kFolderWindows : nullptr,
          [](IfsVolume& v) { return IfsMakeFolder(v, SplitVolumePath("/Old/Folder")); });
      add("RemoveFolder", hfs ? kFolderWindows : nullptr,
          [](IfsVolume& v) { return IfsRemoveFolder(v, SplitVolumePath("/Empty")); });
      add("Label", hfs ? kRenameWindows : nullptr,
          [](IfsVolume& v) { return IfsSetVolumeLabel(v, u"Relabelled"); });
      // The dismount's write-back and clean mark; the dismount itself always
      // answers 0 (a volume whose clean mark failed stays marked not clean).
      add(
          "WriteAndDismount", nullptr,
          [](IfsVolume& v) {
            const int32_t result = WriteFile(v, "/Old/Big.bin", kActionOpenExisting, 1000);
            const int32_t flushed = IfsFlush(v);
            (void)IfsDisconnect(&v);
            return result != 0 ? result : flushed;
          },
          true);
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
    bigSha_ = clitest::Sha256OfFile(dir_ / "big");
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

  // "" when the file reads back from image with these bytes, else the problem.
  std::string ReadBack(const std::string& image, const std::string& path, const std::string& sha) {
    const auto r = RunQuillfer("--read-only cat " + Quote(image) + " " + Quote(path), dir_.path());
    if (r.status == 0 &&
        testsupport::Sha256Hex(reinterpret_cast<const uint8_t*>(r.out.data()), r.out.size()) == sha)
      return "";
    return "read: " + path + " not read back: " + r.err + "\n";
  }

  // Apple's checker on image: the problems it reports, one per line.
  std::string FsckProblems(const std::string& image) {
    const testsupport::FsckRun run = testsupport::RunFsck(image);
    std::string problems;
    for (const std::string& line : run.problems) problems += "fsck_hfs: " + line + "\n";
    if (problems.empty() && !run.Clean())
      problems = "fsck_hfs: exit status " + std::to_string(run.status) + "\n";
    return problems;
  }

  // Reads the volume back and checks it; returns the problems our check and
  // Apple's checker report, one per line.
  std::string CheckVolume() {
    std::string problems = ReadBack(image_, "/Safe.bin", keepSha_);
    auto r = RunQuillfer("--read-only ls -R -a " + Quote(image_) + " /", dir_.path());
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
    if (!testsupport::HaveFsck()) return problems;
    return problems + FsckProblems(image_);
  }

  // Every file stored before the change that does not read back from image.
  std::string ReadStored(const std::string& image, const FailureCase& c) {
    std::string problems = ReadBack(image, "/Safe.bin", keepSha_);
    std::string keep = ReadBack(image, "/Old/Keep.txt", keepSha_);
    if (!keep.empty() && c.keepAlsoAt != nullptr && ReadBack(image, c.keepAlsoAt, keepSha_).empty())
      keep = "";
    problems += keep;
    if (!c.changesBig) problems += ReadBack(image, "/Old/Big.bin", bigSha_);
    return problems;
  }

  // Apple's checker repairs a copy of the volume; then the problems it still
  // finds, and the stored files that do not read back.
  std::string RepairAndReadBack(const FailureCase& c) {
    const std::string copy = dir_ / "repaired.img";
    if (RunCommand("cp " + Quote(image_) + " " + Quote(copy)) != 0) return "repair: no copy\n";
    const std::string out = testsupport::RunFsck(copy, {}, "-fy").output;
    const std::string problems = FsckProblems(copy) + ReadStored(copy, c);
    return problems.empty() ? problems : problems + "the repair:\n" + out;
  }

  TempDir windir_;
  TempDir dir_;
  const std::string template_ = dir_ / "template.img";
  const std::string image_ = dir_ / "vol.img";
  std::string keepSha_;
  std::string bigSha_;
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
                                          "free nodes, the map",
                                          "Unused node is not erased",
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

// Damage never accepted, repaired or not: a file's blocks marked free would be
// handed to the next file written.
bool Unrepairable(const std::string& problem) {
  return problem.find("but free in the bitmap") != std::string::npos ||
         problem.find("under-allocation") != std::string::npos;
}

// Operations longer than this are cut short to keep the run quick, but for
// their last write: what goes last (frees, headers) is checked all the same.
constexpr uint32_t kMaxPrefix = 12;

TEST_P(WriteFailure, LeavesAReadableConsistentVolume) {
  const FailureCase& c = Cases()[std::get<0>(GetParam())];
  const Failure failure = std::get<1>(GetParam());
  const int32_t expected = failure == Failure::kMediaError ? 31 : 19;
  MakeVolume(c.format);
  if (HasFatalFailure()) return;
  if (!testsupport::HaveFsck()) GTEST_SKIP() << testsupport::kNoFsck;
  // How many writes the operation makes when nothing fails.
  uint32_t total = 0;
  ASSERT_EQ(RunWithFailure(c.operation, failure, ~0u, &total), 0);
  ASSERT_EQ(CheckVolume(), "");
  // Fail after each number of writes up to a bound that keeps the run short, and before the last.
  std::string table;
  bool repaired = false;
  const auto next = [total](uint32_t allowed) {
    return allowed + 1 < kMaxPrefix ? allowed + 1 : std::max(allowed + 1, total - 1);
  };
  for (uint32_t allowed = 0; allowed < total; allowed = next(allowed)) {
    uint32_t writes = 0;
    const int32_t result = RunWithFailure(c.operation, failure, allowed, &writes);
    const std::string problems = CheckVolume();
    const std::string row = "after " + std::to_string(allowed) + " of " + std::to_string(total) +
                            " writes: answered " + std::to_string(result) + "\n" + problems;
    table += row;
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
    bool damaged = false;
    while (std::getline(lines, line)) {
      EXPECT_FALSE(Unrepairable(line)) << line << "\n" << row;
      damaged |= !Harmless(line);
    }
    if (!damaged) continue;
    EXPECT_NE(c.unavoidable, nullptr) << "damage after " << allowed << " writes:\n" << row;
    if (c.unavoidable == nullptr) continue;
    repaired = true;
    // Lookups go by key through the index, which stays whole: the damaged
    // volume itself still reads back what it held.
    EXPECT_EQ(ReadStored(image_, c), "") << "stored files lost after " << allowed << " writes:\n" << row;
    // Apple's checker does not rebuild a classic HFS catalog B-tree (it answers
    // "could not be repaired") nor add a missing folder thread there, so only
    // HFS Plus volumes are handed to its repair.
    if (std::string(c.format).rfind("--hfs ", 0) == 0) continue;
    EXPECT_EQ(RepairAndReadBack(c), "") << "not repaired after " << allowed << " writes:\n" << row;
  }
  if (c.unavoidable != nullptr && !repaired) {
    ADD_FAILURE() << "no prefix shows the damage no order avoids (" << c.unavoidable << "): drop the note\n"
                  << table;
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
