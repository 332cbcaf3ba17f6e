// Journals Mac OS left unfinished are finished at mount: on the disk when the
// volume may be written (the journal then emptied), in memory when not (the
// image untouched); a journal that does not hold together refuses the mount
// and changes nothing. And what we commit ourselves is a journal Apple's
// checker and our own mount both recognise as needing replay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "format/journal_codec.h"
#include "support/crash_points.h"
#include "support/journal_image.h"
#include "win9x/ifs_path.h"
#include "win9x/ifs_volume.h"
#include "write/write_test_support.h"

namespace {

using namespace win9x;
using enginetest::EngineTest;
using testsupport::JournalBlock;
using testsupport::JournalLayout;
using testsupport::JournalTransaction;
using testsupport::TempDir;

constexpr char kFolder[] = "/Replayed";

// Mounts, runs what, unmounts; the mount's result.
int32_t WithVolume(const std::string& image, bool readOnly, const std::function<void(IfsVolume&)>& what) {
  EXPECT_TRUE(EnsureDriverLoaded());
  DriveOptions options;
  options.readOnly = readOnly;
  std::string error;
  const int drive = AttachImage(image, options, &error);
  EXPECT_GE(drive, 0) << error;
  IfsVolume volume;
  const int32_t mounted = IfsMount(drive, &volume);
  if (mounted != 0) return mounted;
  what(volume);
  EXPECT_EQ(IfsDisconnect(&volume), 0);
  return 0;
}

bool HasFolder(IfsVolume& volume, const char* name = kFolder) {
  FindEntry entry;
  return IfsStat(volume, name, &entry) == 0;
}

// The fixture, and the blocks a folder made on it changes (outside the journal).
struct Change {
  std::vector<uint8_t> before;
  std::vector<uint8_t> after;
  JournalTransaction blocks;
};

// Made once: every case starts from the same change.
const Change& TheChange() {
  static const Change change = [] {
    TempDir dir;
    const std::string path = testsupport::CopyFixture("hfsplus-journaled.img", dir);
    Change made;
    made.before = testsupport::ReadFileBytes(path);
    EXPECT_EQ(WithVolume(path, false,
                         [](IfsVolume& v) { EXPECT_EQ(IfsMakeFolder(v, SplitVolumePath(kFolder)), 0); }),
              0);
    made.after = testsupport::ReadFileBytes(path);
    made.blocks = testsupport::ChangedBlocks(made.before, made.after);
    return made;
  }();
  return change;
}

enum class Split { kOne, kSeveral };

struct ReplayCase {
  const char* name;
  bool bigEndian;
  Split split;
  // Where the first transaction starts: bytes before the journal's end (0: just past its header).
  uint64_t beforeEnd;
  bool readOnly;
  // Bytes of each journal block: Mac OS journals whole nodes and allocation
  // blocks; larger than the walker's scratch, one is handed over in pieces.
  uint32_t blockBytes = 512;
  // The journal header's size, the unit of its block numbers (4096 on disks of 4096-byte sectors).
  uint32_t headerSize = 512;
};

// The changed 512-byte blocks gathered into aligned blocks of `bytes` where
// such a block keeps clear of the journal.
JournalTransaction Gathered(const Change& change, uint32_t bytes) {
  if (bytes == 512) return change.blocks;
  const testsupport::JournalPlace place = testsupport::FindJournal(change.before);
  JournalTransaction gathered;
  for (const JournalBlock& b : change.blocks) {
    const uint64_t first = b.volumeOffset / bytes * bytes;
    const bool clear = first + bytes <= place.offset || first >= place.offset + place.size;
    if (!clear || first + bytes > change.after.size()) {
      gathered.push_back(b);
      continue;
    }
    if (!gathered.empty() && gathered.back().volumeOffset == first) continue;
    const auto from = change.after.begin() + static_cast<std::ptrdiff_t>(first);
    gathered.push_back({first, std::vector<uint8_t>(from, from + bytes)});
  }
  return gathered;
}

// The change as the case lays it out: in several transactions, the first one
// carries a stale copy of a block the last one puts right, so only replaying
// them in order gives the change.
std::vector<JournalTransaction> Transactions(const JournalTransaction& blocks, Split split) {
  if (split == Split::kOne) return {blocks};
  JournalTransaction stale = blocks;
  std::fill(stale.front().bytes.begin(), stale.front().bytes.end(), 0xE5);
  JournalTransaction rest(blocks.begin() + 1, blocks.end());
  return {stale, {blocks.front()}, rest};
}

class JournalReplayTest : public testsupport::LoadedDriverTest,
                          public ::testing::WithParamInterface<ReplayCase> {};

TEST_P(JournalReplayTest, MacJournalIsReplayedAtMount) {
  const ReplayCase& c = GetParam();
  TempDir dir;
  const Change& change = TheChange();
  ASSERT_GE(change.blocks.size(), 2u);
  const std::string path = dir / "journaled.img";
  std::vector<uint8_t> image = change.before;
  JournalLayout layout;
  layout.bigEndian = c.bigEndian;
  layout.headerSize = c.headerSize;
  layout.start = c.headerSize;
  if (c.beforeEnd != 0) layout.start = testsupport::FindJournal(image).size - c.beforeEnd;
  (void)testsupport::WriteJournal(image, Transactions(Gathered(change, c.blockBytes), c.split), layout);
  testsupport::WriteFileBytes(path, image);

  // Written, the volume takes a change of ours after the replayed ones, in
  // the journal as Mac OS laid it out.
  bool seen = false;
  ASSERT_EQ(WithVolume(path, c.readOnly,
                       [&](IfsVolume& v) {
                         seen = HasFolder(v);
                         if (!c.readOnly) {
                           EXPECT_EQ(IfsMakeFolder(v, SplitVolumePath("/Ours")), 0);
                         }
                       }),
            0);
  EXPECT_TRUE(seen) << "the journal's change is not visible";
  const auto after = testsupport::ReadFileBytes(path);
  if (c.readOnly) {
    EXPECT_TRUE(after == image) << "a read-only volume was written";
    return;
  }
  EXPECT_TRUE(testsupport::JournalEmpty(after)) << "the journal still holds transactions";
  bool both = false;
  ASSERT_EQ(WithVolume(path, true, [&](IfsVolume& v) { both = HasFolder(v) && HasFolder(v, "/Ours"); }), 0);
  EXPECT_TRUE(both) << "a folder was lost";
  writetest::ExpectFsckClean(path);
}

INSTANTIATE_TEST_SUITE_P(
    Journals, JournalReplayTest,
    ::testing::Values(
        ReplayCase{"OneTransaction", true, Split::kOne, 0, false},
        ReplayCase{"LittleEndian", false, Split::kOne, 0, false},
        ReplayCase{"SeveralTransactions", true, Split::kSeveral, 0, false},
        // The first block list itself runs over the end.
        ReplayCase{"WrapsAroundTheEnd", true, Split::kSeveral, 2048, false},
        ReplayCase{"ReadOnly", true, Split::kOne, 0, true},
        ReplayCase{"ReadOnlyLittleEndianWrapped", false, Split::kSeveral, 2048, true},
        ReplayCase{"AllocationBlocks", true, Split::kOne, 0, false, 4096},
        ReplayCase{"BlocksLargerThanScratchWrapped", false, Split::kOne, 8192, false, 128 * 1024},
        ReplayCase{"ReadOnlyBlocksLargerThanScratch", true, Split::kOne, 8192, true, 128 * 1024},
        ReplayCase{"HeaderOf4096", true, Split::kSeveral, 0, false, 4096, 4096},
        ReplayCase{"HeaderOf4096Wrapped", false, Split::kOne, 4096 * 3, false, 4096, 4096}),
    [](const auto& info) { return std::string(info.param.name); });

enum class Damage { kHeaderChecksum, kBlockListChecksum, kBlockOutsideVolume, kEndPastJournal };

struct DamageCase {
  const char* name;
  Damage damage;
  bool bigEndian;
};

class JournalDamageTest : public EngineTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(JournalDamageTest, DamagedJournalRefusesTheMountAndChangesNothing) {
  const DamageCase& c = GetParam();
  TempDir dir;
  Change change = TheChange();
  // The change was made through a mount of the driver this case started with.
  testsupport::ResetDriver();
  ASSERT_TRUE(win9x::LoadDriver());
  if (c.damage == Damage::kBlockOutsideVolume)
    change.blocks.push_back({change.before.size(), change.blocks[0].bytes});
  std::vector<uint8_t> image = change.before;
  JournalLayout layout;
  layout.bigEndian = c.bigEndian;
  const testsupport::WrittenJournal at = testsupport::WriteJournal(image, {change.blocks}, layout);
  JournalHeaderFields h;
  ASSERT_TRUE(DecodeJournalHeaderFields(image.data() + at.header, &h));
  switch (c.damage) {
    case Damage::kHeaderChecksum:
      image.at(at.header + 36) ^= 0x01;
      break;
    case Damage::kBlockListChecksum:
      image.at(at.firstList + 8) ^= 0x01;
      break;
    case Damage::kBlockOutsideVolume:
      break;
    case Damage::kEndPastJournal:
      h.end = h.size + 512;
      EncodeJournalHeaderFields(image.data() + at.header, h);
      break;
  }
  const std::string path = dir / "damaged.img";
  testsupport::WriteFileBytes(path, image);
  Result r = 0;
  (void)Mount(path, &r);
  EXPECT_EQ(r, kErrJournalDamaged);
  EXPECT_TRUE(testsupport::ReadFileBytes(path) == image) << "a damaged journal's volume was written";
  const volcheck::CheckResult own = volcheck::CheckVolume(path, DeviceShape{false, false, 512});
  EXPECT_EQ(own.verdict, volcheck::Verdict::kDamaged);
  ASSERT_FALSE(own.problems.empty());
  EXPECT_EQ(own.problems.front().rfind("journal:", 0), 0u) << own.problems.front();
}

INSTANTIATE_TEST_SUITE_P(Journals, JournalDamageTest,
                         ::testing::Values(DamageCase{"HeaderChecksum", Damage::kHeaderChecksum, true},
                                           DamageCase{"BlockListChecksum", Damage::kBlockListChecksum, false},
                                           DamageCase{"BlockOutsideVolume", Damage::kBlockOutsideVolume,
                                                      true},
                                           DamageCase{"EndPastJournal", Damage::kEndPastJournal, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Bytes of a file at offset.
std::vector<uint8_t> ReadRange(const std::string& path, uint64_t offset, size_t length) {
  std::vector<uint8_t> bytes(length);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return {};
  const bool read = std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0 &&
                    std::fread(bytes.data(), 1, length, file) == length;
  std::fclose(file);
  EXPECT_TRUE(read);
  return bytes;
}

// More than the store holds: a read-only open cannot replay it and is refused,
// nothing written; a writable one replays it on the disk.
class JournalFullTest : public EngineTest {};

TEST_F(JournalFullTest, JournalTooLargeForMemoryIsReplayedOnlyOnTheDisk) {
  TempDir dir;
  constexpr uint64_t kBytes = 5 * 1024 * 1024;
  constexpr uint64_t kAt = 128ull * 1024 * 1024;  // where the transaction puts its blocks
  std::string skip;
  const std::string path = testsupport::LargeJournalImage(dir / "big.img", kBytes, &skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  ASSERT_FALSE(path.empty());
  const auto head = ReadRange(path, 0, 16 * 1024 * 1024);

  const int drive = Attach(path, win9x::DriveKind::kHardDisk, 0, true);
  ASSERT_GE(drive, 0);
  VolumeRecord* v = NewVolume(drive);
  v->notWriteable = 1;
  EXPECT_EQ(Recognise(v), kErrJournalFull);
  EXPECT_TRUE(ReadRange(path, 0, head.size()) == head) << "a read-only volume was written";
  EXPECT_TRUE(ReadRange(path, kAt, kBytes) == std::vector<uint8_t>(kBytes, 0));

  ASSERT_EQ(WithVolume(path, false, [](IfsVolume&) {}), 0);
  EXPECT_TRUE(ReadRange(path, kAt, kBytes) == std::vector<uint8_t>(kBytes, 0xA5)) << "not replayed";
  EXPECT_TRUE(testsupport::JournalEmpty(ReadRange(path, 0, head.size())));
  writetest::ExpectFsckClean(path);
}

// Each commit of ours, cut off just after the journal header names it and
// before its blocks go in place: Apple's checker wants the journal replayed,
// and our own mount replays it into a sound volume, the change in it from its
// own commit on.
class OwnJournalTest : public testsupport::LoadedDriverTest {};

TEST_F(OwnJournalTest, CommitCutOffBeforeInPlaceWritesIsReplayed) {
  TempDir dir;
  const std::string path = testsupport::CopyFixture("hfsplus-journaled.img", dir);
  const auto base = testsupport::ReadFileBytes(path);
  const testsupport::JournalPlace place = testsupport::FindJournal(base);
  ASSERT_TRUE(EnsureDriverLoaded());
  std::string error;
  const int drive = AttachImage(path, DriveOptions{}, &error);
  ASSERT_GE(drive, 0) << error;
  std::vector<testsupport::RecordedWrite> writes;
  {
    testsupport::WriteRecorder recorder(drive);
    IfsVolume volume;
    ASSERT_EQ(IfsMount(drive, &volume), 0);
    ASSERT_EQ(IfsMakeFolder(volume, SplitVolumePath(kFolder)), 0);
    ASSERT_EQ(IfsDisconnect(&volume), 0);
    writes = recorder.Writes();
  }
  // Every commit: marking the volume in use, the folder (the largest), the clean mark at unmount.
  std::vector<size_t> commits;
  size_t folderCommit = 0;
  uint64_t largest = 0;
  for (size_t i = 0; i < writes.size(); ++i) {
    JournalHeaderInfo h;
    if (writes[i].offset != place.offset || writes[i].bytes.size() < 512) continue;
    DecodeJournalHeader(writes[i].bytes.data(), &h);
    if (!h.valid || h.start == h.end) continue;
    const uint64_t bytes = h.end > h.start ? h.end - h.start : h.size - h.start + h.end - 512;
    if (bytes > largest) {
      largest = bytes;
      folderCommit = i;
    }
    commits.push_back(i);
  }
  ASSERT_FALSE(commits.empty()) << "no journal header naming a transaction was written";
  // Cut off after any write, the volume is sound once its journal is
  // replayed: our own check, which replays it over the image first, says so.
  for (size_t n = 0; n <= writes.size(); ++n) {
    const std::string cut = dir / "any.img";
    testsupport::WriteFileBytes(cut, testsupport::DiskAfter(base, writes, n));
    const volcheck::CheckResult own = volcheck::CheckVolume(cut, DeviceShape{false, false, 512});
    EXPECT_EQ(own.verdict, volcheck::Verdict::kClean)
        << "after " << n << " writes: " << (own.problems.empty() ? "" : own.problems.front());
  }
  for (const size_t commit : commits) {
    SCOPED_TRACE("cut after write " + std::to_string(commit));
    const bool inPlaceAfter = std::any_of(writes.begin() + static_cast<std::ptrdiff_t>(commit) + 1,
                                          writes.end(), [&](const testsupport::RecordedWrite& w) {
                                            return w.offset + w.bytes.size() <= place.offset ||
                                                   w.offset >= place.offset + place.size;
                                          });
    EXPECT_TRUE(inPlaceAfter) << "nothing went in place after the commit";
    const std::string cut = dir / ("cut" + std::to_string(commit) + ".img");
    testsupport::WriteFileBytes(cut, testsupport::DiskAfter(base, writes, commit + 1));
    if (testsupport::HaveFsck()) {
      const testsupport::FsckRun run = testsupport::RunFsck(cut);
      EXPECT_NE(run.output.find("Journal need to be replayed"), std::string::npos) << run.output;
    }
    bool seen = false;
    ASSERT_EQ(WithVolume(cut, false, [&](IfsVolume& v) { seen = HasFolder(v); }), 0);
    EXPECT_EQ(seen, commit >= folderCommit) << "the folder does not follow its commit";
    EXPECT_TRUE(testsupport::JournalEmpty(testsupport::ReadFileBytes(cut)));
    writetest::ExpectFsckClean(cut);
    if (HasFatalFailure() || IsSkipped()) return;
  }
}

}  // namespace
