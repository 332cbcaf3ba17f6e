// Block mapping: one extent record, allocation blocks to 512-byte blocks, B-tree
// nodes to volume blocks, and whole forks through the extents overflow tree.
#include <gtest/gtest.h>

#include <memory>

#include "btree/btree_test_util.h"
#include "btree/key_compare.h"
#include "btree/node_search.h"
#include "catalog/catalog_keys.h"
#include "catalog/fork_io.h"
#include "extents/extent_keys.h"
#include "extents/fork_map.h"
#include "format/catalog_codec.h"
#include "record/block_address.h"

using btreetest::HfsPlusName;
using enginetest::EngineTest;
using testsupport::Fixture;

namespace {

// Each test checks one layer of the mapping and builds on the one below. The first tests call
// MapExtentRecord and BlockToSector on structs filled in by hand, and MapNodeTest runs MapNode
// through a cursor over an invented volume and tree. FragmentedForkTest mounts a real image, finds
// one file through the catalog, and compares what MapForkBlock, LoadExtentRecord and MapPosition
// say about the same blocks. Its tests share the entry and the cursor filled in SetUp, and
// LoadExtentRecord depends on what the last MapForkBlock left in that cursor.
struct ExtentCase {
  const char* name;
  // How many slots MapExtentRecord may look at. The array passed in has kExtentsPerRecord slots
  // whatever the value here.
  uint8_t extentsPerRecord;
  std::vector<ExtentInfo> extents;
  // File block at which the record's first extent begins. In RecordStart, block 106 less 100 is 6
  // blocks into the record; a block below the start is kErrInvalid.
  uint32_t recordStart;
  uint32_t block;
  Result result;
  // The part of the extent from the wanted block on, not the whole extent. Failing cases expect
  // {0, 0} and slot 0.
  ExtentInfo extent;
  uint8_t slot;
};

// In HfsSecondExtent the first extent covers blocks 0 to 4, so block 6 is 1 block into {40, 3},
// which gives start 41 with 2 blocks left. In HugeCounts the offset is 0xFFFFFFFF - 0x100 =
// 0xFFFFFEFF; 0x200 plus that no longer fits 32 bits, while the count left is 0xFFFFFFF0 -
// 0xFFFFFEFF = 0xF1.
const ExtentCase kExtentCases[] = {
    {"HfsSecondExtent", 3, {{10, 5}, {40, 3}, {0, 0}}, 0, 6, kOk, {41, 2}, 1},
    {"HfsFirstBlock", 3, {{10, 5}, {40, 3}, {0, 0}}, 0, 0, kOk, {10, 5}, 0},
    {"HfsLastBlock", 3, {{10, 5}, {40, 3}, {0, 0}}, 0, 7, kOk, {42, 1}, 1},
    {"HfsNotCovered", 3, {{10, 5}, {40, 3}, {0, 0}}, 0, 8, kErrBlockNotMapped, {0, 0}, 0},
    // Slot 3 is not part of an HFS record.
    {"HfsFourthSlotIgnored", 3, {{10, 5}, {40, 3}, {0, 0}, {90, 9}}, 0, 8, kErrBlockNotMapped, {0, 0}, 0},
    {"EmptySlotSkipped", 8, {{10, 5}, {0, 0}, {40, 3}}, 0, 6, kOk, {41, 2}, 2},
    {"RecordStart", 8, {{10, 5}, {40, 3}}, 100, 106, kOk, {41, 2}, 1},
    {"BeforeRecordStart", 8, {{10, 5}, {40, 3}}, 100, 99, kErrInvalid, {0, 0}, 0},
    {"HfsPlusEighthSlot",
     8,
     {{1, 1}, {3, 1}, {5, 1}, {7, 1}, {9, 1}, {11, 1}, {13, 1}, {15, 4}},
     0,
     9,
     kOk,
     {17, 2},
     7},
    // Counts that add up past 32 bits do not wrap around; a start past 32 bits
    // comes out as 0xFFFFFFFF, which no volume has.
    {"HugeCounts", 8, {{0x200, 0xFFFFFFF0}, {40, 0x20}}, 0x100, 0xFFFFFFFF, kOk, {0xFFFFFFFF, 0xF1}, 0},
};

class MapExtentRecordTest : public ::testing::TestWithParam<ExtentCase> {};

TEST_P(MapExtentRecordTest, Maps) {
  const ExtentCase& c = GetParam();
  VolumeRecord v = {};
  v.extentsPerRecord = c.extentsPerRecord;
  // Slots the case does not list stay {0, 0}, which the mapping passes over as empty. A case must
  // not list more than kExtentsPerRecord extents.
  ExtentInfo extents[kExtentsPerRecord] = {};
  for (size_t i = 0; i < c.extents.size(); ++i) extents[i] = c.extents[i];
  // Values no case expects, so the failing cases also prove that the outputs are cleared and not
  // just left alone.
  ExtentInfo out = {123, 456};
  uint8_t slot = 99;
  EXPECT_EQ(MapExtentRecord(c.block, c.recordStart, extents, &out, &slot, &v), c.result);
  EXPECT_EQ(out.startBlock, c.extent.startBlock);
  EXPECT_EQ(out.blockCount, c.extent.blockCount);
  EXPECT_EQ(slot, c.slot);
}

// The case name becomes part of the test name, so it must be unique in the table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, MapExtentRecordTest, ::testing::ValuesIn(kExtentCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BlockToSectorTest, ByKind) {
  VolumeRecord v = {};
  v.sectorsPerAllocBlock = 4;
  v.header.firstAllocBlock = 20;
  v.kind = kVolumeKindHfs;
  // HFS counts allocation blocks from firstAllocBlock, itself in 512-byte blocks: 20 + 3 * 4 = 32.
  EXPECT_EQ(BlockToSector(3, &v), 32u);
  v.kind = kVolumeKindHfsPlus;
  // HFS Plus counts from the start of the volume, so the 20 still in the header is ignored: 3 * 4
  // = 12.
  EXPECT_EQ(BlockToSector(3, &v), 12u);
  v.kind = 0;
  EXPECT_EQ(BlockToSector(3, &v), 0xFFFFFFFFu);
  v.kind = kVolumeKindHfsPlus;
  // 0x40000000 * 4 is 2^32, which would wrap to block 0 in 32-bit arithmetic.
  EXPECT_EQ(BlockToSector(0x40000000, &v), 0xFFFFFFFFu);  // past 32 bits
}

// MapNode on a made-up volume: nothing is read while the first extent record covers the node.
class MapNodeTest : public ::testing::Test {
 protected:
  // The numbers fit each other: a 2048-byte block holds four 512-byte nodes, and the two extents
  // hold 10 + 15 = 25 blocks, which is exactly the 100 nodes. File blocks 0 to 9 lie at 100 to 109
  // and blocks 10 to 24 at 300 to 314.
  void SetUp() override {
    v_.kind = kVolumeKindHfsPlus;
    v_.extentsPerRecord = 8;
    v_.sectorsPerAllocBlock = 4;  // 2048-byte allocation blocks
    v_.header.blockSize = 2048;
    v_.header.totalBlocks = 1000;
    tree_.fileID = kExtentsFileID;
    tree_.nodeSize = 512;
    tree_.totalNodes = 100;
    tree_.forkInfo.extents[0] = {100, 10};
    tree_.forkInfo.extents[1] = {300, 15};
    // The tests change v_ and tree_ after this call and expect the next Map to see it, so the
    // cursor must keep referring to these members.
    InitCursor(&v_, &tree_, &cursor_);
  }

  Result Map(uint32_t node) {
    cursor_.node = node;
    return MapNode(&cursor_);
  }

  VolumeRecord v_ = {};
  BTreeControl tree_ = {};
  BTreeCursor cursor_ = {};
};

TEST_F(MapNodeTest, SmallNodesShareAllocationBlocks) {
  ASSERT_EQ(Map(5), kOk);  // file block 1, second 512-byte block of it
  // Node 5 starts at byte 2560, which is 512 bytes into file block 1, and that block is at 101.
  EXPECT_EQ(cursor_.nodeSector, 101u * 4 + 1);
  EXPECT_EQ(cursor_.nodeSectorCount, 1);
  ASSERT_EQ(Map(41), kOk);  // file block 10: the second extent
  // 41 / 4 is 10 with 1 left over, and file block 10 is the first one past the 10 blocks of the
  // first extent.
  EXPECT_EQ(cursor_.nodeSector, 300u * 4 + 1);
}

TEST_F(MapNodeTest, HfsAddsFirstAllocationBlock) {
  v_.kind = kVolumeKindHfs;
  v_.header.firstAllocBlock = 20;
  ASSERT_EQ(Map(5), kOk);
  EXPECT_EQ(cursor_.nodeSector, 20u + 101 * 4 + 1);
}

TEST_F(MapNodeTest, LargeNodesSpanAllocationBlocks) {
  tree_.nodeSize = 8192;  // four allocation blocks
  // Six nodes of four blocks use up the 24 blocks of the three extents below.
  tree_.totalNodes = 6;
  tree_.forkInfo.extents[0] = {100, 8};
  tree_.forkInfo.extents[1] = {108, 8};  // follows on the disk
  tree_.forkInfo.extents[2] = {500, 8};
  ASSERT_EQ(Map(1), kOk);
  // Node 1 covers file blocks 4 to 7, so it starts 4 blocks into the first extent; 8192 bytes are
  // 16 blocks of 512.
  EXPECT_EQ(cursor_.nodeSector, 104u * 4);
  EXPECT_EQ(cursor_.nodeSectorCount, 16);
  ASSERT_EQ(Map(4), kOk);
  // Node 4 starts at file block 16, just past the 8 + 8 blocks of the first two extents.
  EXPECT_EQ(cursor_.nodeSector, 500u * 4);
  // A node split over extents that are apart is refused.
  tree_.forkInfo.extents[0] = {100, 6};
  // Node 1 would now have file blocks 4 and 5 at 104 and 105 but 6 and 7 at 200 and 201, which a
  // single start and count cannot describe.
  tree_.forkInfo.extents[1] = {200, 10};
  EXPECT_EQ(Map(1), kErrBTreeInconsistent);
}

struct MapNodeRefusal {
  const char* name;
  uint16_t nodeSize;
  uint32_t node;
  ExtentInfo firstExtent;
  Result result;
};

class MapNodeRefusalTest : public MapNodeTest, public ::testing::WithParamInterface<MapNodeRefusal> {};

TEST_P(MapNodeRefusalTest, Refused) {
  const MapNodeRefusal& c = GetParam();
  tree_.nodeSize = c.nodeSize;
  tree_.forkInfo.extents[0] = c.firstExtent;
  // With the second extent gone only nodes 0 to 39 are covered, while totalNodes stays 100. Node
  // 99 therefore passes the range check and fails for want of an extent.
  tree_.forkInfo.extents[1] = {};
  EXPECT_EQ(Map(c.node), c.result);
}

// In ExtentPastVolumeEnd node 0 itself would lie at block 995, inside the 1000 blocks, but the
// extent ends at 1005 and is refused as a whole.
const MapNodeRefusal kRefusals[] = {
    {"NodeAtTotalNodes", 512, 100, {100, 10}, kErrBTreeInconsistent},
    // The extents tree maps through its own record only.
    {"NotCoveredInExtentsTree", 512, 99, {100, 10}, kErrBTreeInconsistent},
    {"ExtentPastVolumeEnd", 512, 0, {995, 10}, kErrBTreeInconsistent},
    {"NodeSizeNotMultipleOf512", 1000, 1, {100, 10}, kErrBadBTreeHeader},
    {"NodeSizeTooLarge", 65024, 1, {100, 10}, kErrBadBTreeHeader},
};

INSTANTIATE_TEST_SUITE_P(Cases, MapNodeRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- whole forks on hfsplus-fragmented --------------------------------------

class FragmentedForkTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Result r = 0;
    v_ = Mount(Fixture("hfsplus-fragmented.img"), &r);
    ASSERT_EQ(r, kOk);
    entry_ = std::make_unique<CatalogEntry>();
    cursor_ = std::make_unique<BTreeCursor>();
    // Covers the rest of SetUp only; each test takes its own hold.
    win9x::CpuHold cpu;
    const auto name = HfsPlusName(u"filler.bin");
    ASSERT_EQ(SearchCatalog(name.data(), name[0], 2, cursor_.get(), v_), kOk);
    // kOk says only that the search ran to its end; whether the key was there is in searchResult,
    // and the record is valid to decode only on a match.
    ASSERT_EQ(cursor_->searchResult, Found);
    ASSERT_TRUE(DecodeHfsPlusCatalogRecord(cursor_->record, cursor_->recordSize, entry_.get()));
    // The tests below pass 23 as a literal to MapForkBlock, so the image must keep this ID.
    ASSERT_EQ(entry_->file.fileID, 23u);
  }

  VolumeRecord* v_ = nullptr;
  std::unique_ptr<CatalogEntry> entry_;
  std::unique_ptr<BTreeCursor> cursor_;
};

// The 47-extent file: every block maps to a one-block extent, the first eight
// through the catalog record and the rest through overflow records, and the
// blocks read in that order hash to the manifest's SHA-256.
TEST_F(FragmentedForkTest, EveryBlockOfTheFortySevenExtentFile) {
  const ForkInfo& fork = entry_->file.dataFork;
  // 47 blocks of 4096 bytes, so the last block is full.
  ASSERT_EQ(fork.logicalSizeLow, 192512u);
  ASSERT_EQ(fork.totalBlocks, 47u);
  std::vector<uint8_t> data;
  std::vector<uint32_t> blocks;
  {
    win9x::CpuHold cpu;
    for (uint32_t b = 0; b < 47; ++b) {
      // Neither 9 nor 99 is a possible answer, so an output left unset fails the checks.
      uint8_t inOverflow = 9;
      ExtentInfo extent = {};
      uint8_t slot = 99;
      ASSERT_EQ(
          MapForkBlock(&inOverflow, &extent, &slot, 23, kDataForkType, b, fork.extents, cursor_.get(), v_),
          kOk)
          << b;
      EXPECT_EQ(inOverflow, b < 8 ? 0 : 1) << b;
      // Overflow records hold eight extents as well and start at blocks 8, 16, 24, 32 and 40;
      // block 46 is slot 6 of the last one.
      EXPECT_EQ(slot, b % 8) << b;
      EXPECT_EQ(extent.blockCount, 1u) << b;
      if (inOverflow != 0) {
        ExtentsEntry record = {};
        // No file ID or block is passed: the record comes from where MapForkBlock left the cursor,
        // so nothing may move the cursor in between.
        ASSERT_EQ(LoadExtentRecord(1, fork.extents, &record, cursor_.get(), v_), kOk);
        EXPECT_EQ(record.fileID, 23u);
        EXPECT_EQ(record.forkType, kDataForkType);
        EXPECT_EQ(record.startBlock, b / 8 * 8);
        EXPECT_EQ(record.extents[slot].startBlock, extent.startBlock);
      }
      blocks.push_back(extent.startBlock);
      std::vector<uint8_t> block(4096);
      uint8_t* into = block.data();
      ASSERT_EQ(ReadBlocks(v_, BlockToSector(extent.startBlock, v_), 8, &into), kOk);
      data.insert(data.end(), block.begin(), block.end());
    }
    // Block 47 is the first one past the end. It falls in the range of the record at 40, whose
    // eighth slot has nothing to offer.
    uint8_t inOverflow = 0;
    ExtentInfo extent = {};
    uint8_t slot = 0;
    EXPECT_EQ(
        MapForkBlock(&inOverflow, &extent, &slot, 23, kDataForkType, 47, fork.extents, cursor_.get(), v_),
        kErrBlockNotMapped);
  }
  // The first extents as fsck lists them.
  EXPECT_EQ(blocks[0], 35u);
  EXPECT_EQ(blocks[1], 37u);
  EXPECT_EQ(blocks[2], 41u);
  data.resize(192512);
  testsupport::TempDir dir;
  testsupport::WriteFileBytes(dir / "filler.bin", data);
  std::string out;
  ASSERT_EQ(testsupport::RunCommand("sha256sum '" + (dir / "filler.bin") + "'", &out), 0);
  // sha256sum prints 64 hex digits and then the file name, which differs with each temporary
  // directory.
  EXPECT_EQ(out.substr(0, 64), "7c18c83e33003d7072e9d2062dc5ffb59eb82856840ab0efb99d159f8d0668be");
}

TEST_F(FragmentedForkTest, OverflowOnlyAndFirstRecordLoads) {
  win9x::CpuHold cpu;
  uint8_t inOverflow = 0;
  ExtentInfo viaCatalog = {};
  ExtentInfo viaOverflow = {};
  uint8_t slot = 0;
  // Without a first record, blocks the catalog record maps are not found.
  EXPECT_EQ(MapForkBlock(&inOverflow, &viaOverflow, &slot, 23, kDataForkType, 3, nullptr, cursor_.get(), v_),
            kErrBlockNotMapped);
  // Block 20 belongs to the overflow record that starts at 16, so it is found with or without the
  // catalog's extents.
  ASSERT_EQ(MapForkBlock(&inOverflow, &viaOverflow, &slot, 23, kDataForkType, 20, nullptr, cursor_.get(), v_),
            kOk);
  EXPECT_EQ(inOverflow, 1);
  ASSERT_EQ(MapForkBlock(&inOverflow, &viaCatalog, &slot, 23, kDataForkType, 20,
                         entry_->file.dataFork.extents, cursor_.get(), v_),
            kOk);
  EXPECT_EQ(viaCatalog.startBlock, viaOverflow.startBlock);
  // The resource fork has no blocks anywhere.
  EXPECT_EQ(MapForkBlock(&inOverflow, &viaOverflow, &slot, 23, kResourceForkType, 0,
                         entry_->file.resourceFork.extents, cursor_.get(), v_),
            kErrBlockNotMapped);

  ExtentsEntry record = {};
  // With 0 as first argument the record is built from the extents passed in, which always start at
  // file block 0.
  ASSERT_EQ(LoadExtentRecord(0, entry_->file.dataFork.extents, &record, cursor_.get(), v_), kOk);
  EXPECT_EQ(record.startBlock, 0u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(record.extents[i].startBlock, entry_->file.dataFork.extents[i].startBlock);
    EXPECT_EQ(record.extents[i].blockCount, 1u);
  }
}

TEST_F(FragmentedForkTest, MapPositionUsesTheForkPosition) {
  auto fork = std::make_unique<ForkControl>();
  fork->entry = *entry_;
  fork->volume = v_;
  // Points into the control's own copy of the entry, not into entry_.
  fork->fork = &fork->entry.file.dataFork;
  fork->forkKind = kDataForkType;
  win9x::CpuHold cpu;
  // Compared at the end to show that the mapping calls, the failing one included, return all the
  // arena space they take.
  const uint32_t before = ArenaFreeSpace();
  // Blocks 0 and 5 come from the catalog record, 9 and 46 from overflow records.
  for (uint32_t b : {0u, 5u, 9u, 46u}) {
    // The extra 100 bytes must be rounded away: 5 * 4096 + 100 = 20580 still maps as block 5.
    fork->position = b * 4096 + 100;
    ExtentInfo byPosition = {};
    ASSERT_EQ(MapPosition(&byPosition, fork.get()), kOk);
    uint8_t inOverflow = 0;
    uint8_t slot = 0;
    ExtentInfo byBlock = {};
    ASSERT_EQ(MapForkBlock(&inOverflow, &byBlock, &slot, 23, kDataForkType, b, entry_->file.dataFork.extents,
                           cursor_.get(), v_),
              kOk);
    EXPECT_EQ(byPosition.startBlock, byBlock.startBlock) << b;
  }
  fork->position = 47 * 4096;
  ExtentInfo none = {};
  EXPECT_EQ(MapPosition(&none, fork.get()), kErrBlockNotMapped);
  EXPECT_EQ(ArenaFreeSpace(), before);
}

// An extent that runs past the volume's 2048 blocks is not handed out.
TEST_F(FragmentedForkTest, ExtentPastVolumeRefused) {
  // 2040 + 20 = 2060 is past the end. Block 0 of the fork would itself be on the volume, but the
  // whole extent is refused.
  ExtentInfo first[kExtentsPerRecord] = {{2040, 20}};
  win9x::CpuHold cpu;
  uint8_t inOverflow = 0;
  ExtentInfo extent = {};
  uint8_t slot = 0;
  EXPECT_EQ(MapForkBlock(&inOverflow, &extent, &slot, 99, kDataForkType, 0, first, cursor_.get(), v_),
            kErrBlockNotMapped);
  // 2040 + 8 = 2048 ends exactly at the volume's end, which is allowed.
  first[0] = {2040, 8};
  EXPECT_EQ(MapForkBlock(&inOverflow, &extent, &slot, 99, kDataForkType, 0, first, cursor_.get(), v_), kOk);
  // Block 8 is just past the first record. For the extents file itself there is no overflow record
  // to turn to, so the miss counts as a damaged tree and not as an unmapped block.
  EXPECT_EQ(
      MapForkBlock(&inOverflow, &extent, &slot, kExtentsFileID, kDataForkType, 8, first, cursor_.get(), v_),
      kErrBTreeInconsistent);
  v_->kind = 0;
  EXPECT_EQ(MapForkBlock(&inOverflow, &extent, &slot, 99, kDataForkType, 0, first, cursor_.get(), v_),
            kErrBadVolumeKind);
  // Put back because the volume is still mounted when the test ends.
  v_->kind = kVolumeKindHfsPlus;
}

}  // namespace
