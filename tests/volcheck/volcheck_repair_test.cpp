// quillfer check --repair on volumes damaged on purpose: what it can mend is
// mended (our check and Apple's then find nothing, every file still reads as
// it was put), and what it cannot leaves the image as it was, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "format/btree_codec.h"
#include "format/endian.h"
#include "format/volume_header_codec.h"
#include "support/test_support.h"

namespace {

using testsupport::HaveProgram;
using testsupport::HaveSharedTool;
using testsupport::Quote;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

// Damages volume images on purpose, runs the quillfer command on them and judges it by exit
// status, printed lines and the bytes left in the image. Make copies a source volume that Build
// creates when first needed, Volume alters the copy in memory, and the test writes the bytes back
// before running a command. Damage from kRepairs must end in a clean volume with its files intact;
// damage from kUnrepairable must leave the image identical.
const std::string kQuillfer = std::string(QUILLFER_BIN_DIR) + "/quillfer";
const char kHfsutilsQuirk[] = "Reserved fields in the catalog record have incorrect data";
constexpr int kFiles = 6;

// Error text lands in out too, so a test can search one string for either kind. Arguments that end
// in >/dev/null silence both, because 2>&1 follows them.
int Quillfer(const std::string& args, std::string* out = nullptr) {
  return RunCommand(Quote(kQuillfer) + " " + args + " 2>&1", out);
}

std::vector<uint8_t> Contents(int i) {
  // Sizes run from 17 bytes for file 0 to 15017 for file 5. Byte k is k * 7 + i modulo 256, so the
  // files differ from their first byte and swapped contents would show.
  std::vector<uint8_t> bytes(static_cast<size_t>(i) * 3000 + 17);
  for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>(k * 7 + static_cast<size_t>(i));
  return bytes;
}

// Where things are, found from the header through our codecs and by hand from
// the published layout, so that the damage does not go through the repair.
struct Volume {
  // The whole image in memory. Nothing reaches the disk until the test writes these bytes back.
  std::vector<uint8_t> bytes;
  // Set by Header() from the signature. SetHeader, FirstOfType and several damage cases read it
  // directly, so Header() has to run first; until then an HFS image would be treated as HFS Plus.
  bool hfs = false;

  uint8_t* At(uint64_t offset) { return bytes.data() + offset; }
  // Decodes afresh on each call, so it sees earlier damage. The result is a copy, and changes to
  // it count only after SetHeader.
  VolumeHeaderInfo Header() {
    VolumeHeaderInfo h{};
    hfs = ReadBE16(At(1024)) == kHfsSignature;
    if (hfs) {
      DecodeMdb(At(1024), &h);
    } else {
      DecodeHfsPlusVolumeHeader(At(1024), &h);
    }
    return h;
  }
  // Writes the main header only; the alternate near the end of the image keeps its old values.
  void SetHeader(const VolumeHeaderInfo& h) {
    if (hfs) {
      EncodeMdb(At(1024), h);
    } else {
      EncodeHfsPlusVolumeHeader(At(1024), h);
    }
  }
  uint64_t BlockOffset(uint32_t block) {
    const VolumeHeaderInfo h = Header();
    // HFS numbers its blocks from firstAllocBlock, itself given in 512-byte sectors, while HFS
    // Plus numbers them from the start of the volume. The Header() call above has already
    // refreshed hfs for this choice.
    return (hfs ? uint64_t{h.firstAllocBlock} * 512 : 0) + uint64_t{block} * h.blockSize;
  }
  // Node() adds node offsets to this address, so it reaches only nodes inside the catalog's first
  // extent.
  uint8_t* Catalog() { return At(BlockOffset(Header().catalogFile.extents[0].startBlock)); }
  BTreeHeaderInfo Tree() {
    BTreeHeaderInfo t{};
    DecodeBTreeHeaderRecord(Catalog() + kBTreeHeaderRecordOffset, &t);
    return t;
  }
  void SetTree(const BTreeHeaderInfo& t) { EncodeBTreeHeaderRecord(Catalog() + kBTreeHeaderRecordOffset, t); }
  uint8_t* Node(uint32_t n) { return Catalog() + uint64_t{n} * Tree().nodeSize; }
  uint8_t* NodeMap() { return Catalog() + kBTreeHeaderMapOffset; }
  // The highest bit of a byte stands for the lowest node: node 10 is in byte 1 at shift 5, which
  // is the mask 0x20 that FlipNodeBit gets from 0x80 >> 2.
  bool NodeMarked(uint32_t n) { return (NodeMap()[n / 8] >> (7 - n % 8)) & 1; }
  void FlipNodeBit(uint32_t n) { NodeMap()[n / 8] ^= static_cast<uint8_t>(0x80 >> (n % 8)); }
  uint32_t FirstFreeNode() {
    // Node 0 is the header node itself, so the search starts at 1 and a result of 0 can mean that
    // no node is free.
    for (uint32_t n = 1; n < Tree().totalNodes; ++n) {
      if (!NodeMarked(n)) return n;
    }
    return 0;
  }
  uint8_t* Bitmap() {
    const VolumeHeaderInfo h = Header();
    // HFS gives the bitmap's place as a sector number; HFS Plus keeps it in a file of its own,
    // found through its first extent.
    return hfs ? At(uint64_t{h.bitmapStart} * 512) : At(BlockOffset(h.allocationFile.extents[0].startBlock));
  }
  bool BlockMarked(uint32_t b) { return (Bitmap()[b / 8] >> (7 - b % 8)) & 1; }
  void FlipBlockBit(uint32_t b) { Bitmap()[b / 8] ^= static_cast<uint8_t>(0x80 >> (b % 8)); }
  uint32_t LastFreeBlock() {
    const VolumeHeaderInfo h = Header();
    // Goes down from the last block but one, totalBlocks - 2; a result of 0 means none was free.
    for (uint32_t b = h.totalBlocks - 2; b > 0; --b) {
      if (!BlockMarked(b)) return b;
    }
    return 0;
  }
  // The data of the first leaf record of a type (1 folder, 2 file), in the first leaf.
  uint8_t* FirstOfType(uint8_t type) {
    const uint32_t leaf = Tree().firstLeafNode;
    const uint32_t size = Tree().nodeSize;
    uint8_t* node = Node(leaf);
    for (uint32_t i = 0; i < ReadBE16(node + 10); ++i) {
      // Record offsets are 16-bit numbers stored backwards from the end of the node: record 0 at
      // size - 2, record 1 at size - 4. The record count is at byte 10.
      uint8_t* rec = node + ReadBE16(node + size - 2 * (i + 1));
      // An HFS key has one length byte and is padded so that the data starts at an even offset:
      // lengths 6 and 7 both put it at 8. An HFS Plus key has a two-byte length and needs no
      // padding here.
      uint8_t* data = hfs ? rec + ((1u + rec[0] + 1u) & ~1u) : rec + 2 + ReadBE16(rec);
      // The record type is a single byte in HFS and a 16-bit number in HFS Plus.
      if ((hfs ? data[0] : ReadBE16(data)) == type) return data;
    }
    // The damage cases use the result without testing for null, so the volumes from Build need a
    // folder and a file in their first leaf.
    return nullptr;
  }
  uint8_t* Alternate() { return At(bytes.size() - 1024); }
};

struct RepairCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores. The
  // repair test also compares it to pick out NotCleanlyUnmounted.
  const char* name;
  std::function<void(Volume&)> damage;
  const char* repaired;  // a piece of a "repaired" line
  // False for damage that applies to HFS Plus alone; AllRepairs then leaves out the HFS run.
  bool hfsToo = true;
};

const RepairCase kRepairs[] = {
    {"FreeBlockCount",
     [](Volume& v) {
       VolumeHeaderInfo h = v.Header();
       h.freeBlocks += 3;
       v.SetHeader(h);
     },
     "header: free blocks set to"},
    {"FileAndFolderCounts",
     [](Volume& v) {
       VolumeHeaderInfo h = v.Header();
       // Both counts are made wrong, but only the file count's line is looked for. The folder
       // count is covered by the check that must come back clean after the repair.
       h.fileCount += 2;
       h.folderCount = 0;
       v.SetHeader(h);
     },
     "header: file count set to"},
    {"Valence",
     [](Volume& v) {
       uint8_t* folder = v.FirstOfType(1);
       // The valence is at byte 4 of a folder record in both formats, 16 bits wide in HFS and 32
       // in HFS Plus.
       if (v.hfs) {
         WriteBE16(folder + 4, static_cast<uint16_t>(ReadBE16(folder + 4) + 5));
       } else {
         WriteBE32(folder + 4, ReadBE32(folder + 4) + 5);
       }
     },
     "valence set to"},
    {"LeakedBlocks", [](Volume& v) { v.FlipBlockBit(v.LastFreeBlock()); }, "used by nothing freed"},
    {"UsedBlockMarkedFree", [](Volume& v) { v.FlipBlockBit(v.Header().catalogFile.extents[0].startBlock); },
     "in use marked used"},
    {"LeafRecordCount",
     [](Volume& v) {
       BTreeHeaderInfo t = v.Tree();
       t.leafRecords += 4;
       v.SetTree(t);
     },
     "catalog: leaf record count set to"},
    {"FreeNodeCount",
     [](Volume& v) {
       BTreeHeaderInfo t = v.Tree();
       t.freeNodes -= 1;
       v.SetTree(t);
     },
     "catalog: free node count set to"},
    {"NodeInUseFreeInMap", [](Volume& v) { v.FlipNodeBit(v.Tree().firstLeafNode); },
     "marked in the node map"},
    {"NodeMarkedUnused", [](Volume& v) { v.FlipNodeBit(v.FirstFreeNode()); }, "freed in the node map"},
    {"FirstLeafNode",
     [](Volume& v) {
       BTreeHeaderInfo t = v.Tree();
       // The last node number lies within the tree, so a range check alone would accept it.
       t.firstLeafNode = t.totalNodes - 1;
       v.SetTree(t);
     },
     "catalog: first leaf node set to"},
    {"AlternateHeader", [](Volume& v) { WriteBE32(v.Alternate() + (v.hfs ? 18 : 44), 12345); }, "alternate"},
    {"NotCleanlyUnmounted",
     [](Volume& v) {
       VolumeHeaderInfo h = v.Header();
       h.attributes &= ~kVolumeAttrUnmounted;
       v.SetHeader(h);
     },
     "marked as cleanly unmounted"},
    {"UnerasedFreeNode", [](Volume& v) { std::memset(v.Node(v.FirstFreeNode()) + 100, 0xA5, 64); },
     "free nodes erased", false},
    // The last record of the catalog, a thread, keyed to an ID nothing has:
    // an orphaned thread to take out, and a file or folder without one.
    {"ThreadKeyedToNothing",
     [](Volume& v) {
       const BTreeHeaderInfo t = v.Tree();
       uint8_t* node = v.Node(t.lastLeafNode);
       // Index of the last record, one less than the count. Its offset is in slot last + 1 from
       // the end of the node.
       const uint16_t last = static_cast<uint16_t>(ReadBE16(node + 10) - 1);
       // The parent ID starts 2 bytes into the record in both formats: after a two-byte length in
       // HFS Plus, after a length byte and a reserved byte in HFS. 9999 is above the IDs in this
       // small volume, so the record stays last in key order.
       WriteBE32(node + ReadBE16(node + t.nodeSize - 2 * (last + 1)) + 2, 9999);
     },
     "orphaned thread of ID 9999 removed"},
    {"ManyAtOnce",
     [](Volume& v) {
       // Bitmap, file count, unmounted bit and leaf record count are all wrong together, and one
       // repair run has to mend them all.
       v.FlipBlockBit(v.LastFreeBlock());
       VolumeHeaderInfo h = v.Header();
       h.fileCount += 1;
       h.attributes &= ~kVolumeAttrUnmounted;
       v.SetHeader(h);
       BTreeHeaderInfo t = v.Tree();
       t.leafRecords -= 1;
       v.SetTree(t);
     },
     "header: file count set to"},
};

struct Unrepairable {
  const char* name;
  std::function<void(Volume&)> damage;
};

const Unrepairable kUnrepairable[] = {
    // The catalog's first block handed to a file as well: whose is it?
    {"BlockUsedTwice",
     [](Volume& v) {
       // Only the start block of the file's first extent changes; its length stays, so the file
       // now claims blocks that belong to the catalog.
       const uint32_t catalog = v.Header().catalogFile.extents[0].startBlock;
       if (v.hfs) {
         WriteBE16(v.FirstOfType(2) + 74, static_cast<uint16_t>(catalog));  // first data extent
       } else {
         // The data fork starts at byte 88 of an HFS Plus file record, and its first extent 16
         // bytes into the fork.
         WriteBE32(v.FirstOfType(2) + 88 + 16, catalog);
       }
       v.FlipBlockBit(v.LastFreeBlock());  // and something repairable beside it
     }},
    {"BrokenLeafLink",
     [](Volume& v) {
       // Bytes 4 to 7 of a node are its backward link, which is 0 in the first leaf. Here the node
       // names itself as its own predecessor.
       WriteBE32(v.Node(v.Tree().firstLeafNode) + 4, v.Tree().firstLeafNode);
       VolumeHeaderInfo h = v.Header();
       // Alone this count would be mended, as in FreeBlockCount. Beside the broken link it must
       // stay wrong, since a partial repair would change the image.
       h.freeBlocks += 1;
       v.SetHeader(h);
     }},
};

enum class Kind { kHfs, kHfsPlus };

// A volume with a few folders and files in it, made once per kind.
class RepairTest : public ::testing::Test {
 protected:
  // Runs once for Repairs and once for LeftAlone, so each suite builds its own source volumes and
  // shares them among its tests.
  static void SetUpTestSuite() { dir_ = new TempDir(); }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // The path of a fresh copy of the kind's volume; empty (and skip_ set) when it cannot be made.
  std::string Make(Kind kind) {
    const std::string source = *dir_ / (kind == Kind::kHfs ? "hfs.img" : "hfsplus.img");
    // The first test that needs a kind builds it; later ones find the file and only copy it.
    if (RunCommand("test -f " + Quote(source)) != 0 && !Build(kind, source)) return "";
    // scratch_ belongs to a single test, so damage to the copy cannot reach the shared source.
    const std::string copy = scratch_ / "vol.img";
    EXPECT_EQ(RunCommand("cp " + Quote(source) + " " + Quote(copy)), 0);
    return copy;
  }

  bool Build(Kind kind, const std::string& image) {
    for (int i = 0; i < kFiles; ++i) WriteFileBytes(*dir_ / ("f" + std::to_string(i)), Contents(i));
    if (kind == Kind::kHfs) {
      // Looked for before the image is created. Otherwise a leftover file would pass the test in
      // Make and be taken for a finished volume.
      if (!HaveProgram("hformat")) {
        skip_ = "hfsutils not installed";
        return false;
      }
      std::string commands = "truncate -s 1440k " + Quote(image) + " && hformat -l Vol " + Quote(image) +
                             " >/dev/null && hmount " + Quote(image) +
                             " >/dev/null && hmkdir :A && hmkdir :A:B";
      for (int i = 0; i < kFiles; ++i) {
        // Files with odd numbers go into folder A and the others into the root. ExpectFiles uses
        // the same rule to find them again.
        commands += " && hcopy -r " + Quote(*dir_ / ("f" + std::to_string(i))) + (i % 2 ? " :A:f" : " :f") +
                    std::to_string(i);
      }
      // humount runs even when a step before it failed, and r keeps the status of those steps,
      // which humount's own would otherwise replace.
      EXPECT_EQ(RunCommand("(" + commands + ") >/dev/null 2>&1; r=$?; humount >/dev/null 2>&1; exit $r"), 0);
      return true;
    }
    // No journal: a journaled volume not put away is left alone, not repaired.
    EXPECT_EQ(Quillfer("format --no-journal --size 4M --name Vol " + Quote(image) + " >/dev/null"), 0);
    EXPECT_EQ(Quillfer("mkdir -p " + Quote(image) + " /A/B"), 0);
    for (int i = 0; i < kFiles; ++i) {
      EXPECT_EQ(Quillfer("put " + Quote(image) + " " + Quote(*dir_ / ("f" + std::to_string(i))) +
                         (i % 2 ? " /A/f" : " /f") + std::to_string(i)),
                0);
    }
    return true;
  }

  // Every file reads as it was put: through our driver and, for HFS, hfsutils.
  void ExpectFiles(Kind kind, const std::string& image) {
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = std::string(i % 2 ? "/A/f" : "/f") + std::to_string(i);
      const std::string out = scratch_ / ("out" + std::to_string(i));
      EXPECT_EQ(Quillfer("get " + Quote(image) + " " + name + " " + Quote(out)), 0) << name;
      EXPECT_EQ(ReadFileBytes(out), Contents(i)) << name;
      if (kind != Kind::kHfs) continue;
      std::string hfsName = name;
      // hfsutils separates names with colons, so /A/f1 becomes :A:f1, a path from the root of the
      // volume just mounted.
      for (char& c : hfsName) c = c == '/' ? ':' : c;
      const std::string other = scratch_ / ("hcopy" + std::to_string(i));
      EXPECT_EQ(RunCommand("hmount " + Quote(image) + " >/dev/null && hcopy -r " + Quote(hfsName) + " " +
                           Quote(other) + "; r=$?; humount >/dev/null; exit $r"),
                0);
      EXPECT_EQ(ReadFileBytes(other), Contents(i)) << name;
    }
  }

  // Apple's complaints, less hfsutils' one quirk on HFS volumes it made.
  static std::string FsckComplaints(const std::string& image, bool hfsutilsMade) {
    std::string out;
    // The exit status is not used; the verdict rests on the lines that remain after filtering.
    RunCommand(testsupport::FsckCommand(image), &out);
    std::string complaints;
    bool afterQuirk = false;
    size_t start = 0;
    while (start < out.size()) {
      size_t end = out.find('\n', start);
      // The last line may lack a newline, in which case it runs to the end of the text.
      if (end == std::string::npos) end = out.size();
      const std::string line = out.substr(start, end - start);
      start = end + 1;
      // Drops the quirk's line and the lines starting with '(' directly after it. The flag holds
      // over several of them and is cleared by the first other line. On an empty line, line[0] is
      // the string's NUL, so reading it is allowed.
      if (hfsutilsMade &&
          (line.find(kHfsutilsQuirk) != std::string::npos || (afterQuirk && line[0] == '('))) {
        afterQuirk = true;
        continue;
      }
      afterQuirk = false;
      // Only lines indented by three spaces count as complaints, less the two that merely announce
      // the program and the volume's name.
      if (line.rfind("   ", 0) != 0 || line.find("Executing fsck_hfs") != std::string::npos ||
          line.find("The volume name is") != std::string::npos) {
        continue;
      }
      complaints += line + "\n";
    }
    return complaints;
  }

  static TempDir* dir_;
  TempDir scratch_;
  std::string skip_;
};

TempDir* RepairTest::dir_ = nullptr;

struct RepairParam {
  Kind kind;
  RepairCase c;
};

// Gives gtest a readable name for a case; without it, it would print the raw bytes of the struct.
void PrintTo(const RepairParam& p, std::ostream* os) {
  *os << (p.kind == Kind::kHfs ? "Hfs_" : "HfsPlus_") << p.c.name;
}

class Repairs : public RepairTest, public ::testing::WithParamInterface<RepairParam> {};

TEST_P(Repairs, MendedAndCleanToBothCheckers) {
  const RepairParam& p = GetParam();
  const std::string image = Make(p.kind);
  if (image.empty()) GTEST_SKIP() << skip_;
  Volume v{ReadFileBytes(image)};
  // Called for its side effect: it sets v.hfs, which the damage functions read.
  v.Header();
  p.c.damage(v);
  WriteFileBytes(image, v.bytes);
  std::string out;
  // A cleared unmounted bit alone gives a note and status 0; the other cases count as problems and
  // give 1. Comparing with a std::string compares the text, not the pointers.
  ASSERT_EQ(Quillfer("check " + Quote(image), &out), p.c.name == std::string("NotCleanlyUnmounted") ? 0 : 1)
      << out;
  EXPECT_EQ(Quillfer("check --repair " + Quote(image), &out), 0) << out;
  EXPECT_NE(out.find(std::string("repaired ")), std::string::npos) << out;
  EXPECT_NE(out.find(p.c.repaired), std::string::npos) << out;
  EXPECT_EQ(Quillfer("check " + Quote(image), &out), 0) << out;
  // Asked of every case: a repaired volume must also end up marked as cleanly unmounted.
  EXPECT_EQ(out.find("note:"), std::string::npos) << out;
  // A second repair finds nothing to do.
  EXPECT_EQ(Quillfer("check --repair " + Quote(image), &out), 0) << out;
  EXPECT_EQ(out.find("repaired "), std::string::npos) << out;
  // Has to come before GTEST_SKIP, which leaves the test at once, so that the files are compared
  // even where fsck_hfs is absent.
  ExpectFiles(p.kind, image);
  if (!HaveSharedTool("fsck_hfs")) GTEST_SKIP() << "../shared/tools/fsck_hfs not present";
  const std::string complaints = FsckComplaints(image, p.kind == Kind::kHfs);
  EXPECT_TRUE(complaints.empty()) << complaints;
}

std::vector<RepairParam> AllRepairs() {
  std::vector<RepairParam> all;
  for (const RepairCase& c : kRepairs) {
    all.push_back(RepairParam{Kind::kHfsPlus, c});
    if (c.hfsToo) all.push_back(RepairParam{Kind::kHfs, c});
  }
  return all;
}

// The kind goes in front because the same case runs on both formats and test names must differ:
// Hfs_Valence, HfsPlus_Valence.
INSTANTIATE_TEST_SUITE_P(OnPurpose, Repairs, ::testing::ValuesIn(AllRepairs()), [](const auto& info) {
  return std::string(info.param.kind == Kind::kHfs ? "Hfs_" : "HfsPlus_") + info.param.c.name;
});

struct UnrepairableParam {
  Kind kind;
  Unrepairable c;
};

void PrintTo(const UnrepairableParam& p, std::ostream* os) {
  *os << (p.kind == Kind::kHfs ? "Hfs_" : "HfsPlus_") << p.c.name;
}

class LeftAlone : public RepairTest, public ::testing::WithParamInterface<UnrepairableParam> {};

TEST_P(LeftAlone, ImageUnchangedAndStatusOne) {
  const UnrepairableParam& p = GetParam();
  const std::string image = Make(p.kind);
  if (image.empty()) GTEST_SKIP() << skip_;
  Volume v{ReadFileBytes(image)};
  v.Header();
  p.c.damage(v);
  WriteFileBytes(image, v.bytes);
  std::string out;
  EXPECT_EQ(Quillfer("check --repair " + Quote(image), &out), 1) << out;
  EXPECT_NE(out.find("not repairable: "), std::string::npos) << out;
  // Both cases carry a mendable fault as well, so this shows that nothing is reported as mended
  // when the whole cannot be.
  EXPECT_EQ(out.find("repaired "), std::string::npos) << out;
  // Compared inside EXPECT_TRUE so that a failure prints one line and not two whole images.
  EXPECT_TRUE(ReadFileBytes(image) == v.bytes) << "the image changed";
}

INSTANTIATE_TEST_SUITE_P(OnPurpose, LeftAlone,
                         ::testing::Values(UnrepairableParam{Kind::kHfsPlus, kUnrepairable[0]},
                                           UnrepairableParam{Kind::kHfs, kUnrepairable[0]},
                                           UnrepairableParam{Kind::kHfsPlus, kUnrepairable[1]},
                                           UnrepairableParam{Kind::kHfs, kUnrepairable[1]}),
                         [](const auto& info) {
                           return std::string(info.param.kind == Kind::kHfs ? "Hfs_" : "HfsPlus_") +
                                  info.param.c.name;
                         });

TEST(RepairCommand, NoVolumeIsStatusTwo) {
  TempDir dir;
  const std::string image = dir / "zeros.img";
  WriteFileBytes(image, std::vector<uint8_t>(64 * 1024, 0));
  std::string out;
  EXPECT_EQ(Quillfer("check --repair " + Quote(image), &out), 2) << out;
  EXPECT_EQ(ReadFileBytes(image), std::vector<uint8_t>(64 * 1024, 0));
  // The option belongs to check; another subcommand must reject it as a usage error.
  EXPECT_EQ(Quillfer("ls --repair " + Quote(image), &out), 2) << out;
}

// Its journal may hold changes that a replay would lay over the repair's.
TEST(RepairCommand, JournaledVolumeNotPutAwayIsLeftAlone) {
  TempDir dir;
  const std::string image = dir / "vol.img";
  ASSERT_EQ(Quillfer("format --journaled --size 8M " + Quote(image) + " >/dev/null"), 0);
  Volume v{ReadFileBytes(image)};
  VolumeHeaderInfo h = v.Header();
  h.attributes &= ~kVolumeAttrUnmounted;
  // Gives the repair something it would mend on a volume without a journal, so an unchanged image
  // means that it held back.
  h.freeBlocks += 1;
  v.SetHeader(h);
  WriteFileBytes(image, v.bytes);
  std::string out;
  EXPECT_EQ(Quillfer("check --repair " + Quote(image), &out), 1) << out;
  EXPECT_NE(out.find("not repairable: the volume is journaled"), std::string::npos) << out;
  EXPECT_TRUE(ReadFileBytes(image) == v.bytes) << "the image changed";
}

TEST(RepairCommand, RefusedWhileTheImageIsLocked) {
  TempDir dir;
  const std::string image = dir / "vol.img";
  ASSERT_EQ(Quillfer("format --size 2M " + Quote(image) + " >/dev/null"), 0);
  std::string out;
  // flock(1) holds the lock while the repair runs.
  const int status = RunCommand(
      "flock -n " + Quote(image) + " " + Quote(kQuillfer) + " check --repair " + Quote(image) + " 2>&1",
      &out);
  // A locked image gives 1, unlike the 2 for an image in which no volume is found.
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("in use by another quillfer command or mount"), std::string::npos) << out;
}

// Fixtures as other systems left them: an HFSX root without its folder count,
// a block marked in use that nothing uses.
class FixtureRepair : public ::testing::TestWithParam<const char*> {};

TEST_P(FixtureRepair, CleanAfterwardsToBothCheckers) {
  TempDir dir;
  const std::string image = testsupport::CopyFixture(GetParam(), dir);
  std::string out;
  // The fixture must start out with a problem, or the clean result after the repair would prove
  // nothing.
  ASSERT_EQ(Quillfer("check " + Quote(image), &out), 1) << out;
  EXPECT_EQ(Quillfer("check --repair " + Quote(image), &out), 0) << out;
  EXPECT_NE(out.find("repaired "), std::string::npos) << out;
  EXPECT_EQ(Quillfer("check " + Quote(image), &out), 0) << out;
  if (!HaveSharedTool("fsck_hfs")) GTEST_SKIP() << "../shared/tools/fsck_hfs not present";
  EXPECT_EQ(RunCommand(testsupport::FsckCommand(image), &out), 0) << out;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureRepair, ::testing::Values("hfsx.img", "hfsplus-names.img"),
                         [](const auto& info) {
                           // Any name other than hfsx.img gets the second label, so a third
                           // fixture needs a label of its own to keep test names distinct.
                           return std::string(info.param) == "hfsx.img" ? "HfsxFolderCount"
                                                                        : "HfsPlusLeakedBlock";
                         });

}  // namespace
