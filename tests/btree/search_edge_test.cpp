// Search and stepping on the depth-3 catalog of hfsplus-bigdir: positions
// before, after and between leaves, the path, and walks over every leaf record.
#include <gtest/gtest.h>

#include <memory>

#include "btree/btree_test_util.h"
#include "btree/key_compare.h"
#include "btree/node_search.h"
#include "catalog/catalog_keys.h"
#include "catalog/fork_io.h"
#include "extents/extent_keys.h"
#include "format/catalog_codec.h"
#include "format/endian.h"
#include "names/name_order.h"
#include "record/block_address.h"

using btreetest::HfsPlusName;
using enginetest::EngineTest;
using testsupport::Fixture;

namespace {

class SearchEdgeTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Result r = 0;
    v_ = Mount(Fixture("hfsplus-bigdir.img"), &r);
    ASSERT_EQ(r, kOk);
    ASSERT_EQ(v_->catalogTree.treeDepth, 3);
    cursor_ = std::make_unique<BTreeCursor>();
  }

  // Positions the cursor on (node, index) of the catalog and decodes the key there.
  CatalogKeyInfo KeyAt(uint32_t node, uint16_t index) {
    InitCursor(v_, &v_->catalogTree, cursor_.get());
    cursor_->node = node;
    EXPECT_EQ(ReadNode(cursor_.get()), kOk);
    cursor_->recordIndex = index;
    EXPECT_EQ(LocateRecord(cursor_.get()), kOk);
    CatalogKeyInfo key = {};
    EXPECT_TRUE(DecodeHfsPlusCatalogKey(cursor_->record, cursor_->recordSize, &key));
    return key;
  }

  Result Search(uint32_t parent, const std::vector<uint16_t>& name) {
    return SearchCatalog(name.data(), name[0], parent, cursor_.get(), v_);
  }

  static std::vector<uint16_t> NameOf(const CatalogKeyInfo& key) {
    return std::vector<uint16_t>(key.name.hfsPlus, key.name.hfsPlus + key.nameLength + 2);
  }

  VolumeRecord* v_ = nullptr;
  std::unique_ptr<BTreeCursor> cursor_;
};

TEST_F(SearchEdgeTest, BeforeEveryKey) {
  win9x::CpuHold cpu;
  ASSERT_EQ(Search(0, {0, 0}), kOk);
  EXPECT_EQ(cursor_->searchResult, NotFound);
  EXPECT_EQ(cursor_->node, v_->catalogTree.firstLeafNode);
  EXPECT_EQ(cursor_->recordIndex, 0);
  for (int h = 1; h <= 3; ++h) EXPECT_EQ(cursor_->path[h].recordIndex, 0) << h;
  EXPECT_EQ(cursor_->path[3].node, v_->catalogTree.rootNode);
  EXPECT_EQ(cursor_->path[1].node, v_->catalogTree.firstLeafNode);
}

TEST_F(SearchEdgeTest, AfterEveryKey) {
  win9x::CpuHold cpu;
  ASSERT_EQ(Search(0xFFFFFFFF, {0, 0}), kOk);
  EXPECT_EQ(cursor_->searchResult, NotFound);
  EXPECT_EQ(cursor_->node, v_->catalogTree.lastLeafNode);
  EXPECT_EQ(cursor_->recordIndex, cursor_->descriptor.numRecords);
  EXPECT_EQ(cursor_->descriptor.fLink, 0u);
  // NextRecord there: no next record, the cursor stays at numRecords.
  EXPECT_EQ(NextRecord(cursor_.get()), kErrBTreeInconsistent);
  EXPECT_EQ(cursor_->node, v_->catalogTree.lastLeafNode);
  EXPECT_EQ(cursor_->recordIndex, cursor_->descriptor.numRecords);
}

// Between the last key of leaf A and the first key of its right sibling B: the
// insertion point is (B, 0); the path names B and, one level up, B's entry.
TEST_F(SearchEdgeTest, BetweenLeavesAndPath) {
  win9x::CpuHold cpu;
  const uint32_t a = v_->catalogTree.firstLeafNode;
  InitCursor(v_, &v_->catalogTree, cursor_.get());
  cursor_->node = a;
  ASSERT_EQ(ReadNode(cursor_.get()), kOk);
  const uint32_t b = cursor_->descriptor.fLink;
  const uint16_t lastOfA = static_cast<uint16_t>(cursor_->descriptor.numRecords - 1);
  ASSERT_NE(b, 0u);
  const CatalogKeyInfo aLast = KeyAt(a, lastOfA);
  const CatalogKeyInfo bFirst = KeyAt(b, 0);

  // A's last name with one more (low) unit sorts after it and before B's first.
  std::vector<uint16_t> between = NameOf(aLast);
  between[0] = static_cast<uint16_t>(between[0] + 1);
  between.back() = 1;
  between.push_back(0);
  ASSERT_EQ(Search(aLast.parentID, between), kOk);
  EXPECT_EQ(cursor_->searchResult, NotFound);
  EXPECT_EQ(cursor_->node, b);
  EXPECT_EQ(cursor_->recordIndex, 0);
  EXPECT_EQ(cursor_->path[1].node, b);
  EXPECT_EQ(cursor_->path[1].recordIndex, 0);
  const BTreePathEntry between2 = cursor_->path[2];

  // Which entry of that index node points at B?
  BTreeCursor index = {};
  InitCursor(v_, &v_->catalogTree, &index);
  index.node = between2.node;
  ASSERT_EQ(ReadNode(&index), kOk);
  int entryOfB = -1;
  for (uint16_t i = 0; i < index.descriptor.numRecords; ++i) {
    index.recordIndex = i;
    ASSERT_EQ(LocateRecord(&index), kOk);
    if (ReadBE32(index.record + ReadBE16(index.record) + 2) == b) entryOfB = i;
  }
  ASSERT_GE(entryOfB, 0) << "B is not a child of path[2]";
  EXPECT_EQ(between2.recordIndex, entryOfB);

  // B's first key itself: found at (B, 0); the path has the same entry.
  ASSERT_EQ(Search(bFirst.parentID, NameOf(bFirst)), kOk);
  EXPECT_EQ(cursor_->searchResult, Found);
  EXPECT_EQ(cursor_->node, b);
  EXPECT_EQ(cursor_->recordIndex, 0);
  EXPECT_EQ(cursor_->path[2].node, between2.node);
  EXPECT_EQ(cursor_->path[2].recordIndex, entryOfB);

  // StepBack from (B, 0) reaches A's last record; NextRecord returns to (B, 0).
  ASSERT_EQ(StepBack(cursor_.get()), kOk);
  EXPECT_EQ(cursor_->node, a);
  EXPECT_EQ(cursor_->recordIndex, lastOfA);
  ASSERT_EQ(NextRecord(cursor_.get()), kOk);
  EXPECT_EQ(cursor_->node, b);
  EXPECT_EQ(cursor_->recordIndex, 0);
}

// NextRecord from the first leaf record visits every leaf record in key
// order; StepBack from the last visits them all again.
TEST_F(SearchEdgeTest, WalksEveryLeafRecordBothWays) {
  win9x::CpuHold cpu;
  InitCursor(v_, &v_->catalogTree, cursor_.get());
  cursor_->node = v_->catalogTree.firstLeafNode;
  ASSERT_EQ(ReadNode(cursor_.get()), kOk);
  ASSERT_EQ(LocateRecord(cursor_.get()), kOk);
  uint32_t count = 1;
  CatalogKeyInfo previous = {};
  ASSERT_TRUE(DecodeHfsPlusCatalogKey(cursor_->record, cursor_->recordSize, &previous));
  Result r = kOk;
  while ((r = NextRecord(cursor_.get())) == kOk) {
    ++count;
    CatalogKeyInfo key = {};
    ASSERT_TRUE(DecodeHfsPlusCatalogKey(cursor_->record, cursor_->recordSize, &key));
    ASSERT_TRUE(key.parentID > previous.parentID ||
                (key.parentID == previous.parentID &&
                 CompareHfsPlusNames(previous.name.hfsPlus, key.name.hfsPlus) < 0));
    previous = key;
    ASSERT_LE(count, NextRecordBudget(v_->catalogTree));
  }
  EXPECT_EQ(r, kErrBTreeInconsistent);
  EXPECT_EQ(count, v_->catalogTree.leafRecords);
  EXPECT_EQ(cursor_->node, v_->catalogTree.lastLeafNode);

  cursor_->recordIndex = cursor_->descriptor.numRecords;
  count = 0;
  while ((r = StepBack(cursor_.get())) == kOk) ++count;
  EXPECT_EQ(r, kErrBTreeInconsistent);
  EXPECT_EQ(count, v_->catalogTree.leafRecords);
  EXPECT_EQ(cursor_->node, v_->catalogTree.firstLeafNode);
  EXPECT_EQ(cursor_->recordIndex, 0);
}

// An empty tree: NotFound at node 0 without touching the disk.
TEST_F(SearchEdgeTest, EmptyTreeTouchesNoBlock) {
  win9x::CpuHold cpu;
  InvalidateVolume(v_);
  win9x::IosClearRequestLog(v_->drive);
  v_->catalogTree.rootNode = 0;
  v_->catalogTree.treeDepth = 0;
  ASSERT_EQ(Search(2, {0, 0}), kOk);
  EXPECT_EQ(cursor_->searchResult, NotFound);
  EXPECT_EQ(cursor_->node, 0u);
  EXPECT_TRUE(win9x::IosRequestLog(v_->drive).empty());
}

TEST_F(SearchEdgeTest, ExtentsSearchForExtentsFileRefused) {
  win9x::CpuHold cpu;
  EXPECT_EQ(SearchExtents(3, kDataForkType, 0, cursor_.get(), v_), kErrBTreeInconsistent);
}

}  // namespace
