// Damaged and hostile images at the catalog layer: every case ends in an
// error code, never a crash, a hang or a read outside a buffer.
#include <cstring>
#include <fstream>

#include <unistd.h>

#include "btree/node_access.h"
#include "cache/block_cache.h"
#include "catalog/catalog_lookup.h"
#include "catalog/enumeration.h"
#include "catalog/fork_io.h"
#include "catalog_test_util.h"
#include "memory/arena.h"
#include "record/volume_record.h"
#include "support/test_support.h"

namespace catalog_test {
namespace {

void PatchBytes(const std::string& image, uint64_t offset, const std::vector<uint8_t>& bytes) {
  std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(f.good());
}

std::vector<uint8_t> Be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}
std::vector<uint8_t> Be16(uint16_t v) {
  return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

class HostileImageTest : public CatalogTest {
 protected:
  // A private copy of a fixture, mounted.
  VolumeRecord* MountCopy(const std::string& fixture, bool floppy = false) {
    image_ = testsupport::CopyFixture(fixture, dir_);
    floppy_ = floppy;
    return Mount(image_, floppy ? Floppy(false) : HardDisk(512, false));
  }
  // Mounts the (patched) copy again from a fresh driver.
  VolumeRecord* Remount() {
    walk::StopDriver();
    EXPECT_TRUE(walk::StartDriver());
    return Mount(image_, floppy_ ? Floppy(false) : HardDisk(512, false));
  }
  // Byte offset in the image of the catalog record (parent, name): its key.
  uint64_t RecordOffset(VolumeRecord* v, uint32_t parent, const CatalogName& name, uint32_t* keyBytes) {
    return OnCpu([&]() -> uint64_t {
      BTreeCursor cursor{};
      CatalogEntry entry{};
      EXPECT_EQ(LookupByName(parent, &name, &cursor, &entry, v), kOk);
      *keyBytes = v->kind == kVolumeKindHfs ? (1u + cursor.record[0] + 1u) & ~1u
                                            : (2u + (cursor.record[0] << 8 | cursor.record[1]) + 1u) & ~1u;
      return (uint64_t{v->partitionOffset} + cursor.nodeSector) * 512 + cursor.recordOffset;
    });
  }
  CatalogName Name(VolumeRecord* v, const std::string& s) {
    return v->kind == kVolumeKindHfs ? HfsName(s) : HfsPlusName(s);
  }
  Result FolderByID(VolumeRecord* v, uint32_t id) {
    return OnCpu([&] {
      BTreeCursor cursor{};
      CatalogEntry entry{};
      const uint32_t top = g_arena.top;
      const Result r = LookupFolderByID(id, &cursor, &entry, v);
      EXPECT_EQ(g_arena.top, top);
      return r;
    });
  }
  // The whole volume, walked: never a crash, scratch memory always given back.
  void WalkSurvives(VolumeRecord* v) {
    const walk::WalkStats stats = walk::WalkVolume(v, walk::WalkLimits{});
    EXPECT_TRUE(stats.arenaBalanced);
  }

  testsupport::TempDir dir_;
  std::string image_;
  bool floppy_ = false;
};

// A folder's thread is how the folder is found by its ID: one that names a
// parent that does not exist, or that leads to a file, finds nothing.
TEST_F(HostileImageTest, FolderThreadNamingMissingParent) {
  struct Case {
    const char* fixture;
    bool floppy;
    uint32_t folder;
    uint32_t parentOffset;  // of the thread's parent ID within the record data
  };
  for (const Case& c : {Case{"hfsplus-plain.img", false, 21, 4}, Case{"hfs-floppy.img", true, 16, 10}}) {
    SCOPED_TRACE(c.fixture);
    VolumeRecord* v = MountCopy(c.fixture, c.floppy);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(FolderByID(v, c.folder), kOk);
    uint32_t key = 0;
    const uint64_t thread = RecordOffset(v, c.folder, Name(v, ""), &key);
    PatchBytes(image_, thread + key + c.parentOffset, Be32(0x00777777));
    v = Remount();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(FolderByID(v, c.folder), kErrParentNotFound);
    // Listing the folder itself needs only its thread's key.
    const Listing listing = ListFolder(v, c.folder);
    EXPECT_FALSE(listing.entries.empty());
    EXPECT_EQ(listing.end, kErrBTreeInconsistent);
    WalkSurvives(v);
  }
}

TEST_F(HostileImageTest, FolderThreadLeadingToFile) {
  // "Folder Two" (21) gets a thread naming "size 1.bin" in "Folder One" (17):
  // both names have ten characters, so the record keeps its size.
  VolumeRecord* v = MountCopy("hfsplus-plain.img");
  ASSERT_NE(v, nullptr);
  uint32_t key = 0;
  const uint64_t thread = RecordOffset(v, 21, Name(v, ""), &key);
  PatchBytes(image_, thread + key + 4, Be32(17));
  std::vector<uint8_t> name = Be16(10);
  for (char ch : std::string("size 1.bin")) {
    name.push_back(0);
    name.push_back(static_cast<uint8_t>(ch));
  }
  PatchBytes(image_, thread + key + 8, name);
  v = Remount();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(FolderByID(v, 21), kErrPathMissing);
  WalkSurvives(v);
}

// Extents beyond the volume: reads stop with 0x2032, never reach past the disk.
TEST_F(HostileImageTest, FileExtentsPastTheEnd) {
  struct Case {
    const char* fixture;
    bool floppy;
    uint32_t parent;
    const char* file;
    uint32_t extentOffset;  // of the first data extent within the record data
    std::vector<uint8_t> extent;
  };
  const Case cases[] = {
      {"hfsplus-plain.img", false, 17, "size 65536.bin", 88 + 16, Be32(0x00100000)},
      {"hfs-floppy.img", true, 2, "Big Picture", 74, Be16(0xFFF0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    VolumeRecord* v = MountCopy(c.fixture, c.floppy);
    ASSERT_NE(v, nullptr);
    uint32_t key = 0;
    const uint64_t record = RecordOffset(v, c.parent, Name(v, c.file), &key);
    PatchBytes(image_, record + key + c.extentOffset, c.extent);
    v = Remount();
    ASSERT_NE(v, nullptr);
    const ForkRead read = ReadWholeFork(v, c.parent, Name(v, c.file), false);
    ASSERT_EQ(read.open, kOk);
    EXPECT_EQ(read.read, kErrBlockNotMapped);
    EXPECT_TRUE(read.data.empty());
    WalkSurvives(v);
  }
}

// A truncated image: whatever recognition makes of it, a walk survives; a
// file cut by the end of the image reads with an error, never with garbage.
TEST_F(HostileImageTest, TruncatedImage) {
  for (const char* fixture : {"hfsplus-plain.img", "hfs-floppy.img", "hfs-apm-hd.img"}) {
    const std::vector<uint8_t> whole = testsupport::ReadFileBytes(testsupport::Fixture(fixture));
    for (size_t size : {size_t{0}, size_t{1000}, size_t{1024}, size_t{4096}, size_t{65536}, size_t{1} << 20,
                        whole.size() / 2, whole.size() - 512}) {
      SCOPED_TRACE(std::string(fixture) + " " + std::to_string(size));
      const std::string image = dir_ / "cut.img";
      testsupport::WriteFileBytes(
          image, std::vector<uint8_t>(whole.begin(), whole.begin() + std::min(size, whole.size())));
      walk::StopDriver();
      ASSERT_TRUE(walk::StartDriver());
      walk::Mounted m;
      if (walk::MountImage(image, HardDisk(), &m) == kOk) WalkSurvives(&m.volume);
    }
  }
  // The medium ends early under a mounted volume: the 3 MB file of
  // hfsplus-plain cut after its first allocation block.
  VolumeRecord* v = MountCopy("hfsplus-plain.img");
  ASSERT_NE(v, nullptr);
  const CatalogName name = Name(v, "size 3145728.bin");
  const ForkRead intact = ReadWholeFork(v, 17, name, false);
  ASSERT_EQ(intact.data.size(), 3145728u);
  ForkControl fc{};
  ASSERT_EQ(OnCpu([&] { return OpenFork(v, 17, &name, false, &fc); }), kOk);
  const uint64_t end = (uint64_t{fc.fork->extents[0].startBlock} + 1) * 4096;
  ASSERT_EQ(truncate(image_.c_str(), static_cast<off_t>(end)), 0);
  for (uint32_t chunk : {3145728u, 4096u, 1000u}) {
    SCOPED_TRACE(chunk);
    std::vector<uint8_t> data, buffer(chunk);
    const Result r = OnCpu([&] {
      EXPECT_EQ(SetPosition(&fc, 0), kOk);
      for (;;) {
        uint32_t done = 0;
        const Result read = ReadFork(&fc, buffer.data(), chunk, &done);
        data.insert(data.end(), buffer.begin(), buffer.begin() + done);
        if (read != kOk || done == 0) return read;
      }
    });
    EXPECT_NE(r, kOk);
    // Everything before the cut arrives; one request for the whole run brings nothing.
    EXPECT_EQ(data.size(), chunk == 3145728u ? 0u : 4096u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), intact.data.begin()));
  }
}

// Leaves whose sibling links loop: the listing ends with an error after at
// most as many entries as the tree has leaf records.
TEST_F(HostileImageTest, LoopingLeafSiblings) {
  struct Case {
    const char* what;
    size_t from, to;  // leaf positions in the chain: from's fLink becomes to
    bool restart;     // drop the hint now and then
    Result end;
  };
  // Back to the first leaf the walk meets the records of other folders first,
  // which end the listing.
  const Case cases[] = {{"back two leaves", 5, 3, false, kErrBadNode},
                        {"onto itself", 4, 4, false, kErrBadNode},
                        {"onto itself, restarting", 4, 4, true, kErrBadNode},
                        {"to the first leaf", 6, 0, false, kErrBTreeInconsistent}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    walk::StopDriver();
    ASSERT_TRUE(walk::StartDriver());
    VolumeRecord* v = MountCopy("hfsplus-bigdir.img");
    ASSERT_NE(v, nullptr);
    std::vector<uint32_t> leaves;
    std::vector<uint64_t> offsets;
    OnCpu([&] {
      BTreeCursor cursor{};
      InitCursor(v, &v->catalogTree, &cursor);
      cursor.node = v->catalogTree.firstLeafNode;
      while (cursor.node != 0 && leaves.size() < 10) {
        ASSERT_EQ(ReadNode(&cursor), kOk);
        leaves.push_back(cursor.node);
        offsets.push_back((uint64_t{v->partitionOffset} + cursor.nodeSector) * 512);
        cursor.node = cursor.descriptor.fLink;
      }
    });
    ASSERT_EQ(leaves.size(), 10u);
    const uint32_t leafRecords = v->catalogTree.leafRecords;
    PatchBytes(image_, offsets[c.from], Be32(leaves[c.to]));
    v = Remount();
    ASSERT_NE(v, nullptr);
    size_t entries = 0;
    const Result end = OnCpu([&] {
      ForkControl state{};
      Result r = StartEnumeration(v, 17, &state);
      while (r == kOk && entries <= leafRecords) {
        ++entries;
        if (c.restart && entries % 97 == 0) state.hintNode = 0;
        r = NextDirectoryEntry(&state);
      }
      return r;
    });
    EXPECT_EQ(end, c.end);
    EXPECT_LE(entries, leafRecords);
    WalkSurvives(v);
  }
}

// A record of unknown type among a folder's entries ends the listing with 0x203E.
TEST_F(HostileImageTest, UnknownRecordTypeInFolder) {
  VolumeRecord* v = MountCopy("hfsplus-plain.img");
  ASSERT_NE(v, nullptr);
  uint32_t key = 0;
  const uint64_t record = RecordOffset(v, 17, Name(v, "size 2.bin"), &key);
  PatchBytes(image_, record + key, Be16(0x0009));
  v = Remount();
  ASSERT_NE(v, nullptr);
  const Listing listing = ListFolder(v, 17);
  EXPECT_EQ(listing.end, kErrBadRecordType);
  EXPECT_FALSE(listing.entries.empty());
  ForkControl fc{};
  const CatalogName name = Name(v, "size 2.bin");
  EXPECT_EQ(OnCpu([&] { return OpenFork(v, 17, &name, false, &fc); }), kErrNotFound);
  WalkSurvives(v);
}

}  // namespace
}  // namespace catalog_test
