// B-tree insert and delete on the extents-overflow tree of real volumes made
// by hformat (HFS) and newfs_hfs (HFS Plus): seeded random sequences checked
// against an in-memory model, grown until the tree gains levels and deleted
// until it is empty again; then Apple's checker looks at the volume.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <utility>

#include "alloc/bitmap.h"
#include "btree/insert_delete.h"
#include "btree/key_compare.h"
#include "btree/node_search.h"
#include "catalog/catalog_keys.h"
#include "extents/extent_keys.h"
#include "extents/extent_store.h"
#include "flush/volume_flush.h"
#include "format/extents_codec.h"
#include "memory/scratch.h"
#include "support/fsck.h"
#include "volume/engine_test_support.h"

using enginetest::EngineTest;
using testsupport::HaveProgram;
using testsupport::RunCommand;
using testsupport::TempDir;

namespace {

// One parameterised test formats an image with an outside tool, mounts it, and adds and removes
// extents overflow records while a std::set holds the keys that should exist. Add and Remove go
// through a scratch cursor that has to be given back before the next one is taken. Verify walks
// the leaves beside the set, and FreeCountsMatchBitmaps compares the stored free counts with the
// bitmaps. The volume is flushed before fsck, which works on the image by its path.
const std::string kTools = std::string(QUILLFER_SOURCE_DIR) + "/../shared/tools/";

using Key = std::pair<uint32_t, uint32_t>;  // file ID, start block

enum class Maker { kHformat, kNewfs };

struct TreeCase {
  const char* name;
  Maker maker;
  // The generator is seeded from this alone, so a failing step number can be reached again.
  uint32_t seed;
  uint32_t keys;   // grown to this many before deleting them all
  uint16_t depth;  // at least this deep on the way
};

// An empty result has two meanings: with *skip set the tool is missing and the test is skipped;
// with *skip empty the formatter failed and the test fails.
std::string MakeVolume(const TempDir& dir, Maker maker, std::string* skip) {
  const std::string path = dir / "vol.img";
  std::string command;
  if (maker == Maker::kHformat) {
    if (!HaveProgram("hformat")) {
      *skip = "hformat (hfsutils) not installed";
      return "";
    }
    // The formatter's error output is joined to its normal output so that the failure message
    // below can show it.
    command = "truncate -s 16M '" + path + "' && hformat -l Tree '" + path + "' 2>&1";
  } else {
    if (!testsupport::HaveSharedTool("newfs_hfs")) {
      *skip = "../shared/tools/newfs_hfs not present";
      return "";
    }
    command = "truncate -s 32M '" + path + "' && '" + kTools + "newfs_hfs' -v Tree '" + path + "' 2>&1";
  }
  // A formatter that is there but fails is a failure, not a missing tool.
  std::string out;
  if (RunCommand(command, &out) != 0) {
    ADD_FAILURE() << command << " failed:\n" << out;
    return "";
  }
  return path;
}

class InsertDeleteTest : public EngineTest, public ::testing::WithParamInterface<TreeCase> {
 protected:
  Result Add(const Key& k) {
    BTreeCursor* c = Cursor();
    const Result r = AddOverflowRecord(k.first, kDataForkType, k.second, c, v_);
    GiveCursor();
    return r;
  }
  Result Remove(const Key& k) {
    BTreeCursor* c = Cursor();
    Result r = SearchExtents(k.first, kDataForkType, k.second, c, v_);
    // A search can return kOk without a match. SearchStatus turns that into an error, so
    // DeleteRecord runs only on the record asked for.
    if (r == kOk) r = SearchStatus(c);
    if (r == kOk) r = DeleteRecord(c);
    GiveCursor();
    return r;
  }
  // Every leaf in order against the model, and the header's counts.
  void Verify(const std::set<Key>& model) {
    BTreeControl& t = v_->extentsTree;
    // The walk below takes exactly model.size() steps, so the header's count has to agree first.
    ASSERT_EQ(t.leafRecords, model.size());
    if (model.empty()) {
      EXPECT_EQ(t.rootNode, 0u);
      EXPECT_EQ(t.treeDepth, 0);
      return;
    }
    BTreeCursor* c = Cursor();
    InitCursor(v_, &t, c);
    c->node = t.firstLeafNode;
    c->recordIndex = 0;
    ASSERT_EQ(ReadNode(c), kOk);
    EXPECT_EQ(c->descriptor.bLink, 0u);
    ASSERT_EQ(LocateRecord(c), kOk);
    // The set orders pairs by file ID and then start block, the same order as the tree's keys
    // while only data fork records are added.
    auto it = model.begin();
    for (size_t i = 0; i < model.size(); ++i, ++it) {
      ExtentsEntry e = {};
      if (v_->kind == kVolumeKindHfs) {
        DecodeHfsExtentsEntry(c->record, &e);
      } else {
        DecodeHfsPlusExtentsEntry(c->record, &e);
      }
      ASSERT_EQ(Key(e.fileID, e.startBlock), *it) << "record " << i;
      const Result r = NextRecord(c);
      if (i + 1 < model.size()) {
        ASSERT_EQ(r, kOk) << i;
      } else {
        // Past the last record there is no next leaf to go to, and NextRecord reports that with
        // this code. A kOk here would mean the tree holds more than the model.
        EXPECT_EQ(r, kErrBTreeInconsistent);
      }
    }
    // The failed step must leave the cursor on the last leaf.
    EXPECT_EQ(c->node, t.lastLeafNode);
    GiveCursor();
  }
  void FreeCountsMatchBitmaps() {
    uint32_t clear = 0;
    // With a null tree the volume's allocation bitmap is counted; with a tree, the map of its
    // nodes.
    ASSERT_EQ(CountBits(false, &clear, nullptr, v_), kOk);
    EXPECT_EQ(clear, v_->header.freeBlocks);
    for (BTreeControl* t : {&v_->extentsTree, &v_->catalogTree}) {
      ASSERT_EQ(CountBits(false, &clear, t, v_), kOk);
      EXPECT_EQ(clear, t->freeNodes) << "tree " << t->fileID;
    }
  }

  // raw_ remembers a single cursor, so a second take before the give would lose the first.
  BTreeCursor* Cursor() { return ScratchTake<BTreeCursor>(&raw_); }
  void GiveCursor() { ScratchGive<BTreeCursor>(raw_); }

  VolumeRecord* v_ = nullptr;
  void* raw_ = nullptr;
};

TEST_P(InsertDeleteTest, RandomSequenceAgainstModelThenEmptyAndFsck) {
  const TreeCase& tc = GetParam();
  TempDir dir;
  std::string skip;
  const std::string path = MakeVolume(dir, tc.maker, &skip);
  if (path.empty()) {
    if (!skip.empty()) GTEST_SKIP() << skip;
    FAIL() << "no volume to test";
  }
  Result r = 0;
  v_ = Mount(path, &r);
  ASSERT_EQ(r, kOk);
  std::mt19937 rng(tc.seed);
  std::set<Key> model;
  uint16_t deepest = 0;
  const uint32_t totalBefore = v_->extentsTree.totalNodes;
  {
    win9x::CpuHold cpu;
    FreeCountsMatchBitmaps();
    // HFS stores the start block in 16 bits, so the keys must stay below this bound.
    const uint32_t space = v_->kind == kVolumeKindHfs ? 0xFFFF : 0xFFFFFF;
    // Grow with one delete in four, then delete everything in random order.
    uint32_t step = 0;
    // Last start block used for each file. It never goes back, even after deletes, so a removed
    // key is not added again.
    std::map<uint32_t, uint32_t> next;
    // Three adds to one delete gain two keys in four steps, so 7000 keys take about 14000 steps.
    while (model.size() < tc.keys) {
      const bool remove = !model.empty() && rng() % 4 == 0;
      if (remove) {
        auto it = model.begin();
        std::advance(it, rng() % model.size());
        ASSERT_EQ(Remove(*it), kOk) << "step " << step;
        model.erase(it);
      } else {
        // A fork's records are added beyond its last one, as the allocator does.
        const uint32_t file = 100 + rng() % 200;
        next[file] += 1 + rng() % 5;
        const Key k(file, next[file]);
        ASSERT_LT(k.second, space);
        ASSERT_EQ(Add(k), kOk) << "step " << step;
        model.insert(k);
      }
      // Sampled at every step because the final deletes bring the depth back to 0.
      deepest = std::max(deepest, v_->extentsTree.treeDepth);
      if (++step % 500 == 0) {
        // An ASSERT inside Verify only leaves Verify; this wrapper makes it end the test too.
        ASSERT_NO_FATAL_FAILURE(Verify(model));
      }
    }
    ASSERT_NO_FATAL_FAILURE(Verify(model));
    FreeCountsMatchBitmaps();
    EXPECT_GE(deepest, tc.depth) << "the tree never gained levels";
    EXPECT_GT(v_->extentsTree.totalNodes, totalBefore) << "the tree file never grew";
    std::vector<Key> order(model.begin(), model.end());
    std::shuffle(order.begin(), order.end(), rng);
    for (size_t i = 0; i < order.size(); ++i) {
      ASSERT_EQ(Remove(order[i]), kOk) << "delete " << i;
      model.erase(order[i]);
      if (i % 500 == 0) {
        ASSERT_NO_FATAL_FAILURE(Verify(model));
      }
    }
    // The model is empty by now, so this checks that root and depth are back to 0.
    ASSERT_NO_FATAL_FAILURE(Verify(model));
    FreeCountsMatchBitmaps();
    // Writes out what is still held in memory, so that the checker sees the finished tree.
    ASSERT_EQ(FlushVolume(v_), kOk);
  }
  testsupport::ExpectFsckClean(path);
}

INSTANTIATE_TEST_SUITE_P(Volumes, InsertDeleteTest,
                         ::testing::Values(TreeCase{"Hfs", Maker::kHformat, 1, 7000, 3},
                                           TreeCase{"HfsOtherSeed", Maker::kHformat, 7, 6000, 3},
                                           TreeCase{"HfsPlus", Maker::kNewfs, 3, 6000, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
