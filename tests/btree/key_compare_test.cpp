// Key order of both trees, on records built in memory, and index records
// built from fixture leaves.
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
#include "format/extents_codec.h"
#include "record/block_address.h"

using btreetest::HfsName;
using btreetest::HfsPlusName;
using enginetest::EngineTest;
using testsupport::Fixture;

namespace {

// Fixture that tests the key comparisons without mounting a volume. A test encodes one record at
// node_ + 14, just past the 14-byte node descriptor, fills the cursor's search key and compares
// the two. The result is the search key's position relative to the record: 1 after it, 0 a match,
// -1 before it. SetKind must run first, because v_ starts out zeroed.
class KeyCompareTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    cursor_ = std::make_unique<BTreeCursor>();
    InitCursor(&v_, &tree_, cursor_.get());
    // The cursor reads from node_ directly, so the encoders can place a record there without any
    // disk read. Leaf is the default kind; the index test overrides it, since extents keys compare
    // differently there.
    cursor_->nodeBuffer = node_;
    cursor_->descriptor.kind = kLeafNode;
  }

  // The three fields have to agree, as the extents and name code depends on the volume kind. Any
  // value other than HFS, including the invalid 0, gets the HFS+ sizes, so a test using 0
  // exercises the kind check alone.
  void SetKind(uint8_t kind) {
    v_.kind = kind;
    v_.extentsPerRecord = kind == kVolumeKindHfs ? 3 : 8;
    v_.nameCharSize = kind == kVolumeKindHfs ? 1 : 2;
  }

  // The record the comparison looks at: an HFS catalog key.
  void HfsRecord(uint32_t parent, const std::string& name) {
    CatalogKeyInfo key = {};
    key.parentID = parent;
    key.name.hfs[0] = static_cast<uint8_t>(name.size());
    std::memcpy(key.name.hfs + 1, name.data(), name.size());
    // The record is exactly as long as its encoded key; no catalog data follows it.
    cursor_->recordSize = EncodeHfsCatalogKey(node_ + 14, &key);
    cursor_->record = node_ + 14;
  }

  void HfsSearch(uint32_t parent, const std::string& name) {
    CatalogKeyInfo& key = cursor_->searchKey.catalog;
    // Clearing the whole key keeps bytes of an earlier, longer name from surviving: after "zzz", a
    // search for "" must not still hold the old letters.
    std::memset(&key, 0, sizeof(key));
    key.parentID = parent;
    key.nameLength = static_cast<uint16_t>(name.size());
    key.name.hfs[0] = static_cast<uint8_t>(name.size());
    std::memcpy(key.name.hfs + 1, name.data(), name.size());
  }

  // Every catalog comparison made through here must also leave the arena as it found it, on the
  // error paths too. EXPECT is used because ASSERT cannot return from a function that yields a
  // value.
  Result Compare(int16_t* order) {
    win9x::CpuHold cpu;
    const uint32_t before = ArenaFreeSpace();
    const Result r = CompareCatalogKeys(cursor_.get(), order);
    EXPECT_EQ(ArenaFreeSpace(), before);
    return r;
  }

  // An extents leaf record (HFS+) with its eight extents.
  void ExtentsRecord(uint32_t fileID, uint8_t forkType, uint32_t start, std::vector<ExtentInfo> extents) {
    // Slots beyond the given extents stay zero, which marks them as unused. At most eight extents
    // fit the entry.
    ExtentsEntry e = {};
    e.fileID = fileID;
    e.forkType = forkType;
    e.startBlock = start;
    for (size_t i = 0; i < extents.size(); ++i) e.extents[i] = extents[i];
    EncodeHfsPlusExtentsEntry(node_ + 14, &e);
    cursor_->record = node_ + 14;
    cursor_->recordSize = kHfsPlusExtentsRecordSize;
  }

  void ExtentsSearch(uint32_t fileID, uint8_t forkType, uint32_t block) {
    ExtentsEntry& k = cursor_->searchKey.extents;
    std::memset(&k, 0, sizeof(k));
    k.fileID = fileID;
    k.forkType = forkType;
    k.startBlock = block;
  }

  int16_t CompareExtents() {
    // 99 is no possible order, so a comparison that returns kOk without writing its result still
    // fails the caller's check.
    int16_t order = 99;
    EXPECT_EQ(CompareExtentKeys(cursor_.get(), &order), kOk);
    return order;
  }

  VolumeRecord v_ = {};
  BTreeControl tree_ = {};
  uint8_t node_[512] = {};
  std::unique_ptr<BTreeCursor> cursor_;
};

TEST_F(KeyCompareTest, HfsNamesIgnoreCaseAndParentsComeFirst) {
  SetKind(kVolumeKindHfs);
  int16_t order = 99;
  HfsRecord(20, "B");
  HfsSearch(20, "b");
  ASSERT_EQ(Compare(&order), kOk);
  EXPECT_EQ(order, 0);
  // parentMatches is a running count that no step here resets: 1 after this comparison, still 1
  // after the two with differing parents, 2 at the end.
  EXPECT_EQ(cursor_->parentMatches, 1u);

  // The names point the other way from the parents in both cases: "" sorts before "zzz", yet
  // parent 20 still comes after parent 19.
  HfsRecord(19, "zzz");
  HfsSearch(20, "");
  ASSERT_EQ(Compare(&order), kOk);
  EXPECT_EQ(order, 1);
  HfsRecord(20, "");
  HfsSearch(19, "zzz");
  ASSERT_EQ(Compare(&order), kOk);
  EXPECT_EQ(order, -1);
  EXPECT_EQ(cursor_->parentMatches, 1u);  // only equal parents count

  HfsRecord(20, "b");
  HfsSearch(20, "a");
  ASSERT_EQ(Compare(&order), kOk);
  EXPECT_EQ(order, -1);
  EXPECT_EQ(cursor_->parentMatches, 2u);
}

// Under parent 1 a smaller name does not stop the search.
TEST_F(KeyCompareTest, RootParentNeverStopsEarly) {
  SetKind(kVolumeKindHfs);
  int16_t order = 99;
  HfsRecord(1, "Macintosh HD");
  // "A" sorts before "Macintosh HD", so under another parent this would give -1 and end the
  // search. Here it gives 1, and only an equal name, ignoring case, gives 0.
  HfsSearch(1, "A");
  ASSERT_EQ(Compare(&order), kOk);
  EXPECT_EQ(order, 1);
  HfsSearch(1, "macintosh hd");
  ASSERT_EQ(Compare(&order), kOk);
  EXPECT_EQ(order, 0);
  HfsSearch(1, "Zebra");
  ASSERT_EQ(Compare(&order), kOk);
  EXPECT_EQ(order, 1);
}

TEST_F(KeyCompareTest, HfsPlusNamesFoldCase) {
  SetKind(kVolumeKindHfsPlus);
  CatalogKeyInfo key = {};
  key.parentID = 20;
  // Unit 0 holds the name's length in UTF-16 units and the text starts at unit 1.
  key.name.hfsPlus[0] = 3;
  key.name.hfsPlus[1] = u'A';
  key.name.hfsPlus[2] = u'b';
  key.name.hfsPlus[3] = u'C';
  cursor_->recordSize = EncodeHfsPlusCatalogKey(node_ + 14, &key);
  cursor_->record = node_ + 14;
  CatalogKeyInfo& search = cursor_->searchKey.catalog;
  search.parentID = 20;
  const auto name = HfsPlusName(u"abc");
  std::memcpy(search.name.hfsPlus, name.data(), name.size() * 2);
  int16_t order = 99;
  ASSERT_EQ(Compare(&order), kOk);
  EXPECT_EQ(order, 0);
  // The first three units are equal once folded, so the length decides: "abcd" sorts after the
  // record's "AbC".
  const auto longer = HfsPlusName(u"abcd");
  std::memcpy(search.name.hfsPlus, longer.data(), longer.size() * 2);
  ASSERT_EQ(Compare(&order), kOk);
  EXPECT_EQ(order, 1);
}

TEST_F(KeyCompareTest, CatalogKeyRefusals) {
  SetKind(kVolumeKindHfsPlus);
  int16_t order = 99;
  // A key whose length runs past the record.
  WriteBE16(node_ + 14, 200);
  cursor_->record = node_ + 14;
  cursor_->recordSize = 20;
  EXPECT_EQ(Compare(&order), kErrRecordOffset);
  // The malformed key is still in place, so this also shows that the volume kind is checked before
  // the record is decoded.
  SetKind(0);
  EXPECT_EQ(Compare(&order), kErrBadVolumeKind);
  int16_t extents = 0;
  EXPECT_EQ(CompareExtentKeys(cursor_.get(), &extents), kErrBadVolumeKind);
}

// Two records of file 30's data fork (blocks 0-99 and 100-199) and one of the next file.
TEST_F(KeyCompareTest, ExtentsLeafCoverage) {
  SetKind(kVolumeKindHfsPlus);
  // In a leaf, a match means the record's extents cover the block, not that the start blocks are
  // equal. The first record covers 60 + 40 blocks from 0, so block 150 lies after it.
  ExtentsSearch(30, kDataForkType, 150);
  ExtentsRecord(30, kDataForkType, 0, {{1000, 60}, {2000, 40}});
  EXPECT_EQ(CompareExtents(), 1);
  ExtentsRecord(30, kDataForkType, 100, {{5000, 30}, {6000, 70}});
  EXPECT_EQ(CompareExtents(), 0);
  // Block 150 is 50 blocks into the record. The first extent takes 30, leaving 20 into the second:
  // 6000 + 20 = 6020, with 70 - 20 = 50 blocks left from there.
  EXPECT_EQ(cursor_->extentHit.startBlock, 6020u);
  EXPECT_EQ(cursor_->extentHit.blockCount, 50u);
  EXPECT_EQ(cursor_->extentHitIndex, 1);
  // A hit also copies the record's extents into the search key.
  EXPECT_EQ(cursor_->searchKey.extents.extents[1].startBlock, 6000u);

  // Block 250 is covered by neither; the next file's record ends the search.
  ExtentsSearch(30, kDataForkType, 250);
  ExtentsRecord(30, kDataForkType, 0, {{1000, 60}, {2000, 40}});
  EXPECT_EQ(CompareExtents(), 1);
  ExtentsRecord(30, kDataForkType, 100, {{5000, 30}, {6000, 70}});
  EXPECT_EQ(CompareExtents(), 1);
  ExtentsRecord(31, kDataForkType, 0, {{7000, 10}});
  EXPECT_EQ(CompareExtents(), -1);
  // File ID first, then fork type.
  ExtentsRecord(30, kResourceForkType, 0, {{7000, 10}});
  // The search is still for the data fork, which sorts before the resource fork of the same file.
  EXPECT_EQ(CompareExtents(), -1);
  ExtentsSearch(30, kResourceForkType, 0);
  ExtentsRecord(30, kDataForkType, 0, {{7000, 10}});
  EXPECT_EQ(CompareExtents(), 1);
  // File 29 sorts before file 30 although fork type and start block are equal.
  ExtentsRecord(29, kResourceForkType, 0, {{7000, 10}});
  EXPECT_EQ(CompareExtents(), 1);
}

TEST_F(KeyCompareTest, ExtentsIndexComparesStartBlocks) {
  SetKind(kVolumeKindHfsPlus);
  // Index records hold a child node number instead of extents, so there is no coverage to test and
  // the start block must match exactly.
  cursor_->descriptor.kind = kIndexNode;
  ExtentsEntry key = {};
  key.fileID = 30;
  key.startBlock = 100;
  EncodeHfsPlusExtentsKey(node_ + 14, &key);
  WriteBE32(node_ + 14 + 12, 77);  // child
  cursor_->record = node_ + 14;
  // 12 bytes of key plus the 4-byte child number.
  cursor_->recordSize = 16;
  for (const auto& [block, expected] : {std::pair<uint32_t, int16_t>{99, -1}, {100, 0}, {101, 1}}) {
    ExtentsSearch(30, kDataForkType, block);
    EXPECT_EQ(CompareExtents(), expected) << block;
  }
  // A record too short for its key.
  cursor_->recordSize = 10;
  int16_t order = 0;
  EXPECT_EQ(CompareExtentKeys(cursor_.get(), &order), kErrRecordOffset);
}

TEST_F(KeyCompareTest, HfsExtentsLeafUsesThreeSlots) {
  SetKind(kVolumeKindHfs);
  ExtentsEntry e = {};
  e.fileID = 30;
  e.extents[0] = {10, 5};
  e.extents[1] = {40, 3};
  EncodeHfsExtentsEntry(node_ + 14, &e);
  cursor_->record = node_ + 14;
  cursor_->recordSize = kHfsExtentsRecordSize;
  // The first extent covers file blocks 0-4, so block 6 is the second block of the extent at 40:
  // disk block 41, with 2 of its 3 blocks left.
  ExtentsSearch(30, kDataForkType, 6);
  EXPECT_EQ(CompareExtents(), 0);
  EXPECT_EQ(cursor_->extentHit.startBlock, 41u);
  EXPECT_EQ(cursor_->extentHit.blockCount, 2u);
  // Too short for a whole HFS leaf record.
  cursor_->recordSize = kHfsExtentsRecordSize - 1;
  int16_t order = 0;
  EXPECT_EQ(CompareExtentKeys(cursor_.get(), &order), kErrRecordOffset);
}

TEST_F(KeyCompareTest, IndexKeySizes) {
  uint16_t size = 0, length = 0;
  SetKind(kVolumeKindHfs);
  // HFS index keys have one fixed size per tree. The length byte does not count itself, so 38
  // bytes give a length of 37.
  tree_.hfsIndexKeySize = 38;
  ASSERT_EQ(IndexKeySize(node_, cursor_.get(), &size, &length), kOk);
  EXPECT_EQ(size, 38);
  EXPECT_EQ(length, 37);
  SetKind(kVolumeKindHfsPlus);
  // HFS+ index keys vary in size: the key's own 2-byte length of 26 gives 28 bytes in all. The key
  // is read from the start of node_ here, not from offset 14.
  WriteBE16(node_, 26);
  ASSERT_EQ(IndexKeySize(node_, cursor_.get(), &size, &length), kOk);
  EXPECT_EQ(size, 28);
  EXPECT_EQ(length, 26);
  SetKind(0);
  EXPECT_EQ(IndexKeySize(node_, cursor_.get(), &size, &length), kErrBadVolumeKind);
}

// Index records from fixture leaves: HFS keys padded to 38 bytes, HFS+ keys
// copied at their own length ("Folder One": 2 + 26 bytes).
TEST_F(KeyCompareTest, BuildIndexRecordFromLeaves) {
  struct Case {
    const char* image;
    bool floppy;
    uint32_t parent;
    std::vector<uint8_t> hfsName;
    std::u16string hfsPlusName;
    uint16_t size;
  };
  const std::string floppy = "Documents";
  const Case cases[] = {
      {"hfs-floppy.img", true, 2, std::vector<uint8_t>(floppy.begin(), floppy.end()), u"", 38},
      {"hfsplus-plain.img", false, 2, {}, u"Folder One", 28},
  };
  for (const Case& c : cases) {
    Result r = 0;
    VolumeRecord* v =
        Mount(Fixture(c.image), &r, c.floppy ? win9x::DriveKind::kFloppy : win9x::DriveKind::kHardDisk);
    ASSERT_EQ(r, kOk);
    win9x::CpuHold cpu;
    BTreeCursor cursor = {};
    if (c.floppy) {
      const auto name = HfsName(c.hfsName);
      ASSERT_EQ(SearchCatalog(name.data(), name[0], c.parent, &cursor, v), kOk);
    } else {
      const auto name = HfsPlusName(c.hfsPlusName);
      ASSERT_EQ(SearchCatalog(name.data(), name[0], c.parent, &cursor, v), kOk);
    }
    ASSERT_EQ(cursor.searchResult, Found) << c.image;
    const uint32_t before = ArenaFreeSpace();
    uint8_t* buffer = nullptr;
    uint16_t size = 0;
    ASSERT_EQ(BuildIndexRecord(&cursor, &buffer, &size), kOk);
    EXPECT_EQ(size, c.size) << c.image;
    // The block is 8 bytes larger than the key and rounded up to a multiple of 8: 38 + 8 = 46
    // takes 48, and 28 + 8 = 36 takes 40.
    EXPECT_EQ(ArenaFreeSpace(), before - ((size + 8u + 7u) & ~7u)) << "arena blocks are 8-aligned";
    if (c.floppy) {
      // The length byte is the fixed 37, not the leaf key's own length, so the comparison with the
      // leaf starts at byte 1.
      EXPECT_EQ(buffer[0], 37);
      EXPECT_EQ(std::memcmp(buffer + 1, cursor.record + 1, size - 1), 0);
    } else {
      EXPECT_EQ(ReadBE16(buffer), 26);
      EXPECT_EQ(std::memcmp(buffer, cursor.record, size), 0);
    }
    // The index record's key finds the same leaf record again.
    BTreeCursor again = cursor;
    ASSERT_EQ(SearchForRecordKey(buffer, size, &again), kOk);
    EXPECT_EQ(again.searchResult, Found);
    EXPECT_EQ(again.node, cursor.node);
    EXPECT_EQ(again.recordIndex, cursor.recordIndex);
    // The release has to name the allocated size, which includes the extra 8 bytes, or the arena's
    // accounting would be off.
    ArenaRelease(buffer, size + 8u);
  }
}

// A tree opened without a key order (any tree but the two the volume binds).
TEST_F(KeyCompareTest, SearchForRecordKeyWithoutKeyOrder) {
  SetKind(kVolumeKindHfsPlus);
  tree_.fileID = 7;
  win9x::CpuHold cpu;
  // node_ holds only zeros, but the expected status concerns the tree, which has no comparison to
  // search with.
  EXPECT_EQ(SearchForRecordKey(node_, 100, cursor_.get()), kErrBadTree);
}

}  // namespace
