// Seeded random operation sequences (create, write at random offsets and
// sizes, truncate, extend, rename, move, delete, mkdir and rmdir) against an
// in-memory model, on HFS and HFS Plus volumes of several allocation block
// sizes; small volumes so that disk full comes up. The long-name runs (HFS
// Plus, HFSX) go through cycles of growth with names of up to 255 units (keys
// of over 500 bytes fill 4 KB catalog nodes fast, so the catalog reaches three
// levels) and of deletion (the root collapses again). The catalog depth is read
// from its header node on the image after every step. Every step is checked
// against the model and the free count against the bitmap; at the end Apple's
// checker and an independent reader (hfsutils for HFS, 7-Zip for HFS Plus)
// must see the same tree and bytes. QUILLFER_SOAK_STEPS and QUILLFER_SOAK_SEED
// (make soak) make the runs long and varied; QUILLFER_DEBUG_FSCK runs the
// checker after every step and keeps the first failing image as /tmp/fail.img.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "btree/node_access.h"
#include "catalog/catalog_change.h"
#include "catalog/catalog_lookup.h"
#include "catalog/fork_io.h"
#include "catalog/fork_write.h"
#include "flush/volume_flush.h"
#include "flush/volume_mark.h"
#include "format/btree_codec.h"
#include "record/block_address.h"
#include "write/write_test_support.h"

using namespace writetest;
using enginetest::EngineTest;

namespace {

struct Obj {
  bool folder = false;
  uint32_t id = 0;
  uint32_t parent = 0;
  std::string name;
  std::vector<uint8_t> data;
};

struct RandomCase {
  const char* name;
  VolumeSpec layout;
  uint32_t seed;
  uint32_t steps;
  uint32_t maxWrite;              // largest single write
  const char* fixture = nullptr;  // a copy of this image instead of layout; work in a new folder
  uint16_t minCatalogDepth = 0;
  uint32_t minOverflow = 0;
  uint32_t minDiskFull = 0;
  bool longNames = false;  // growth and deletion cycles with names of up to 255 units
};

// Where a step falls in the long-name cycle of growth and deletion.
enum class Phase { kMixed, kGrow, kShrink, kClear };

class RandomOpsTest : public EngineTest, public ::testing::WithParamInterface<RandomCase> {
 protected:
  VolumeRecord* v_ = nullptr;
  std::map<uint32_t, Obj> model_;
  std::mt19937 rng_;
  uint32_t step_ = 0;
  uint32_t diskFull_ = 0;
  uint32_t base_ = 2;  // the folder the sequence works in (the root, or one made on a fixture)
  std::string baseName_;
  std::string last_;  // the last write or length change, for failure messages
  Phase phase_ = Phase::kMixed;

  uint32_t Rand(uint32_t n) { return n == 0 ? 0 : rng_() % n; }

  std::vector<uint32_t> Ids(bool folders) {
    std::vector<uint32_t> out;
    for (auto& [id, o] : model_) {
      if (o.folder == folders) out.push_back(id);
    }
    return out;
  }
  const Obj* Child(uint32_t parent, const std::string& name) {
    for (auto& [id, o] : model_) {
      if (o.parent == parent && o.name == name) return &o;
    }
    return nullptr;
  }
  bool HasChildren(uint32_t id) {
    for (auto& [cid, o] : model_) {
      if (o.parent == id) return true;
    }
    return false;
  }
  bool Inside(uint32_t folder, uint32_t ancestor) {
    for (uint32_t id = folder; id != base_; id = model_[id].parent) {
      if (id == ancestor) return true;
    }
    return false;
  }
  std::string NewName(bool forFolder) {
    // Lower case only: both formats compare names without regard to case.
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    uint32_t len = 1 + Rand(v_->kind == kVolumeKindHfs ? 12 : 20);
    // Files only: long folder names nested deep would pass the host's path limit
    // when the independent reader extracts the tree.
    if (phase_ != Phase::kMixed && !forFolder && Rand(3) != 0) len = 200 + Rand(56);
    for (uint32_t i = 0; i < len; ++i) s += kChars[Rand(sizeof kChars - 1)];
    return s;
  }

  uint32_t LookupID(uint32_t parent, const std::string& name) {
    auto cursor = std::make_unique<BTreeCursor>();
    auto entry = std::make_unique<CatalogEntry>();
    const CatalogName n = MakeName(v_, name);
    const Result r = LookupByName(parent, &n, cursor.get(), entry.get(), v_);
    EXPECT_EQ(r, kOk) << name;
    if (r != kOk) return 0;
    return entry->recordType == kHfsFolderRecord || entry->recordType == kHfsPlusFolderRecord
               ? entry->folder.folderID
               : entry->file.fileID;
  }

  void Create(bool folder) {
    const auto folders = Ids(true);
    const uint32_t parent = folders[Rand(folders.size())];
    const std::string name = NewName(folder);
    const CatalogName n = MakeName(v_, name);
    const Result r = folder ? CreateFolder(v_, parent, &n) : CreateFile(v_, parent, &n, nullptr, nullptr);
    if (Child(parent, name) != nullptr) {
      ASSERT_EQ(r, kErrExists) << name;
      return;
    }
    if (r == kErrNoSpace) {
      ++diskFull_;
      return;
    }
    ASSERT_EQ(r, kOk) << name;
    Obj o;
    o.folder = folder;
    o.parent = parent;
    o.name = name;
    o.id = LookupID(parent, name);
    ASSERT_NE(o.id, 0u);
    ASSERT_EQ(model_.count(o.id), 0u);
    model_[o.id] = o;
  }

  // Opens the file's data fork into fc.
  void Open(const Obj& o, ForkControl* fc) {
    std::memset(fc, 0, sizeof *fc);
    const CatalogName n = MakeName(v_, o.name);
    ASSERT_EQ(OpenFork(v_, o.parent, &n, false, fc), kOk) << o.name;
    ASSERT_EQ(GetLength(fc), o.data.size()) << o.name;
  }

  void Write(Obj& o) {
    auto fc = std::make_unique<ForkControl>();
    ASSERT_NO_FATAL_FAILURE(Open(o, fc.get()));
    const uint32_t len = static_cast<uint32_t>(o.data.size());
    // Appends of a block or two to files in turn fragment them.
    const uint32_t pos = Rand(3) == 0 ? len : Rand(len + 1);
    const uint32_t max = Rand(8) == 0 ? GetParam().maxWrite : 2 * v_->header.blockSize + 300;
    const uint32_t count = Rand(max + 1);
    std::vector<uint8_t> bytes(count);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng_());
    ASSERT_EQ(SetPosition(fc.get(), pos), kOk);
    uint32_t done = 0;
    last_ = "write " + o.name + " len " + std::to_string(len) + " at " + std::to_string(pos) + " count " +
            std::to_string(count) + " free " + std::to_string(v_->header.freeBlocks);
    const Result r = WriteFork(fc.get(), bytes.data(), count, &done);
    last_ += " -> " + std::to_string(r) + " free " + std::to_string(v_->header.freeBlocks) + " blocks " +
             std::to_string(fc->fork->totalBlocks) + " id " + std::to_string(o.id);
    if (r == kErrNoSpace) {
      ++diskFull_;
      EXPECT_EQ(done, 0u);
      EXPECT_EQ(GetLength(fc.get()), len) << "a failed write changed the length";
    } else {
      ASSERT_EQ(r, kOk);
      ASSERT_EQ(done, count);
      if (pos + count > o.data.size()) o.data.resize(pos + count);
      std::copy(bytes.begin(), bytes.end(), o.data.begin() + pos);
    }
    ASSERT_EQ(CloseFork(fc.get()), kOk);
  }

  void SetLength(Obj& o, bool grow) {
    auto fc = std::make_unique<ForkControl>();
    ASSERT_NO_FATAL_FAILURE(Open(o, fc.get()));
    const uint32_t len = static_cast<uint32_t>(o.data.size());
    const uint32_t target = grow ? len + Rand(4 * v_->header.blockSize + 1) : Rand(len + 1);
    last_ = "length " + o.name + " " + std::to_string(len) + " to " + std::to_string(target);
    const Result r = SetForkLength(fc.get(), target);
    if (r == kErrNoSpace) {
      ++diskFull_;
      // The fork keeps the blocks it got, all of them in its length.
      ASSERT_GE(GetLength(fc.get()), len);
      ASSERT_LE(GetLength(fc.get()), target);
    } else {
      ASSERT_EQ(r, kOk);
      ASSERT_EQ(GetLength(fc.get()), target);
    }
    // Grown bytes read as zeros.
    o.data.resize(GetLength(fc.get()), 0);
    ASSERT_EQ(CloseFork(fc.get()), kOk);
  }

  void Rename(Obj& o) {
    const std::string name = NewName(o.folder);
    const CatalogName a = MakeName(v_, o.name);
    const CatalogName b = MakeName(v_, name);
    const Result r = RenameObject(v_, o.parent, &a, &b, nullptr, nullptr);
    const Obj* other = Child(o.parent, name);
    if (other != nullptr && other != &o) {
      ASSERT_EQ(r, kErrExists);
      return;
    }
    if (r == kErrNoSpace) {
      ++diskFull_;
      return;
    }
    ASSERT_EQ(r, kOk) << o.name << " -> " << name;
    o.name = name;
  }

  void Move(Obj& o) {
    const auto folders = Ids(true);
    const uint32_t dest = folders[Rand(folders.size())];
    const CatalogName n = MakeName(v_, o.name);
    const Result r = MoveObject(v_, o.parent, &n, dest);
    if (dest == o.parent) {
      ASSERT_EQ(r, kOk);
      return;
    }
    if (o.folder && Inside(dest, o.id)) {
      ASSERT_EQ(r, kErrMoveIntoSelf) << o.name << " into " << dest;
      return;
    }
    if (Child(dest, o.name) != nullptr) {
      ASSERT_EQ(r, kErrExists);
      return;
    }
    if (r == kErrNoSpace) {
      ++diskFull_;
      return;
    }
    ASSERT_EQ(r, kOk);
    o.parent = dest;
  }

  void Delete(Obj& o) {
    const CatalogName n = MakeName(v_, o.name);
    const Result r = DeleteObject(v_, o.parent, &n);
    if (o.folder && HasChildren(o.id)) {
      ASSERT_EQ(r, kErrFolderNotEmpty);
      return;
    }
    ASSERT_EQ(r, kOk) << o.name;
    model_.erase(o.id);
  }

  // The catalog's depth as the header node on the image records it.
  uint16_t DiskCatalogDepth(const std::string& image) {
    const uint32_t sector = BlockToSector(v_->header.catalogFile.extents[0].startBlock, v_);
    EXPECT_NE(sector, kNoSector);
    std::vector<uint8_t> node(kNodeDescriptorSize + kBTreeHeaderRecordSize);
    std::ifstream in(image, std::ios::binary);
    in.seekg(static_cast<std::streamoff>((static_cast<uint64_t>(v_->partitionOffset) + sector) * 512));
    in.read(reinterpret_cast<char*>(node.data()), static_cast<std::streamsize>(node.size()));
    EXPECT_TRUE(in.good()) << "cannot read the catalog header node";
    BTreeHeaderInfo header{};
    DecodeBTreeHeaderRecord(node.data() + kNodeDescriptorSize, &header);
    return header.treeDepth;
  }

  void CheckFile(const Obj& o) {
    auto fc = std::make_unique<ForkControl>();
    ASSERT_NO_FATAL_FAILURE(Open(o, fc.get()));
    std::vector<uint8_t> got(o.data.size() + 1);
    uint32_t done = 0;
    ASSERT_EQ(ReadFork(fc.get(), got.data(), static_cast<uint32_t>(got.size()), &done), kOk);
    ASSERT_EQ(done, o.data.size()) << o.name;
    got.resize(done);
    ASSERT_TRUE(got == o.data) << "contents of " << o.name << " differ";
  }

  // Deletes one file or empty folder, at random; creates a file once nothing is left.
  void ClearOne() {
    std::vector<uint32_t> leaves;
    for (auto& [id, o] : model_) {
      if (id != base_ && !HasChildren(id)) leaves.push_back(id);
    }
    if (leaves.empty()) return Create(false);
    Delete(model_[leaves[Rand(leaves.size())]]);
  }

  void Step() {
    if (phase_ == Phase::kClear) return ClearOne();
    const auto files = Ids(false);
    const auto folders = Ids(true);
    // Upper bounds of pick for: create file, create folder, write, shorten,
    // lengthen, rename, move, delete file; the rest deletes a folder.
    static constexpr uint32_t kMixed[] = {10, 14, 62, 67, 72, 80, 90, 96};
    static constexpr uint32_t kGrow[] = {40, 46, 70, 73, 76, 86, 93, 96};
    static constexpr uint32_t kShrink[] = {2, 3, 20, 23, 25, 30, 35, 85};
    const uint32_t* bound = phase_ == Phase::kGrow ? kGrow : phase_ == Phase::kShrink ? kShrink : kMixed;
    const uint32_t pick = Rand(100);
    if (pick < bound[0] || files.empty()) return Create(false);
    if (pick < bound[1]) return Create(true);
    Obj& f = model_[files[Rand(files.size())]];
    if (pick < bound[2]) return Write(f);
    if (pick < bound[3]) return SetLength(f, false);
    if (pick < bound[4]) return SetLength(f, true);
    // Anything but the root.
    const uint32_t otherPick = Rand(files.size() + folders.size() - 1);
    Obj& any = otherPick < files.size() ? f : model_[folders[1 + otherPick - files.size()]];
    if (pick < bound[5]) return Rename(any);
    if (pick < bound[6]) return Move(any);
    if (pick < bound[7]) return Delete(f);
    if (folders.size() > 1) return Delete(model_[folders[1 + Rand(folders.size() - 1)]]);
  }

  std::string HfsPath(uint32_t id) {
    std::string p;
    for (; id != base_; id = model_[id].parent) p = ":" + model_[id].name + p;
    return base_ == 2 ? p : ":" + baseName_ + p;
  }
  std::string HostPath(uint32_t id) {
    std::string p;
    for (; id != base_; id = model_[id].parent) p = "/" + model_[id].name + p;
    return base_ == 2 ? p : "/" + baseName_ + p;
  }

  // hfsutils (HFS) or 7-Zip (HFS Plus) list the model's tree and return its bytes.
  void CheckWithIndependentReader(const std::string& image, const TempDir& dir) {
    if (v_->kind == kVolumeKindHfs) {
      if (!HaveProgram("hls")) GTEST_SKIP() << "hfsutils not installed";
      const std::string env = "HOME='" + dir.path() + "' ";
      ASSERT_EQ(RunCommand(env + "hmount '" + image + "' >/dev/null 2>&1"), 0);
      for (auto& [id, o] : model_) {
        if (!o.folder) continue;
        std::string out;
        ASSERT_EQ(
            RunCommand(env + "hls -1a '" + (id == 2 ? std::string(":") : HfsPath(id) + ":") + "'", &out), 0);
        std::set<std::string> listed, expected;
        size_t at = 0;
        while (at < out.size()) {
          const size_t end = out.find('\n', at);
          const std::string line = out.substr(at, end - at);
          if (!line.empty()) listed.insert(line);
          at = end == std::string::npos ? out.size() : end + 1;
        }
        for (auto& [cid, c] : model_) {
          if (c.parent == id) expected.insert(c.name);
        }
        EXPECT_EQ(listed, expected) << "folder " << HfsPath(id);
      }
      for (auto& [id, o] : model_) {
        if (o.folder) continue;
        const std::string out = dir / "copy.bin";
        ASSERT_EQ(RunCommand(env + "hcopy -r '" + HfsPath(id) + "' '" + out + "'"), 0) << HfsPath(id);
        EXPECT_TRUE(testsupport::ReadFileBytes(out) == o.data) << "hcopy of " << HfsPath(id);
      }
      RunCommand(env + "humount >/dev/null 2>&1");
      return;
    }
    if (!HaveProgram("7zz")) GTEST_SKIP() << "7zz not installed";
    const std::string out = dir / "x";
    ASSERT_EQ(RunCommand("7zz x -y -o'" + out + "' '" + image + "' >/dev/null 2>&1"), 0);
    std::string top;
    RunCommand("ls '" + out + "' | head -1 | tr -d '\\n'", &top);
    const std::string root = out + "/" + top + (base_ == 2 ? "" : "/" + baseName_);
    std::string found;
    RunCommand("cd '" + root + "' && find . -mindepth 1 | sort", &found);
    std::set<std::string> listed, expected;
    size_t at = 0;
    while (at < found.size()) {
      const size_t end = found.find('\n', at);
      const std::string line = found.substr(at, end - at);
      if (!line.empty()) listed.insert(line.substr(1));
      at = end == std::string::npos ? found.size() : end + 1;
    }
    for (auto& [id, o] : model_) {
      if (id == base_) continue;
      std::string rel = HostPath(id);
      if (base_ != 2) rel = rel.substr(baseName_.size() + 1);
      expected.insert(rel);
      if (!o.folder) {
        EXPECT_TRUE(testsupport::ReadFileBytes(root + rel) == o.data) << "7zz bytes of " << HostPath(id);
      }
    }
    EXPECT_EQ(listed, expected);
  }
};

TEST_P(RandomOpsTest, SequenceMatchesModelAndOutsideReaders) {
  const RandomCase& tc = GetParam();
  TempDir dir;
  std::string skip;
  const std::string path =
      tc.fixture != nullptr ? testsupport::CopyFixture(tc.fixture, dir) : MakeVolume(dir, tc.layout, &skip);
  if (path.empty()) {
    if (!skip.empty()) GTEST_SKIP() << skip;
    FAIL() << "no volume to test";
  }
  Result r = 0;
  v_ = Mount(path, &r);
  ASSERT_EQ(r, kOk);
  uint32_t seed = tc.seed;
  if (const char* soakSeed = std::getenv("QUILLFER_SOAK_SEED"))
    seed += 1000u * static_cast<uint32_t>(std::atoi(soakSeed));
  rng_.seed(seed);
  uint16_t catalogDepth = 0;
  uint16_t collapsedTo = 0xFFFF;  // the lowest depth after three levels were reached
  uint32_t overflow = 0;
  uint32_t steps = tc.steps;
  if (const char* soak = std::getenv("QUILLFER_SOAK_STEPS")) steps = static_cast<uint32_t>(std::atoi(soak));
  Obj root;
  root.folder = true;
  root.id = 2;
  root.parent = 1;
  root.name = "Vol";
  {
    win9x::CpuHold cpu;
    if (tc.fixture != nullptr) {
      baseName_ = "qwork";
      const CatalogName n = MakeName(v_, baseName_);
      ASSERT_EQ(CreateFolder(v_, 2, &n), kOk);
      base_ = LookupID(2, baseName_);
      root.id = base_;
      root.parent = 2;
      root.name = baseName_;
    }
    model_[root.id] = root;
    // Long-name runs cycle: growth, the usual mix, deletion, everything goes, and
    // growth again, so that the readers at the end see long names too.
    const uint32_t cycle = std::min<uint32_t>(steps, 1000);
    for (step_ = 0; step_ < steps; ++step_) {
      SCOPED_TRACE("step " + std::to_string(step_));
      if (tc.longNames) {
        const uint32_t at = step_ % cycle;
        phase_ = at < cycle / 4 || at >= cycle * 4 / 5 ? Phase::kGrow
                 : at < cycle * 2 / 5                  ? Phase::kMixed
                 : at < cycle * 13 / 20                ? Phase::kShrink
                                                       : Phase::kClear;
      }
      ASSERT_NO_FATAL_FAILURE(Step());
      ASSERT_NO_FATAL_FAILURE(ExpectFreeCountMatchesBitmap(v_));
      if (std::getenv("QUILLFER_DEBUG_FSCK") != nullptr) {
        const testsupport::FsckRun fsck = testsupport::RunFsck(
            path, {uint64_t{v_->partitionOffset} * 512, uint64_t{v_->partitionSize} * 512});
        if (fsck.present && !fsck.Clean()) {
          RunCommand("cp '" + path + "' /tmp/fail.img");
          FAIL() << "after step " << step_ << " (" << last_ << "): " << fsck.output;
        }
      }
      // Every change ends with a flush: the image holds the depth the tree has.
      const uint16_t depth = DiskCatalogDepth(path);
      ASSERT_EQ(depth, v_->catalogTree.treeDepth) << last_;
      if (catalogDepth >= 3 && depth < catalogDepth) collapsedTo = std::min(collapsedTo, depth);
      catalogDepth = std::max(catalogDepth, depth);
      overflow = std::max(overflow, v_->extentsTree.leafRecords);
      if (step_ % 100 == 99) {
        for (auto& [id, o] : model_) {
          if (!o.folder) {
            ASSERT_NO_FATAL_FAILURE(CheckFile(o));
          }
        }
      }
    }
    for (auto& [id, o] : model_) {
      if (!o.folder) {
        ASSERT_NO_FATAL_FAILURE(CheckFile(o));
      }
    }
    ASSERT_EQ(MarkVolumeClean(v_), kOk);
  }
  RecordProperty("diskFull", static_cast<int>(diskFull_));
  const std::string collapse =
      collapsedTo == 0xFFFF ? std::string() : " (then down to " + std::to_string(collapsedTo) + ")";
  std::printf("%u steps: %u disk-full refusals, catalog depth %u%s, up to %u overflow records\n", steps,
              diskFull_, catalogDepth, collapse.c_str(), overflow);
  // What the sequence is for: files fragmented past their first extent record,
  // a catalog with index levels, and a volume run full.
  EXPECT_GE(catalogDepth, tc.minCatalogDepth);
  EXPECT_GE(overflow, tc.minOverflow);
  EXPECT_GE(diskFull_, tc.minDiskFull);
  // Deleting the long names again takes the root back down.
  if (tc.longNames) {
    EXPECT_LE(collapsedTo, 2u) << "the catalog never lost a level";
  }
  ExpectFsckClean(path, v_->partitionOffset, v_->partitionSize);
  CheckWithIndependentReader(path, dir);
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, RandomOpsTest,
    // name, volume, seed, steps, largest write, fixture, then at least: catalog depth,
    // overflow records, disk-full refusals; long-name cycles.
    ::testing::Values(
        RandomCase{"Hfs2M", {Maker::kHformat, 2, ""}, 11, 800, 700000, nullptr, 3, 5, 1},
        RandomCase{"Hfs70M", {Maker::kHformat, 70, ""}, 12, 500, 300000, nullptr, 2, 1, 0},
        RandomCase{"HfsPlus512", {Maker::kNewfs, 3, "-b 512"}, 13, 800, 900000, nullptr, 2, 1, 1},
        RandomCase{"HfsPlus4096", {Maker::kNewfs, 8, "-b 4096"}, 14, 800, 2000000, nullptr, 2, 0, 1},
        RandomCase{
            "HfsPlus512LongNames", {Maker::kNewfs, 3, "-b 512"}, 17, 800, 900000, nullptr, 3, 0, 0, true},
        RandomCase{
            "HfsPlus4096LongNames", {Maker::kNewfs, 8, "-b 4096"}, 18, 800, 2000000, nullptr, 3, 0, 0, true},
        RandomCase{
            "HfsxLongNames", {Maker::kNewfs, 6, "-s -b 2048"}, 19, 800, 1000000, nullptr, 3, 0, 0, true},
        RandomCase{"HfsPlusWrapper", {}, 15, 500, 2000000, "hfsplus-wrapper.img", 2, 0, 0},
        RandomCase{"Hfsx", {Maker::kNewfs, 6, "-s -b 2048"}, 16, 500, 1000000, nullptr, 2, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
