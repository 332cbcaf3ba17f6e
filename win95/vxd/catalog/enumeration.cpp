/*
 * Lists the files and folders of one catalog folder by walking the leaf records that share its
 * parent ID. A step goes on from the node and index saved in the ForkControl or, without them,
 * looks the folder up by empty name and counts forward to the saved ordinal. Starting a listing is
 * a reset followed by the first step, while seeking plants an ordinal and a position for the next
 * step to go on from. Cursors are taken and released within a call, so what must last between
 * calls is kept in the ForkControl.
 */
#include "catalog/enumeration.h"

#include "btree/node_search.h"
#include "catalog/catalog_lookup.h"
#include "memory/arena.h"
#include "record/volume_record.h"

namespace {

const uint16_t kEmptyName[2] = {0, 0};

// The most different nodes the catalog file can hold: a walk that changes node
// more often than this is going round a loop of sibling links.
uint32_t NodeChangeBudget(const VolumeRecord* volume) {
  const BTreeControl& tree = volume->catalogTree;
  if (tree.nodeSize == 0) return 1;
  const uint64_t fileNodes =
      static_cast<uint64_t>(tree.forkInfo.totalBlocks) * volume->header.blockSize / tree.nodeSize;
  // The smaller figure wins: with 1000 blocks of 4096 bytes, nodes of 8192 bytes and a header
  // claiming 900 nodes, the file has room for 500, so the budget is 501. The cap on the next line
  // keeps the added one from wrapping to 0.
  const uint64_t nodes = fileNodes < tree.totalNodes ? fileNodes : tree.totalNodes;
  return static_cast<uint32_t>(nodes > 0xFFFFFFF0u ? 0xFFFFFFF0u : nodes) + 1;
}

Result StepToNext(BTreeCursor* cursor, CatalogEntry* entry, uint32_t* nodeChanges) {
  const uint32_t before = cursor->node;
  const Result r = NextRecord(cursor);
  if (r != kOk) return r;
  if (cursor->node != before) ++*nodeChanges;
  return DecodeCursorRecord(cursor, entry);
}

Result Walk(ForkControl* state, BTreeCursor* cursor) {
  VolumeRecord* volume = state->volume;
  CatalogEntry* entry = &state->entry;
  uint32_t k;
  Result r;
  uint32_t nodeChanges = 0;
  // The record found by the empty name counts as 0, so the first entry after a thread record gets
  // ordinal 1. With ordinal 3 and the hint cleared, records 1 to 3 are passed over again and the
  // walk stops at 4.
  if (state->entryOrdinal == 0 || state->hintNode == 0) {
    r = LookupByName(state->directoryID, kEmptyName, cursor, entry, volume);
    k = 0;
  } else {
    InitCursor(volume, &volume->catalogTree, cursor);
    cursor->node = state->hintNode;
    cursor->recordIndex = state->hintIndex;
    r = StepToNext(cursor, entry, &nodeChanges);
    k = state->entryOrdinal + 1;
  }
  // Every record visited is a leaf record, so a folder never needs more steps
  // (nor more entries in all) than the tree has leaf records; a looping leaf
  // chain also shows as more node changes than the catalog file has nodes.
  const uint32_t leafRecords = volume->catalogTree.leafRecords;
  const uint32_t nodeBudget = NodeChangeBudget(volume);
  uint32_t steps = 0;
  while (r == kOk) {
    // Records of one folder are adjacent in key order, so another parent ID means the folder has
    // ended. The test comes before the hint is saved, which leaves the hint inside the folder when
    // the call is repeated.
    if (entry->key.parentID != state->directoryID) return kErrBTreeInconsistent;
    state->hintNode = cursor->node;
    state->hintIndex = cursor->recordIndex;
    switch (entry->recordType) {
      case kHfsPlusFolderRecord:
      case kHfsPlusFileRecord:
      case kHfsFolderRecord:
      case kHfsFileRecord:
        // After a resumed step k is already past the ordinal and the first file or folder is
        // returned at once; after a fresh lookup this test skips the entries already handed out.
        if (k > state->entryOrdinal) {
          if (k > leafRecords) return kErrBadNode;
          state->entryOrdinal = k;
          return kOk;
        }
        break;
      case kHfsPlusFolderThreadRecord:
      case kHfsPlusFileThreadRecord:
      case kHfsFolderThreadRecord:
      case kHfsFileThreadRecord:
        break;
      default:
        return kErrBadRecordType;
    }
    if (++steps > leafRecords || nodeChanges > nodeBudget) return kErrBadNode;
    r = StepToNext(cursor, entry, &nodeChanges);
    ++k;
  }
  return r;
}

}  // namespace

Result StartEnumeration(VolumeRecord* volume, uint32_t directoryID, ForkControl* state) {
  state->volume = volume;
  state->entryOrdinal = 0;
  state->hintNode = 0;
  state->hintIndex = 0;
  state->directoryID = directoryID;
  return NextDirectoryEntry(state);
}

Result NextDirectoryEntry(ForkControl* state) {
  if (state->volume == nullptr) return kErrInvalid;
  auto* cursor = static_cast<BTreeCursor*>(ArenaAlloc(sizeof(BTreeCursor)));
  if (cursor == nullptr) return kErrNoMemory;
  const Result r = Walk(state, cursor);
  ArenaRelease(cursor, sizeof(BTreeCursor));
  return r;
}

// The ordinal is stored as given, without counting. It must be at least 1, since Walk takes 0 as a
// listing not yet begun and would start over. After a failed lookup the ordinal and hint are still
// 0, so a following step begins at the first entry.
Result SeekDirectoryEntry(VolumeRecord* volume, uint32_t directoryID, const void* name, uint32_t ordinal,
                          ForkControl* state) {
  state->volume = volume;
  state->directoryID = directoryID;
  state->entryOrdinal = 0;
  state->hintNode = 0;
  state->hintIndex = 0;
  auto* cursor = static_cast<BTreeCursor*>(ArenaAlloc(sizeof(BTreeCursor)));
  if (cursor == nullptr) return kErrNoMemory;
  Result r = LookupByName(directoryID, name, cursor, &state->entry, volume);
  if (r == kOk) {
    switch (state->entry.recordType) {
      case kHfsPlusFolderRecord:
      case kHfsPlusFileRecord:
      case kHfsFolderRecord:
      case kHfsFileRecord:
        state->entryOrdinal = ordinal;
        state->hintNode = cursor->node;
        state->hintIndex = cursor->recordIndex;
        break;
      default:
        r = kErrNotFound;
    }
  }
  ArenaRelease(cursor, sizeof(BTreeCursor));
  return r;
}
