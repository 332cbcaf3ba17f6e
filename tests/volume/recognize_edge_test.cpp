// Recognition edge cases on small crafted images: small fixtures copied and patched,
// partition maps built from nothing, volumes made with hformat.
#include <gtest/gtest.h>

#include <functional>

#include "volume/engine_test_support.h"

using enginetest::EngineTest;
using enginetest::GetBE16;
using enginetest::GetBE32;
using enginetest::PutBE16;
using enginetest::PutBE32;
using testsupport::CopyFixture;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;
using win9x::DriveKind;

namespace {

using Patch = std::function<void(std::vector<uint8_t>&)>;

constexpr size_t kMdb = 1024;  // byte offset of block 2
constexpr size_t kVh = 1024;

// MDB field offsets.
constexpr size_t kDrVBMSt = 14, kDrNmAlBlks = 18, kDrAlBlkSiz = 20, kDrClpSiz = 24, kDrAlBlSt = 28;
constexpr size_t kDrEmbedSigWord = 124, kDrEmbedStart = 126, kDrEmbedCount = 128;
// HFS+ volume header field offsets.
constexpr size_t kVhBlockSize = 40, kVhTotalBlocks = 44, kVhCatalogFile = 272, kVhExtentsFile = 192;

// Byte offset of node 0 of the HFS+ catalog file (first extent).
size_t HfsPlusCatalogHeader(const std::vector<uint8_t>& b, size_t volumeStart = 0) {
  const uint32_t blockSize = GetBE32(b, volumeStart + kVh + kVhBlockSize);
  return volumeStart + size_t{GetBE32(b, volumeStart + kVh + kVhCatalogFile + 16)} * blockSize;
}

class RecognizeEdgeTest : public EngineTest {
 protected:
  // Copies a fixture into the temp folder, patches it, recognises it.
  VolumeRecord* MountPatched(const std::string& fixture, const Patch& patch, Result* result,
                             DriveKind kind = DriveKind::kHardDisk, uint32_t sectorSize = 0) {
    const std::string path = CopyFixture(fixture, dir_);
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    patch(bytes);
    WriteFileBytes(path, bytes);
    return Mount(path, result, kind, sectorSize);
  }

  std::string WriteImage(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir_ / name;
    WriteFileBytes(path, bytes);
    return path;
  }

  TempDir dir_;
};

// ---- header checks -------------------------------------------------------

struct HeaderCase {
  const char* name;
  const char* fixture;
  DriveKind device;
  Patch patch;
  Result expected;
};

class HeaderCheckTest : public RecognizeEdgeTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderCheckTest, Refused) {
  Result r = 0;
  VolumeRecord* v = MountPatched(GetParam().fixture, GetParam().patch, &r, GetParam().device);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(r, GetParam().expected);
  EXPECT_EQ(v->flags & kVolumeMounted, 0);
}

// A floppy gets the HFS attempt alone, so its result is the MDB check's.
const HeaderCase kHeaderCases[] = {
    {"MdbBadSignature", "hfs-floppy.img", DriveKind::kFloppy, [](auto& b) { PutBE16(b, kMdb, 0x4245); },
     kErrBadSignature},
    {"MdbBitmapStartBelow3", "hfs-floppy.img", DriveKind::kFloppy,
     [](auto& b) { PutBE16(b, kMdb + kDrVBMSt, 2); }, kErrBadMdb},
    {"MdbNoBlocks", "hfs-floppy.img", DriveKind::kFloppy, [](auto& b) { PutBE16(b, kMdb + kDrNmAlBlks, 0); },
     kErrBadMdb},
    {"MdbClumpBelow512", "hfs-floppy.img", DriveKind::kFloppy,
     [](auto& b) { PutBE32(b, kMdb + kDrClpSiz, 511); }, kErrBadMdb},
    {"MdbBlockSize1000", "hfs-floppy.img", DriveKind::kFloppy,
     [](auto& b) { PutBE32(b, kMdb + kDrAlBlkSiz, 1000); }, kErrBadMdb},
    {"MdbBlockSize0", "hfs-floppy.img", DriveKind::kFloppy,
     [](auto& b) { PutBE32(b, kMdb + kDrAlBlkSiz, 0); }, kErrBadMdb},
    // sectorsPerAllocBlock is 16 bits wide: larger blocks cannot be mapped.
    {"MdbBlockSizeHuge", "hfs-floppy.img", DriveKind::kFloppy,
     [](auto& b) { PutBE32(b, kMdb + kDrAlBlkSiz, 0x02000000); }, kErrBadMdb},
    // A floppy with an HFS+ volume is not mounted.
    {"HfsPlusOnFloppy", "hfsplus-fragmented.img", DriveKind::kFloppy, [](auto&) {}, kErrBadSignature},
    // On a hard disk the HFS+ attempt decides.
    {"VhBadSignature", "hfsplus-names.img", DriveKind::kHardDisk, [](auto& b) { PutBE16(b, kVh, 0x0000); },
     kErrBadSignature},
    {"VhNoBlocks", "hfsplus-names.img", DriveKind::kHardDisk,
     [](auto& b) { PutBE32(b, kVh + kVhTotalBlocks, 0); }, kErrBadHfsPlusHeader},
    {"VhBlockSize1000", "hfsplus-names.img", DriveKind::kHardDisk,
     [](auto& b) { PutBE32(b, kVh + kVhBlockSize, 1000); }, kErrBadHfsPlusHeader},
    {"VhBlockSize256", "hfsplus-names.img", DriveKind::kHardDisk,
     [](auto& b) { PutBE32(b, kVh + kVhBlockSize, 256); }, kErrBadHfsPlusHeader},
    {"VhBlockSizeHuge", "hfsplus-names.img", DriveKind::kHardDisk,
     [](auto& b) { PutBE32(b, kVh + kVhBlockSize, 0x80000000); }, kErrBadHfsPlusHeader},
    // B-tree header checks (catalog node 0: descriptor, then the header record at 14).
    {"TreeDepth33", "hfsplus-names.img", DriveKind::kHardDisk,
     [](auto& b) { PutBE16(b, HfsPlusCatalogHeader(b) + 14, 33); }, kErrBadBTreeHeader},
    {"FreeNodesEqualTotal", "hfsplus-names.img", DriveKind::kHardDisk,
     [](auto& b) {
       const size_t h = HfsPlusCatalogHeader(b) + 14;
       PutBE32(b, h + 26, GetBE32(b, h + 22));
     },
     kErrBadBTreeHeader},
    {"RootBeyondTotal", "hfsplus-names.img", DriveKind::kHardDisk,
     [](auto& b) {
       const size_t h = HfsPlusCatalogHeader(b) + 14;
       PutBE32(b, h + 2, GetBE32(b, h + 22));
     },
     kErrBadBTreeHeader},
    {"LastLeafBeyondTotal", "hfsplus-names.img", DriveKind::kHardDisk,
     [](auto& b) { PutBE32(b, HfsPlusCatalogHeader(b) + 14 + 14, 0xFFFFFFFF); }, kErrBadBTreeHeader},
    {"NodeSize0", "hfsplus-names.img", DriveKind::kHardDisk,
     [](auto& b) { PutBE16(b, HfsPlusCatalogHeader(b) + 14 + 18, 0); }, kErrBadBTreeHeader},
    {"NodeSize1000", "hfsplus-names.img", DriveKind::kHardDisk,
     [](auto& b) { PutBE16(b, HfsPlusCatalogHeader(b) + 14 + 18, 1000); }, kErrBadBTreeHeader},
    // Larger than the driver will hold in the cache at once.
    {"NodeSize65024", "hfsplus-names.img", DriveKind::kHardDisk,
     [](auto& b) { PutBE16(b, HfsPlusCatalogHeader(b) + 14 + 18, 65024); }, kErrBadBTreeHeader},
    {"HeaderNodeKindLeaf", "hfsplus-names.img", DriveKind::kHardDisk,
     [](auto& b) { b[HfsPlusCatalogHeader(b) + 8] = 0xFF; }, kErrBadBTreeHeader},
    // Node 0 with two records has no map record.
    {"HeaderNodeTwoRecords", "hfsplus-names.img", DriveKind::kHardDisk,
     [](auto& b) { PutBE16(b, HfsPlusCatalogHeader(b) + 10, 2); }, kErrRecordOffset},
    // The map record's offset points into the descriptor.
    {"HeaderMapOffsetBelow14", "hfsplus-names.img", DriveKind::kHardDisk,
     [](auto& b) { PutBE16(b, HfsPlusCatalogHeader(b) + 4096 - 6, 10); }, kErrRecordOffset},
    // A record count whose offset table would not fit in the node.
    {"HeaderNodeTooManyRecords", "hfsplus-names.img", DriveKind::kHardDisk,
     [](auto& b) { PutBE16(b, HfsPlusCatalogHeader(b) + 10, 3000); }, kErrBadNode},
    // The extents tree file's first extent lies past the volume's last block.
    {"ExtentsFilePastVolume", "hfsplus-names.img", DriveKind::kHardDisk,
     [](auto& b) { PutBE32(b, kVh + kVhExtentsFile + 16, 6144); }, kErrBTreeInconsistent},
    // The extents file has no extent at all: node 0 is not mapped.
    {"ExtentsFileUnmapped", "hfsplus-names.img", DriveKind::kHardDisk,
     [](auto& b) { PutBE32(b, kVh + kVhExtentsFile + 20, 0); }, kErrBTreeInconsistent},
};

INSTANTIATE_TEST_SUITE_P(Headers, HeaderCheckTest, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- allocation block sizes (hformat picks 1536 for a 70 MB volume) -------

TEST_F(RecognizeEdgeTest, AllocationBlockOf1536Mounts) {
  if (!testsupport::HaveProgram("hformat")) GTEST_SKIP() << "hformat missing";
  const std::string path = dir_ / "big.img";
  ASSERT_EQ(
      testsupport::RunCommand("truncate -s 70M '" + path + "' && hformat -l Big '" + path + "' >/dev/null"),
      0);
  Result r = 0;
  VolumeRecord* v = Mount(path, &r);
  ASSERT_EQ(r, kOk);
  EXPECT_EQ(v->kind, kVolumeKindHfs);
  EXPECT_EQ(v->header.blockSize, 1536u);
  EXPECT_EQ(v->sectorsPerAllocBlock, 3);
  // A whole-disk volume: the alternate header is placed by the volume's size.
  EXPECT_EQ(v->partitionSize, 0u);
  EXPECT_EQ(v->alternateHeaderBlock, 143358u);
}

// ---- the alternate header ----------------------------------------------------

TEST_F(RecognizeEdgeTest, AlternateHeaderNeedsItsSignature) {
  Result r = 0;
  VolumeRecord* v = MountPatched(
      "hfs-apm-hd.img", [](auto& b) { PutBE16(b, (64 + 63422) * 512, 0x482B); }, &r);
  ASSERT_EQ(r, kOk);
  EXPECT_EQ(v->partitionSize, 63424u);
  EXPECT_EQ(v->alternateHeaderBlock, 0u);
}

TEST_F(RecognizeEdgeTest, AlternateHeaderNotWhenVolumeOverrunsPartition) {
  Result r = 0;
  // The map entry says the partition is one block shorter than the volume's end.
  VolumeRecord* v = MountPatched(
      "hfs-apm-hd.img", [](auto& b) { PutBE32(b, 2 * 512 + 12, 63421); }, &r);
  ASSERT_EQ(r, kOk);
  EXPECT_EQ(v->partitionSize, 63421u);
  EXPECT_EQ(v->alternateHeaderBlock, 0u);
}

// ---- partition maps --------------------------------------------------------

struct MapEntry {
  const char* type;
  uint32_t start;
  uint32_t count;
};

// An image of `blocks` 512-byte blocks with the entries at blocks spacing, 2 x
// spacing, ...; every entry says the map has mapCount entries.
std::vector<uint8_t> MakeMap(uint32_t blocks, uint32_t spacing, const std::vector<MapEntry>& entries,
                             uint32_t mapCount) {
  std::vector<uint8_t> b(size_t{blocks} * 512);
  for (size_t i = 0; i < entries.size(); ++i) {
    const size_t at = (i + 1) * spacing * 512;
    PutBE16(b, at, 0x504D);
    PutBE32(b, at + 4, mapCount);
    PutBE32(b, at + 8, entries[i].start);
    PutBE32(b, at + 12, entries[i].count);
    std::memcpy(&b[at + 48], entries[i].type, std::strlen(entries[i].type));
  }
  return b;
}

struct ScanCase {
  const char* name;
  DriveKind device;
  uint32_t sectorSize;
  uint32_t spacing;  // of the entries, in 512-byte blocks
  std::vector<MapEntry> entries;
  uint32_t mapCount;
  bool isoDescriptor;
  Result expected;
  uint32_t offset;
  uint32_t size;
};

class ScanTest : public RecognizeEdgeTest, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(ScanTest, FindsFirstAppleHfs) {
  const ScanCase& c = GetParam();
  std::vector<uint8_t> image = MakeMap(256, c.spacing, c.entries, c.mapCount);
  if (c.isoDescriptor)
    std::memcpy(&image[64 * 512],
                "\x01"
                "CD001\x01",
                7);
  const int drive = Attach(WriteImage("map.img", image), c.device, c.sectorSize);
  ASSERT_GE(drive, 0);
  VolumeRecord* v = NewVolume(drive);
  win9x::CpuHold cpu;
  ASSERT_EQ(DeviceQuery(kDeviceQueryInitial, v), kOk);
  v->partitionOffset = 12345;  // recomputed by every scan
  v->partitionSize = 777;
  EXPECT_EQ(ScanPartitionMap(v), c.expected);
  if (c.expected != kOk) return;
  EXPECT_EQ(v->partitionOffset, c.offset);
  EXPECT_EQ(v->partitionSize, c.size);
}

const std::vector<MapEntry> kHfsAt96 = {
    {"Apple_partition_map", 1, 63}, {"Apple_Driver43", 64, 32}, {"Apple_HFS", 96, 204800}};

const ScanCase kScanCases[] = {
    {"Disk512", DriveKind::kHardDisk, 512, 1, kHfsAt96, 3, false, kOk, 96, 204800},
    {"Disk2048", DriveKind::kHardDisk, 2048, 4, kHfsAt96, 3, false, kOk, 384, 819200},
    // CD-ROM: entries at 512-byte spacing, block numbers taken as 512-byte blocks.
    {"CdRom", DriveKind::kCdRom, 2048, 1, kHfsAt96, 3, false, kOk, 96, 204800},
    {"CdRomWithIso", DriveKind::kCdRom, 2048, 1, kHfsAt96, 3, true, kErrBadMdb, 0, 0},
    // The ISO check is the CD-ROM's alone.
    {"DiskWithIso", DriveKind::kHardDisk, 512, 1, kHfsAt96, 3, true, kOk, 96, 204800},
    // Any type beginning with the nine letters matches; the first one wins.
    {"LongerTypeMatches",
     DriveKind::kHardDisk,
     512,
     1,
     {{"Apple_partition_map", 1, 63}, {"Apple_HFSX", 200, 100}, {"Apple_HFS", 96, 50}},
     3,
     false,
     kOk,
     200,
     100},
    {"ShorterTypeDoesNot",
     DriveKind::kHardDisk,
     512,
     1,
     {{"Apple_partition_map", 1, 63}, {"Apple_HF", 200, 100}, {"Apple_HFS", 96, 50}},
     3,
     false,
     kOk,
     96,
     50},
    // Entries past the map's own count are not looked at.
    {"BeyondMapCount", DriveKind::kHardDisk, 512, 1, kHfsAt96, 2, false, kOk, 0, 0},
    {"NoMap", DriveKind::kHardDisk, 512, 1, {}, 0, false, kOk, 0, 0},
    {"NoHfsEntry",
     DriveKind::kHardDisk,
     512,
     1,
     {{"Apple_partition_map", 1, 63}, {"Apple_Free", 64, 100}},
     2,
     false,
     kOk,
     0,
     0},
};

INSTANTIATE_TEST_SUITE_P(Maps, ScanTest, ::testing::ValuesIn(kScanCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecognizeEdgeTest, FloppyIsNeverScanned) {
  const int drive = Attach(WriteImage("map.img", MakeMap(2880, 1, kHfsAt96, 3)), DriveKind::kFloppy);
  VolumeRecord* v = NewVolume(drive);
  win9x::CpuHold cpu;
  ASSERT_EQ(DeviceQuery(kDeviceQueryInitial, v), kOk);
  EXPECT_EQ(ScanPartitionMap(v), kOk);
  EXPECT_EQ(v->partitionOffset, 0u);
}

// A map claiming four billion entries over an image full of map entries ends.
TEST_F(RecognizeEdgeTest, EndlessMapIsCut) {
  std::vector<MapEntry> entries(1100, MapEntry{"Apple_Free", 1, 1});
  const int drive = Attach(WriteImage("map.img", MakeMap(1200, 1, entries, 0xFFFFFFFE)));
  VolumeRecord* v = NewVolume(drive);
  win9x::CpuHold cpu;
  ASSERT_EQ(DeviceQuery(kDeviceQueryInitial, v), kOk);
  EXPECT_EQ(ScanPartitionMap(v), kOk);
  EXPECT_EQ(v->partitionOffset, 0u);
  EXPECT_EQ(v->partitionSize, 0u);
}

// The map's partition lies past the end of the image: the read error comes back.
TEST_F(RecognizeEdgeTest, PartitionPastImageEnd) {
  Result r = 0;
  VolumeRecord* v = Mount(WriteImage("map.img", MakeMap(64, 1, {{"Apple_HFS", 1000, 100}}, 1)), &r);
  ASSERT_NE(v, nullptr);
  EXPECT_NE(r, kOk);
  EXPECT_EQ(v->flags & kVolumeMounted, 0);
}

// ---- embedded volumes ------------------------------------------------------

// The wrapper fixture with drAlBlSt 16 (its allocation area moved 8 blocks on)
// and an embedded extent of 1000 allocation blocks.
TEST_F(RecognizeEdgeTest, EmbeddedVolumeOffsetAndSize) {
  Result r = 0;
  VolumeRecord* v = MountPatched(
      "hfsplus-wrapper.img",
      [](auto& b) {
        ASSERT_EQ(GetBE16(b, kMdb + kDrAlBlSt), 8);
        ASSERT_EQ(GetBE16(b, kMdb + kDrEmbedStart), 10);
        std::memmove(&b[16 * 512], &b[8 * 512], b.size() - 16 * 512);
        PutBE16(b, kMdb + kDrAlBlSt, 16);
        PutBE16(b, kMdb + kDrEmbedCount, 1000);
      },
      &r);
  ASSERT_EQ(r, kOk);
  EXPECT_EQ(v->kind, kVolumeKindHfsPlus);
  EXPECT_EQ(v->flags, kVolumeMounted | kVolumeStartFixed | kVolumeEmbedded);
  EXPECT_EQ(v->partitionOffset, 16u + 80u);
  EXPECT_EQ(v->partitionSize, 8000u);
  // The embedded volume (2548 x 8 blocks) overruns the extent: no alternate header.
  EXPECT_EQ(v->alternateHeaderBlock, 0u);
}

// An embedded header that fails its checks: the error comes back and the
// record is in its HFS state again, its cache holding nothing of the attempt.
TEST_F(RecognizeEdgeTest, BadEmbeddedHeaderLeavesHfsState) {
  Result r = 0;
  VolumeRecord* v = MountPatched(
      "hfsplus-wrapper.img", [](auto& b) { PutBE32(b, 88 * 512 + kVh + kVhBlockSize, 1000); }, &r);
  ASSERT_EQ(r, kErrBadHfsPlusHeader);
  EXPECT_EQ(v->kind, kVolumeKindHfs);
  EXPECT_EQ(v->flags, kVolumeMounted);
  EXPECT_EQ(v->partitionOffset, 0u);
  EXPECT_EQ(v->header.signature, kHfsSignature);
  EXPECT_EQ(v->header.embeddedSignature, kHfsPlusSignature);
  EXPECT_EQ(v->header.blockSize, 4096u);
  // Reads now come from the wrapper's own blocks.
  win9x::CpuHold cpu;
  uint8_t* data = nullptr;
  ASSERT_EQ(ReadBlocks(v, 2, 1, &data), kOk);
  EXPECT_EQ(data[0], 0x42);
  EXPECT_EQ(data[1], 0x44);
}

TEST_F(RecognizeEdgeTest, WrapperWithoutEmbeddedVolumeIsHfs) {
  Result r = 0;
  VolumeRecord* v = MountPatched(
      "hfsplus-wrapper.img", [](auto& b) { PutBE16(b, kMdb + kDrEmbedSigWord, 0); }, &r);
  ASSERT_EQ(r, kOk);
  EXPECT_EQ(v->kind, kVolumeKindHfs);
  EXPECT_EQ(v->flags, kVolumeMounted);
  win9x::CpuHold cpu;
  EXPECT_EQ(MountEmbeddedHfsPlus(v), kErrNoEmbeddedVolume);
}

// The embedded step on a record that is already HFS+ is a no-op.
TEST_F(RecognizeEdgeTest, EmbeddedStepOnHfsPlusRecord) {
  Result r = 0;
  VolumeRecord* v = Mount(testsupport::Fixture("hfsplus-plain.img"), &r);
  ASSERT_EQ(r, kOk);
  win9x::CpuHold cpu;
  EXPECT_EQ(MountEmbeddedHfsPlus(v), kOk);
  EXPECT_EQ(v->partitionOffset, 0u);
}

// A failed attempt leaves the record unmounted and kind 0; a new attempt on
// the same record starts over.
TEST_F(RecognizeEdgeTest, FailedAttemptThenRetry) {
  const std::string path = CopyFixture("hfsplus-names.img", dir_);
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  const std::vector<uint8_t> good = bytes;
  PutBE16(bytes, kVh, 0);
  WriteFileBytes(path, bytes);
  const int drive = Attach(path);
  VolumeRecord* v = NewVolume(drive);
  EXPECT_EQ(Recognise(v), kErrBadSignature);
  EXPECT_EQ(v->kind, 0);
  WriteFileBytes(path, good);
  EXPECT_EQ(Recognise(v), kOk);
  EXPECT_EQ(v->kind, kVolumeKindHfsPlus);
}

// A drive that is gone gives the device query's code.
TEST_F(RecognizeEdgeTest, MissingDrive) {
  const int drive = Attach(testsupport::Fixture("hfsplus-plain.img"));
  VolumeRecord* v = NewVolume(drive);
  win9x::IosDetachDrive(drive);
  EXPECT_EQ(Recognise(v), kErrNoDcb);
}

// An HFS volume on a hard disk without a map starts at block 0.
TEST_F(RecognizeEdgeTest, HfsOnDiskWithoutMap) {
  Result r = 0;
  VolumeRecord* v = Mount(testsupport::Fixture("hfs-floppy.img"), &r);
  ASSERT_EQ(r, kOk);
  EXPECT_EQ(v->kind, kVolumeKindHfs);
  EXPECT_EQ(v->notFloppy, 1);
  EXPECT_EQ(v->partitionOffset, 0u);
  EXPECT_EQ(v->partitionSize, 0u);
  EXPECT_EQ(v->alternateHeaderBlock, 2878u);
}

}  // namespace
