// Damaged catalog trees (hfsplus-bigdir patched): every damage ends in an
// error code or BadHeight, never a hang or a read outside a node.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "btree/btree_test_util.h"
#include "btree/key_compare.h"
#include "btree/node_search.h"
#include "catalog/catalog_keys.h"
#include "catalog/fork_io.h"
#include "extents/extent_keys.h"
#include "record/block_address.h"

using btreetest::HfsPlusName;
using btreetest::ImageCatalog;
using enginetest::EngineTest;
using enginetest::GetBE16;
using enginetest::GetBE32;
using enginetest::PutBE16;
using enginetest::PutBE32;
using testsupport::CopyFixture;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

enum class Op {
  kMount,        // the mount itself
  kSearchFirst,  // a key before every key
  kSearchMid,    // (17, "file 01000.dat"), in the middle of the tree
  kSearchLast,   // a key after every key
  kWalk,         // NextRecord from the first leaf record to the end
};

using Patch = std::function<void(std::vector<uint8_t>&, const ImageCatalog&)>;

struct HostileCase {
  const char* name;
  Patch patch;
  Op op;
  Result status;
  int16_t searchResult;  // checked when status is 0
};

// Child pointer of index record i of a node (HFS+: after keyLength + 2 bytes).
size_t ChildAt(const std::vector<uint8_t>& b, const ImageCatalog& c, uint32_t node, uint16_t i) {
  const size_t record = c.Node(node) + GetBE16(b, c.Entry(node, i));
  return record + GetBE16(b, record) + 2;
}

void PointEveryChildAt(std::vector<uint8_t>& b, const ImageCatalog& c, uint32_t node, uint32_t target) {
  for (uint16_t i = 0; i < c.Records(b, node); ++i) PutBE32(b, ChildAt(b, c, node, i), target);
}

// The catalog file's extents in the volume header.
void SetCatalogExtents(std::vector<uint8_t>& b, const std::vector<std::pair<uint32_t, uint32_t>>& extents) {
  for (int i = 0; i < 8; ++i) {
    const auto e = i < static_cast<int>(extents.size()) ? extents[i] : std::pair<uint32_t, uint32_t>{0, 0};
    PutBE32(b, 1024 + 272 + 16 + 8 * i, e.first);
    PutBE32(b, 1024 + 272 + 16 + 8 * i + 4, e.second);
  }
}

const HostileCase kCases[] = {
    {"RootHeight0", [](auto& b, const auto& c) { b[c.Node(c.root) + 9] = 0; }, Op::kSearchMid, kOk,
     BadHeight},
    {"RootHeightAboveDepth", [](auto& b, const auto& c) { b[c.Node(c.root) + 9] = 4; }, Op::kSearchMid, kOk,
     BadHeight},
    // An index node whose children are itself.
    {"RootPointsAtItself", [](auto& b, const auto& c) { PointEveryChildAt(b, c, c.root, c.root); },
     Op::kSearchMid, kOk, BadHeight},
    {"ChildBeyondTotalNodes", [](auto& b, const auto& c) { PointEveryChildAt(b, c, c.root, 5000); },
     Op::kSearchMid, kErrBTreeInconsistent, 0},
    // A child one level too low (a leaf directly under the root of a depth-3 tree).
    {"ChildSkipsALevel", [](auto& b, const auto& c) { PointEveryChildAt(b, c, c.root, c.firstLeaf); },
     Op::kSearchMid, kOk, BadHeight},
    {"RecordCountTooLarge", [](auto& b, const auto& c) { PutBE16(b, c.Node(c.root) + 10, 2100); },
     Op::kSearchMid, kErrBadNode, 0},
    {"OffsetBelowDescriptor", [](auto& b, const auto& c) { PutBE16(b, c.Entry(c.root, 0), 4); },
     Op::kSearchFirst, kErrRecordOffset, 0},
    {"OffsetsOutOfOrder",
     [](auto& b, const auto& c) {
       const uint16_t e1 = GetBE16(b, c.Entry(c.root, 1));
       PutBE16(b, c.Entry(c.root, 1), GetBE16(b, c.Entry(c.root, 2)));
       PutBE16(b, c.Entry(c.root, 2), e1);
     },
     Op::kSearchLast, kErrRecordOffset, 0},
    // The free-space offset points into the offset table.
    {"FreeSpaceInsideTable",
     [](auto& b, const auto& c) { PutBE16(b, c.Entry(c.root, c.Records(b, c.root)), c.nodeSize - 2); },
     Op::kSearchLast, kErrRecordOffset, 0},
    {"IndexKeyLongerThanRecord",
     [](auto& b, const auto& c) { PutBE16(b, c.Node(c.root) + GetBE16(b, c.Entry(c.root, 0)), 0x0FFF); },
     Op::kSearchFirst, kErrRecordOffset, 0},
    {"LeafKeyLongerThanRecord",
     [](auto& b, const auto& c) {
       PutBE16(b, c.Node(c.firstLeaf) + GetBE16(b, c.Entry(c.firstLeaf, 0)), 0x0FF0);
     },
     Op::kSearchFirst, kErrRecordOffset, 0},
    // A height-1 node that says it is an index node.
    {"LeafOfIndexKind", [](auto& b, const auto& c) { b[c.Node(c.firstLeaf) + 8] = 0; }, Op::kSearchFirst,
     kErrBadNode, 0},
    {"LeafChainLoopSearch", [](auto& b, const auto& c) { PutBE32(b, c.Node(c.lastLeaf), c.firstLeaf); },
     Op::kSearchLast, kErrSearchTooDeep, 0},
    {"LeafChainLoopWalk", [](auto& b, const auto& c) { PutBE32(b, c.Node(c.lastLeaf), c.firstLeaf); },
     Op::kWalk, kErrBadNode, 0},
    {"LeafLinksToItself", [](auto& b, const auto& c) { PutBE32(b, c.Node(c.firstLeaf), c.firstLeaf); },
     Op::kWalk, kErrBadNode, 0},
    {"LeafLinkBeyondTotalNodes", [](auto& b, const auto& c) { PutBE32(b, c.Node(c.firstLeaf), 9999); },
     Op::kWalk, kErrBTreeInconsistent, 0},
    {"EmptyLeafInChain", [](auto& b, const auto& c) { PutBE16(b, c.Node(c.FLink(b, c.firstLeaf)) + 10, 0); },
     Op::kWalk, kErrBadNode, 0},
    {"LeafChainReachesIndexNode", [](auto& b, const auto& c) { PutBE32(b, c.Node(c.firstLeaf), c.root); },
     Op::kWalk, kErrBadNode, 0},
    // The index level below the root loops: the 250-move bound ends the search.
    {"IndexChainLoop",
     [](auto& b, const auto& c) {
       const uint16_t n = c.Records(b, c.root);
       const uint32_t first = GetBE32(b, ChildAt(b, c, c.root, 0));
       const uint32_t last = GetBE32(b, ChildAt(b, c, c.root, static_cast<uint16_t>(n - 1)));
       PutBE32(b, c.Node(last), first);
     },
     Op::kSearchLast, kErrSearchTooDeep, 0},
    // The catalog's last extent lies past the volume's 24576 blocks.
    {"ExtentPastVolumeEnd",
     [](auto& b, const auto& c) {
       auto e = c.extents;
       e.back().first = 24500;
       SetCatalogExtents(b, e);
     },
     Op::kSearchLast, kErrBTreeInconsistent, 0},
    // 4096-byte nodes over 512-byte blocks: node 0 straddles the first two
    // extents, which do not follow each other on the disk.
    {"NodeAcrossSeparateExtents",
     [](auto& b, const auto& c) {
       auto e = c.extents;
       e.insert(e.begin() + 1, {7000, e[0].second - 4});
       e[0].second = 4;
       SetCatalogExtents(b, e);
     },
     Op::kMount, kErrBTreeInconsistent, 0},
    // The same split with the halves adjacent is read as before.
    {"NodeAcrossAdjacentExtents",
     [](auto& b, const auto& c) {
       auto e = c.extents;
       e.insert(e.begin() + 1, {e[0].first + 4, e[0].second - 4});
       e[0].second = 4;
       SetCatalogExtents(b, e);
     },
     Op::kSearchMid, kOk, Found},
};

class HostileTreeTest : public EngineTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileTreeTest, EndsWithACode) {
  const HostileCase& c = GetParam();
  TempDir dir;
  const std::string path = CopyFixture("hfsplus-bigdir.img", dir);
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  const ImageCatalog catalog(bytes);
  ASSERT_EQ(catalog.depth, 3);
  c.patch(bytes, catalog);
  WriteFileBytes(path, bytes);

  Result r = 0;
  VolumeRecord* v = Mount(path, &r);
  if (c.op == Op::kMount) {
    EXPECT_EQ(r, c.status);
    return;
  }
  ASSERT_EQ(r, kOk);
  win9x::CpuHold cpu;
  auto cursor = std::make_unique<BTreeCursor>();
  if (c.op == Op::kWalk) {
    InitCursor(v, &v->catalogTree, cursor.get());
    cursor->node = v->catalogTree.firstLeafNode;
    ASSERT_EQ(ReadNode(cursor.get()), kOk);
    ASSERT_EQ(LocateRecord(cursor.get()), kOk);
    const uint32_t budget = NextRecordBudget(v->catalogTree);
    uint32_t steps = 0;
    Result walk = kOk;
    while ((walk = NextRecord(cursor.get())) == kOk) ASSERT_LT(++steps, budget);
    EXPECT_EQ(walk, c.status);
    return;
  }
  std::vector<uint16_t> name = {0, 0};
  uint32_t parent = 0;
  if (c.op == Op::kSearchMid) {
    name = HfsPlusName(u"file 01000.dat");
    parent = 17;
  } else if (c.op == Op::kSearchLast) {
    parent = 0xFFFFFFFF;
  }
  EXPECT_EQ(SearchCatalog(name.data(), name[0], parent, cursor.get(), v), c.status);
  if (c.status == kOk) {
    EXPECT_EQ(cursor->searchResult, c.searchResult);
  }
}

INSTANTIATE_TEST_SUITE_P(Damage, HostileTreeTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
