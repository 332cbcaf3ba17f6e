// The catalog tree of an HFS volume grown by one large clump that adds more
// nodes than one map node covers (several map nodes in one growth), then
// emptied again: every node stays allocatable, the map nodes stay in use, and
// Apple's checker finds the volume consistent at both ends. And an HFS Plus
// catalog of 4 KB nodes on 512-byte blocks grown into scattered free space
// (runs of 21 and 3 blocks): the growth takes whole nodes only, so that long
// names filling the catalog end in disk full, never in a node read from the
// wrong blocks; and the rename that meets the full disk changes nothing (not
// the new record in, the old one and its thread out).
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "btree/node_access.h"
#include "catalog/catalog_change.h"
#include "catalog/catalog_lookup.h"
#include "catalog/fork_io.h"
#include "catalog/fork_write.h"
#include "flush/volume_mark.h"
#include "mkvol/format_volume.h"
#include "write/write_test_support.h"

using namespace writetest;
using enginetest::EngineTest;

namespace {

class TreeGrowthTest : public EngineTest {
 protected:
  uint32_t MapNodes(VolumeRecord* v) {
    BTreeCursor c;
    InitCursor(v, &v->catalogTree, &c);
    uint32_t count = 0;
    for (uint32_t node = v->catalogTree.firstMapNode; node != 0 && count < 1000; ++count) {
      c.node = node;
      EXPECT_EQ(ReadNode(&c), kOk);
      EXPECT_EQ(c.descriptor.kind, kMapNode);
      node = c.descriptor.fLink;
    }
    return count;
  }
};

TEST_F(TreeGrowthTest, OneGrowthAddsSeveralMapNodesAndEmptyingKeepsThem) {
  TempDir dir;
  std::string skip;
  const std::string path = MakeVolume(dir, {Maker::kHformat, 60, ""}, &skip);
  if (path.empty()) {
    if (!skip.empty()) GTEST_SKIP() << skip;
    FAIL() << "no volume to test";
  }
  // A catalog clump of 8 MB: one growth adds some 8,000 nodes of 512 bytes,
  // where one map node covers under 4,000.
  auto image = testsupport::ReadFileBytes(path);
  enginetest::PutBE32(image, 1024 + 78, 8u << 20);
  testsupport::WriteFileBytes(path, image);
  Result r = 0;
  VolumeRecord* v = Mount(path, &r);
  ASSERT_EQ(r, kOk);
  std::vector<std::string> names;
  {
    win9x::CpuHold cpu;
    BTreeControl& t = v->catalogTree;
    const uint32_t nodesBefore = t.totalNodes;
    const uint32_t mapsBefore = MapNodes(v);
    // Long names: three file records to a node, so the first clump fills soon.
    for (uint32_t i = 0; t.totalNodes == nodesBefore; ++i) {
      ASSERT_LT(i, 40000u) << "the catalog never grew";
      char name[32];
      std::snprintf(name, sizeof name, "file %05u with a long name...", i);
      names.push_back(name);
      const CatalogName n = MakeName(v, name);
      ASSERT_EQ(CreateFile(v, 2, &n, nullptr, nullptr), kOk) << name;
    }
    const uint32_t added = t.totalNodes - nodesBefore;
    const uint32_t mapsAfter = MapNodes(v);
    std::printf("%zu files: catalog %u -> %u nodes, depth %u, map nodes %u -> %u\n", names.size(),
                nodesBefore, t.totalNodes, t.treeDepth, mapsBefore, mapsAfter);
    EXPECT_GE(mapsAfter, mapsBefore + 2)
        << "one growth of " << added << " nodes needs more than one map node";
    EXPECT_GE(t.treeDepth, 3);
    ExpectFreeCountMatchesBitmap(v);
    ASSERT_EQ(MarkVolumeClean(v), kOk);
  }
  ExpectFsckClean(path);
  {
    win9x::CpuHold cpu;
    for (const auto& name : names) {
      const CatalogName n = MakeName(v, name);
      ASSERT_EQ(DeleteObject(v, 2, &n), kOk) << name;
    }
    EXPECT_EQ(v->catalogTree.treeDepth, 1);
    EXPECT_EQ(v->header.fileCount, 0u);
    ExpectFreeCountMatchesBitmap(v);
    ASSERT_EQ(MarkVolumeClean(v), kOk);
  }
  ExpectFsckClean(path);
}

// What fills the catalog once its last growth is done.
enum class Filler { kRename, kCreate };

struct ScatteredCase {
  const char* name;
  Filler filler;
  uint32_t shortNames;  // files made before the free space is cut up
  uint32_t length;      // of the long names
  uint32_t gap;         // the longer free run; the other is 3 blocks
};

class ScatteredGrowthTest : public EngineTest, public ::testing::WithParamInterface<ScatteredCase> {
 protected:
  VolumeRecord* v_ = nullptr;

  void CreateWithBlocks(const std::string& name, uint32_t blocks) {
    const CatalogName n = MakeName(v_, name);
    auto fc = std::make_unique<ForkControl>();
    ASSERT_EQ(OpenFork(v_, 2, &n, false, fc.get()), kOk) << name;
    const std::vector<uint8_t> bytes(static_cast<size_t>(blocks) * v_->header.blockSize, 0x5A);
    uint32_t done = 0;
    ASSERT_EQ(WriteFork(fc.get(), bytes.data(), static_cast<uint32_t>(bytes.size()), &done), kOk) << name;
    ASSERT_EQ(done, bytes.size());
    ASSERT_EQ(CloseFork(fc.get()), kOk);
  }

  bool Exists(const std::string& name) {
    auto cursor = std::make_unique<BTreeCursor>();
    auto entry = std::make_unique<CatalogEntry>();
    const CatalogName n = MakeName(v_, name);
    const Result r = LookupByName(2, &n, cursor.get(), entry.get(), v_);
    EXPECT_TRUE(r == kOk || r == kErrNotFound) << name << ": " << r;
    return r == kOk;
  }

  // The first block of the file's data fork.
  uint32_t StartBlock(const std::string& name) {
    auto cursor = std::make_unique<BTreeCursor>();
    auto entry = std::make_unique<CatalogEntry>();
    const CatalogName n = MakeName(v_, name);
    EXPECT_EQ(LookupByName(2, &n, cursor.get(), entry.get(), v_), kOk) << name;
    return entry->file.dataFork.extents[0].startBlock;
  }
};

std::string LongName(uint32_t i, uint32_t length) {
  std::string s = "long name " + std::to_string(i) + " ";
  while (s.size() < length) s += static_cast<char>('a' + s.size() % 26);
  return s;
}

TEST_P(ScatteredGrowthTest, CatalogFilledWithLongNamesEndsInDiskFull) {
  TempDir dir;
  const std::string path = dir / "vol.img";
  mkvol::FormatRequest request;
  request.kind = mkvol::VolumeKind::kHfsPlus;
  request.imageBytes = 3u << 20;
  request.blockSize = 512;
  request.name = "Scattered";
  std::string error;
  ASSERT_TRUE(mkvol::CheckRequest(&request, &error)) << error;
  ASSERT_TRUE(mkvol::FormatImage(path, request, &error)) << error;
  Result r = 0;
  v_ = Mount(path, &r);
  ASSERT_EQ(r, kOk);
  const ScatteredCase& c = GetParam();
  {
    win9x::CpuHold cpu;
    BTreeControl& t = v_->catalogTree;
    ASSERT_GT(t.nodeSize, v_->header.blockSize);
    // The files first, so that no catalog growth falls between the writes.
    const char* const kLayout[] = {"sep0", "gap1", "sep1", "gap2", "rest"};
    for (const char* name : kLayout) {
      const CatalogName n = MakeName(v_, name);
      ASSERT_EQ(CreateFile(v_, 2, &n, nullptr, nullptr), kOk) << name;
    }
    for (uint32_t i = 0; i < c.shortNames; ++i) {
      const CatalogName n = MakeName(v_, "f" + std::to_string(i));
      ASSERT_EQ(CreateFile(v_, 2, &n, nullptr, nullptr), kOk);
    }
    // Runs of 3 and gap free blocks and nothing else: with a gap of 21, three
    // nodes' worth, of which only two can lie in one extent each.
    ASSERT_NO_FATAL_FAILURE(CreateWithBlocks("sep0", 1));
    ASSERT_NO_FATAL_FAILURE(CreateWithBlocks("gap1", 3));
    ASSERT_NO_FATAL_FAILURE(CreateWithBlocks("sep1", 1));
    ASSERT_NO_FATAL_FAILURE(CreateWithBlocks("gap2", c.gap));
    ASSERT_NO_FATAL_FAILURE(CreateWithBlocks("rest", v_->header.freeBlocks));
    ASSERT_EQ(v_->header.freeBlocks, 0u);
    const uint32_t gap = StartBlock("gap2");
    for (const char* name : {"gap1", "gap2"}) {
      const CatalogName n = MakeName(v_, name);
      ASSERT_EQ(DeleteObject(v_, 2, &n), kOk) << name;
    }
    ASSERT_EQ(v_->header.freeBlocks, c.gap + 3);

    const uint32_t nodesBefore = t.totalNodes;
    uint32_t done = 0;
    Result last = kOk;
    std::string from, to;
    for (; done < 400 && last == kOk; ++done) {
      to = LongName(done, c.length);
      const CatalogName b = MakeName(v_, to);
      if (c.filler == Filler::kRename && done < c.shortNames) {
        from = "f" + std::to_string(done);
        const CatalogName a = MakeName(v_, from);
        last = RenameObject(v_, 2, &a, &b, nullptr, nullptr);
      } else {
        from.clear();
        last = CreateFile(v_, 2, &b, nullptr, nullptr);
      }
    }
    std::printf("%u long names: catalog %u -> %u nodes, depth %u, %u free blocks\n", done - 1, nodesBefore,
                t.totalNodes, t.treeDepth, v_->header.freeBlocks);
    ASSERT_EQ(last, kErrNoSpace) << "after " << done - 1 << " long names";
    EXPECT_GT(done, 1u) << "nothing fitted before the disk was full";
    // The catalog grew into the scattered runs, in whole nodes.
    bool inGap = false;
    for (const ExtentInfo& x : t.forkInfo.extents) {
      inGap = inGap || (x.blockCount != 0 && x.startBlock == gap);
      EXPECT_EQ(x.blockCount % (t.nodeSize / v_->header.blockSize), 0u) << x.startBlock;
    }
    EXPECT_TRUE(inGap) << "the catalog never grew into the gap";
    EXPECT_GT(t.totalNodes, nodesBefore);
    // The refused change left the names as they were.
    EXPECT_FALSE(Exists(to));
    if (!from.empty()) {
      EXPECT_TRUE(Exists(from)) << from;
    }
    ExpectFreeCountMatchesBitmap(v_);
    ASSERT_EQ(MarkVolumeClean(v_), kOk);
  }
  ExpectFsckClean(path);
}

INSTANTIATE_TEST_SUITE_P(Fillers, ScatteredGrowthTest,
                         ::testing::Values(ScatteredCase{"Create", Filler::kCreate, 60, 254, 21},
                                           ScatteredCase{"Rename", Filler::kRename, 60, 254, 117},
                                           ScatteredCase{"RenameMany", Filler::kRename, 150, 120, 141}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
