// Reading forks: positions and lengths, the three transfer paths and the
// requests they send, and forks whose extents do not hold what they claim.
#include <nlohmann/json.hpp>

#include <fstream>

#include "cache/block_cache.h"
#include "catalog/fork_io.h"
#include "catalog_test_util.h"
#include "extents/fork_map.h"
#include "kernel/ios.h"
#include "record/volume_record.h"
#include "support/test_support.h"

namespace catalog_test {
namespace {

constexpr uint32_t kFolderOne = 17;  // hfsplus-plain "Folder One"

// Matches the full path exactly. A path that is not in the manifest yields "missing", which equals
// no hash, so the caller's comparison fails with a readable value. A matching entry must carry the
// chosen hash key, because operator[] on a const json does not check for it.
std::string ManifestSha(const std::string& manifest, const std::string& path, bool resource = false) {
  std::ifstream in(std::string(QUILLFER_SOURCE_DIR) + "/tests/data/manifests/" + manifest + ".json");
  const nlohmann::json m = nlohmann::json::parse(in);
  for (const auto& e : m["entries"]) {
    if (e["path"] == path) return e[resource ? "rsrc_sha256" : "sha256"];
  }
  return "missing";
}

// Start and length are in 512-byte sectors. The defaulted equality lets a test compare a whole
// request list, order included.
struct ReadIo {
  uint64_t sector;
  uint32_t count;
  bool operator==(const ReadIo&) const = default;
};
std::ostream& operator<<(std::ostream& os, const ReadIo& io) {
  return os << io.sector << "+" << io.count;
}

class ForkIoTest : public CatalogTest {
 protected:
  // Keeps the log's order and drops everything that is not a read. Callers clear the log right
  // before the transfer they measure, or the reads made by mounting and opening would be counted
  // too.
  std::vector<ReadIo> Reads(int drive) {
    std::vector<ReadIo> out;
    for (const auto& r : win9x::IosRequestLog(drive)) {
      if (r.func == IOR_READ) out.push_back({r.deviceSector, r.count});
    }
    return out;
  }
};

// Reads at every kind of position and length agree with the whole fork, whose
// hash the manifest gives.
TEST_F(ForkIoTest, PartialReadsAgreeWithWholeFork) {
  struct FileCase {
    const char* image;
    bool floppy;
    uint32_t parent;
    const char* name;
    // Full path from the volume root, used only to find the hash; the catalog lookup uses parent
    // and name.
    const char* manifestPath;
    bool resource;
  };
  const FileCase files[] = {
      {"hfsplus-plain.img", false, kFolderOne, "size 65535.bin", "Folder One/size 65535.bin", false},
      {"hfsplus-plain.img", false, kFolderOne, "size 4097.bin", "Folder One/size 4097.bin", false},
      {"hfsplus-plain.img", false, kFolderOne, "rsrc target 3", "Folder One/rsrc target 3", true},
      {"hfs-floppy.img", true, 2, "Big Picture", "Big Picture", false},
      {"hfs-floppy.img", true, 18, "Sample App", "Applications/Sample App", true},
      {"hfs-apm-hd.img", false, 19, "Archive.sit", "Projects/Archive.sit", false},
      {"hfsplus-fragmented.img", false, 2, "filler.bin", "filler.bin", false},
  };
  for (const FileCase& f : files) {
    SCOPED_TRACE(std::string(f.image) + " " + f.name);
    walk::StopDriver();
    ASSERT_TRUE(walk::StartDriver());
    VolumeRecord* v = Mount(testsupport::Fixture(f.image), f.floppy ? Floppy() : HardDisk());
    ASSERT_NE(v, nullptr);
    const CatalogName name = v->kind == kVolumeKindHfs ? HfsName(f.name) : HfsPlusName(f.name);
    const ForkRead whole = ReadWholeFork(v, f.parent, name, f.resource, 1u << 24);
    ASSERT_EQ(whole.read, kOk);
    const std::string base = std::string(f.image).substr(0, std::string(f.image).find('.'));
    // Ties the whole read to the manifest first, since every partial read below is compared with
    // these bytes only.
    ASSERT_EQ(Sha256Hex(whole.data), ManifestSha(base, f.manifestPath, f.resource));
    const uint32_t length = whole.length;
    const uint32_t bs = v->header.blockSize;

    // Both sides of the 512-byte and allocation block edges, plus the fork's end. Positions past
    // the end are skipped below: with 4096-byte blocks, a 4097-byte fork drops 3 * bs + 700 =
    // 12988 but keeps 4096 and 4097.
    const uint32_t positions[] = {0,  1,      100,          511,        512,        513,   bs - 1,
                                  bs, bs + 1, 3 * bs + 700, length / 2, length - 1, length};
    // 412 is there for position 100: 100 + 412 = 512 ends exactly on a block edge.
    const uint32_t counts[] = {0, 1, 100, 412, 511, 512, 513, bs - 1, bs, bs + 1, 10000, 2 * bs + 1, length};
    // A failed ASSERT in here leaves only the lambda, so the loop still goes on to the next file.
    OnCpu([&] {
      ForkControl fc{};
      ASSERT_EQ(OpenFork(v, f.parent, &name, f.resource, &fc), kOk);
      // The spare bytes keep buffer[done] valid when the whole fork is read.
      std::vector<uint8_t> buffer(length + 16);
      for (uint32_t p : positions) {
        if (p > length) continue;
        for (uint32_t n : counts) {
          ASSERT_EQ(SetPosition(&fc, p), kOk);
          // A junk start value shows that ReadFork sets the count itself, even for a read of zero
          // bytes.
          uint32_t done = 12345;
          // Refilled for each read, or bytes left by an earlier one could pass for correct data.
          std::fill(buffer.begin(), buffer.end(), 0xEE);
          ASSERT_EQ(ReadFork(&fc, buffer.data(), n, &done), kOk) << p << " " << n;
          // A read across the end is shortened and still returns kOk: at 4096 in a 4097-byte fork,
          // a count of 512 gives 1. At the end itself it gives 0.
          const uint32_t expected = std::min(n, length - p);
          ASSERT_EQ(done, expected) << p << " " << n;
          ASSERT_EQ(GetPosition(&fc), p + done);
          ASSERT_TRUE(std::equal(buffer.begin(), buffer.begin() + done, whole.data.begin() + p))
              << p << " " << n;
          ASSERT_EQ(buffer[done], 0xEE) << "wrote past the count";
        }
      }
    });
  }
}

// The position may equal the length but not pass it, and a refused SetPosition leaves the old
// position in place.
TEST_F(ForkIoTest, PositionAndEnd) {
  VolumeRecord* v = Mount(testsupport::Fixture("hfsplus-plain.img"), HardDisk());
  ASSERT_NE(v, nullptr);
  const CatalogName name = HfsPlusName("size 1025.bin");
  OnCpu([&] {
    ForkControl fc{};
    ASSERT_EQ(OpenFork(v, kFolderOne, &name, false, &fc), kOk);
    EXPECT_EQ(fc.forkKind, kDataForkType);
    EXPECT_EQ(fc.isOpen, 1);
    // The fork pointer leads into the control block's own copy of the catalog entry, so a plain
    // copy of a ForkControl would still point into the original.
    EXPECT_EQ(fc.fork, &fc.entry.file.dataFork);
    EXPECT_EQ(fc.writable, v->writeProtectError == 0 ? 1 : 0);
    EXPECT_EQ(GetLength(&fc), 1025u);
    uint8_t buffer[200];
    uint32_t done = 0;
    ASSERT_EQ(SetPosition(&fc, 1000), kOk);
    EXPECT_EQ(ReadFork(&fc, buffer, 100, &done), kOk);
    EXPECT_EQ(done, 25u);
    EXPECT_EQ(GetPosition(&fc), 1025u);
    EXPECT_EQ(ReadFork(&fc, buffer, 100, &done), kOk);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(SetPosition(&fc, 1026), kErrBeyondEof);
    EXPECT_EQ(GetPosition(&fc), 1025u);
    // As a signed number this would be -1, so the limit check has to be unsigned.
    EXPECT_EQ(SetPosition(&fc, 0xFFFFFFFFu), kErrBeyondEof);

    ForkControl rsrc{};
    ASSERT_EQ(OpenFork(v, kFolderOne, &name, true, &rsrc), kOk);
    EXPECT_EQ(rsrc.forkKind, kResourceForkType);
    EXPECT_EQ(GetLength(&rsrc), 0u);
    EXPECT_EQ(ReadFork(&rsrc, buffer, 100, &done), kOk);
    EXPECT_EQ(done, 0u);
  });
}

TEST_F(ForkIoTest, OpenRefusals) {
  VolumeRecord* v = Mount(testsupport::Fixture("hfsplus-plain.img"), HardDisk());
  ASSERT_NE(v, nullptr);
  struct Case {
    uint32_t parent;
    const char* name;
    Result expected;
  };
  // A folder is refused just like a missing name, while an unknown parent has its own error. The
  // last case shows that the same call succeeds with a valid key.
  for (const Case& c : {Case{2, "Folder One", kErrNotFound}, Case{2, "no such file", kErrNotFound},
                        Case{999, "size 1.bin", kErrParentNotFound}, Case{kFolderOne, "size 1.bin", kOk}}) {
    const CatalogName name = HfsPlusName(c.name);
    ForkControl fc{};
    EXPECT_EQ(OnCpu([&] { return OpenFork(v, c.parent, &name, false, &fc); }), c.expected) << c.name;
    EXPECT_EQ(fc.isOpen, c.expected == kOk ? 1 : 0);
  }
}

// 4096-byte allocation blocks, 10,000 bytes from position 100: a partial
// 512-byte block through the cache, seven whole blocks direct, one whole
// allocation block direct, three whole blocks direct, a partial block cached.
TEST_F(ForkIoTest, TransferPathsAndRequests) {
  VolumeRecord* v = Mount(testsupport::Fixture("hfsplus-plain.img"), HardDisk());
  ASSERT_NE(v, nullptr);
  // The factor 8 and the request list below hold only for 4096-byte allocation blocks.
  ASSERT_EQ(v->header.blockSize, 4096u);
  const int drive = DriveOf(v);
  const CatalogName name = HfsPlusName("size 65536.bin");
  OnCpu([&] {
    ForkControl fc{};
    ASSERT_EQ(OpenFork(v, kFolderOne, &name, false, &fc), kOk);
    // The read ends at byte 10100, inside the third allocation block, so the first extent must
    // cover three for the sectors to follow on from s.
    ASSERT_GE(fc.fork->extents[0].blockCount, 3u);
    const uint64_t s = static_cast<uint64_t>(fc.fork->extents[0].startBlock) * 8;
    // Opening the fork may have filled the cache and the log. Both are emptied so that the partial
    // blocks must come from the disk and only this read is counted.
    InvalidateVolume(v);
    win9x::IosClearRequestLog(drive);
    std::vector<uint8_t> buffer(10000);
    uint32_t done = 0;
    ASSERT_EQ(SetPosition(&fc, 100), kOk);
    ASSERT_EQ(ReadFork(&fc, buffer.data(), 10000, &done), kOk);
    EXPECT_EQ(done, 10000u);
    // In fork bytes: 100-511, 512-4095, 4096-8191, 8192-9727 and 9728-10099, which is 412 + 3584 +
    // 4096 + 1536 + 372 = 10000.
    const std::vector<ReadIo> expected = {{s, 1}, {s + 1, 7}, {s + 8, 8}, {s + 16, 3}, {s + 19, 1}};
    EXPECT_EQ(Reads(drive), expected);

    // The same partial blocks again come from the cache; whole blocks never do.
    win9x::IosClearRequestLog(drive);
    ASSERT_EQ(SetPosition(&fc, 100), kOk);
    ASSERT_EQ(ReadFork(&fc, buffer.data(), 10000, &done), kOk);
    const std::vector<ReadIo> again = {{s + 1, 7}, {s + 8, 8}, {s + 16, 3}};
    EXPECT_EQ(Reads(drive), again);
  });
}

// A read over discontiguous extents (most of them in the extents-overflow
// tree) sends one direct request per contiguous run.
TEST_F(ForkIoTest, OneRequestPerContiguousRun) {
  VolumeRecord* v = Mount(testsupport::Fixture("hfsplus-fragmented.img"), HardDisk());
  ASSERT_NE(v, nullptr);
  const int drive = DriveOf(v);
  for (const char* file : {"frag 0.bin", "frag 5.bin", "filler.bin"}) {
    SCOPED_TRACE(file);
    const CatalogName name = HfsPlusName(file);
    OnCpu([&] {
      ForkControl fc{};
      ASSERT_EQ(OpenFork(v, 2, &name, false, &fc), kOk);
      const uint32_t blocks = fc.fork->totalBlocks;
      std::vector<ReadIo> expected;
      // Builds the expected requests by mapping one block at a time. This relies on the returned
      // extent starting at block b itself, not at the start of the run that holds it.
      for (uint32_t b = 0; b < blocks; ++b) {
        uint8_t inOverflow = 0, slot = 0;
        ExtentInfo extent{};
        BTreeCursor cursor{};
        ASSERT_EQ(MapForkBlock(&inOverflow, &extent, &slot, fc.entry.file.fileID, kDataForkType, b,
                               fc.fork->extents, &cursor, v),
                  kOk);
        const uint64_t sector = static_cast<uint64_t>(extent.startBlock) * 8;
        // Blocks that touch on disk are joined even if they come from different extent records:
        // {800, 8} followed by sector 808 becomes {800, 16}.
        if (!expected.empty() && expected.back().sector + expected.back().count == sector) {
          expected.back().count += 8;
        } else {
          expected.push_back({sector, 8});
        }
      }
      EXPECT_GT(expected.size(), 20u);
      const uint32_t length = GetLength(&fc);
      // With a partial block at the end, the last sector would go through the cache as its own
      // request and the merged runs would not match.
      ASSERT_EQ(length % 4096, 0u);
      std::vector<uint8_t> buffer(length);
      InvalidateVolume(v);
      win9x::IosClearRequestLog(drive);
      uint32_t done = 0;
      ASSERT_EQ(ReadFork(&fc, buffer.data(), length, &done), kOk);
      EXPECT_EQ(done, length);
      std::vector<ReadIo> reads;
      // Leave out the extents-overflow nodes the mapping reads.
      const ExtentInfo& tree = v->extentsTree.forkInfo.extents[0];
      // Only the tree's first extent is filtered out, so the comparison needs the nodes that are
      // read to lie there.
      for (const ReadIo& r : Reads(drive)) {
        if (r.sector < uint64_t{tree.startBlock} * 8 ||
            r.sector >= uint64_t{tree.startBlock + tree.blockCount} * 8) {
          reads.push_back(r);
        }
      }
      EXPECT_EQ(reads, expected);
    });
  }
}

// A fork that claims more than its extents hold, or extents beyond the
// volume: the read stops with 0x2032 after what could be read, and nothing
// lands in the buffer beyond that.
TEST_F(ForkIoTest, ForkBeyondItsExtents) {
  VolumeRecord* v = Mount(testsupport::Fixture("hfsplus-plain.img"), HardDisk());
  ASSERT_NE(v, nullptr);
  const CatalogName name = HfsPlusName("size 8192.bin");
  OnCpu([&] {
    struct Case {
      const char* what;
      uint32_t length;
      uint32_t startBlock;  // 0: as on disk
      uint32_t expectedDone;
    };
    const uint32_t mapped = 16 * 4096;  // Linux gave the file a whole clump
    // The first case asks for 65546 bytes with 65536 mapped, so all but the last 10 arrive. In the
    // second, the extent's first block is still inside the volume, yet nothing is read because the
    // run leaves it. In the third, start plus length wraps around in 32 bits, which must not make
    // the extent look valid.
    for (const Case& c : {Case{"longer than mapped", mapped + 10, 0, mapped},
                          Case{"extent past the volume", 8192, v->header.totalBlocks - 1, 0},
                          Case{"extent at the end of the block range", 8192, 0xFFFFFFFFu, 0}}) {
      SCOPED_TRACE(c.what);
      ForkControl fc{};
      ASSERT_EQ(OpenFork(v, kFolderOne, &name, false, &fc), kOk);
      ASSERT_EQ(fc.fork->totalBlocks, 16u);
      ASSERT_EQ(fc.fork->extents[0].blockCount, 16u);
      // Changes only the copy inside fc; the image stays as it is, and each case opens the fork
      // afresh.
      fc.fork->logicalSizeLow = c.length;
      if (c.startBlock != 0) fc.fork->extents[0].startBlock = c.startBlock;
      std::vector<uint8_t> buffer(c.length + 1, 0xEE);
      uint32_t done = 0;
      EXPECT_EQ(ReadFork(&fc, buffer.data(), c.length, &done), kErrBlockNotMapped);
      EXPECT_EQ(done, c.expectedDone);
      EXPECT_EQ(GetPosition(&fc), c.expectedDone);
      EXPECT_EQ(buffer[c.expectedDone], 0xEE);
    }
  });
}

// The write modes of the within-block transfer, for the write path to build on.
TEST_F(ForkIoTest, WithinBlockWriteModes) {
  // The test writes to the volume, so it works on a copy and leaves the shared fixture unchanged.
  testsupport::TempDir dir;
  const std::string image = testsupport::CopyFixture("hfsplus-plain.img", dir);
  VolumeRecord* v = Mount(image, HardDisk(512, false));
  ASSERT_NE(v, nullptr);
  const CatalogName name = HfsPlusName("size 8192.bin");
  const ForkRead before = ReadWholeFork(v, kFolderOne, name, false);
  ASSERT_EQ(before.data.size(), 8192u);
  // Every write is repeated on this copy, and the final comparison covers the whole fork, so a
  // stray change anywhere in it shows.
  std::vector<uint8_t> expected = before.data;
  OnCpu([&] {
    ForkControl fc{};
    ASSERT_EQ(OpenFork(v, kFolderOne, &name, false, &fc), kOk);
    uint8_t bytes[1200];
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    uint32_t done = 0;
    // Mode 1 from 300: a partial block kept around the new bytes, a whole
    // block direct, then the start of the next block.
    ASSERT_EQ(SetPosition(&fc, 300), kOk);
    // Covers bytes 300-1499: 212 in the first block, 512 in the second, 476 in the third. Bytes
    // 0-299 and 1500-1535 must survive.
    ASSERT_EQ(TransferWithinBlock(bytes, 1200, &done, kTransferWrite, &fc), kOk);
    EXPECT_EQ(done, 1200u);
    std::copy(bytes, bytes + 1200, expected.begin() + 300);
    // Mode 2 at 4096 + 10: the rest of that 512-byte block becomes zeros.
    ASSERT_EQ(SetPosition(&fc, 4096 + 10), kOk);
    done = 0;
    ASSERT_EQ(TransferWithinBlock(bytes, 20, &done, kTransferWriteNew, &fc), kOk);
    // Zeros go on both sides of the new bytes, at 4096-4105 and 4126-4607; nothing of the old
    // block is kept.
    std::fill(expected.begin() + 4096, expected.begin() + 4096 + 512, 0);
    std::copy(bytes, bytes + 20, expected.begin() + 4096 + 10);
    // Refusals: an unknown mode, a count crossing the allocation block.
    ASSERT_EQ(SetPosition(&fc, 4000), kOk);
    EXPECT_EQ(TransferWithinBlock(bytes, 10, &done, 3, &fc), kErrInvalid);
    // 4000 + 97 is one byte past the allocation block's end at 4096; 96 would still fit.
    EXPECT_EQ(TransferWithinBlock(bytes, 97, &done, kTransferRead, &fc), kErrInvalid);
    // The flush has to come before the invalidation, so that partial blocks changed in the cache
    // reach the image and the read below fetches them from there.
    ASSERT_EQ(FlushVolumeBuffers(v), kOk);
    InvalidateVolume(v);
  });
  const ForkRead after = ReadWholeFork(v, kFolderOne, name, false);
  EXPECT_EQ(after.data, expected);
}

}  // namespace
}  // namespace catalog_test
