// Codec behaviour at the edges: name lengths, size conversions, lengths the
// encoders report, and records cut short by a hostile node.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "format/catalog_codec.h"
#include "format/endian.h"
#include "format/extents_codec.h"
#include "format/volume_header_codec.h"
#include "format_test_util.h"

using formattest::MakeDate;
using formattest::ScopedBias;

namespace {

// Writes a length byte followed by the text, with no NUL at the end. The length is not checked
// here, so callers must keep the text within the name buffer; the longest used is 31.
void SetHfsName(CatalogKeyInfo* key, const char* text) {
  const size_t n = std::strlen(text);
  key->name.hfs[0] = static_cast<uint8_t>(n);
  std::memcpy(key->name.hfs + 1, text, n);
}

// Slot 0 is the length and the text starts at slot 1. Each unit differs from the one before, so a
// name that lands one place off is noticed.
void SetHfsPlusName(CatalogName* name, uint16_t units) {
  name->hfsPlus[0] = units;
  for (uint16_t i = 0; i < units; ++i) name->hfsPlus[1 + i] = static_cast<uint16_t>(0x3040 + i);
}

// The name field has a length byte at 36 and 27 characters at 37 to 63. A larger length would make
// the decoder take the fields from byte 64 on as part of the name.
TEST(VolumeHeaderCodec, MdbVolumeNameIsCutTo27Bytes) {
  struct Case {
    uint8_t onDisk;
    uint8_t decoded;
  } cases[] = {{0, 0}, {10, 10}, {27, 27}, {28, 27}, {30, 27}, {255, 27}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.onDisk);
    std::vector<uint8_t> mdb(512, 0);
    WriteBE16(mdb.data(), kHfsSignature);
    mdb[36] = c.onDisk;
    for (int i = 0; i < 27; ++i) mdb[37 + i] = static_cast<uint8_t>('A' + i);
    VolumeHeaderInfo vh;
    DecodeMdb(mdb.data(), &vh);
    EXPECT_EQ(vh.volumeName[0], c.decoded);
    EXPECT_EQ(std::memcmp(vh.volumeName + 1, mdb.data() + 37, c.decoded), 0);
    // The decoder puts a zero after the last character, so the name can also be read as a C string
    // from slot 1.
    EXPECT_EQ(vh.volumeName[1 + c.decoded], 0);

    // The filler makes each byte that the encoder leaves alone visible.
    std::vector<uint8_t> out(512, 0xEE);
    EncodeMdb(out.data(), vh);
    EXPECT_EQ(out[36], c.decoded);
    EXPECT_EQ(std::memcmp(out.data() + 37, mdb.data() + 37, c.decoded), 0);
    // Just the name's own characters are written and the rest of the field is not cleared. A
    // caller who shortens a name in an existing sector keeps the old tail behind it.
    for (int i = 37 + c.decoded; i < 64; ++i) EXPECT_EQ(out[i], 0xEE) << "byte " << i << " after the name";
    for (int i = kMdbSize; i < 512; ++i) ASSERT_EQ(out[i], 0xEE) << "byte " << i << " past the MDB";
  }
  // A name set longer in memory is cut the same way on write.
  VolumeHeaderInfo vh{};
  vh.volumeName[0] = 31;
  std::memset(vh.volumeName + 1, 'x', 31);
  std::vector<uint8_t> out(512, 0);
  EncodeMdb(out.data(), vh);
  EXPECT_EQ(out[36], 27);
}

// The two formats treat a length that is too large differently: an HFS name over 31 bytes becomes
// empty, while an HFS+ name over 255 units keeps its first 255.
TEST(CatalogCodec, OverlongKeyNamesAreEmptiedOrCut) {
  struct Case {
    bool hfsPlus;
    uint16_t onDisk;
    uint16_t decoded;
  } cases[] = {{false, 31, 31},  {false, 32, 0},   {false, 40, 0},   {false, 255, 0},
               {true, 255, 255}, {true, 256, 255}, {true, 300, 255}, {true, 0xFFFF, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.hfsPlus ? "HFS+ " : "HFS ") << c.onDisk);
    // Room for everything the length claims, so only the length rule applies.
    std::vector<uint8_t> bytes(8 + 2 * 0xFFFF, 0x41);
    CatalogKeyInfo key;
    // Stale contents, so the length and the closing zero checked below must have been written by
    // the decoder.
    std::memset(&key, 0xAB, sizeof(key));
    if (c.hfsPlus) {
      // The key length is made to fit the name as decoded, not as claimed: 6 + 2 * 255 = 516. The
      // 6 stands for the parent ID and the name length; the key length does not count itself.
      WriteBE16(bytes.data(), static_cast<uint16_t>(6 + 2 * c.decoded));
      WriteBE16(bytes.data() + 6, c.onDisk);
      EXPECT_TRUE(DecodeHfsPlusCatalogKey(bytes.data(), static_cast<uint32_t>(bytes.size()), &key));
      EXPECT_EQ(key.name.hfsPlus[0], c.decoded);
      if (c.decoded) {
        // Slot 0 holds the length, so the last unit of the name has the same index as the length.
        EXPECT_EQ(key.name.hfsPlus[c.decoded], 0x4141);
      }
      EXPECT_EQ(key.name.hfsPlus[1 + c.decoded], 0);
      EXPECT_EQ(key.nameKind, kNameKindHfsPlus);
    } else {
      // The HFS key length is one byte. Its 6 is made up of a reserved byte, the parent ID and the
      // name's length byte.
      bytes[0] = static_cast<uint8_t>(6 + c.decoded);
      bytes[6] = static_cast<uint8_t>(c.onDisk);
      EXPECT_TRUE(DecodeHfsCatalogKey(bytes.data(), static_cast<uint32_t>(bytes.size()), &key));
      EXPECT_EQ(key.name.hfs[0], c.decoded);
      EXPECT_EQ(key.name.hfs[1 + c.decoded], 0);
      EXPECT_EQ(key.nameKind, kNameKindHfs);
    }
    EXPECT_EQ(key.nameLength, c.decoded);
  }
}

// The encoders believe the length in slot 0 of the name. They ignore nameLength and write the
// right keyLength back into the struct. A length over the limit gives an empty name in both
// formats, even for HFS+, where the decoder would cut it.
TEST(CatalogCodec, KeyEncodersTakeTheLengthFromTheNameBuffer) {
  struct Case {
    bool hfsPlus;
    uint16_t bufferLength;
    uint16_t written;
  } cases[] = {{false, 0, 0}, {false, 31, 31},  {false, 32, 0},
               {true, 0, 0},  {true, 255, 255}, {true, 256, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.hfsPlus ? "HFS+ " : "HFS ") << c.bufferLength);
    CatalogKeyInfo key{};
    key.parentID = 77;
    key.nameLength = 3;  // ignored
    key.keyLength = 999;
    std::vector<uint8_t> out(600, 0xEE);
    if (c.hfsPlus) {
      SetHfsPlusName(&key.name, c.bufferLength);
      // The returned size includes the key length field itself: for 255 units the key length is
      // 516 and the size 518.
      EXPECT_EQ(EncodeHfsPlusCatalogKey(out.data(), &key), 8 + 2 * c.written);
      EXPECT_EQ(key.keyLength, 6 + 2 * c.written);
      EXPECT_EQ(ReadBE16(out.data()), key.keyLength);
      EXPECT_EQ(ReadBE16(out.data() + 6), c.written);
      EXPECT_EQ(out[8 + 2 * c.written], 0xEE);
    } else {
      key.name.hfs[0] = static_cast<uint8_t>(c.bufferLength);
      std::memset(key.name.hfs + 1, 'n', 31);
      // One byte more than the key length: 31 characters give 37 and 38. The key alone gets no
      // padding to an even size; that belongs to the record encoder.
      EXPECT_EQ(EncodeHfsCatalogKey(out.data(), &key), 7 + c.written);
      EXPECT_EQ(key.keyLength, 6 + c.written);
      EXPECT_EQ(out[0], key.keyLength);
      EXPECT_EQ(out[6], c.written);
      EXPECT_EQ(out[7 + c.written], 0xEE);
    }
  }
}

// HFS stores a fork's physical size in bytes, while the decoded form counts blocks. The division
// rounds down, so 5000 bytes in blocks of 1024 are 4 blocks and are written back as 4096. A block
// size of 0 must give 0 blocks and not a division by zero.
TEST(CatalogCodec, HfsPhysicalLengthsBecomeWholeBlocks) {
  struct Case {
    uint32_t blockSize;
    uint32_t physical;
    uint32_t blocks;
    uint32_t rewritten;
  } cases[] = {{1024, 5000, 4, 4096}, {1024, 4096, 4, 4096}, {512, 511, 0, 0}, {0, 5000, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.physical << " in blocks of " << c.blockSize);
    // An empty name makes a key of 7 bytes, and the record starts at the next even offset, 8.
    std::vector<uint8_t> bytes(8 + kHfsFileRecordSize, 0);
    bytes[0] = 6;  // empty name
    uint8_t* r = bytes.data() + 8;
    WriteBE16(r, kHfsFileRecord);
    // The physical sizes of the data fork and the resource fork are at 30 and 40 in the record.
    WriteBE32(r + 30, c.physical);
    WriteBE32(r + 40, c.physical);
    // An HFS file record has one clump size, which the decoder gives to both forks.
    WriteBE16(r + 72, 0x1234);
    CatalogEntry entry;
    ASSERT_TRUE(
        DecodeHfsCatalogRecord(bytes.data(), static_cast<uint32_t>(bytes.size()), c.blockSize, &entry));
    EXPECT_EQ(entry.file.dataFork.totalBlocks, c.blocks);
    EXPECT_EQ(entry.file.resourceFork.totalBlocks, c.blocks);
    EXPECT_EQ(entry.file.dataFork.clumpSize, 0x1234u);
    EXPECT_EQ(entry.file.resourceFork.clumpSize, 0x1234u);
    uint16_t length = 0;
    // Encodes over the bytes it was decoded from, so r still points at the record and the sizes
    // can be read back in place.
    EncodeHfsCatalogRecord(bytes.data(), &entry, c.blockSize, &length);
    EXPECT_EQ(ReadBE32(r + 30), c.rewritten);
    EXPECT_EQ(ReadBE32(r + 40), c.rewritten);
  }
}

// An HFS record has no access date, attribute date, permissions or text encoding. The decoder must
// give them values all the same, since later code reads the same struct for both formats.
TEST(CatalogCodec, HfsRecordsGetTheHfsPlusOnlyFieldsFilledIn) {
  std::vector<uint8_t> bytes(8 + kHfsFileRecordSize, 0);
  for (uint16_t type : {kHfsFolderRecord, kHfsFileRecord}) {
    SCOPED_TRACE(type);
    bytes[0] = 6;
    uint8_t* r = bytes.data() + 8;
    WriteBE16(r, type);
    const uint32_t modified = MacDateToSeconds(MakeDate(1995, 8, 24, 9, 30, 0));
    // The modification date is at 14 in a folder record and at 48 in a file record.
    WriteBE32(r + (type == kHfsFolderRecord ? 14 : 48), modified);
    CatalogEntry entry;
    // With this filler, a field that the decoder forgets shows up as garbage instead of passing as
    // zero.
    std::memset(&entry, 0xAB, sizeof(entry));
    ASSERT_TRUE(DecodeHfsCatalogRecord(bytes.data(), static_cast<uint32_t>(bytes.size()), 512, &entry));
    if (type == kHfsFolderRecord) {
      // The start of the Mac calendar, which is what a stored date of 0 means.
      EXPECT_EQ(entry.folder.accessDate, MakeDate(1904, 1, 1));
      // The attribute date has no source of its own in HFS, so it is copied from the modification
      // date.
      EXPECT_EQ(entry.folder.attributeModDate, MakeDate(1995, 8, 24, 9, 30, 0));
      EXPECT_EQ(entry.folder.contentModDate, entry.folder.attributeModDate);
      EXPECT_EQ(entry.folder.textEncoding, 0u);
      EXPECT_EQ(entry.folder.permissions[3], 0u);
    } else {
      EXPECT_EQ(entry.file.accessDate, MakeDate(1904, 1, 1));
      EXPECT_EQ(entry.file.attributeModDate, entry.file.contentModDate);
      EXPECT_EQ(entry.file.reserved1, 0u);
      EXPECT_EQ(entry.file.textEncoding, 0u);
      EXPECT_EQ(entry.file.permissions[0], 0u);
      EXPECT_EQ(entry.file.dataFork.logicalSizeHigh, 0u);
      // Slots an HFS record has no room for must not keep stale extents.
      EXPECT_EQ(entry.file.dataFork.extents[7].blockCount, 0u);
    }
  }
}

// A stored 0 means that no date was set. If the time zone bias were applied to it, the date would
// move away from 1904 on reading or come back as another number on writing, so zero has to skip
// the conversion both ways.
TEST(CatalogCodec, ZeroHfsPlusDatesStayZeroWhateverTheBias) {
  for (int32_t b : {0, -60, 300, -720}) {
    SCOPED_TRACE(b);
    ScopedBias bias(b);
    // The key with an empty name takes 8 bytes: 2 for its length and 6 for the parent ID and the
    // name length.
    std::vector<uint8_t> bytes(8 + kHfsPlusFileRecordSize, 0);
    WriteBE16(bytes.data(), 6);
    WriteBE16(bytes.data() + 8, kHfsPlusFileRecord);
    CatalogEntry entry;
    ASSERT_TRUE(DecodeHfsPlusCatalogRecord(bytes.data(), static_cast<uint32_t>(bytes.size()), &entry));
    EXPECT_EQ(entry.file.createDate, MakeDate(1904, 1, 1));
    std::vector<uint8_t> out(bytes.size(), 0xEE);
    uint16_t length = 0;
    EncodeHfsPlusCatalogRecord(out.data(), &entry, &length);
    // The filler is gone from the whole buffer, so the encoder writes each byte of the record, the
    // reserved ones too.
    EXPECT_EQ(out, bytes);
    // An all-zero date in memory is written as 0 too.
    entry.file.backupDate = MacDate{};
    EncodeHfsPlusCatalogRecord(out.data(), &entry, &length);
    EXPECT_EQ(out, bytes);

    std::vector<uint8_t> vhBytes(512, 0);
    WriteBE16(vhBytes.data(), kHfsPlusSignature);
    VolumeHeaderInfo vh;
    DecodeHfsPlusVolumeHeader(vhBytes.data(), &vh);
    std::vector<uint8_t> vhOut(512, 0xEE);
    // The volume header encoder fills all 512 bytes, whereas EncodeMdb leaves what follows its own
    // block alone.
    EncodeHfsPlusVolumeHeader(vhOut.data(), vh);
    EXPECT_EQ(vhOut, vhBytes);
  }
}

TEST(CatalogCodec, EncodedLengthsCountKeyAndRecord) {
  struct Case {
    bool hfsPlus;
    uint16_t recordType;
    uint16_t nameLength;
    // What the encoder reports: the key with its length field, rounded up to an even size, plus
    // the fixed part of the record. An HFS+ folder with a name of 5 units has 2 + 6 + 10 bytes of
    // key and 88 of record, 106 in all.
    uint16_t length;
  } cases[] = {
      {false, kHfsFolderRecord, 5, 12 + 70},  // 1 + 11 is even already
      {false, kHfsFolderRecord, 4, 12 + 70},  // 1 + 10 rounds up
      {false, kHfsFileRecord, 31, 38 + 102},
      {false, kHfsFileThreadRecord, 0, 8 + 46},
      {false, 0x0700, 3, 10},  // unknown: the key part alone
      {true, kHfsPlusFolderRecord, 5, 2 + 16 + 88},
      {true, kHfsPlusFileRecord, 255, 2 + 516 + 248},
      {true, kHfsPlusFileThreadRecord, 10, 2 + 26 + 8},  // the name's 22 bytes are the caller's to add
      {true, 9, 1, 2 + 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.recordType << " " << c.nameLength);
    CatalogEntry entry{};
    entry.recordType = c.recordType;
    std::vector<uint8_t> out(1100, 0xEE);
    uint16_t length = 0;
    if (c.hfsPlus) {
      SetHfsPlusName(&entry.key.name, c.nameLength);
      // Both names get the same length, so the key and the thread record each carry a name to be
      // told apart by position.
      SetHfsPlusName(&entry.thread.name, c.nameLength);
      EncodeHfsPlusCatalogRecord(out.data(), &entry, &length);
    } else {
      entry.key.name.hfs[0] = static_cast<uint8_t>(c.nameLength);
      EncodeHfsCatalogRecord(out.data(), &entry, 512, &length);
    }
    EXPECT_EQ(length, c.length);
    if (c.recordType == kHfsPlusFileThreadRecord) {
      // The name itself still lands after the counted part: 22 more bytes.
      EXPECT_EQ(ReadBE16(out.data() + length), c.nameLength);
      // The tenth and last unit: 2 bytes of length and nine units of 2 bytes come before it, which
      // makes 20.
      EXPECT_EQ(ReadBE16(out.data() + length + 20), 0x3040 + 9);
      EXPECT_EQ(out[length + 22], 0xEE);
    }
  }
}

TEST(CatalogCodec, HfsPlusThreadNameIsCutTo255) {
  CatalogEntry entry{};
  entry.recordType = kHfsPlusFolderThreadRecord;
  SetHfsPlusName(&entry.thread.name, 255);
  // Just 255 units are filled in, and then the length claims 400. Without the cut the encoder
  // would copy past the units set here.
  entry.thread.name.hfsPlus[0] = 400;
  std::vector<uint8_t> out(1100, 0xEE);
  uint16_t length = 0;
  EncodeHfsPlusCatalogRecord(out.data(), &entry, &length);
  EXPECT_EQ(ReadBE16(out.data() + length), 255);
  // The text ends after the 2 bytes of its length and 255 units of 2 bytes, and nothing may be
  // written behind it.
  EXPECT_EQ(out[length + 2 + 510], 0xEE);
}

TEST(ExtentsCodec, EncodersWriteTheStandardKeyLength) {
  // The held values include wrong ones for each format: the encoders do not use them, but write 7
  // or 10 and store that back in the entry.
  for (uint16_t held : {0, 7, 10, 99}) {
    ExtentsEntry entry{};
    entry.keyLength = held;
    entry.forkType = kResourceForkType;
    entry.fileID = 42;
    entry.startBlock = 3;
    std::vector<uint8_t> out(kHfsPlusExtentsRecordSize, 0xEE);
    EncodeHfsExtentsEntry(out.data(), &entry);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(entry.keyLength, 7);
    // The entry has just been given the HFS length of 7, so this also shows that one entry can be
    // encoded in both formats in turn.
    EncodeHfsPlusExtentsEntry(out.data(), &entry);
    EXPECT_EQ(ReadBE16(out.data()), 10);
    EXPECT_EQ(out[3], 0) << "pad byte";
    EXPECT_EQ(entry.keyLength, 10);
  }
}

// An HFS extents record has room for three extents. The decoder must set the remaining slots to
// zero, or code that walks them all would take old contents for real extents.
TEST(ExtentsCodec, HfsRecordClearsTheSlotsItHasNoRoomFor) {
  std::vector<uint8_t> bytes(kHfsExtentsRecordSize, 0);
  bytes[0] = 7;
  WriteBE32(bytes.data() + 2, 30);
  WriteBE16(bytes.data() + 8, 100);
  // An extent is two 16-bit numbers, the start block and then the block count.
  WriteBE16(bytes.data() + 10, 5);
  ExtentsEntry entry;
  std::memset(&entry, 0xAB, sizeof(entry));
  DecodeHfsExtentsEntry(bytes.data(), &entry);
  EXPECT_EQ(entry.fileID, 30u);
  EXPECT_EQ(entry.extents[0].startBlock, 100u);
  EXPECT_EQ(entry.extents[0].blockCount, 5u);
  for (uint32_t i = 3; i < kExtentsPerRecord; ++i) EXPECT_EQ(entry.extents[i].blockCount, 0u);
}

// True means that the bytes could be read, not that the type is known. A caller has to look at
// recordType before it uses any of the record's fields.
TEST(CatalogCodec, UnknownRecordTypeIsReportedAndLeavesTheRest) {
  for (bool hfsPlus : {false, true}) {
    std::vector<uint8_t> bytes(16, 0);
    if (hfsPlus) {
      WriteBE16(bytes.data(), 6);
      WriteBE16(bytes.data() + 8, 0x0009);
    } else {
      bytes[0] = 6;
      WriteBE16(bytes.data() + 8, 0x0900);
    }
    CatalogEntry entry{};
    // A marker to show that the fields of a known record kind are not touched.
    entry.file.fileID = 1234;
    const bool ok = hfsPlus ? DecodeHfsPlusCatalogRecord(bytes.data(), 16, &entry)
                            : DecodeHfsCatalogRecord(bytes.data(), 16, 512, &entry);
    EXPECT_TRUE(ok);
    EXPECT_EQ(entry.recordType, hfsPlus ? 0x0009 : 0x0900);
    EXPECT_EQ(entry.file.fileID, 1234u);
  }
}

// Builds one encoded record of each kind; the decoders must refuse every
// shorter buffer without reading past it (the sanitizer build checks that).
std::vector<uint8_t> EncodedRecord(bool hfsPlus, uint16_t recordType, uint16_t nameLength) {
  CatalogEntry entry{};
  entry.key.parentID = 16;
  entry.recordType = recordType;
  std::vector<uint8_t> out(1100, 0);
  uint16_t length = 0;
  if (hfsPlus) {
    SetHfsPlusName(&entry.key.name, nameLength);
    SetHfsPlusName(&entry.thread.name, nameLength);
    EncodeHfsPlusCatalogRecord(out.data(), &entry, &length);
    // The reported length of a thread record leaves out its name, so the name's own size is added
    // here: for 12 units, 2 + 24 = 26 bytes. Without it the full record would be cut short and the
    // decoder would refuse it.
    if (recordType >= kHfsPlusFolderThreadRecord) length = static_cast<uint16_t>(length + 2 + 2 * nameLength);
  } else {
    SetHfsName(&entry.key, std::string(nameLength, 'k').c_str());
    EncodeHfsCatalogRecord(out.data(), &entry, 512, &length);
  }
  // Brings the buffer down to the exact record, so that its size is the shortest one the decoder
  // may accept.
  out.resize(length);
  return out;
}

TEST(CatalogCodec, TruncatedRecordsAreRefusedWithinTheirBytes) {
  struct Case {
    bool hfsPlus;
    uint16_t recordType;
    uint16_t nameLength;
  } cases[] = {
      {false, kHfsFolderRecord, 5},     {false, kHfsFileRecord, 31},
      {false, kHfsFileThreadRecord, 0}, {true, kHfsPlusFolderRecord, 7},
      {true, kHfsPlusFileRecord, 255},  {true, kHfsPlusFolderThreadRecord, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.recordType << " " << c.nameLength);
    const std::vector<uint8_t> full = EncodedRecord(c.hfsPlus, c.recordType, c.nameLength);
    // Tries each possible length, from nothing to the complete record, so a cut inside the key,
    // the fixed part or the thread name is covered.
    for (size_t available = 0; available <= full.size(); ++available) {
      // An exactly sized allocation: any read past it is an error under ASan.
      std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<ptrdiff_t>(available));
      CatalogEntry entry;
      // The filler makes nameLength far too large at first. The check for a refused record then
      // holds only if the decoder has set the length before it gives up.
      std::memset(&entry, 0xAB, sizeof(entry));
      const uint32_t n = static_cast<uint32_t>(available);
      const bool ok = c.hfsPlus ? DecodeHfsPlusCatalogRecord(cut.data(), n, &entry)
                                : DecodeHfsCatalogRecord(cut.data(), n, 512, &entry);
      ASSERT_EQ(ok, available == full.size()) << available;
      if (ok) {
        EXPECT_EQ(entry.recordType, c.recordType);
      } else {
        // Even after a refusal the key must not claim more characters than the real name has.
        EXPECT_LE(entry.key.nameLength, c.nameLength);
      }
    }
  }
}

TEST(CatalogCodec, KeysClaimingMoreThanTheBufferAreCut) {
  // HFS: a 31-byte name in a buffer that ends after 10 bytes of it.
  std::vector<uint8_t> hfs(17, 'z');
  // 6 + 31 = 37, a correct length for the claimed name, although the buffer ends after 7 + 10 = 17
  // bytes.
  hfs[0] = 37;
  hfs[6] = 31;
  CatalogKeyInfo key;
  // The result is false, but the key still holds the 10 characters that were present, with a
  // matching length and a closing zero.
  EXPECT_FALSE(DecodeHfsCatalogKey(hfs.data(), static_cast<uint32_t>(hfs.size()), &key));
  EXPECT_EQ(key.nameLength, 10);
  EXPECT_EQ(key.name.hfs[0], 10);
  EXPECT_EQ(key.name.hfs[11], 0);

  // HFS+: 255 units claimed, five and a half present.
  std::vector<uint8_t> plus(8 + 11, 0);
  WriteBE16(plus.data(), 516);
  WriteBE16(plus.data() + 6, 255);
  EXPECT_FALSE(DecodeHfsPlusCatalogKey(plus.data(), static_cast<uint32_t>(plus.size()), &key));
  // 11 bytes follow the name length: five whole units and one odd byte, which is dropped.
  EXPECT_EQ(key.nameLength, 5);
  EXPECT_EQ(key.name.hfsPlus[6], 0);

  // A key whose declared length runs past the buffer, name inside it.
  std::vector<uint8_t> longKey(12, 0);
  // The key claims 200 bytes, though the name's two units end exactly at byte 12. The name is read
  // whole, but the key is refused because what follows it would start outside the buffer.
  WriteBE16(longKey.data(), 200);
  WriteBE16(longKey.data() + 6, 2);
  EXPECT_FALSE(DecodeHfsPlusCatalogKey(longKey.data(), static_cast<uint32_t>(longKey.size()), &key));
  EXPECT_EQ(key.nameLength, 2);
}

}  // namespace
