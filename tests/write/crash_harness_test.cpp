// Every crash an operation can meet: its writes to the image and to the
// drive's companion (the journal) are recorded, and every prefix of them, and
// seeded reorderings of the writes each file had not yet synced, are laid down
// as the disk a crash leaves. The next command mounts that disk writable
// (recovery happens at mount) and must find every file the operation did not
// touch whole, each file it made absent or whole, a volume Apple's checker
// finds nothing wrong with, and a volume that takes one more file.
//
// The default run covers a few operations on two kinds of volume; the whole
// table, with more reorderings, runs when QUILLFER_SOAK_STEPS is set (make soak).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "support/crash_points.h"
#include "support/fsck.h"
#include "support/loaded_driver.h"
#include "support/test_support.h"
#include "support/volume_kinds.h"
#include "win9x/ifs_path.h"
#include "win9x/ifs_volume.h"

namespace {

using namespace win9x;
using testsupport::CrashCut;
using testsupport::DriveFiles;
using testsupport::RecordedWrite;
using testsupport::TempDir;
using testsupport::VolumeKind;

constexpr uint64_t kVolumeBytes = 4u << 20;
constexpr const char* kVolumeName = "Crash";
constexpr const char16_t* kNewLabel = u"Relabelled";

std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = static_cast<uint8_t>(seed >> 16);
  }
  return bytes;
}

std::string Show(const VolumePath& path) {
  std::string text;
  for (const std::u16string& e : path) text += "/" + Utf16ToUtf8(e);
  return text.empty() ? "/" : text;
}

// What a crash may leave of one entry.
enum class Expect {
  kSame,           // untouched: reads back as before
  kAbsentOrWhole,  // made (or removed) by the operation: not there, or all there
  kInOnePlace,     // moved or renamed: in exactly one of path and other, whole
  kOldOrNew,       // rewritten: the old bytes, or a prefix of the new at least minSize long
  kLabel,          // the volume's name: the old or the new
};

struct Check {
  Expect expect = Expect::kSame;
  VolumePath path;
  std::vector<uint8_t> bytes;  // what a whole file holds (kOldOrNew: the new bytes)
  VolumePath other;            // kInOnePlace
  std::vector<uint8_t> old;    // kOldOrNew
  size_t minSize = 0;          // kOldOrNew
};

// Where one operation's volume stands: its mount and what the crash checks hold it to.
struct OpContext {
  IfsVolume* volume = nullptr;
  VolumeKind kind = VolumeKind::kHfsPlus;
  std::vector<Check> checks;
  std::string error;  // the first step that failed

  bool Ok(int32_t result, const std::string& what) {
    if (result != 0 && error.empty()) error = what + ": " + std::to_string(result);
    return result == 0;
  }
  bool Folder(const VolumePath& path) { return Ok(IfsMakeFolder(*volume, path), "mkdir " + Show(path)); }
  // A file put as the command does: created, written in pieces, closed.
  bool Put(const VolumePath& path, const std::vector<uint8_t>& bytes, uint8_t action = kActionCreateNew) {
    IfsFile file;
    if (!Ok(IfsOpen(*volume, path, action, kAccessReadWrite, &file), "open " + Show(path))) return false;
    return Append(&file, 0, bytes) && Ok(IfsClose(file), "close " + Show(path));
  }
  bool Append(IfsFile* file, uint32_t at, const std::vector<uint8_t>& bytes) {
    constexpr uint32_t kPiece = 16384;
    for (uint32_t done = 0; done < bytes.size();) {
      const uint32_t n = std::min<uint32_t>(kPiece, static_cast<uint32_t>(bytes.size()) - done);
      uint32_t written = 0;
      if (!Ok(IfsWrite(*file, at + done, bytes.data() + done, n, &written), "write")) return false;
      if (written != n) return Ok(-1, "short write");
      done += n;
    }
    return true;
  }
  void Same(const VolumePath& path, const std::vector<uint8_t>& bytes) {
    checks.push_back({Expect::kSame, path, bytes, {}, {}, 0});
  }
  void Made(const VolumePath& path, const std::vector<uint8_t>& bytes) {
    checks.push_back({Expect::kAbsentOrWhole, path, bytes, {}, {}, 0});
  }
  // A file with its bytes, checked untouched; the set-up's staple.
  bool Keep(const VolumePath& path, const std::vector<uint8_t>& bytes) {
    Same(path, bytes);
    return Put(path, bytes);
  }
  bool Hfs() const { return kind == VolumeKind::kHfs; }
};

struct Operation {
  const char* name;
  // Run in a mount of its own before the recording: the files the operation finds.
  std::function<void(OpContext&)> setUp;
  // The operation itself, recorded from its mount to its unmount.
  std::function<void(OpContext&)> run;
};

std::u16string Numbered(const std::string& stem, int n, size_t length) {
  std::string name = stem + " " + std::to_string(100 + n).substr(1);
  while (name.size() < length) name.insert(stem.size(), "x");
  return Utf8ToUtf16(name);
}

const std::vector<Operation>& Operations() {
  static const std::vector<Operation> ops = {
      {"PutIntoSplittingFolder",
       [](OpContext& c) {
         (void)c.Keep({u"Keep.txt"}, Pattern(3000, 1));
         (void)c.Folder({u"Full"});
         for (int i = 0; i < 30; ++i) (void)c.Keep({u"Full", Numbered("Old", i, 20)}, Pattern(300, 10 + i));
       },
       [](OpContext& c) {
         // Names that sort last and together outgrow any catalog node: the
         // folder's last leaf splits.
         const size_t length = c.Hfs() ? 31 : 90;
         for (int i = 0; i < 24; ++i) {
           const VolumePath path = {u"Full", Numbered("Zz New", i, length)};
           const std::vector<uint8_t> bytes = Pattern(700, 100 + i);
           c.Made(path, bytes);
           if (!c.Put(path, bytes)) return;
         }
       }},
      {"PutEachCommitted", [](OpContext& c) { (void)c.Keep({u"Keep.txt"}, Pattern(3000, 1)); },
       [](OpContext& c) {
         // Each file committed before the next, as a program that syncs every
         // file does: a transaction each, enough to go round a small journal.
         for (int i = 0; i < 16; ++i) {
           const VolumePath path = {Numbered("Synced", i, c.Hfs() ? 31 : 90)};
           const std::vector<uint8_t> bytes = Pattern(2000, 200 + i);
           c.Made(path, bytes);
           IfsFile file;
           if (!c.Ok(IfsOpen(*c.volume, path, kActionCreateNew, kAccessReadWrite, &file), "open") ||
               !c.Append(&file, 0, bytes) || !c.Ok(IfsCommit(file), "commit") ||
               !c.Ok(IfsClose(file), "close"))
             return;
         }
       }},
      {"PutTree", [](OpContext& c) { (void)c.Keep({u"Keep.txt"}, Pattern(3000, 1)); },
       [](OpContext& c) {
         const std::vector<std::pair<VolumePath, std::vector<uint8_t>>> files = {
             {{u"Tree", u"a.txt"}, Pattern(5000, 2)},
             {{u"Tree", u"Sub", u"b.bin"}, Pattern(40000, 3)},
             {{u"Tree", u"Sub", u"c.txt"}, Pattern(100, 4)}};
         for (const auto& [path, bytes] : files) c.Made(path, bytes);
         if (!c.Folder({u"Tree"}) || !c.Put(files[0].first, files[0].second) || !c.Folder({u"Tree", u"Sub"}))
           return;
         (void)(c.Put(files[1].first, files[1].second) && c.Put(files[2].first, files[2].second));
       }},
      {"MakeFolders", [](OpContext& c) { (void)c.Keep({u"Keep.txt"}, Pattern(3000, 1)); },
       [](OpContext& c) {
         (void)(c.Folder({u"a"}) && c.Folder({u"a", u"b"}) && c.Folder({u"a", u"b", u"c"}));
       }},
      {"MoveFolder",
       [](OpContext& c) {
         (void)c.Keep({u"Keep.txt"}, Pattern(3000, 1));
         (void)(c.Folder({u"Src"}) && c.Folder({u"Src", u"Moving"}) && c.Folder({u"Dest"}));
         (void)c.Put({u"Src", u"Moving", u"x.txt"}, Pattern(4000, 5));
         (void)c.Put({u"Src", u"Moving", u"y.bin"}, Pattern(30000, 6));
         (void)c.Keep({u"Dest", u"There.txt"}, Pattern(200, 7));
       },
       [](OpContext& c) {
         for (const auto& [name, seed, size] :
              {std::tuple{u"x.txt", 5u, size_t{4000}}, std::tuple{u"y.bin", 6u, size_t{30000}}})
           c.checks.push_back({Expect::kInOnePlace,
                               {u"Dest", u"Moving", name},
                               Pattern(size, seed),
                               {u"Src", u"Moving", name},
                               {},
                               0});
         (void)c.Ok(IfsRename(*c.volume, {u"Src", u"Moving"}, {u"Dest", u"Moving"}), "mv");
       }},
      {"RemoveTree",
       [](OpContext& c) {
         (void)c.Keep({u"Keep.txt"}, Pattern(3000, 1));
         (void)(c.Folder({u"Tree"}) && c.Folder({u"Tree", u"Sub"}));
         (void)c.Put({u"Tree", u"a.txt"}, Pattern(3000, 8));
         (void)c.Put({u"Tree", u"Sub", u"b.bin"}, Pattern(20000, 9));
         (void)c.Put({u"Tree", u"Sub", u"c.txt"}, Pattern(500, 10));
       },
       [](OpContext& c) {
         c.Made({u"Tree", u"a.txt"}, Pattern(3000, 8));
         c.Made({u"Tree", u"Sub", u"b.bin"}, Pattern(20000, 9));
         c.Made({u"Tree", u"Sub", u"c.txt"}, Pattern(500, 10));
         (void)(c.Ok(IfsDelete(*c.volume, {u"Tree", u"Sub", u"b.bin"}), "rm b.bin") &&
                c.Ok(IfsDelete(*c.volume, {u"Tree", u"Sub", u"c.txt"}), "rm c.txt") &&
                c.Ok(IfsRemoveFolder(*c.volume, {u"Tree", u"Sub"}), "rmdir Sub") &&
                c.Ok(IfsDelete(*c.volume, {u"Tree", u"a.txt"}), "rm a.txt") &&
                c.Ok(IfsRemoveFolder(*c.volume, {u"Tree"}), "rmdir Tree"));
       }},
      {"RenameLonger",
       [](OpContext& c) {
         (void)c.Keep({u"Keep.txt"}, Pattern(3000, 1));
         (void)c.Put({u"Short.txt"}, Pattern(6000, 11));
       },
       [](OpContext& c) {
         const VolumePath to = {c.Hfs() ? u"Much Longer Name Here.txt"
                                        : u"A Much Longer Name Than It Had Before.txt"};
         c.checks.push_back({Expect::kInOnePlace, to, Pattern(6000, 11), {u"Short.txt"}, {}, 0});
         (void)c.Ok(IfsRename(*c.volume, {u"Short.txt"}, to), "rename");
       }},
      {"Label", [](OpContext& c) { (void)c.Keep({u"Keep.txt"}, Pattern(3000, 1)); },
       [](OpContext& c) {
         c.checks.push_back({Expect::kLabel, {}, {}, {}, {}, 0});
         (void)c.Ok(IfsSetVolumeLabel(*c.volume, kNewLabel), "label");
       }},
      {"PutOver",
       [](OpContext& c) {
         (void)c.Keep({u"Keep.txt"}, Pattern(3000, 1));
         (void)c.Put({u"Target.bin"}, Pattern(20000, 12));
       },
       [](OpContext& c) {
         const std::vector<uint8_t> bytes = Pattern(30000, 13);
         c.checks.push_back({Expect::kOldOrNew, {u"Target.bin"}, bytes, {}, Pattern(20000, 12), 0});
         (void)c.Put({u"Target.bin"}, bytes, kActionReplaceExisting);
       }},
      {"GrowOpenFile",
       [](OpContext& c) {
         (void)c.Keep({u"Keep.txt"}, Pattern(3000, 1));
         (void)c.Put({u"Log.bin"}, Pattern(10000, 14));
       },
       [](OpContext& c) {
         std::vector<uint8_t> old = Pattern(10000, 14);
         std::vector<uint8_t> grown = old;
         const std::vector<uint8_t> more = Pattern(48000, 15);
         grown.insert(grown.end(), more.begin(), more.end());
         c.checks.push_back({Expect::kOldOrNew, {u"Log.bin"}, grown, {}, old, old.size()});
         IfsFile file;
         if (!c.Ok(IfsOpen(*c.volume, VolumePath{u"Log.bin"}, kActionOpenExisting, kAccessReadWrite, &file),
                   "open"))
           return;
         (void)(c.Append(&file, static_cast<uint32_t>(old.size()), more) && c.Ok(IfsClose(file), "close"));
       }},
  };
  return ops;
}

const Operation* FindOperation(const std::string& name) {
  for (const Operation& op : Operations())
    if (name == op.name) return &op;
  return nullptr;
}

struct HarnessCase {
  std::string op;
  VolumeKind kind;
  size_t trials;          // seeded reorderings besides every prefix
  bool companion = true;  // the drive keeps a companion file (no journal at all without one, on most kinds)
};

void PrintTo(const HarnessCase& c, std::ostream* out) {
  *out << c.op << " on " << testsupport::VolumeKindName(c.kind) << ", " << c.trials << " reorderings";
}

// The recorded writes in short: target (I image, C companion, D companion
// discarded), offset+bytes, and "|" where a file was synced.
std::string WriteList(const std::vector<RecordedWrite>& writes) {
  std::string text;
  std::array<uint32_t, 2> seen{};
  for (size_t i = 0; i < writes.size(); ++i) {
    const RecordedWrite& w = writes[i];
    if (w.syncsSeen[0] != seen[0]) text += " |I";
    if (w.syncsSeen[1] != seen[1]) text += " |C";
    seen = w.syncsSeen;
    const bool image = w.target == testsupport::WriteTarget::kImage;
    text += " " + std::to_string(i) + ":" + (image ? "I" : w.discard ? "D" : "C");
    if (!w.discard) text += std::to_string(w.offset) + "+" + std::to_string(w.bytes.size());
  }
  return text;
}

std::string CaseName(const ::testing::TestParamInfo<HarnessCase>& info) {
  return info.param.op + "_" + testsupport::VolumeKindName(info.param.kind);
}

// Reads a whole file through the driver: 0 and its bytes, or the open's error.
int32_t ReadWhole(IfsVolume& volume, const VolumePath& path, std::vector<uint8_t>* bytes) {
  IfsFile file;
  const int32_t opened = IfsOpen(volume, path, kActionOpenExisting, kAccessRead, &file);
  if (opened != 0) return opened;
  bytes->assign(static_cast<size_t>(file.size) + 1, 0);
  uint32_t got = 0;
  const int32_t read = IfsRead(file, 0, bytes->data(), static_cast<uint32_t>(bytes->size()), &got);
  bytes->resize(got);
  const int32_t closed = IfsClose(file);
  return read != 0 ? read : closed;
}

bool IsAbsent(int32_t result) {
  return result == 2 || result == 3;
}

std::string Describe(int32_t result, const std::vector<uint8_t>& bytes) {
  if (result != 0) return "open/read error " + std::to_string(result);
  return std::to_string(bytes.size()) + " bytes";
}

// What the state breaks of the checks, one line each.
std::string CheckEntries(IfsVolume& volume, const std::vector<Check>& checks) {
  std::string problems;
  for (const Check& c : checks) {
    std::vector<uint8_t> got;
    const std::string where = Show(c.path);
    switch (c.expect) {
      case Expect::kSame: {
        const int32_t r = ReadWhole(volume, c.path, &got);
        if (r != 0 || got != c.bytes)
          problems += where + ": untouched file reads " + Describe(r, got) + ", not its " +
                      std::to_string(c.bytes.size()) + " bytes as before\n";
        break;
      }
      case Expect::kAbsentOrWhole: {
        const int32_t r = ReadWhole(volume, c.path, &got);
        if (!IsAbsent(r) && (r != 0 || got != c.bytes))
          problems += where + ": reads " + Describe(r, got) + ", not absent nor its whole " +
                      std::to_string(c.bytes.size()) + " bytes\n";
        break;
      }
      case Expect::kInOnePlace: {
        std::vector<uint8_t> there;
        const int32_t r = ReadWhole(volume, c.path, &got);
        const int32_t o = ReadWhole(volume, c.other, &there);
        const bool here = r == 0 && got == c.bytes;
        const bool before = o == 0 && there == c.bytes;
        if (here == before || (!here && !IsAbsent(r)) || (!before && !IsAbsent(o)))
          problems += where + " reads " + Describe(r, got) + ", " + Show(c.other) + " reads " +
                      Describe(o, there) + ": not whole in exactly one of them\n";
        break;
      }
      case Expect::kOldOrNew: {
        const int32_t r = ReadWhole(volume, c.path, &got);
        const bool old = r == 0 && got == c.old;
        const bool prefix = r == 0 && got.size() >= c.minSize && got.size() <= c.bytes.size() &&
                            std::equal(got.begin(), got.end(), c.bytes.begin());
        if (!old && !prefix)
          problems += where + ": reads " + Describe(r, got) + ", neither the old " +
                      std::to_string(c.old.size()) + " bytes nor a start of the new " +
                      std::to_string(c.bytes.size()) + "\n";
        break;
      }
      case Expect::kLabel: {
        FindEntry label;
        const int32_t r = IfsVolumeLabel(volume, &label);
        const std::string name = Utf16ToUtf8(label.longName);
        if (r != 0 || (name != kVolumeName && label.longName != kNewLabel))
          problems += "volume name reads \"" + name + "\" (" + std::to_string(r) + "), neither old nor new\n";
        break;
      }
    }
  }
  return problems;
}

// The checker's verdict in a few lines; empty when it finds nothing at all.
std::string FsckProblems(const std::string& image, const char* when) {
  const testsupport::FsckRun run = testsupport::RunFsck(image);
  if (!run.present || (run.status == 0 && run.problems.empty())) return "";
  std::string text = std::string("fsck_hfs ") + when + " (status " + std::to_string(run.status) + "):";
  for (size_t i = 0; i < run.problems.size() && i < 4; ++i) text += " | " + run.problems[i];
  if (run.problems.size() > 4) text += " | ...";
  return text + "\n";
}

class CrashHarnessTest : public testsupport::LoadedDriverTest,
                         public ::testing::WithParamInterface<HarnessCase> {
 protected:
  void SetUp() override {
    LoadedDriverTest::SetUp();
    ASSERT_TRUE(EnsureDriverLoaded());
  }

  // Attaches the image with its companion and mounts it writable.
  int32_t Open(const std::string& image, IfsVolume* volume, std::string* why) {
    DriveOptions options;
    if (companion_) options.companionPath = image + "-journal";
    const int drive = AttachImage(image, options, why);
    if (drive < 0) return -1;
    const int32_t r = IfsMount(drive, volume);
    if (r != 0) {
      *why = "mount answers " + std::to_string(r);
      (void)IosDetachDrive(drive);
    }
    return r;
  }

  // Unmounts and detaches; the problem, or empty.
  std::string Close(IfsVolume* volume) {
    const int drive = volume->drive;
    const int32_t r = IfsDisconnect(volume);
    (void)IosDetachDrive(drive);
    return r == 0 ? "" : "unmount answers " + std::to_string(r) + "\n";
  }

  // The next command on a crash state, and the one after it: what is wrong.
  std::string NextCommand(const std::string& image, const DriveFiles& files,
                          const std::vector<Check>& checks) {
    testsupport::WriteFileBytes(image, files.image);
    const std::string companion = image + "-journal";
    std::remove(companion.c_str());
    if (files.companion) testsupport::WriteFileBytes(companion, *files.companion);
    IfsVolume volume;
    std::string why;
    if (Open(image, &volume, &why) != 0) return "recovery mount: " + why + "\n";
    std::string problems = CheckEntries(volume, checks);
    problems += Close(&volume);
    problems += FsckProblems(image, "after recovery");
    if (!problems.empty()) return problems;
    if (Open(image, &volume, &why) != 0) return "second mount: " + why + "\n";
    IfsFile file;
    const std::vector<uint8_t> bytes = Pattern(1500, 99);
    uint32_t written = 0;
    int32_t r = IfsOpen(volume, VolumePath{u"After Crash.txt"}, kActionCreateAlways, kAccessReadWrite, &file);
    if (r == 0) {
      r = IfsWrite(file, 0, bytes.data(), static_cast<uint32_t>(bytes.size()), &written);
      const int32_t closed = IfsClose(file);
      if (r == 0) r = closed;
    }
    if (r != 0) problems += "a new file after recovery: " + std::to_string(r) + "\n";
    problems += Close(&volume);
    problems += FsckProblems(image, "after one more file");
    return problems;
  }

  static void KeepState(const char* folder, const HarnessCase& c, size_t n, const DriveFiles& files) {
    const std::string stem = std::string(folder) + "/" + c.op + "-" + testsupport::VolumeKindName(c.kind) +
                             "-" + std::to_string(n) + ".img";
    testsupport::WriteFileBytes(stem, files.image);
    if (files.companion) testsupport::WriteFileBytes(stem + "-journal", *files.companion);
  }

  // Runs the case; *damaged: how many crash states failed the next command,
  // *report: which and why.
  void RunCase(const HarnessCase& c, size_t* damagedStates, std::string* failures) {
    companion_ = c.companion;
    const Operation* op = FindOperation(c.op);
    ASSERT_NE(op, nullptr) << c.op;
    TempDir dir;
    const std::string image = dir / "vol.img";
    std::string why;
    bool skip = false;
    if (!testsupport::MakeEmptyVolume(c.kind, image, kVolumeBytes, kVolumeName, &why, &skip)) {
      if (skip) GTEST_SKIP() << why;
      FAIL() << why;
    }
    if (!testsupport::HaveFsck()) std::printf("%s\n", testsupport::kNoFsck);

    OpContext context;
    context.kind = c.kind;
    IfsVolume volume;
    context.volume = &volume;
    ASSERT_EQ(Open(image, &volume, &why), 0) << why;
    op->setUp(context);
    ASSERT_EQ(context.error, "") << "set-up of " << c.op;
    ASSERT_EQ(Close(&volume), "");
    const std::string companion = image + "-journal";
    DriveFiles base;
    base.image = testsupport::ReadFileBytes(image);
    if (access(companion.c_str(), F_OK) == 0) base.companion = testsupport::ReadFileBytes(companion);

    // The operation, from its mount to its unmount.
    std::vector<RecordedWrite> writes;
    std::array<uint32_t, 2> syncs{};
    {
      DriveOptions options;
      if (companion_) options.companionPath = companion;
      const int drive = AttachImage(image, options, &why);
      ASSERT_GE(drive, 0) << why;
      testsupport::WriteRecorder recorder(drive);
      ASSERT_EQ(IfsMount(drive, &volume), 0);
      op->run(context);
      ASSERT_EQ(context.error, "") << c.op;
      ASSERT_EQ(Close(&volume), "");
      writes = recorder.AllWrites();
      syncs = {recorder.Syncs(testsupport::WriteTarget::kImage),
               recorder.Syncs(testsupport::WriteTarget::kCompanion)};
    }
    ASSERT_FALSE(writes.empty());
    // Every write put together is what the operation left.
    const DriveFiles whole = testsupport::FilesAfter(base, writes, testsupport::EveryPrefix(writes).back());
    ASSERT_TRUE(whole.image == testsupport::ReadFileBytes(image))
        << "the recording misses writes to the image";
    ASSERT_EQ(whole.companion.has_value(), access(companion.c_str(), F_OK) == 0);
    testsupport::ExpectFsckClean(image);
    if (HasFatalFailure()) return;

    std::vector<CrashCut> cuts = testsupport::EveryPrefix(writes);
    uint32_t seed = 1;
    if (const char* s = std::getenv("QUILLFER_SOAK_SEED")) seed = static_cast<uint32_t>(std::atoi(s));
    for (CrashCut& cut : testsupport::RandomReorderings(writes, syncs, seed, c.trials))
      cuts.push_back(std::move(cut));

    size_t companionWrites = 0;
    for (const RecordedWrite& w : writes) companionWrites += w.target == testsupport::WriteTarget::kCompanion;
    const auto start = std::chrono::steady_clock::now();
    const std::string cutImage = dir / "cut.img";
    // A folder to keep the failing states in, to look at them by hand.
    const char* keep = std::getenv("QUILLFER_CRASH_KEEP");
    size_t damaged = 0;
    std::string report;
    for (const CrashCut& cut : cuts) {
      const DriveFiles files = testsupport::FilesAfter(base, writes, cut);
      if (files.image.size() != base.image.size()) {
        ++damaged;
        report += "  " + cut.what + ": a write ended past the volume\n";
        continue;
      }
      const std::string problems = NextCommand(cutImage, files, context.checks);
      if (problems.empty()) continue;
      ++damaged;
      if (keep != nullptr) KeepState(keep, c, damaged, files);
      // The first few in full, the rest by their first line.
      if (damaged <= 5) {
        report += "  " + cut.what + ":\n";
        size_t from = 0;
        for (size_t nl; (nl = problems.find('\n', from)) != std::string::npos; from = nl + 1)
          report += "    " + problems.substr(from, nl - from + 1);
      } else if (damaged <= 40) {
        report += "  " + cut.what + ": " + problems.substr(0, problems.find('\n') + 1);
      }
    }
    if (damaged > 40) report += "  ... and " + std::to_string(damaged - 40) + " more\n";
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "crash harness: %s on %s: %zu writes (%zu to the companion, syncs %u image / %u companion), "
        "%zu states: %zu clean, %zu damaged (%.1f s)\n",
        c.op.c_str(), testsupport::VolumeKindName(c.kind), writes.size(), companionWrites, syncs[0], syncs[1],
        cuts.size(), cuts.size() - damaged, damaged, seconds);
    *damagedStates = damaged;
    *failures = c.op + " on " + testsupport::VolumeKindName(c.kind) + ": " + std::to_string(damaged) +
                " of " + std::to_string(cuts.size()) + " crash states fail the next command:\n" + report +
                "writes:" + WriteList(writes) + "\n";
  }

  // Every state must pass.
  void ExpectEveryStateRecovers(const HarnessCase& c) {
    size_t damaged = 0;
    std::string report;
    RunCase(c, &damaged, &report);
    if (HasFatalFailure() || IsSkipped()) return;
    EXPECT_EQ(damaged, 0u) << report;
  }

  bool companion_ = true;
};

TEST_P(CrashHarnessTest, EveryCrashStateRecovers) {
  ExpectEveryStateRecovers(GetParam());
}

// The harness sees damage where there is some: without a companion file an
// HFS Plus volume has no journal, and a crash in the middle of putting a tree
// leaves a volume the checker faults.
class CrashHarnessControlTest : public CrashHarnessTest {};

TEST_F(CrashHarnessControlTest, SeesDamageWithoutAJournal) {
  size_t damaged = 0;
  std::string report;
  RunCase({"PutTree", VolumeKind::kHfsPlus, 0, false}, &damaged, &report);
  if (HasFatalFailure() || IsSkipped()) return;
  if (!testsupport::HaveFsck()) GTEST_SKIP() << testsupport::kNoFsck;
  EXPECT_GT(damaged, 0u) << "no crash state of an unjournaled put fails the next command";
}

// The default run: every prefix of four operations on HFS (companion journal)
// and journaled HFS Plus (the volume's own), and a few reorderings: a catalog
// split, a tree freed, a file written over and the volume's name (which on HFS
// also goes to the alternate master directory block at the volume's end).
std::vector<HarnessCase> DefaultTable() {
  std::vector<HarnessCase> cases;
  for (VolumeKind kind : {VolumeKind::kHfs, VolumeKind::kJournaledHfsPlus})
    for (const char* op : {"PutIntoSplittingFolder", "RemoveTree", "PutOver", "Label"})
      cases.push_back({op, kind, 4});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Default, CrashHarnessTest, ::testing::ValuesIn(DefaultTable()), CaseName);

// The whole table, with more reorderings; run by make soak.
class CrashHarnessSoakTest : public CrashHarnessTest {};

TEST_P(CrashHarnessSoakTest, EveryCrashStateRecovers) {
  if (std::getenv("QUILLFER_SOAK_STEPS") == nullptr)
    GTEST_SKIP() << "the whole table runs with QUILLFER_SOAK_STEPS set";
  ExpectEveryStateRecovers(GetParam());
}

std::vector<HarnessCase> WholeTable() {
  std::vector<HarnessCase> cases;
  for (const Operation& op : Operations())
    for (VolumeKind kind :
         {VolumeKind::kHfs, VolumeKind::kHfsPlus, VolumeKind::kHfsx, VolumeKind::kJournaledHfsPlus})
      cases.push_back({op.name, kind, 64});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Soak, CrashHarnessSoakTest, ::testing::ValuesIn(WholeTable()), CaseName);

}  // namespace
