// quillfer check against Apple's checker: the same verdict on the fixtures and
// on small volumes damaged on purpose, one damage per case.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "format/endian.h"
#include "support/test_support.h"
#include "volcheck/volume_check.h"

namespace {

using testsupport::CopyFixture;
using testsupport::Fixture;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

const std::string kFsck = std::string(QUILLFER_SOURCE_DIR) + "/../shared/tools/fsck_hfs";
constexpr DeviceShape kHardDisk{false, false, 512};

bool HaveFsck() {
  return RunCommand("test -x '" + kFsck + "'") == 0;
}

// Apple's verdict: true when it finds the volume OK.
bool FsckClean(const std::string& path) {
  std::string out;
  return RunCommand("'" + kFsck + "' -fn '" + path + "' 2>&1", &out) == 0;
}

std::string Lines(const volcheck::CheckResult& r) {
  std::string s;
  for (const std::string& line : r.problems) s += line + "\n";
  return s + r.summary;
}

struct FixtureCase {
  const char* name;
  const char* image;
  uint32_t partitionStart;  // fsck_hfs reads a bare volume: the partition is cut out for it
  bool clean;
};

class FixtureAgreement : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(FixtureAgreement, SameVerdictAsFsck) {
  const FixtureCase& c = GetParam();
  const volcheck::CheckResult r = volcheck::CheckVolume(Fixture(c.image), kHardDisk);
  EXPECT_EQ(r.verdict, c.clean ? volcheck::Verdict::kClean : volcheck::Verdict::kDamaged) << Lines(r);
  if (!HaveFsck()) GTEST_SKIP() << "../shared/tools/fsck_hfs not present";
  if (c.partitionStart != 0) GTEST_SKIP() << "fsck_hfs objects to hfsutils' thread reserved fields here";
  TempDir dir;
  std::string target = Fixture(c.image);
  if (c.partitionStart != 0) {
    target = dir / "partition.img";
    ASSERT_EQ(RunCommand("dd if='" + Fixture(c.image) + "' of='" + target +
                         "' bs=512 skip=" + std::to_string(c.partitionStart) + " status=none"),
              0);
  }
  EXPECT_EQ(FsckClean(target), c.clean);
}

// hfs-apm-hd holds its volume in an Apple partition map, which fsck_hfs does
// not read (it finds no volume at byte 1024 of the image). Cut out, its only
// objection is the one it has to every hfsutils-made HFS fixture: reserved
// fields of thread records, which we do not judge.
const FixtureCase kFixtures[] = {
    {"PartitionedHfs", "hfs-apm-hd.img", 64, true},
    {"HfsPlusPlain", "hfsplus-plain.img", 0, true},
    {"HfsPlusBigFolder", "hfsplus-bigdir.img", 0, true},
    {"HfsPlusFragmented", "hfsplus-fragmented.img", 0, true},
    {"HfsPlusJournaled", "hfsplus-journaled.img", 0, true},
    {"HfsPlusWrapped", "hfsplus-wrapper.img", 0, true},
    {"HfsxWithoutFolderCounts", "hfsx.img", 0, false},
    {"HfsPlusOrphanedBlock", "hfsplus-names.img", 0, false},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureAgreement, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) { return std::string(info.param.name); });

// The fragmented HFS+ fixture: 4096-byte blocks and nodes, the catalog a
// single leaf (node 1) from allocation block 194.
struct Layout {
  std::vector<uint8_t>* image;
  uint32_t blockSize;
  uint64_t catalog;  // byte offset of the catalog file
  uint32_t nodeSize;
  uint8_t* Header() { return image->data() + 1024; }
  uint8_t* CatalogNode(uint32_t n) { return image->data() + catalog + uint64_t{n} * nodeSize; }
  uint16_t RecordOffset(uint32_t node, uint32_t i) {
    return ReadBE16(CatalogNode(node) + nodeSize - 2 * (i + 1));
  }
  // Offset in the leaf of the first folder record other than the root's.
  uint8_t* FolderRecord(uint16_t type) {
    uint8_t* node = CatalogNode(1);
    for (uint32_t i = 0; i < ReadBE16(node + 10); ++i) {
      uint8_t* rec = node + RecordOffset(1, i);
      uint8_t* data = rec + 2 + ReadBE16(rec);
      if (ReadBE16(data) == type && ReadBE32(rec + 2) != 1) return data;
    }
    return nullptr;
  }
};

Layout Open(std::vector<uint8_t>* image) {
  Layout l{image, ReadBE32(image->data() + 1024 + 40), 0, 0};
  l.catalog = uint64_t{ReadBE32(l.Header() + 272 + 16)} * l.blockSize;
  l.nodeSize = ReadBE16(image->data() + l.catalog + 14 + 18);
  return l;
}

struct DamageCase {
  const char* name;
  std::function<void(Layout&)> damage;
  const char* expected;  // a piece of the line check should print
};

class Damage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(Damage, BothToolsReportIt) {
  const DamageCase& c = GetParam();
  TempDir dir;
  const std::string path = CopyFixture("hfsplus-fragmented.img", dir);
  std::vector<uint8_t> image = ReadFileBytes(path);
  Layout layout = Open(&image);
  ASSERT_EQ(layout.nodeSize, 4096u);
  c.damage(layout);
  WriteFileBytes(path, image);
  const volcheck::CheckResult r = volcheck::CheckVolume(path, kHardDisk);
  EXPECT_EQ(r.verdict, volcheck::Verdict::kDamaged) << Lines(r);
  EXPECT_NE(Lines(r).find(c.expected), std::string::npos) << Lines(r);
  if (!HaveFsck()) GTEST_SKIP() << "../shared/tools/fsck_hfs not present";
  EXPECT_FALSE(FsckClean(path));
}

const DamageCase kDamages[] = {
    {"WrongFreeBlockCount", [](Layout& l) { WriteBE32(l.Header() + 48, ReadBE32(l.Header() + 48) + 1); },
     "header: free blocks"},
    {"WrongValence",
     [](Layout& l) {
       uint8_t* folder = l.FolderRecord(1);
       WriteBE32(folder + 4, ReadBE32(folder + 4) + 1);
     },
     "valence"},
    {"MissingThread",
     [](Layout& l) {
       // The folder's ID moves to one no thread names.
       uint8_t* folder = l.FolderRecord(1);
       WriteBE32(folder + 8, ReadBE32(folder + 8) + 100);
     },
     "has no thread"},
    {"KeyOutOfOrder",
     [](Layout& l) {
       // The last record's parent ID drops below the first's.
       uint8_t* node = l.CatalogNode(1);
       WriteBE32(node + l.RecordOffset(1, ReadBE16(node + 10) - 1) + 2, 0);
     },
     "out of order"},
    {"BadSiblingLink", [](Layout& l) { WriteBE32(l.CatalogNode(1) + 4, 1); }, "back link"},
    {"NodeLoop", [](Layout& l) { WriteBE32(l.CatalogNode(1), 1); }, "forward to"},
    {"RecordOffsetOutOfNode",
     [](Layout& l) { WriteBE16(l.CatalogNode(1) + l.nodeSize - 4, static_cast<uint16_t>(l.nodeSize)); },
     "out of the node"},
    {"BlockUsedTwice",
     [](Layout& l) {
       // A file's first data extent moves onto the catalog's first block.
       uint8_t* file = l.FolderRecord(2);
       WriteBE32(file + 88 + 16, ReadBE32(l.Header() + 272 + 16));
     },
     "shares blocks with"},
    {"BitmapBitClearedUnderFile",
     [](Layout& l) {
       const uint32_t block = ReadBE32(l.Header() + 272 + 16);
       uint8_t* bitmap = l.image->data() + uint64_t{ReadBE32(l.Header() + 112 + 16)} * l.blockSize;
       bitmap[block / 8] &= static_cast<uint8_t>(~(0x80 >> (block % 8)));
     },
     "free in the bitmap"},
};

INSTANTIATE_TEST_SUITE_P(OnPurpose, Damage, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
