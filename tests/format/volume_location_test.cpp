// Locating the volume on a device: the one routine recognition, `info` and
// `check` share. Devices here are a few blocks in memory.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <string>

#include "format/endian.h"
#include "format/volume_location.h"

namespace {

using Block = std::array<uint8_t, 512>;

struct Device {
  std::map<uint32_t, Block> blocks;  // absent blocks read as zeros
  uint32_t size = 1u << 20;          // reads at or past this fail
  // The one buffer that reads point into. A block is valid only until the next read, so code that
  // keeps an earlier pointer sees the later block's bytes, and these tests can expose that.
  Block scratch{};
  static Result Read(void* context, uint32_t block, const uint8_t** data) {
    auto* d = static_cast<Device*>(context);
    if (block >= d->size) return kErrSectorNotFound;
    // Uses find, as indexing the map would create an entry for each absent block that is read.
    const auto it = d->blocks.find(block);
    d->scratch = it == d->blocks.end() ? Block{} : it->second;
    *data = d->scratch.data();
    return kOk;
  }
  SectorSource source() { return SectorSource{Read, this}; }
  // Creates the block as zeros on first use, so the writers below set only the fields that matter.
  uint8_t* At(uint32_t block) { return blocks[block].data(); }
};

void PutMapEntry(Device* d, uint32_t block, uint32_t entries, const char* type, uint32_t start,
                 uint32_t count) {
  uint8_t* e = d->At(block);
  WriteBE16(e, kPartitionMapSignature);
  WriteBE32(e + 4, entries);
  WriteBE32(e + 8, start);
  WriteBE32(e + 12, count);
  for (size_t i = 0; type[i] != 0; ++i) e[48 + i] = static_cast<uint8_t>(type[i]);
}

void PutHfsPlusHeader(Device* d, uint32_t volumeStart, uint16_t signature = kHfsPlusSignature) {
  // The volume header lies 1024 bytes into the volume, two 512-byte blocks past its start.
  uint8_t* h = d->At(volumeStart + 2);
  WriteBE16(h, signature);
  // The version has to go with the signature, HFSX having one of its own.
  WriteBE16(h + 2, signature == kHfsxSignature ? kHfsxVersion : 4);
  WriteBE32(h + 40, 4096);
  WriteBE32(h + 44, 100);
}

// An HFS wrapper: 4096-byte blocks from 512-byte block 16, embedding an HFS+
// volume at its allocation block 10 for 1000 blocks.
void PutWrapper(Device* d, uint32_t volumeStart) {
  uint8_t* m = d->At(volumeStart + 2);
  WriteBE16(m, kHfsSignature);
  WriteBE16(m + 14, 3);     // bitmap start
  WriteBE16(m + 18, 2000);  // total blocks
  WriteBE32(m + 20, 4096);  // block size
  WriteBE32(m + 24, 4096);  // clump size
  WriteBE16(m + 28, 16);    // first allocation block
  WriteBE16(m + 124, kHfsPlusSignature);
  // An allocation block here is eight 512-byte blocks, so the embedded volume starts at 16 + 10 *
  // 8 = 96 and is 1000 * 8 = 8000 long, relative to the wrapper.
  WriteBE16(m + 126, 10);
  WriteBE16(m + 128, 1000);
}

// The fields are, in order, whether the device is a floppy, whether it is a CD-ROM, and its sector
// size in bytes.
constexpr DeviceShape kDisk{false, false, 512};

TEST(VolumeLocation, BareVolumeStartsAtZero) {
  Device d;
  PutHfsPlusHeader(&d, 0, kHfsxSignature);
  VolumeLocation where;
  ASSERT_EQ(LocateVolume(d.source(), kDisk, &where), kOk);
  EXPECT_EQ(where.format, LocatedFormat::kHfsx);
  EXPECT_FALSE(where.partitionMap);
  EXPECT_EQ(where.start, 0u);
}

TEST(VolumeLocation, MapEntriesAreScaledBySectorSize) {
  Device d;
  // With 2048-byte sectors, map entry n is at 512-byte block n * 4, and the numbers inside an
  // entry count sectors too: start 96 becomes 384 and size 204800 becomes 819200.
  PutMapEntry(&d, 4, 2, "Apple_partition_map", 1, 63);
  PutMapEntry(&d, 8, 2, "Apple_HFS_Hybrid", 96, 204800);
  PutHfsPlusHeader(&d, 384);
  VolumeLocation where;
  ASSERT_EQ(LocateVolume(d.source(), DeviceShape{false, false, 2048}, &where), kOk);
  EXPECT_EQ(where.format, LocatedFormat::kHfsPlus);
  EXPECT_TRUE(where.partitionMap);
  EXPECT_EQ(where.start, 384u);
  EXPECT_EQ(where.size, 819200u);
}

TEST(VolumeLocation, MapLongerThanTheLimitIsNotFollowed) {
  Device d;
  // The map announces more entries than are followed, and the HFS one sits just past the limit. A
  // valid header waits at 4096, so only the limit can keep the volume from being found.
  const uint32_t entries = kMaxPartitionMapEntries + 10;
  for (uint32_t i = 1; i < entries; ++i) PutMapEntry(&d, i, entries, "Apple_Free", 0, 0);
  PutMapEntry(&d, kMaxPartitionMapEntries + 1, entries, "Apple_HFS", 4096, 1000);
  PutHfsPlusHeader(&d, 4096);
  VolumeLocation where;
  ASSERT_EQ(LocateVolume(d.source(), kDisk, &where), kOk);
  // Finding no volume is a result, not an error: the call above still returned kOk.
  EXPECT_EQ(where.format, LocatedFormat::kNone);
  // One entry earlier it is found.
  PutMapEntry(&d, kMaxPartitionMapEntries, entries, "Apple_HFS", 4096, 1000);
  ASSERT_EQ(LocateVolume(d.source(), kDisk, &where), kOk);
  EXPECT_EQ(where.format, LocatedFormat::kHfsPlus);
}

TEST(VolumeLocation, EntryBeyond32BitBlocksIsRefused) {
  Device d;
  // 0x40000000 sectors times 4 is 2^32, which would wrap to block 0 in 32 bits and point at the
  // wrong place.
  PutMapEntry(&d, 4, 1, "Apple_HFS", 0x40000000, 16);
  PartitionPlace place;
  EXPECT_EQ(FindHfsPartition(d.source(), 4, &place), kErrBadMdb);
}

TEST(VolumeLocation, IsoDescriptorOnCdRomIsNotHfs) {
  Device d;
  uint8_t* iso = d.At(kIsoDescriptorBlock);
  iso[0] = 1;
  std::memcpy(iso + 1, "CD001", 5);
  // The device now looks like both formats. Only the CD-ROM flag makes the ISO descriptor count;
  // the same blocks on a disk are HFS+.
  PutHfsPlusHeader(&d, 0);
  VolumeLocation where;
  ASSERT_EQ(LocateVolume(d.source(), DeviceShape{false, true, 2048}, &where), kOk);
  EXPECT_EQ(where.format, LocatedFormat::kIso9660);
  ASSERT_EQ(LocateVolume(d.source(), kDisk, &where), kOk);
  EXPECT_EQ(where.format, LocatedFormat::kHfsPlus);
}

TEST(VolumeLocation, WrapperLeadsToTheEmbeddedVolume) {
  Device d;
  PutWrapper(&d, 0);
  PutHfsPlusHeader(&d, 16 + 80);
  VolumeLocation where;
  ASSERT_EQ(LocateVolume(d.source(), kDisk, &where), kOk);
  EXPECT_EQ(where.format, LocatedFormat::kHfsPlus);
  EXPECT_TRUE(where.embedded);
  EXPECT_EQ(where.start, 96u);
  EXPECT_EQ(where.size, 8000u);
  // A floppy takes the wrapper as plain HFS.
  ASSERT_EQ(LocateVolume(d.source(), DeviceShape{true, false, 512}, &where), kOk);
  EXPECT_EQ(where.format, LocatedFormat::kHfs);
}

TEST(VolumeLocation, DamagedEmbeddedHeaderIsReported) {
  Device d;
  PutWrapper(&d, 0);
  PutHfsPlusHeader(&d, 96);
  // Block 98 is the embedded volume's header, at 96 + 2, and offset 40 its block size.
  WriteBE32(d.At(98) + 40, 1000);  // not a multiple of 512
  VolumeLocation where;
  ASSERT_EQ(LocateVolume(d.source(), kDisk, &where), kOk);
  // A bad embedded header does not fail the call: the wrapper is still reported as HFS, and
  // embeddedFault says why the volume inside was not used.
  EXPECT_EQ(where.format, LocatedFormat::kHfs);
  EXPECT_EQ(where.embeddedFault, kErrBadHfsPlusHeader);
}

TEST(VolumeLocation, ShortDeviceIsAReadFailure) {
  Device d;
  // Blocks 0 and 1 can be read, but not block 2, where a volume's header would be. The read error
  // must come back as it is and not pass for a device without a volume.
  d.size = 2;
  VolumeLocation where;
  EXPECT_EQ(LocateVolume(d.source(), kDisk, &where), kErrSectorNotFound);
}

}  // namespace
