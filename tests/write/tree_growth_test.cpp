// The catalog tree of an HFS volume grown by one large clump that adds more
// nodes than one map node covers (several map nodes in one growth), then
// emptied again: every node stays allocatable, the map nodes stay in use, and
// Apple's checker finds the volume consistent at both ends.
#include <gtest/gtest.h>

#include <cstdio>

#include "btree/node_access.h"
#include "catalog/catalog_change.h"
#include "flush/volume_mark.h"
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
  if (path.empty()) GTEST_SKIP() << skip;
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

}  // namespace
