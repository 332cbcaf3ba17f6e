// The configuration file image, its checksum, and the control request and type query layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "shared/control_request.h"
#include "shared/emap_file.h"
#include "shared/type_query.h"

namespace {

std::vector<uint8_t> EmptyImage() {
  std::vector<uint8_t> image(kExtMapFileSize);
  ResetExtMapFileImage(image.data());
  return image;
}

TEST(ExtMapFileTest, RecordSizes) {
  // The host records are not the byte images; only the codecs know offsets.
  EXPECT_EQ(kExtMapFileSize, 14042u);
  EXPECT_EQ(kExtMapFileEntriesOffset + 250 * 56, 14042u);
}

TEST(ExtMapFileTest, ChecksumCases) {
  struct Case {
    std::vector<std::pair<uint32_t, uint8_t>> bytes;  // offset, value written over the empty image
    uint16_t expected;
  } cases[] = {
      {{}, 100},                                    // only the version
      {{{3000, 0xFF}}, 99},                         // one 0xFF counts as -1
      {{{kExtMapFileSize - 1, 0xFF}}, 99},          // the last byte is summed
      {{{0, 0x12}, {1, 0x34}}, 100},                // the checksum field itself is not
      {{{10, 0x7F}, {11, 0x80}}, 100 + 127 - 128},  // signed bytes
      {{{3, 0x01}}, 101},                           // high byte of the version
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> image = EmptyImage();
    for (auto [off, v] : c.bytes) image[off] = v;
    EXPECT_EQ(ExtMapFileChecksum(image.data()), c.expected);
  }
  // Wrap-around: 14,040 bytes of 0xFF.
  std::vector<uint8_t> all(kExtMapFileSize, 0xFF);
  EXPECT_EQ(ExtMapFileChecksum(all.data()), static_cast<uint16_t>(-14040));
  std::vector<uint8_t> big(kExtMapFileSize, 0x7F);
  EXPECT_EQ(ExtMapFileChecksum(big.data()), static_cast<uint16_t>(14040 * 127));
}

TEST(ExtMapFileTest, SealedEmptyImageBytes) {
  std::vector<uint8_t> image(kExtMapFileSize, 0);
  SealExtMapFile(image.data());
  EXPECT_EQ(image[0], 0x64);
  EXPECT_EQ(image[1], 0x00);
  EXPECT_EQ(image[2], 100);
  EXPECT_EQ(image[3], 0);
  EXPECT_TRUE(ExtMapFileImageValid(image.data(), kExtMapFileSize));
  EXPECT_FALSE(ExtMapFileImageValid(image.data(), kExtMapFileSize - 1));
  image[5000] = 0xFF;
  EXPECT_FALSE(ExtMapFileImageValid(image.data(), kExtMapFileSize));  // checksum
  SealExtMapFile(image.data());
  EXPECT_EQ(image[0], 99);
  EXPECT_TRUE(ExtMapFileImageValid(image.data(), kExtMapFileSize));
  image[2] = 101;  // version
  image[0] = 100;
  EXPECT_EQ(ExtMapFileChecksum(image.data()), ExtMapFileStoredChecksum(image.data()));
  EXPECT_FALSE(ExtMapFileImageValid(image.data(), kExtMapFileSize));
}

TEST(ExtMapFileTest, EncodePutsFieldsAtTheirOffsets) {
  ExtMapFile* file = new ExtMapFile;
  ResetExtMapFile(file);
  file->options = 0x04030201;
  file->count = 0x0102;
  file->reserved[31] = 0xEE;
  ExtMapFileEntry& e = file->entries[1];
  std::strcpy(e.appName, "SimpleText");
  std::strcpy(e.extension, ".TXT");
  std::strcpy(e.creator, "ttxt");
  std::strcpy(e.type, "TEX ");
  e.direction = 0x0201;
  file->entries[249].direction = 0xBEEF;

  std::vector<uint8_t> image(kExtMapFileSize, 0xCC);
  EncodeExtMapFile(*file, image.data());
  EXPECT_EQ(image[2], 100);
  EXPECT_EQ(image[3], 0);
  EXPECT_EQ(image[4], 0x01);
  EXPECT_EQ(image[7], 0x04);
  EXPECT_EQ(image[8], 0);
  EXPECT_EQ(image[39], 0xEE);
  EXPECT_EQ(image[40], 0x02);
  EXPECT_EQ(image[41], 0x01);
  const uint8_t* p = image.data() + 42 + 56;
  EXPECT_EQ(std::memcmp(p, "SimpleText\0", 11), 0);
  EXPECT_EQ(std::memcmp(p + 36, ".TXT\0", 5), 0);
  EXPECT_EQ(std::memcmp(p + 42, "ttxt\0", 5), 0);
  EXPECT_EQ(std::memcmp(p + 48, "TEX \0", 5), 0);
  EXPECT_EQ(p[54], 0x01);
  EXPECT_EQ(p[55], 0x02);
  EXPECT_EQ(image[kExtMapFileSize - 2], 0xEF);
  EXPECT_EQ(image[kExtMapFileSize - 1], 0xBE);

  ExtMapFile* back = new ExtMapFile;
  DecodeExtMapFile(image.data(), back);
  EXPECT_EQ(back->options, 0x04030201u);
  EXPECT_EQ(back->count, 0x0102);
  EXPECT_STREQ(back->entries[1].type, "TEX ");
  EXPECT_EQ(back->entries[1].direction, 0x0201);
  EXPECT_EQ(ExtMapFileCountOf(image.data()), 0x0102);
  EXPECT_EQ(ExtMapFileOptionsOf(image.data()), 0x04030201u);
  std::vector<uint8_t> again(kExtMapFileSize);
  EncodeExtMapFile(*back, again.data());
  EXPECT_EQ(again, image);
  delete back;
  delete file;
}

TEST(ExtMapFileTest, FieldLengthIsBounded) {
  const char full[6] = {'A', 'B', 'C', 'D', 'E', 'F'};
  EXPECT_EQ(ExtMapFieldLength(full, 6), 6u);
  EXPECT_EQ(ExtMapFieldLength("AB\0CD", 6), 2u);
  EXPECT_EQ(ExtMapFieldLength("", 6), 0u);
}

TEST(ControlRequestTest, SetEntryFromListEntryCutsStringsAtFour) {
  ExtMapFileEntry e = {};
  std::memcpy(e.extension, ".HTML", 6);  // five characters: cut to four
  std::memcpy(e.creator, "MOSSx", 6);
  std::memcpy(e.type, "TEXT\0\x7F", 6);  // left-over bytes after the NUL are not sent
  std::strcpy(e.appName, "Browser");
  e.direction = 2;
  uint8_t out[kSetEntryRequestSize];
  std::memset(out, 0xCC, sizeof(out));
  BuildSetEntryRequest(e, 0x0107, out);
  const uint8_t expected[kSetEntryRequestSize] = {0x01, 0x10, 0x07, 0x01, 0x02, 0x00, '.', 'H',
                                                  'T',  'M',  0,    0,    'M',  'O',  'S', 'S',
                                                  0,    0,    'T',  'E',  'X',  'T',  0,   0};
  EXPECT_EQ(std::memcmp(out, expected, sizeof(out)), 0);
  SetEntryRequest r;
  ASSERT_TRUE(DecodeSetEntryRequest(out, sizeof(out), &r));
  EXPECT_EQ(r.index, 0x0107);
  EXPECT_EQ(r.direction, 2);
  EXPECT_STREQ(r.extension, ".HTM");
  EXPECT_FALSE(DecodeSetEntryRequest(out, sizeof(out) - 1, &r));
  EXPECT_FALSE(DecodeSetEntryRequest(nullptr, sizeof(out), &r));
}

TEST(ControlRequestTest, OtherRequestBytes) {
  uint8_t b[kSetCountAndOptionsRequestSize];
  BuildSetCountAndOptionsRequest(250, 0x80000003, b);
  const uint8_t setCount[] = {0x02, 0x10, 250, 0, 0x03, 0, 0, 0x80};
  EXPECT_EQ(std::memcmp(b, setCount, sizeof(b)), 0);
  SetCountAndOptionsRequest sc;
  ASSERT_TRUE(DecodeSetCountAndOptionsRequest(b, sizeof(b), &sc));
  EXPECT_EQ(sc.count, 250);
  EXPECT_EQ(sc.options, 0x80000003u);
  EXPECT_FALSE(DecodeSetCountAndOptionsRequest(b, 7, &sc));

  uint8_t q[kQueryStatusRequestSize];
  BuildQueryStatusRequest(q);
  EXPECT_EQ(q[0], 0x03);
  EXPECT_EQ(q[1], 0x10);
  EXPECT_EQ(ControlRequestCommand(q, 2), 0x1003);
  EXPECT_EQ(ControlRequestCommand(q, 1), 0);

  uint8_t v[kQueryVolumeSlotRequestSize];
  BuildQueryVolumeSlotRequest(19, v);
  const uint8_t slot[] = {0x05, 0x10, 19, 0};
  EXPECT_EQ(std::memcmp(v, slot, sizeof(v)), 0);

  uint8_t g[kSetDriveGeometryRequestSize];
  BuildSetDriveGeometryRequest({0x70, 0xFFFF, 0x81, 0x0102, 63}, g);
  const uint8_t geometry[] = {0x06, 0x10, 0x70, 0, 0xFF, 0xFF, 0x81, 0, 0, 0, 0x02, 0x01, 63, 0};
  EXPECT_EQ(std::memcmp(g, geometry, sizeof(g)), 0);
  StoreSetDriveGeometryResult(g, 0x1F);
  SetDriveGeometryRequest gr;
  ASSERT_TRUE(DecodeSetDriveGeometryRequest(g, sizeof(g), &gr));
  EXPECT_EQ(gr.result, 0x1F);
  EXPECT_EQ(gr.drive, 0x81);
  EXPECT_EQ(gr.heads, 0x0102);
  EXPECT_FALSE(DecodeSetDriveGeometryRequest(g, 13, &gr));
}

TEST(ControlRequestTest, StatusValuesDiffer) {
  EXPECT_NE(kStatusRunning, kStatusNotRegistered);
}

TEST(TypeQueryTest, MarkersAndReply) {
  EXPECT_STRNE(kTypeQueryRequestMarker, kTypeQueryReplyMarker);
  for (const char* m : {kTypeQueryRequestMarker, kTypeQueryReplyMarker}) {
    ASSERT_EQ(std::strlen(m), 16u);
    for (size_t i = 0; i < 16; ++i) EXPECT_TRUE(m[i] >= 0x20 && m[i] < 0x7F);
  }
  uint8_t buf[kTypeQuerySize];
  std::memset(buf, 0xCC, sizeof(buf));
  BuildTypeQueryRequest(buf);
  EXPECT_TRUE(TypeQueryHasMarker(buf, kTypeQueryRequestMarker));
  EXPECT_FALSE(TypeQueryHasMarker(buf, kTypeQueryReplyMarker));
  for (uint32_t i = 17; i < kTypeQuerySize; ++i) EXPECT_EQ(buf[i], 0);
  buf[16] = 'x';  // the marker must be followed by its NUL
  EXPECT_FALSE(TypeQueryHasMarker(buf, kTypeQueryRequestMarker));

  const uint8_t creator[4] = {'t', 't', 'x', 't'}, type[4] = {'T', 'E', 'X', 'T'};
  BuildTypeQueryReply(creator, type, buf);
  EXPECT_TRUE(TypeQueryHasMarker(buf, kTypeQueryReplyMarker));
  EXPECT_EQ(buf[17], 0);
  EXPECT_EQ(buf[19], 0);
  EXPECT_EQ(std::memcmp(buf + 20, "ttxtTEXT", 8), 0);
}

}  // namespace
