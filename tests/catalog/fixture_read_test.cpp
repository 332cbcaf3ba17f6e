// Every fixture image the driver accepts, read through the catalog layer and
// compared with its manifest (made by the Linux kernel's own drivers): every
// folder listed, every fork read back byte for byte.
#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "catalog/catalog_lookup.h"
#include "catalog_test_util.h"
#include "names/name_order.h"
#include "record/volume_record.h"
#include "support/test_support.h"

namespace catalog_test {
namespace {

using nlohmann::json;

struct FixtureCase {
  const char* image;
  bool floppy;
  uint32_t sectorSize;
};

std::ostream& operator<<(std::ostream& os, const FixtureCase& c) {
  return os << c.image;
}

// A path inside the volume as the names lie on disk: HFS bytes, HFS+ UTF-8.
using DiskPath = std::vector<std::string>;

std::string Join(const DiskPath& p) {
  std::string out;
  for (const auto& c : p) out += "/" + c;
  return out.empty() ? "/" : out;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::string FourCC(const uint8_t code[4]) {
  bool printable = true;
  for (int i = 0; i < 4; ++i) printable = printable && code[i] >= 0x20 && code[i] < 0x7F;
  if (printable) return std::string(reinterpret_cast<const char*>(code), 4);
  return "0x" + Hex(code, 4);
}

struct WalkedFile {
  CatalogEntry entry{};
  bool haveData = false, haveRsrc = false;
  Result dataStatus = kOk, rsrcStatus = kOk;
  std::vector<uint8_t> data, rsrc;
};

// Collects what the walk lists and reads, by disk path.
class Collector : public walk::WalkVisitor {
 public:
  explicit Collector(bool hfsPlus) : hfsPlus_(hfsPlus) { paths_[kRootFolderID] = {}; }

  void Entry(uint32_t parent, const CatalogEntry& entry) override {
    DiskPath path = paths_[parent];
    path.push_back(KeyName(entry, true));
    if (IsFolder(entry)) paths_[entry.folder.folderID] = path;
    if (IsFile(entry)) byFileID_[entry.file.fileID] = path;
    WalkedFile& w = entries[path];
    w.entry = entry;
    order[parent].push_back(entry.key.name);
    ++listed;
  }
  void Fork(const CatalogEntry& entry, bool resource, const uint8_t* data, size_t size,
            Result status) override {
    const auto it = byFileID_.find(entry.file.fileID);
    ASSERT_NE(it, byFileID_.end());
    WalkedFile& w = entries[it->second];
    (resource ? w.rsrc : w.data).assign(data, data + size);
    (resource ? w.haveRsrc : w.haveData) = true;
    (resource ? w.rsrcStatus : w.dataStatus) = status;
  }
  void FolderEnd(uint32_t folderID, Result status) override { ends[folderID] = status; }

  std::map<DiskPath, WalkedFile> entries;
  std::map<uint32_t, std::vector<CatalogName>> order;
  std::map<uint32_t, Result> ends;
  size_t listed = 0;

 private:
  bool hfsPlus_;
  std::map<uint32_t, DiskPath> paths_;
  std::map<uint32_t, DiskPath> byFileID_;
};

json LoadManifest(const std::string& image) {
  const std::string base = image.substr(0, image.find(".img"));
  std::ifstream in(std::string(QUILLFER_SOURCE_DIR) + "/tests/data/manifests/" + base + ".json");
  EXPECT_TRUE(in.good()) << base;
  return json::parse(in);
}

// The manifest's entries keyed by their disk path.
std::map<DiskPath, json> ExpectedEntries(const json& manifest, bool hfsPlus) {
  std::map<std::string, int> cnidUses;
  for (const auto& e : manifest["entries"]) {
    if (e.contains("cnid")) ++cnidUses[std::to_string(e["cnid"].get<uint32_t>())];
  }
  // Shown path -> disk name of its last component.
  std::map<std::string, std::string> diskName;
  for (const auto& e : manifest["entries"]) {
    const std::string path = e["path"];
    const std::string last = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    std::string name;
    if (!hfsPlus) {
      name = Unhex(e.value("macroman_name_hex", ""));
    } else {
      // A hard link's two paths share the indirect node's CNID, and with it a
      // stored name that belongs to only one of them.
      const bool shared = e.contains("cnid") && cnidUses[std::to_string(e["cnid"].get<uint32_t>())] > 1;
      name = e.contains("stored_name") && !shared ? e["stored_name"].get<std::string>() : last;
      for (char& c : name) {
        if (c == ':') c = '/';
      }
    }
    diskName[path] = name;
  }
  std::map<DiskPath, json> out;
  for (const auto& e : manifest["entries"]) {
    const std::string path = e["path"];
    if (path.empty()) continue;
    DiskPath disk;
    size_t start = 0;
    for (;;) {
      const size_t slash = path.find('/', start);
      const std::string prefix = path.substr(0, slash);
      disk.push_back(diskName.at(prefix));
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    out[disk] = e;
  }
  return out;
}

const std::string kPrivateFolder = std::string(4, '\0') + "HFS+ Private Data";

class FixtureReadTest : public CatalogTest, public ::testing::WithParamInterface<FixtureCase> {};

// A search for each listed record's own key lands on that record.
void ExpectEveryRecordFoundByItsKey(VolumeRecord* volume,
                                    const std::map<uint32_t, std::vector<CatalogName>>& order) {
  for (const auto& [folder, names] : order) {
    for (const CatalogName& name : names) {
      BTreeCursor cursor{};
      CatalogEntry found{};
      ASSERT_EQ(OnCpu([&] { return LookupByName(folder, &name, &cursor, &found, volume); }), kOk) << folder;
      const uint32_t units = volume->kind == kVolumeKindHfs ? 1u + name.hfs[0] : 2u * (1u + name.hfsPlus[0]);
      EXPECT_EQ(found.key.parentID, folder);
      EXPECT_EQ(std::memcmp(&found.key.name, &name, units), 0) << "folder " << folder;
    }
  }
}

TEST_P(FixtureReadTest, EveryFolderAndForkMatchesManifest) {
  const FixtureCase& c = GetParam();
  const json manifest = LoadManifest(c.image);
  const bool hfsPlus = manifest["volume"]["fs"] == "hfsplus";
  VolumeRecord* volume =
      Mount(testsupport::Fixture(c.image), c.floppy ? Floppy() : HardDisk(c.sectorSize ? c.sectorSize : 512));
  ASSERT_NE(volume, nullptr);
  ASSERT_EQ(volume->kind, hfsPlus ? kVolumeKindHfsPlus : kVolumeKindHfs);

  CatalogName volumeName{};
  ASSERT_EQ(OnCpu([&] { return GetVolumeName(volume, &volumeName); }), kOk);
  CatalogEntry nameHolder{};
  nameHolder.key.nameKind = hfsPlus ? kNameKindHfsPlus : kNameKindHfs;
  nameHolder.key.name = volumeName;
  // The manifests' volume names are plain ASCII.
  EXPECT_EQ(KeyName(nameHolder), manifest["volume"]["name"].get<std::string>());

  Collector collector(hfsPlus);
  walk::WalkLimits limits;
  limits.maxFolders = 100000;
  limits.maxEntries = 1000000;
  limits.maxForkBytes = 1ull << 32;
  const walk::WalkStats stats = walk::WalkVolume(volume, limits, &collector);
  EXPECT_EQ(stats.errors, 0u) << std::hex << stats.firstError;
  EXPECT_TRUE(stats.arenaBalanced);
  EXPECT_FALSE(stats.limitReached);
  for (const auto& [folder, end] : collector.ends) EXPECT_EQ(end, kErrBTreeInconsistent) << folder;

  // Catalog order within every folder, by the volume's own rule.
  for (const auto& [folder, names] : collector.order) {
    for (size_t i = 1; i < names.size(); ++i) {
      const int16_t order = !hfsPlus ? CompareHfsNames(names[i - 1].hfs, names[i].hfs)
                            : volume->binaryNameOrder != 0
                                ? CompareHfsxBinaryNames(names[i - 1].hfsPlus, names[i].hfsPlus)
                                : CompareHfsPlusNames(names[i - 1].hfsPlus, names[i].hfsPlus);
      EXPECT_LT(order, 0) << "folder " << folder << " entry " << i;
    }
  }
  ExpectEveryRecordFoundByItsKey(volume, collector.order);

  const std::map<DiskPath, json> expected = ExpectedEntries(manifest, hfsPlus);
  std::map<uint32_t, const WalkedFile*> byID;
  for (const auto& [path, w] : collector.entries) byID[EntryID(w.entry)] = &w;
  std::map<std::string, int> cnidUses;
  for (const auto& [path, e] : expected) {
    if (e.contains("cnid")) ++cnidUses[std::to_string(e["cnid"].get<uint32_t>())];
  }

  for (const auto& [path, e] : expected) {
    SCOPED_TRACE(Join(path));
    const auto it = collector.entries.find(path);
    ASSERT_NE(it, collector.entries.end()) << "not listed";
    const WalkedFile& w = it->second;
    const std::string kind = e["kind"];
    if (kind == "dir") {
      EXPECT_TRUE(IsFolder(w.entry));
      EXPECT_EQ(EntryID(w.entry), e["cnid"].get<uint32_t>());
      continue;
    }
    ASSERT_TRUE(IsFile(w.entry));
    EXPECT_TRUE(w.haveData && w.haveRsrc);
    EXPECT_EQ(w.dataStatus, kOk);
    EXPECT_EQ(w.rsrcStatus, kOk);
    const std::string type = FourCC(w.entry.file.userInfo.fdType);
    const std::string creator = FourCC(w.entry.file.userInfo.fdCreator);
    if (kind == "unreachable") continue;  // Linux lists it but cannot open it: nothing to compare
    if (kind == "symlink") {
      EXPECT_EQ(type, "slnk");
      EXPECT_EQ(std::string(w.data.begin(), w.data.end()), e["target"].get<std::string>());
      continue;
    }
    const uint32_t cnid = e["cnid"];
    if (cnidUses[std::to_string(cnid)] > 1) {
      // A hard link: the link record holds no data itself; the indirect node
      // (a file in the private folder, with the CNID Linux shows) holds it,
      // and opening the link opens that file.
      EXPECT_EQ(type, "hlnk");
      EXPECT_EQ(creator, "hfs+");
      EXPECT_EQ(Sha256Hex(w.data), e["sha256"].get<std::string>());
      ASSERT_TRUE(byID.count(cnid)) << "indirect node " << cnid;
      const WalkedFile& node = *byID[cnid];
      EXPECT_EQ(node.data.size(), e["size"].get<size_t>());
      EXPECT_EQ(Sha256Hex(node.data), e["sha256"].get<std::string>());
      continue;
    }
    EXPECT_EQ(EntryID(w.entry), cnid);
    EXPECT_EQ(type, e["type"].get<std::string>());
    EXPECT_EQ(creator, e["creator"].get<std::string>());
    EXPECT_EQ(w.data.size(), e["size"].get<size_t>());
    EXPECT_EQ(Sha256Hex(w.data), e["sha256"].get<std::string>());
    EXPECT_EQ(w.rsrc.size(), e["rsrc_size"].get<size_t>());
    EXPECT_EQ(Sha256Hex(w.rsrc), e["rsrc_sha256"].get<std::string>());
  }
  // Nothing listed that Linux does not show, but the hard links' private folder.
  for (const auto& [path, w] : collector.entries) {
    if (hfsPlus && path[0] == kPrivateFolder) continue;
    EXPECT_TRUE(expected.count(path)) << "unexpected " << Join(path);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureReadTest,
                         ::testing::Values(FixtureCase{"hfs-floppy.img", true, 512},
                                           FixtureCase{"hfs-apm-hd.img", false, 512},
                                           FixtureCase{"hfsplus-plain.img", false, 512},
                                           FixtureCase{"hfsplus-bigdir.img", false, 512},
                                           FixtureCase{"hfsplus-fragmented.img", false, 512},
                                           FixtureCase{"hfsplus-wrapper.img", false, 512},
                                           FixtureCase{"hfsplus-journaled.img", false, 512},
                                           FixtureCase{"hybrid-cd.img", false, 2048},
                                           FixtureCase{"hfsplus-cd-noiso.img", false, 2048},
                                           FixtureCase{"hfsx.img", false, 512}),
                         [](const auto& info) {
                           std::string n = info.param.image;
                           n = n.substr(0, n.find('.'));
                           for (char& ch : n) {
                             if (ch == '-') ch = '_';
                           }
                           return n;
                         });

TEST_F(CatalogTest, HfsxOrdersNamesByUnits) {
  VolumeRecord* hfsx = Mount(testsupport::Fixture("hfsx.img"), HardDisk());
  ASSERT_NE(hfsx, nullptr);
  EXPECT_EQ(hfsx->kind, kVolumeKindHfsPlus);
  EXPECT_EQ(hfsx->binaryNameOrder, 1);
  VolumeRecord* plus = Mount(testsupport::Fixture("hfsplus-plain.img"), HardDisk());
  ASSERT_NE(plus, nullptr);
  EXPECT_EQ(plus->binaryNameOrder, 0);
}

// The catalog header's key compare type decides an HFSX volume's order; a value that
// names neither order refuses the volume rather than misplacing every lookup.
TEST_F(CatalogTest, HfsxKeyCompareType) {
  const struct {
    uint8_t compareType;
    Result result;
    uint8_t binary;
  } cases[] = {{0xBC, kOk, 1}, {0xCF, kOk, 0}, {0x00, kErrBadBTreeHeader, 0}, {0x42, kErrBadBTreeHeader, 0}};
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    const std::string path = testsupport::CopyFixture("hfsx.img", dir);
    std::vector<uint8_t> image = testsupport::ReadFileBytes(path);
    const uint8_t* header = image.data() + 1024;
    auto be32 = [](const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; };
    const uint32_t blockSize = be32(header + 40);
    const uint32_t catalogStart = be32(header + 0x110 + 16);  // first extent of the catalog fork
    image[size_t(catalogStart) * blockSize + 14 + 37] = c.compareType;
    testsupport::WriteFileBytes(path, image);
    walk::Mounted m;
    ASSERT_EQ(walk::MountImage(path, HardDisk(), &m), c.result) << std::hex << int(c.compareType);
    EXPECT_EQ(m.volume.binaryNameOrder, c.binary);
  }
}

// Names where Unicode's case mapping and the order of real volumes part (xorriso,
// checked by fsck_hfs): every record is found again by its own key.
TEST_F(CatalogTest, NamesImageRecordsAreFoundByTheirKeys) {
  VolumeRecord* volume = Mount(testsupport::Fixture("hfsplus-names.img"), HardDisk());
  ASSERT_NE(volume, nullptr);
  Collector collector(true);
  const walk::WalkStats stats = walk::WalkVolume(volume, walk::WalkLimits{}, &collector);
  EXPECT_EQ(stats.errors, 0u) << std::hex << stats.firstError;
  EXPECT_EQ(collector.listed, 24u);  // 22 files and a folder in the root, one file in it
  for (const auto& [folder, names] : collector.order) {
    for (size_t i = 1; i < names.size(); ++i)
      EXPECT_LT(CompareHfsPlusNames(names[i - 1].hfsPlus, names[i].hfsPlus), 0) << "entry " << i;
  }
  ExpectEveryRecordFoundByItsKey(volume, collector.order);
}

// The images exercise what they were made for: the bigdir catalog file lies in
// four extents, and the fragmented files need extents-overflow records.
TEST_F(CatalogTest, FixturesNeedOverflowExtents) {
  VolumeRecord* big = Mount(testsupport::Fixture("hfsplus-bigdir.img"), HardDisk());
  ASSERT_NE(big, nullptr);
  int used = 0;
  for (const ExtentInfo& x : big->catalogTree.forkInfo.extents) used += x.blockCount != 0;
  EXPECT_EQ(used, 4);
  EXPECT_GE(big->catalogTree.treeDepth, 3);
  const Listing bigdir = ListFolder(big, 17);
  EXPECT_EQ(bigdir.end, kErrBTreeInconsistent);
  EXPECT_EQ(bigdir.entries.size(), 2000u);

  VolumeRecord* frag = Mount(testsupport::Fixture("hfsplus-fragmented.img"), HardDisk());
  ASSERT_NE(frag, nullptr);
  const Listing root = ListFolder(frag, kRootFolderID);
  int overflowing = 0;
  for (const CatalogEntry& e : root.entries) {
    if (!IsFile(e)) continue;
    uint32_t first = 0;
    for (const ExtentInfo& x : e.file.dataFork.extents) first += x.blockCount;
    overflowing += e.file.dataFork.totalBlocks > first;
  }
  EXPECT_EQ(overflowing, 5);
}

}  // namespace
}  // namespace catalog_test
