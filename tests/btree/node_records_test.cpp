// The record primitives of one raw node: offset table, free space, insertion
// and removal, including nodes whose offsets are damaged.
#include <gtest/gtest.h>

#include <vector>

#include "btree/node_records.h"
#include "format/endian.h"

namespace {

constexpr uint16_t kSize = 512;

// An empty node as a new node starts: free space at 14, no records.
std::vector<uint8_t> EmptyNode(uint16_t size = kSize) {
  // The zeroed buffer already gives a record count of 0 at offset 10. The offset table grows down
  // from the node's end, and the entry after the last record holds the start of free space, so an
  // empty node still needs entry 0.
  std::vector<uint8_t> node(size, 0);
  SetRecordOffset(node.data(), 0, size, 14);
  return node;
}

uint16_t Count(const std::vector<uint8_t>& node) {
  return ReadBE16(node.data() + 10);
}

std::vector<uint8_t> Bytes(size_t n, uint8_t fill) {
  return std::vector<uint8_t>(n, fill);
}

TEST(NodeRecordsTest, SpaceInEmptyNode) {
  auto node = EmptyNode();
  // 512 - 14 - 6: the bytes after the descriptor, less 6 kept back at the end of the node.
  EXPECT_EQ(SpaceForRecord(node.data(), 0, kSize), 492);
  EXPECT_EQ(SpaceForRecord(node.data(), 1, kSize), 0);  // k beyond the record count
  auto big = EmptyNode(4096);
  EXPECT_EQ(SpaceForRecord(big.data(), 0, 4096), 4096 - 14 - 6);
}

TEST(NodeRecordsTest, OddLengthAdvancesFollowingOffsetsByEven) {
  auto node = EmptyNode();
  const auto a = Bytes(10, 0xAA);
  ASSERT_TRUE(InsertIntoNode(node.data(), 0, a.data(), 10, kSize));
  // With one record, entry 1 is the free space offset: 14 + 10 = 24.
  EXPECT_EQ(RecordOffset(node.data(), 1, kSize), 24);
  const auto b = Bytes(7, 0xBB);
  ASSERT_TRUE(InsertIntoNode(node.data(), 0, b.data(), 7, kSize));
  EXPECT_EQ(Count(node), 2);
  EXPECT_EQ(RecordOffset(node.data(), 0, kSize), 14);
  // The 7 bytes take up 8, so that records keep starting at even offsets.
  EXPECT_EQ(RecordOffset(node.data(), 1, kSize), 22);  // the old record moved up by 8
  EXPECT_EQ(RecordOffset(node.data(), 2, kSize), 32);
  EXPECT_EQ(RecordSizeAt(node.data(), 0, kSize), 8);
  EXPECT_EQ(node[14], 0xBB);
  EXPECT_EQ(node[20], 0xBB);
  EXPECT_EQ(node[22], 0xAA);
  EXPECT_EQ(node[31], 0xAA);
  // Room left: 512 - 2 x 2 - 32 - 6.
  EXPECT_EQ(SpaceForRecord(node.data(), 0, kSize), 512 - 4 - 32 - 6);
  // With the last record moved out the room starts at entry 1.
  EXPECT_EQ(SpaceForRecord(node.data(), 1, kSize), 512 - 2 - 22 - 6);
}

TEST(NodeRecordsTest, InsertInTheMiddleAndAtTheEnd) {
  auto node = EmptyNode();
  const auto a = Bytes(4, 1), b = Bytes(6, 2), c = Bytes(2, 3);
  ASSERT_TRUE(InsertIntoNode(node.data(), 0, a.data(), 4, kSize));
  // An index equal to the count appends. The next insertion at the same index then pushes this
  // record from 18 to 24.
  ASSERT_TRUE(InsertIntoNode(node.data(), 1, c.data(), 2, kSize));
  ASSERT_TRUE(InsertIntoNode(node.data(), 1, b.data(), 6, kSize));
  EXPECT_EQ(Count(node), 3);
  // Three record offsets followed by the start of free space.
  const uint16_t expected[] = {14, 18, 24, 26};
  for (uint16_t i = 0; i < 4; ++i) EXPECT_EQ(RecordOffset(node.data(), i, kSize), expected[i]) << i;
  EXPECT_EQ(node[18], 2);
  EXPECT_EQ(node[24], 3);
}

TEST(NodeRecordsTest, RemoveShiftsFollowingRecords) {
  auto node = EmptyNode();
  const auto a = Bytes(4, 1), b = Bytes(6, 2), c = Bytes(2, 3);
  InsertIntoNode(node.data(), 0, a.data(), 4, kSize);
  InsertIntoNode(node.data(), 1, b.data(), 6, kSize);
  InsertIntoNode(node.data(), 2, c.data(), 2, kSize);
  ASSERT_TRUE(RemoveFromNode(node.data(), 1, kSize));
  EXPECT_EQ(Count(node), 2);
  // The 2-byte record moves from 24 down to 18 and free space from 26 to 20; both drop by the 6
  // bytes removed.
  EXPECT_EQ(RecordOffset(node.data(), 1, kSize), 18);
  EXPECT_EQ(RecordOffset(node.data(), 2, kSize), 20);
  EXPECT_EQ(node[18], 3);
  // Removing the last record only lowers the count.
  ASSERT_TRUE(RemoveFromNode(node.data(), 1, kSize));
  EXPECT_EQ(Count(node), 1);
  // Entry 1 was the removed record's offset and now serves as the free space offset without being
  // rewritten.
  EXPECT_EQ(RecordOffset(node.data(), 1, kSize), 18);
  ASSERT_TRUE(RemoveFromNode(node.data(), 0, kSize));
  EXPECT_EQ(Count(node), 0);
  EXPECT_FALSE(RemoveFromNode(node.data(), 0, kSize));
}

// One call that must be refused. A removal ignores length.
struct RefusalCase {
  const char* name;
  bool insert;
  uint16_t index;
  uint16_t length;
  // Changes made to a node holding records of 4 and 6 bytes before the call.
  void (*damage)(std::vector<uint8_t>&);
};

// The undamaged node has offsets 14, 18 and 24. Index 2 is valid for insertion but not for
// removal. A record of 482 bytes would end at 24 + 482 = 506, while a table of four entries starts
// at 504. A count of 300 would need a table of 602 bytes in a 512-byte node.
const RefusalCase kRefusals[] = {
    {"InsertBeyondCount", true, 3, 4, [](auto&) {}},
    {"RemoveAtCount", false, 2, 0, [](auto&) {}},
    // The record would run into the offset table.
    {"InsertTooLarge", true, 0, 482, [](auto&) {}},
    {"InsertOffsetsOutOfOrder", true, 0, 4, [](auto& n) { SetRecordOffset(n.data(), 1, kSize, 40); }},
    {"RemoveOffsetsOutOfOrder", false, 0, 0, [](auto& n) { SetRecordOffset(n.data(), 1, kSize, 40); }},
    {"RemoveFreeSpaceInTable", false, 0, 0, [](auto& n) { SetRecordOffset(n.data(), 2, kSize, 510); }},
    {"InsertOffsetBelowDescriptor", true, 1, 4, [](auto& n) { SetRecordOffset(n.data(), 0, kSize, 2); }},
    {"CountLargerThanNode", true, 0, 4, [](auto& n) { WriteBE16(n.data() + 10, 300); }},
    {"RemoveCountLargerThanNode", false, 0, 0, [](auto& n) { WriteBE16(n.data() + 10, 300); }},
};

class NodeRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(NodeRefusalTest, NodeUnchanged) {
  const RefusalCase& c = GetParam();
  auto node = EmptyNode();
  const auto a = Bytes(4, 1), b = Bytes(6, 2);
  InsertIntoNode(node.data(), 0, a.data(), 4, kSize);
  InsertIntoNode(node.data(), 1, b.data(), 6, kSize);
  c.damage(node);
  // The snapshot is taken after the damage, so the test shows that a refused call writes nothing
  // at all, not even a partial shift of records or offsets.
  const auto before = node;
  const auto data = Bytes(c.length, 9);
  const bool done = c.insert ? InsertIntoNode(node.data(), c.index, data.data(), c.length, kSize)
                             : RemoveFromNode(node.data(), c.index, kSize);
  EXPECT_FALSE(done);
  EXPECT_EQ(node, before);
}

INSTANTIATE_TEST_SUITE_P(Cases, NodeRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NodeRecordsTest, SpaceOnDamagedOffsets) {
  auto node = EmptyNode();
  // Offset 10 lies inside the 14-byte descriptor.
  SetRecordOffset(node.data(), 0, kSize, 10);
  EXPECT_EQ(SpaceForRecord(node.data(), 0, kSize), 0);
  // 512 - 509 - 6 is negative; the result has to be 0, not a wrapped, huge size.
  SetRecordOffset(node.data(), 0, kSize, 509);
  EXPECT_EQ(SpaceForRecord(node.data(), 0, kSize), 0);
  SetRecordOffset(node.data(), 0, kSize, 506);  // fits, but no room after the 6 spare bytes
  EXPECT_EQ(SpaceForRecord(node.data(), 0, kSize), 0);
  WriteBE16(node.data() + 10, 0xFFFF);
  EXPECT_EQ(SpaceForRecord(node.data(), 0, kSize), 0);
}

TEST(NodeRecordsTest, OffsetTableIndexOutsideNode) {
  auto node = EmptyNode();
  // Entry 300 would lie at 512 - 602, before the start of the buffer, so a read yields 0 and a
  // write is dropped.
  EXPECT_EQ(RecordOffset(node.data(), 300, kSize), 0);
  SetRecordOffset(node.data(), 300, kSize, 0x1234);  // ignored
  EXPECT_EQ(node, EmptyNode());
}

}  // namespace
