// Recognition of every fixture image: kind, where the volume starts, its size
// and the alternate header, on the device kinds the images are made for.
#include <gtest/gtest.h>

#include "volume/engine_test_support.h"

using enginetest::EngineTest;
using testsupport::Fixture;
using win9x::DriveKind;

namespace {

struct FixtureCase {
  const char* image;
  DriveKind device;
  uint32_t sectorSize;
  Result result;
  uint8_t kind;
  uint16_t flags;
  uint32_t partitionOffset;
  uint32_t partitionSize;
  uint32_t alternateHeaderBlock;
  uint32_t blockSize;
  uint32_t totalBlocks;
};

// Offsets, sizes and block counts from the manifests; the alternate header
// block is partitionSize - 2 where a partition size is known, else the
// volume's next-to-last block (HFS: just after the allocation blocks).
const FixtureCase kFixtures[] = {
    // Floppies get the HFS attempt only and have no partition size.
    {"hfs-floppy.img", DriveKind::kFloppy, 0, 0, 2, 1, 0, 0, 2878, 512, 2874},
    {"hfs-apm-hd.img", DriveKind::kHardDisk, 0, 0, 2, 1, 64, 63424, 63422, 512, 63403},
    {"hfsplus-plain.img", DriveKind::kHardDisk, 0, 0, 3, 1, 0, 0, 49150, 4096, 6144},
    {"hfsplus-bigdir.img", DriveKind::kHardDisk, 0, 0, 3, 1, 0, 0, 24574, 512, 24576},
    {"hfsplus-fragmented.img", DriveKind::kHardDisk, 0, 0, 3, 1, 0, 0, 16382, 4096, 2048},
    {"hfsplus-journaled.img", DriveKind::kHardDisk, 0, 0, 3, 1, 0, 0, 20478, 4096, 2560},
    // Embedded: wrapper's first allocation block 8 + start 10 x 8 blocks; 2548 x 8 blocks long.
    {"hfsplus-wrapper.img", DriveKind::kHardDisk, 0, 0, 3, 0xD, 88, 20384, 20382, 4096, 2548},
    // HFSX (signature 0x4858, version 5) mounts as HFS+ with its own name order.
    {"hfsx.img", DriveKind::kHardDisk, 0, 0, 3, 1, 0, 0, 16382, 4096, 2048},
    // ISO 9660 descriptor at 2048-byte sector 16.
    {"hybrid-cd.img", DriveKind::kCdRom, 0, kErrBadMdb, 0, 0, 0, 0, 0, 0, 0},
    // As a CD-ROM the map is looked for at 512-byte spacing: block 1 lies inside
    // the 2048-byte driver descriptor, so there is no map, and block 2 of the
    // device holds no volume header.
    {"hfsplus-cd-noiso.img", DriveKind::kCdRom, 0, kErrBadSignature, 0, 0, 0, 0, 0, 0, 0},
    // A hard disk with 2048-byte sectors: map entries at 2048-byte spacing, Apple_HFS
    // at 2048-byte block 32 with 777 blocks.
    {"hfsplus-cd-noiso.img", DriveKind::kHardDisk, 2048, 0, 3, 1, 128, 3108, 3106, 2048, 777},
    {"hybrid-cd.img", DriveKind::kHardDisk, 2048, 0, 3, 1, 128, 3108, 3106, 2048, 777},
};

class RecognizeFixtureTest : public EngineTest, public ::testing::WithParamInterface<FixtureCase> {};

TEST_P(RecognizeFixtureTest, RecognisesAsExpected) {
  const FixtureCase& c = GetParam();
  Result r = 0;
  VolumeRecord* v = Mount(Fixture(c.image), &r, c.device, c.sectorSize);
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(r, c.result);
  if (c.result != kOk) {
    EXPECT_EQ(v->flags & kVolumeMounted, 0);
    return;
  }
  EXPECT_EQ(v->kind, c.kind);
  EXPECT_EQ(v->flags, c.flags);
  EXPECT_EQ(v->partitionOffset, c.partitionOffset);
  EXPECT_EQ(v->partitionSize, c.partitionSize);
  EXPECT_EQ(v->alternateHeaderBlock, c.alternateHeaderBlock);
  EXPECT_EQ(v->header.blockSize, c.blockSize);
  EXPECT_EQ(v->header.totalBlocks, c.totalBlocks);
  EXPECT_EQ(v->sectorsPerAllocBlock, c.blockSize / 512);
  const bool hfs = c.kind == kVolumeKindHfs;
  EXPECT_EQ(v->extentsPerRecord, hfs ? 3 : 8);
  EXPECT_EQ(v->nameCharSize, hfs ? 1 : 2);
  EXPECT_EQ(v->maxNameLength, hfs ? 31 : 255);
  EXPECT_EQ(v->recordBufferSize, hfs ? 256 : 1024);
  EXPECT_EQ(v->extentsTree.fileID, 3u);
  EXPECT_EQ(v->catalogTree.fileID, 4u);
  EXPECT_EQ(v->extentsTree.hfsIndexKeySize, 8);
  EXPECT_EQ(v->catalogTree.hfsIndexKeySize, 38);
  // The header map record follows the 106-byte header record and the 128-byte user record.
  for (const BTreeControl* t : {&v->catalogTree, &v->extentsTree}) {
    EXPECT_EQ(t->headerMapOffset, 14 + 106 + 128);
    EXPECT_EQ(t->headerMapSize, t->nodeSize - 248 - 8);
    EXPECT_EQ(t->headerDirty, 0);
  }
  EXPECT_EQ(v->volumeHeaderDirty, 0);
  EXPECT_EQ(v->alternateHeaderDirty, 0);
}

std::string CaseName(const ::testing::TestParamInfo<FixtureCase>& info) {
  std::string name = info.param.image;
  name = name.substr(0, name.find('.'));
  for (char& ch : name) {
    if (ch == '-') ch = '_';
  }
  if (info.param.device == DriveKind::kCdRom) name += "_cdrom";
  if (info.param.device == DriveKind::kFloppy) name += "_floppy";
  if (info.param.sectorSize == 2048 && info.param.device == DriveKind::kHardDisk) name += "_2048";
  return name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RecognizeFixtureTest, ::testing::ValuesIn(kFixtures), CaseName);

// The catalog trees' shapes, from checks.txt and the making tools.
TEST_F(EngineTest, BigDirCatalogHeaderAsMade) {
  Result r = 0;
  VolumeRecord* v = Mount(Fixture("hfsplus-bigdir.img"), &r);
  ASSERT_EQ(r, kOk);
  EXPECT_EQ(v->catalogTree.nodeSize, 4096);
  EXPECT_EQ(v->catalogTree.treeDepth, 3);
  EXPECT_EQ(v->catalogTree.leafRecords, 4006u);
  const ExtentInfo expected[] = {{2313, 2304}, {4627, 192}, {4988, 192}, {5337, 192}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(v->catalogTree.forkInfo.extents[i].startBlock, expected[i].startBlock);
    EXPECT_EQ(v->catalogTree.forkInfo.extents[i].blockCount, expected[i].blockCount);
  }
}

// A read-only hard disk keeps no alternate header.
TEST_F(EngineTest, ReadOnlyDeviceMaintainsNoAlternateHeader) {
  Result r = 0;
  VolumeRecord* v = Mount(Fixture("hfs-apm-hd.img"), &r, DriveKind::kHardDisk, 0, true);
  ASSERT_EQ(r, kOk);
  EXPECT_EQ(v->notWriteable, 1);
  EXPECT_EQ(v->partitionSize, 63424u);
  EXPECT_EQ(v->alternateHeaderBlock, 0u);
}

// The hybrid CD's HFS+ volume is software-locked.
TEST_F(EngineTest, LockedVolumeIsWriteProtected) {
  Result r = 0;
  VolumeRecord* v = Mount(Fixture("hybrid-cd.img"), &r, DriveKind::kHardDisk, 2048);
  ASSERT_EQ(r, kOk);
  EXPECT_EQ(v->writeProtectError, kErrWriteProtected);
  v = Mount(Fixture("hfsplus-plain.img"), &r);
  ASSERT_EQ(r, kOk);
  EXPECT_EQ(v->writeProtectError, 0);
}

}  // namespace
