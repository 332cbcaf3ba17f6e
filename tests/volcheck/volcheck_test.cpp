// quillfer check against Apple's checker: the same verdict on the fixtures and
// on small volumes damaged on purpose, one damage per case.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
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

// hfsutils writes thread records whose reserved fields Apple's checker flags;
// that one complaint (and the record number after it) comes with every
// hfsutils-made volume. Whatever else the checker says, one line each.
const char kHfsutilsQuirk[] = "Reserved fields in the catalog record have incorrect data";

std::string FsckComplaints(const std::string& path) {
  std::string out;
  RunCommand("'" + kFsck + "' -fn '" + path + "' 2>&1", &out);
  std::string complaints;
  bool afterQuirk = false;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    start = end + 1;
    const bool detail = !line.empty() && line[0] == '(';
    if (line.find(kHfsutilsQuirk) != std::string::npos || (detail && afterQuirk)) {
      afterQuirk = true;
      continue;
    }
    afterQuirk = false;
    if (line.rfind("   ", 0) != 0 || line.find("Executing fsck_hfs") != std::string::npos ||
        line.find("The volume name is") != std::string::npos) {
      continue;
    }
    complaints += line + "\n";
  }
  return complaints;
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
  uint32_t partitionSize;   // in 512-byte blocks, so that the alternate MDB is where it belongs
  bool clean;
  DeviceShape shape = kHardDisk;
  bool hfsutilsMade = false;  // Apple's checker's one complaint about hfsutils is not counted
};

// ctest shows the case's name, not its bytes.
void PrintTo(const FixtureCase& c, std::ostream* os) {
  *os << c.name;
}

class FixtureAgreement : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(FixtureAgreement, SameVerdictAsFsck) {
  const FixtureCase& c = GetParam();
  const volcheck::CheckResult r = volcheck::CheckVolume(Fixture(c.image), c.shape);
  EXPECT_EQ(r.verdict, c.clean ? volcheck::Verdict::kClean : volcheck::Verdict::kDamaged) << Lines(r);
  if (!HaveFsck()) GTEST_SKIP() << "../shared/tools/fsck_hfs not present";
  TempDir dir;
  std::string target = Fixture(c.image);
  if (c.partitionStart != 0) {
    target = dir / "partition.img";
    ASSERT_EQ(RunCommand("dd if='" + Fixture(c.image) + "' of='" + target +
                         "' bs=512 skip=" + std::to_string(c.partitionStart) +
                         (c.partitionSize != 0 ? " count=" + std::to_string(c.partitionSize) : "") +
                         " status=none"),
              0);
  }
  if (c.hfsutilsMade) {
    const std::string complaints = FsckComplaints(target);
    EXPECT_EQ(complaints.empty(), c.clean) << complaints;
  } else {
    EXPECT_EQ(FsckClean(target), c.clean);
  }
}

// hfs-apm-hd holds its volume in an Apple partition map, which fsck_hfs does
// not read (it finds no volume at byte 1024 of the image): it gets the
// partition cut out, its own length and no more.
const FixtureCase kFixtures[] = {
    {"PartitionedHfs", "hfs-apm-hd.img", 64, 63424, true, kHardDisk, true},
    {"HfsEmpty", "hfs-empty.img", 0, 0, true},
    {"HfsPlusPlain", "hfsplus-plain.img", 0, 0, true},
    {"HfsPlusBigFolder", "hfsplus-bigdir.img", 0, 0, true},
    {"HfsPlusFragmented", "hfsplus-fragmented.img", 0, 0, true},
    {"HfsPlusJournaled", "hfsplus-journaled.img", 0, 0, true},
    {"HfsPlusWrapped", "hfsplus-wrapper.img", 0, 0, true},
    {"HfsxWithoutFolderCounts", "hfsx.img", 0, 0, false},
    {"HfsPlusOrphanedBlock", "hfsplus-names.img", 0, 0, false},
    {"HfsutilsFloppy", "hfs-floppy.img", 0, 0, true, DeviceShape{true, false, 512}, true},
    // A file named "." (hfsutils takes any name): Mac OS X could not show it,
    // and Apple's checker calls it an illegal name.
    {"HfsutilsNames", "hfs-collide.img", 0, 0, false, kHardDisk, true},
    {"HfsutilsDates", "hfs-dates.img", 0, 0, true, kHardDisk, true},
    // Hybrid CD images: the map is laid out for 2048-byte blocks, the volume
    // at 512-byte block 128; both leave one block marked that nothing uses.
    {"HybridCdOrphanedBlock", "hybrid-cd.img", 128, 0, false, DeviceShape{false, false, 2048}},
    {"CdWithoutIsoOrphanedBlock", "hfsplus-cd-noiso.img", 128, 0, false, DeviceShape{false, false, 2048}},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureAgreement, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) { return std::string(info.param.name); });

// Where things are in a small fixture, found by hand from its header so that
// the damage does not go through the code under test.
struct Layout {
  std::vector<uint8_t>* image;
  bool hfs;
  uint32_t blockSize;
  uint64_t firstBlock;  // byte offset of allocation block 0
  uint64_t catalog;     // byte offset of the catalog file
  uint32_t nodeSize;
  uint32_t leaf;  // first leaf node

  uint8_t* Header() { return image->data() + 1024; }
  uint32_t CatalogStart() { return hfs ? ReadBE16(Header() + 150) : ReadBE32(Header() + 272 + 16); }
  uint8_t* Node(uint32_t n) { return image->data() + catalog + uint64_t{n} * nodeSize; }
  uint16_t RecordOffset(uint32_t n, uint32_t i) { return ReadBE16(Node(n) + nodeSize - 2 * (i + 1)); }
  uint16_t Records(uint32_t n) { return ReadBE16(Node(n) + 10); }
  uint8_t* Record(uint32_t n, uint32_t i) { return Node(n) + RecordOffset(n, i); }
  uint8_t* RecordData(uint8_t* rec) {
    return hfs ? rec + ((1u + rec[0] + 1u) & ~1u) : rec + 2 + ReadBE16(rec);
  }
  void SetKeyParent(uint8_t* rec, uint32_t id) { WriteBE32(rec + 2, id); }
  // The data of the first leaf record of this type (1 folder, 2 file).
  uint8_t* FirstOfType(uint8_t type) {
    for (uint32_t i = 0; i < Records(leaf); ++i) {
      uint8_t* data = RecordData(Record(leaf, i));
      if ((hfs ? data[0] : ReadBE16(data)) == type) return data;
    }
    return nullptr;
  }
  void BumpFreeCount() {
    if (hfs) {
      WriteBE16(Header() + 34, static_cast<uint16_t>(ReadBE16(Header() + 34) + 1));
    } else {
      WriteBE32(Header() + 48, ReadBE32(Header() + 48) + 1);
    }
  }
  uint8_t* Bitmap() {
    return hfs ? image->data() + uint64_t{ReadBE16(Header() + 14)} * 512
               : image->data() + uint64_t{ReadBE32(Header() + 112 + 16)} * blockSize;
  }
};

Layout Open(std::vector<uint8_t>* image) {
  Layout l{image, ReadBE16(image->data() + 1024) == 0x4244, 0, 0, 0, 0, 0};
  l.blockSize = ReadBE32(l.Header() + (l.hfs ? 20 : 40));
  l.firstBlock = l.hfs ? uint64_t{ReadBE16(l.Header() + 28)} * 512 : 0;
  l.catalog = l.firstBlock + uint64_t{l.CatalogStart()} * l.blockSize;
  l.nodeSize = ReadBE16(image->data() + l.catalog + 14 + 18);
  l.leaf = ReadBE32(image->data() + l.catalog + 14 + 10);
  return l;
}

struct DamageCase {
  const char* name;
  std::function<void(Layout&)> damage;
  const char* expected;  // a piece of the line check should print
  bool hfsToo;           // the empty HFS volume has the structure to damage
  bool fsckSeesOnHfs = true;
};

struct DamageParam {
  const char* image;
  const char* volume;  // for the test's name
  DamageCase damage;
};

void PrintTo(const DamageParam& c, std::ostream* os) {
  *os << c.volume << " " << c.damage.name;
}

class Damage : public ::testing::TestWithParam<DamageParam> {};

TEST_P(Damage, BothToolsReportIt) {
  const DamageParam& c = GetParam();
  TempDir dir;
  const std::string path = CopyFixture(c.image, dir);
  std::vector<uint8_t> image = ReadFileBytes(path);
  Layout layout = Open(&image);
  ASSERT_NE(layout.leaf, 0u);
  c.damage.damage(layout);
  WriteFileBytes(path, image);
  const volcheck::CheckResult r = volcheck::CheckVolume(path, kHardDisk);
  EXPECT_EQ(r.verdict, volcheck::Verdict::kDamaged) << Lines(r);
  EXPECT_NE(Lines(r).find(c.damage.expected), std::string::npos) << Lines(r);
  if (!HaveFsck()) GTEST_SKIP() << "../shared/tools/fsck_hfs not present";
  if (layout.hfs && !c.damage.fsckSeesOnHfs) GTEST_SKIP() << "fsck_hfs does not check this on HFS";
  EXPECT_FALSE(FsckClean(path));
}

const DamageCase kDamages[] = {
    // Apple's checker leaves an HFS free count alone; the allocator trusts it.
    {"WrongFreeBlockCount", [](Layout& l) { l.BumpFreeCount(); }, "header: free blocks", true, false},
    {"WrongValence",
     [](Layout& l) {
       uint8_t* folder = l.FirstOfType(1);
       if (l.hfs) {
         WriteBE16(folder + 4, static_cast<uint16_t>(ReadBE16(folder + 4) + 1));
       } else {
         WriteBE32(folder + 4, ReadBE32(folder + 4) + 1);
       }
     },
     "valence", true},
    {"MissingThread",
     [](Layout& l) {
       // The folder's ID moves to one no thread names.
       uint8_t* id = l.FirstOfType(1) + (l.hfs ? 6 : 8);
       WriteBE32(id, ReadBE32(id) + 100);
     },
     "has no thread", true},
    {"KeyOutOfOrder", [](Layout& l) { l.SetKeyParent(l.Record(l.leaf, l.Records(l.leaf) - 1u), 0); },
     "out of order", true},
    {"BadSiblingLink", [](Layout& l) { WriteBE32(l.Node(l.leaf) + 4, l.leaf); }, "back link", true},
    {"NodeLoop", [](Layout& l) { WriteBE32(l.Node(l.leaf), l.leaf); }, "forward to", true},
    {"RecordOffsetOutOfNode",
     [](Layout& l) { WriteBE16(l.Node(l.leaf) + l.nodeSize - 4, static_cast<uint16_t>(l.nodeSize)); },
     "out of the node", true},
    {"BlockUsedTwice",
     [](Layout& l) {
       // A file's first data extent moves onto the catalog's first block.
       WriteBE32(l.FirstOfType(2) + 88 + 16, l.CatalogStart());
     },
     "shares blocks with", false},
    {"UnerasedFreeNode",
     [](Layout& l) {
       // The header promises erased free nodes (bit 31); the last node is free and gets bytes.
       l.Header()[4] |= 0x80;
       const uint32_t last = ReadBE32(l.Node(0) + 14 + 22) - 1;
       l.Node(last)[100] = 0x5A;
     },
     "free node", false},
    {"BitmapBitClearedUnderFile",
     [](Layout& l) {
       const uint32_t block = l.CatalogStart();
       l.Bitmap()[block / 8] &= static_cast<uint8_t>(~(0x80 >> (block % 8)));
     },
     "free in the bitmap", true},
};

std::vector<DamageParam> AllDamages() {
  std::vector<DamageParam> all;
  for (const DamageCase& d : kDamages) {
    all.push_back(DamageParam{"hfsplus-fragmented.img", "HfsPlus", d});
    if (d.hfsToo) all.push_back(DamageParam{"hfs-empty.img", "Hfs", d});
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(OnPurpose, Damage, ::testing::ValuesIn(AllDamages()), [](const auto& info) {
  return std::string(info.param.volume) + "_" + info.param.damage.name;
});

}  // namespace
