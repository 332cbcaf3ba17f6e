// The journal's descriptors against a published sample and against
// themselves in both byte orders.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "format/journal_codec.h"

namespace {

// A real journal header written by an Intel Mac (little-endian).
TEST(JournalCodec, HeaderChecksumMatchesPublishedSample) {
  JournalHeaderFields h = {};
  h.bigEndian = false;
  h.start = 68096;
  h.end = 139776;
  h.size = 524288;
  h.blockListSize = 8192;
  h.headerSize = 512;
  uint8_t raw[512] = {};
  // h carries no checksum, so the value decoded below is one the encoder worked out. Holding it
  // against the published constant ties the algorithm to real data, where a round trip alone would
  // only show that the two sides agree.
  EncodeJournalHeaderFields(raw, h);
  const uint8_t magic[] = {0x78, 0x4C, 0x4E, 0x4A};
  EXPECT_EQ(std::memcmp(raw, magic, 4), 0);
  JournalHeaderFields back = {};
  // The decoder is told no byte order: bigEndian in back has to come from the bytes themselves.
  ASSERT_TRUE(DecodeJournalHeaderFields(raw, &back));
  EXPECT_FALSE(back.bigEndian);
  EXPECT_EQ(back.checksum, 0x08CE9036u);
  EXPECT_TRUE(JournalHeaderChecksumOk(raw, back));
  EXPECT_EQ(back.start, 68096u);
  EXPECT_EQ(back.end, 139776u);
  EXPECT_EQ(back.size, 524288u);
  EXPECT_EQ(back.blockListSize, 8192u);
  EXPECT_EQ(back.headerSize, 512u);
  raw[9] ^= 1;  // start changed under the checksum
  // Decoding still succeeds on altered bytes, so a caller has to ask JournalHeaderChecksumOk as
  // well.
  ASSERT_TRUE(DecodeJournalHeaderFields(raw, &back));
  EXPECT_FALSE(JournalHeaderChecksumOk(raw, back));
}

TEST(JournalCodec, BlockListRoundTripsInBothOrders) {
  for (const bool big : {true, false}) {
    uint8_t list[4096] = {};
    // numBlocks is 3 for two entries because slot 0 belongs to the list itself; the bytes used are
    // the 4096-byte list plus two 4096-byte blocks.
    const BlockListFields in = {255, 3, 4096 + 8192, 0, kBlockListFirstHeader, 1};
    EncodeBlockList(list, big, in);
    // This block number needs more than 32 bits, so a truncated field would show.
    const BlockInfoFields a = {0x1234567890ull, 4096, 0};
    const BlockInfoFields b = {7, 4096, 0};
    EncodeBlockInfo(list, 1, big, a);
    EncodeBlockInfo(list, 2, big, b);
    EXPECT_TRUE(BlockListChecksumOk(list, big));
    BlockListFields out = {};
    DecodeBlockList(list, big, &out);
    EXPECT_EQ(out.maxBlocks, 255);
    EXPECT_EQ(out.numBlocks, 3);
    EXPECT_EQ(out.bytesUsed, 4096u + 8192u);
    EXPECT_EQ(out.flags, kBlockListFirstHeader);
    EXPECT_EQ(out.next, 1u);
    BlockInfoFields got = {};
    DecodeBlockInfo(list, 1, big, &got);
    EXPECT_EQ(got.bnum, a.bnum);
    EXPECT_EQ(got.bsize, 4096u);
    DecodeBlockInfo(list, 2, big, &got);
    EXPECT_EQ(got.bnum, 7u);
    list[4] ^= 0x10;  // bytes used changed under the checksum
    EXPECT_FALSE(BlockListChecksumOk(list, big));
  }
}

}  // namespace
