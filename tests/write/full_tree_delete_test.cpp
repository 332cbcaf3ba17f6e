// Deletes on an HFS Plus volume whose disk and catalog are both full. Short
// and long names alternate ("p007", then "p007 " and a tail), so a leaf that
// starts with a short name gets a longer first key when that record goes;
// where the parent index node has no room for the longer key, the parent
// would have to split. With no node to be had, the delete must be refused
// before anything is written (the parent keeps its entry, the file stays),
// while deletes that need no node still go through.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "alloc/node_alloc.h"
#include "btree/insert_delete.h"
#include "btree/node_access.h"
#include "btree/node_records.h"
#include "catalog/catalog_change.h"
#include "catalog/catalog_lookup.h"
#include "catalog/fork_io.h"
#include "catalog/fork_write.h"
#include "flush/volume_mark.h"
#include "format/endian.h"
#include "mkvol/format_volume.h"
#include "write/write_test_support.h"

using namespace writetest;
using enginetest::EngineTest;

namespace {

constexpr uint16_t kFileRecord = 2;

std::string ShortName(uint32_t i) {
  char s[16];
  std::snprintf(s, sizeof s, "p%04u", i);
  return s;
}

// Names of 100 to 255 characters, in no order.
std::string LongName(uint32_t i) {
  std::string s = ShortName(i) + " ";
  const uint32_t tail = 100 + (i * 73) % 156;
  while (s.size() < tail) s += static_cast<char>('a' + s.size() % 26);
  return s;
}

// A leaf whose first record's key is much shorter than its second's, under a
// parent with no room for the longer key in place of the shorter one.
struct Candidate {
  std::string first;   // the record whose delete needs a parent split
  std::string second;  // its successor, deleted without one
  uint32_t parent = 0;
  uint16_t parentRecords = 0;
};

class FullTreeDeleteTest : public EngineTest {
 protected:
  VolumeRecord* v_ = nullptr;

  bool Exists(const std::string& name) {
    auto cursor = std::make_unique<BTreeCursor>();
    auto entry = std::make_unique<CatalogEntry>();
    const CatalogName n = MakeName(v_, name);
    const Result r = LookupByName(2, &n, cursor.get(), entry.get(), v_);
    EXPECT_TRUE(r == kOk || r == kErrNotFound) << name << ": " << r;
    return r == kOk;
  }

  void FillDisk() {
    const CatalogName n = MakeName(v_, "zz filler");
    ASSERT_EQ(CreateFile(v_, 2, &n, nullptr, nullptr), kOk);
    auto fc = std::make_unique<ForkControl>();
    ASSERT_EQ(OpenFork(v_, 2, &n, false, fc.get()), kOk);
    const std::vector<uint8_t> bytes(static_cast<size_t>(v_->header.freeBlocks) * v_->header.blockSize, 0x5A);
    uint32_t done = 0;
    ASSERT_EQ(WriteFork(fc.get(), bytes.data(), static_cast<uint32_t>(bytes.size()), &done), kOk);
    ASSERT_EQ(CloseFork(fc.get()), kOk);
    ASSERT_EQ(v_->header.freeBlocks, 0u);
  }

  // The name of a root-folder file record (empty when it is something else).
  static std::string FileName(const uint8_t* record) {
    const uint16_t keyLength = ReadBE16(record);
    if (ReadBE32(record + 2) != 2 || ReadBE16(record + 2 + keyLength) != kFileRecord) return "";
    std::string name;
    const uint16_t units = ReadBE16(record + 6);
    for (uint16_t i = 0; i < units; ++i) name += static_cast<char>(ReadBE16(record + 8 + 2 * i));
    return name;
  }

  // Reads the parents of the leaves directly: offsets and key lengths only.
  bool FindCandidate(Candidate* out) {
    BTreeControl& t = v_->catalogTree;
    const uint16_t size = t.nodeSize;
    BTreeCursor parent;
    BTreeCursor child;
    InitCursor(v_, &t, &parent);
    InitCursor(v_, &t, &child);
    for (uint32_t p = 1; p < t.totalNodes; ++p) {
      parent.node = p;
      if (ReadNode(&parent) != kOk || parent.descriptor.kind != kIndexNode || parent.descriptor.height != 2)
        continue;
      const std::vector<uint8_t> node(parent.nodeBuffer, parent.nodeBuffer + size);
      const uint16_t n = parent.descriptor.numRecords;
      const uint16_t freeStart = RecordOffset(node.data(), n, size);
      for (uint16_t j = 0; j < n; ++j) {
        const uint16_t at = RecordOffset(node.data(), j, size);
        const uint16_t entry = RecordSizeAt(node.data(), j, size);
        const uint16_t keySize = static_cast<uint16_t>(ReadBE16(node.data() + at) + 2);
        child.node = ReadBE32(node.data() + at + keySize);
        if (ReadNode(&child) != kOk || child.descriptor.numRecords < 2) continue;
        const uint8_t* leaf = child.nodeBuffer;
        const uint8_t* r0 = leaf + RecordOffset(leaf, 0, size);
        const uint8_t* r1 = leaf + RecordOffset(leaf, 1, size);
        const std::string first = FileName(r0);
        const std::string second = FileName(r1);
        if (first.empty() || second.empty()) continue;
        // The new entry: key, child number, even length, and its offset.
        const uint32_t fresh = ((ReadBE16(r1) + 2u + 4u + 1u) & ~1u) + 2u;
        // Room once the old entry is out: n offsets (n - 1 records and the free start).
        const uint32_t room = size - 2u * n - (freeStart - entry);
        if (fresh > room + 8) {
          *out = Candidate{first, second, p, n};
          return true;
        }
      }
    }
    return false;
  }
};

TEST_F(FullTreeDeleteTest, FirstRecordWhoseParentMustSplitIsRefusedWithNothingChanged) {
  TempDir dir;
  const std::string path = dir / "vol.img";
  mkvol::FormatRequest request;
  request.kind = mkvol::VolumeKind::kHfsPlus;
  request.imageBytes = 3u << 20;
  request.blockSize = 512;
  request.name = "Full";
  std::string error;
  ASSERT_TRUE(mkvol::CheckRequest(&request, &error)) << error;
  ASSERT_TRUE(mkvol::FormatImage(path, request, &error)) << error;
  Result r = 0;
  v_ = Mount(path, &r);
  ASSERT_EQ(r, kOk);
  BTreeControl& t = v_->catalogTree;
  std::vector<uint32_t> held;
  Candidate c;
  {
    win9x::CpuHold cpu;
    // Pairs of names, the disk filled part-way, until the catalog cannot take another record.
    Result last = kOk;
    uint32_t pairs = 0;
    for (; pairs < 2000 && last == kOk; ++pairs) {
      if (pairs == 300) {
        ASSERT_NO_FATAL_FAILURE(FillDisk());
      }
      for (const std::string& name : {ShortName(pairs), LongName(pairs)}) {
        const CatalogName n = MakeName(v_, name);
        last = CreateFile(v_, 2, &n, nullptr, nullptr);
        if (last != kOk) break;
      }
    }
    ASSERT_EQ(last, kErrNoSpace) << "after " << pairs << " pairs";
    // The nodes a refused insert left free are taken too: the catalog has none.
    for (uint32_t node = 0; AllocateNode(&node, &t, v_) == kOk;) held.push_back(node);
    ASSERT_EQ(t.freeNodes, 0u);
    std::printf("%u pairs, catalog of %u nodes, depth %u, %zu free nodes held\n", pairs, t.totalNodes,
                t.treeDepth, held.size());
    ASSERT_GE(t.treeDepth, 2);
    ASSERT_TRUE(FindCandidate(&c)) << "no leaf starts with a short key under a full parent";

    // The delete that would split the parent is refused, and the tree is as it was.
    const CatalogName first = MakeName(v_, c.first);
    EXPECT_EQ(DeleteObject(v_, 2, &first), kErrNoSpace) << c.first;
    EXPECT_TRUE(Exists(c.first));
    EXPECT_TRUE(Exists(c.second));
    // The tree code refuses it on its own too, whoever asks.
    {
      auto cursor = std::make_unique<BTreeCursor>();
      auto entry = std::make_unique<CatalogEntry>();
      ASSERT_EQ(LookupByName(2, &first, cursor.get(), entry.get(), v_), kOk);
      uint32_t nodes = 0;
      ASSERT_EQ(DeleteNeedsNodes(cursor.get(), &nodes), kOk);
      EXPECT_GT(nodes, 0u);
      EXPECT_EQ(DeleteRecord(cursor.get()), kErrNoSpace);
      EXPECT_TRUE(Exists(c.first));
    }
    BTreeCursor parent;
    InitCursor(v_, &t, &parent);
    parent.node = c.parent;
    ASSERT_EQ(ReadNode(&parent), kOk);
    EXPECT_EQ(parent.descriptor.numRecords, c.parentRecords);

    // Deletes that need no node go through on the same full catalog.
    const CatalogName second = MakeName(v_, c.second);
    EXPECT_EQ(DeleteObject(v_, 2, &second), kOk) << c.second;
    EXPECT_FALSE(Exists(c.second));
    EXPECT_TRUE(Exists(c.first));

    for (uint32_t node : held) ASSERT_EQ(FreeNodeBit(node, &t, v_), kOk);
    ExpectFreeCountMatchesBitmap(v_);
    ASSERT_EQ(MarkVolumeClean(v_), kOk);
  }
  ExpectFsckClean(path);
}

}  // namespace
