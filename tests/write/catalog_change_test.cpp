// Catalog changes on volumes made by hformat and newfs_hfs: counts, threads,
// IDs, refusals, renames in place and by re-insertion, the volume name, the
// clean mark, and forks that cannot change. Each volume ends checked by
// Apple's checker.
#include <gtest/gtest.h>

#include <memory>

#include "btree/node_access.h"
#include "catalog/catalog_change.h"
#include "catalog/catalog_lookup.h"
#include "catalog/fork_io.h"
#include "catalog/fork_write.h"
#include "flush/volume_flush.h"
#include "flush/volume_mark.h"
#include "write/write_test_support.h"

using namespace writetest;
using enginetest::EngineTest;
using enginetest::GetBE16;
using enginetest::GetBE32;

namespace {

// Runs each catalog test on a freshly made HFS volume and again on an HFS+ one, with Hfs()
// choosing the expectations where the formats differ. SetUp makes and mounts the image, the test
// body changes the catalog while holding the CPU, and Finish compares the free count with the
// bitmap, marks the volume clean and runs the checker on the image file. Tests look at the results
// through the in-memory header, through fresh catalog lookups and, for the clean mark, through the
// bytes of the file itself.
struct KindCase {
  const char* name;
  VolumeSpec layout;
};

// The mounted volume is shared by all the helpers through v_. A test leaves its CpuHold scope
// before it calls Finish, which takes a hold of its own and comes after the last change to the
// volume.
class CatalogChangeTest : public EngineTest, public ::testing::WithParamInterface<KindCase> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    std::string skip;
    path_ = MakeVolume(dir_, GetParam().layout, &skip);
    // An empty path with a reason in skip means the volume could not be made here and the test is
    // skipped; an empty path without one is a failure.
    if (path_.empty()) {
      if (!skip.empty()) GTEST_SKIP() << skip;
      FAIL() << "no volume to test";
    }
    Result r = 0;
    v_ = Mount(path_, &r);
    ASSERT_EQ(r, kOk);
  }
  bool Hfs() const { return v_->kind == kVolumeKindHfs; }
  CatalogName N(const std::string& s) const { return MakeName(v_, s); }
  // An empty name asks for the thread record keyed by the ID passed as parent, which is how the
  // tests see whether an object has a thread.
  Result Lookup(uint32_t parent, const std::string& name, CatalogEntry* e) {
    auto c = std::make_unique<BTreeCursor>();
    const CatalogName n = N(name);
    return LookupByName(parent, &n, c.get(), e, v_);
  }
  uint32_t Id(uint32_t parent, const std::string& name) {
    CatalogEntry e;
    EXPECT_EQ(Lookup(parent, name, &e), kOk) << name;
    // Folder and file records keep their ID in different members, and each format has its own
    // record type for a folder, so both types are tested.
    return e.recordType == kHfsFolderRecord || e.recordType == kHfsPlusFolderRecord ? e.folder.folderID
                                                                                    : e.file.fileID;
  }
  uint32_t Valence(uint32_t folder) {
    auto c = std::make_unique<BTreeCursor>();
    CatalogEntry e;
    EXPECT_EQ(LookupFolderByID(folder, c.get(), &e, v_), kOk);
    return e.folder.valence;
  }
  void Finish() {
    {
      // The mark is written before the checker reads the image, and the checker runs after the
      // hold has ended.
      win9x::CpuHold cpu;
      ExpectFreeCountMatchesBitmap(v_);
      ASSERT_EQ(MarkVolumeClean(v_), kOk);
    }
    ExpectFsckClean(path_);
  }

  TempDir dir_;
  std::string path_;
  VolumeRecord* v_ = nullptr;
};

TEST_P(CatalogChangeTest, CreateAndDeleteMoveCountsAndThreads) {
  {
    win9x::CpuHold cpu;
    const uint32_t folders = v_->header.folderCount, files = v_->header.fileCount;
    // New objects take consecutive IDs from here: the folder gets next and the file next + 1.
    const uint32_t next = v_->header.nextCatalogID;
    const CatalogName dir = N("dir"), file = N("file");
    ASSERT_EQ(CreateFolder(v_, 2, &dir), kOk);
    ASSERT_EQ(CreateFile(v_, 2, &file, reinterpret_cast<const uint8_t*>("ttxt"),
                         reinterpret_cast<const uint8_t*>("TEXT")),
              kOk);
    EXPECT_EQ(Id(2, "dir"), next);
    EXPECT_EQ(Id(2, "file"), next + 1);
    EXPECT_EQ(v_->header.nextCatalogID, next + 2);
    EXPECT_EQ(v_->header.folderCount, folders + 1);
    EXPECT_EQ(v_->header.fileCount, files + 1);
    EXPECT_EQ(Valence(2), 2u);
    // The HFS header also counts the objects lying directly in the root, apart from the totals for
    // the whole volume.
    if (Hfs()) {
      EXPECT_EQ(v_->header.rootFolderCount, 1);
      EXPECT_EQ(v_->header.rootFileCount, 1);
    }
    // HFS+ files have threads; HFS files do not.
    CatalogEntry e;
    EXPECT_EQ(Lookup(next + 1, "", &e), Hfs() ? kErrParentNotFound : kOk);
    EXPECT_EQ(CreateFile(v_, 2, &file, nullptr, nullptr), kErrExists);
    // A file is no parent, although an HFS+ file's thread is keyed by its ID.
    EXPECT_EQ(CreateFile(v_, next + 1, &file, nullptr, nullptr), kErrPathMissing);

    // The move takes one from the root's valence and gives one to the folder, which now cannot be
    // deleted until the file is gone.
    ASSERT_EQ(MoveObject(v_, 2, &file, next), kOk);
    EXPECT_EQ(Valence(2), 1u);
    EXPECT_EQ(Valence(next), 1u);
    EXPECT_EQ(DeleteObject(v_, 2, &dir), kErrFolderNotEmpty);
    EXPECT_EQ(MoveObject(v_, 2, &dir, next), kErrMoveIntoSelf);
    ASSERT_EQ(DeleteObject(v_, next, &file), kOk);
    ASSERT_EQ(DeleteObject(v_, 2, &dir), kOk);
    EXPECT_EQ(v_->header.folderCount, folders);
    EXPECT_EQ(v_->header.fileCount, files);
    EXPECT_EQ(Valence(2), 0u);
    if (Hfs()) {
      EXPECT_EQ(v_->header.rootFolderCount, 0);
    }
    EXPECT_EQ(Lookup(next, "", &e), kErrParentNotFound) << "the folder's thread is left";
  }
  Finish();
}

TEST_P(CatalogChangeTest, MoveIntoOwnSubtreeIsRefused) {
  {
    win9x::CpuHold cpu;
    const CatalogName a = N("a"), b = N("b"), c = N("c");
    ASSERT_EQ(CreateFolder(v_, 2, &a), kOk);
    const uint32_t ia = Id(2, "a");
    ASSERT_EQ(CreateFolder(v_, ia, &b), kOk);
    const uint32_t ib = Id(ia, "b");
    ASSERT_EQ(CreateFolder(v_, ib, &c), kOk);
    const uint32_t ic = Id(ib, "c");
    // The refusal has to climb from the target: c lies in b and b lies in a, so a is found two
    // levels above c. Comparing only the target's own ID or its parent would let this move through
    // and cut the subtree off from the root.
    EXPECT_EQ(MoveObject(v_, 2, &a, ic), kErrMoveIntoSelf);
    EXPECT_EQ(MoveObject(v_, 2, &a, ib), kErrMoveIntoSelf);
    EXPECT_EQ(MoveObject(v_, ia, &b, ic), kErrMoveIntoSelf);
    // The other way round is fine.
    EXPECT_EQ(MoveObject(v_, ib, &c, 2), kOk);
    EXPECT_EQ(Valence(ib), 0u);
  }
  Finish();
}

TEST_P(CatalogChangeTest, RenameInPlaceAndByReinsertion) {
  {
    win9x::CpuHold cpu;
    const CatalogName lower = N("readme"), upper = N("README"), other = N("Readme2"), next = N("zz");
    ASSERT_EQ(CreateFile(v_, 2, &lower, nullptr, nullptr), kOk);
    ASSERT_EQ(CreateFile(v_, 2, &next, nullptr, nullptr), kOk);
    const uint32_t id = Id(2, "readme");
    // The two names differ only in case and compare as equal, so the record's place in the tree
    // does not change and finding the new name must not count as a clash with itself.
    ASSERT_EQ(RenameObject(v_, 2, &lower, &upper, nullptr, reinterpret_cast<const uint8_t*>("TEXT")), kOk);
    CatalogEntry e;
    ASSERT_EQ(Lookup(2, "README", &e), kOk);
    // The name is looked at as bytes: HFS has a one-byte length before the first character, HFS+ a
    // two-byte length, so the letter is at byte 1 or 2.
    EXPECT_EQ(e.key.name.hfs[Hfs() ? 1 : 2], 'R') << "the new spelling is stored";
    EXPECT_EQ(e.file.fileID, id);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.file.userInfo.fdType), 4), "TEXT");
    // This name sorts differently, so the record moves to a new key while the file keeps its ID.
    ASSERT_EQ(RenameObject(v_, 2, &upper, &other, nullptr, nullptr), kOk);
    EXPECT_EQ(Id(2, "readme2"), id);
    EXPECT_EQ(RenameObject(v_, 2, &other, &next, nullptr, nullptr), kErrExists);
    if (!Hfs()) {
      ASSERT_EQ(Lookup(id, "", &e), kOk);
      // The HFS+ thread must follow the rename; the first unit of its name is the length, 7 for
      // "Readme2".
      EXPECT_EQ(e.thread.name.hfsPlus[0], 7);
    }
    EXPECT_EQ(Valence(2), 2u);
  }
  Finish();
}

TEST_P(CatalogChangeTest, RenamingTheRootRenamesTheVolume) {
  {
    win9x::CpuHold cpu;
    const CatalogName old = N("Vol"), fresh = N("Fresh Name");
    // The root folder's record is keyed by parent ID 1 and the volume's name.
    ASSERT_EQ(RenameObject(v_, 1, &old, &fresh, nullptr, nullptr), kOk);
    CatalogName got;
    ASSERT_EQ(GetVolumeName(v_, &got), kOk);
    // Only the used part of the name is compared: 1 + 10 bytes for HFS, 2 + 10 x 2 bytes for HFS+.
    EXPECT_EQ(std::memcmp(&got, &fresh, Hfs() ? 11 : 22), 0);
    if (Hfs()) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(v_->header.volumeName + 1), 10), "Fresh Name");
      // An HFS folder name may have 31 bytes but a volume name only 27, so 28 bytes are refused
      // for the root alone.
      const CatalogName tooLong = N("a name of twenty-eight bytes");
      EXPECT_EQ(RenameObject(v_, 1, &fresh, &tooLong, nullptr, nullptr), kErrNameTooLongForVolume);
    }
  }
  Finish();
  if (Hfs() && HaveProgram("hvol")) {
    std::string out;
    // hmount records the current volume in the home directory, so HOME points into the temporary
    // directory to leave the user's own state alone.
    RunCommand("HOME='" + dir_.path() + "' hmount '" + path_ + "' 2>&1", &out);
    EXPECT_NE(out.find("Fresh Name"), std::string::npos) << out;
  }
}

TEST_P(CatalogChangeTest, CleanMarkClearedBeforeTheFirstChangeAndSetAtDismount) {
  // Reads the image file anew at each call, so it shows what has reached the disk and not what the
  // mounted header holds. The field is 16 bits at offset 10 in the HFS header and 32 bits at
  // offset 4 in the HFS+ one.
  auto attributes = [&] {
    const auto bytes = testsupport::ReadFileBytes(path_);
    return Hfs() ? GetBE16(bytes, 1024 + 10) : GetBE32(bytes, 1024 + 4);
  };
  ASSERT_NE(attributes() & kVolumeAttrUnmounted, 0u);
  {
    win9x::CpuHold cpu;
    const CatalogName a = N("a");
    ASSERT_EQ(CreateFolder(v_, 2, &a), kOk);
  }
  // Nothing has been flushed or marked by the test since the change, so the cleared bit must have
  // been written as part of making it.
  EXPECT_EQ(attributes() & kVolumeAttrUnmounted, 0u) << "a changed volume still claims to be clean";
  if (!Hfs()) {
    const auto bytes = testsupport::ReadFileBytes(path_);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[1024 + 8]), 4), "QLFR");
  }
  Finish();
  EXPECT_NE(attributes() & kVolumeAttrUnmounted, 0u);
}

TEST_P(CatalogChangeTest, ForksOfFourGigabytesRefuseEveryChange) {
  {
    win9x::CpuHold cpu;
    const CatalogName f = N("big");
    ASSERT_EQ(CreateFile(v_, 2, &f, nullptr, nullptr), kOk);
    auto fc = std::make_unique<ForkControl>();
    std::memset(fc.get(), 0, sizeof(ForkControl));
    ASSERT_EQ(OpenFork(v_, 2, &f, false, fc.get()), kOk);
    // The length is raised to 4 GB in memory only, which spares the test a real fork of that size.
    // Even cutting it to zero must then be refused.
    fc->fork->logicalSizeHigh = 1;
    uint8_t byte = 1;
    // A value other than 0 shows that the refused write sets the count itself.
    uint32_t done = 7;
    EXPECT_EQ(SetForkLength(fc.get(), 0), kErrInvalid);
    EXPECT_EQ(SetForkLength(fc.get(), 100), kErrInvalid);
    EXPECT_EQ(WriteFork(fc.get(), &byte, 1, &done), kErrInvalid);
    EXPECT_EQ(done, 0u);
    // Near 4 GB a write must not wrap the length round.
    fc->fork->logicalSizeHigh = 0;
    fc->position = 0;
    fc->fork->logicalSizeLow = 0;
    ASSERT_EQ(SetPosition(fc.get(), 0), kOk);
    // 0xFFFFFFF0 + 0x20 is 0x100000010, which would wrap to 0x10 in 32 bits and pass for a short
    // write.
    fc->position = 0xFFFFFFF0u;
    EXPECT_EQ(WriteFork(fc.get(), &byte, 0x20, &done), kErrNoSpace);
  }
  Finish();
}

TEST_P(CatalogChangeTest, DiskFullWriteFailsCleanlyAndKeepsWhatWasStored) {
  {
    win9x::CpuHold cpu;
    const CatalogName f = N("fill"), g = N("keep");
    ASSERT_EQ(CreateFile(v_, 2, &g, nullptr, nullptr), kOk);
    auto fc = std::make_unique<ForkControl>();
    std::memset(fc.get(), 0, sizeof(ForkControl));
    ASSERT_EQ(OpenFork(v_, 2, &g, false, fc.get()), kOk);
    std::vector<uint8_t> kept(5000, 0x5A);
    uint32_t done = 0;
    ASSERT_EQ(WriteFork(fc.get(), kept.data(), 5000, &done), kOk);
    ASSERT_EQ(CloseFork(fc.get()), kOk);

    ASSERT_EQ(CreateFile(v_, 2, &f, nullptr, nullptr), kOk);
    std::memset(fc.get(), 0, sizeof(ForkControl));
    ASSERT_EQ(OpenFork(v_, 2, &f, false, fc.get()), kOk);
    // Taken after both files exist, so later differences come from the fork's blocks and not from
    // creating the records.
    const uint32_t free = v_->header.freeBlocks;
    // One block more than is free, so the write cannot fit and must give back whatever it took on
    // the way.
    std::vector<uint8_t> big((free + 1) * v_->header.blockSize, 1);
    EXPECT_EQ(WriteFork(fc.get(), big.data(), static_cast<uint32_t>(big.size()), &done), kErrNoSpace);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(GetLength(fc.get()), 0u);
    EXPECT_EQ(v_->header.freeBlocks, free);
    // More than is free changes nothing; all that is free fills the volume.
    EXPECT_EQ(SetForkLength(fc.get(), static_cast<uint32_t>(big.size())), kErrNoSpace);
    EXPECT_EQ(v_->header.freeBlocks, free);
    // HFS never hands out its last block; the fork keeps what it got.
    const Result fill = SetForkLength(fc.get(), free * v_->header.blockSize);
    EXPECT_EQ(fill, Hfs() ? kErrNoSpace : kOk);
    EXPECT_EQ(v_->header.freeBlocks, Hfs() ? 1u : 0u);
    // With 100 blocks free, HFS ends with 99 in the fork and 1 free, HFS+ with 100 and none. The
    // length covers all the blocks obtained, even when the call reports no space.
    EXPECT_EQ(fc->fork->totalBlocks, free - v_->header.freeBlocks);
    EXPECT_EQ(GetLength(fc.get()), fc->fork->totalBlocks * v_->header.blockSize);
    ASSERT_EQ(CloseFork(fc.get()), kOk);
    ExpectFreeCountMatchesBitmap(v_);
    // Full: creating more may fail, but only cleanly.
    const CatalogName more = N("more");
    const Result r = CreateFolder(v_, 2, &more);
    EXPECT_TRUE(r == kOk || r == kErrNoSpace) << std::hex << r;
    ASSERT_EQ(DeleteObject(v_, 2, &f), kOk);
    // The full count returns only if the folder attempt above took no block for the catalog.
    EXPECT_EQ(v_->header.freeBlocks, free);
    std::memset(fc.get(), 0, sizeof(ForkControl));
    ASSERT_EQ(OpenFork(v_, 2, &g, false, fc.get()), kOk);
    // Reading the first file back shows that filling the volume did not write over blocks that
    // were already in use.
    std::vector<uint8_t> back(5000);
    ASSERT_EQ(ReadFork(fc.get(), back.data(), 5000, &done), kOk);
    EXPECT_TRUE(back == kept);
  }
  Finish();
}

// The -b 1024 option gives the HFS+ volume 1024-byte allocation blocks.
INSTANTIATE_TEST_SUITE_P(Volumes, CatalogChangeTest,
                         ::testing::Values(KindCase{"Hfs", {Maker::kHformat, 2, ""}},
                                           KindCase{"HfsPlus", {Maker::kNewfs, 4, "-b 1024"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
