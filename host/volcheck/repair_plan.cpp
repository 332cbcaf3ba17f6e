/*
 * Works out in memory which sectors of an HFS, HFS Plus or HFSX image must change to mend its
 * counts, maps, catalog threads and header, and writes nothing to the image itself. Run loads the
 * extents tree, then the catalog, mends both, and goes on to the bitmap and the header, which
 * depend on what the catalog pass gathered in used_ and the counters. Each step edits a Region
 * that also keeps the bytes as read, and Emit turns the differences into the plan's pieces. The
 * first failure drops the whole plan.
 */
#include "volcheck/repair_plan.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <regex>
#include <tuple>
#include <utility>

#include "format/btree_codec.h"
#include "format/catalog_codec.h"
#include "format/endian.h"
#include "format/extents_codec.h"
#include "format/volume_header_codec.h"
#include "volcheck/node_edit.h"
#include "volcheck/repair_image.h"

namespace volcheck {
namespace {

constexpr uint32_t kRootParentID = 1;
constexpr uint32_t kRootID = 2;
constexpr uint32_t kExtentsID = 3;
constexpr uint32_t kCatalogID = 4;
// The volume header has no fork for this ID; its extents are looked up in the overflow tree alone.
constexpr uint32_t kBadBlocksID = 5;
constexpr uint32_t kAllocationID = 6;
constexpr uint32_t kStartupID = 7;
constexpr uint32_t kAttributesID = 8;
constexpr uint16_t kHasFolderCountFlag = 0x0010;
// An HFS file needs a thread record only when this flag is set in its record.
constexpr uint16_t kHfsFileThreadFlag = 0x0002;
constexpr int8_t kLeafKind = -1;
constexpr int8_t kIndexKind = 0;
constexpr int8_t kHeaderKind = 1;
constexpr int8_t kMapKind = 2;
constexpr uint32_t kMaxDepth = 32;
// Trees and bitmaps bigger than this are not read into memory.
constexpr uint64_t kMaxRegionBytes = uint64_t{1} << 31;

std::string Num(uint64_t v) {
  return std::to_string(v);
}

// Bytes of the image held in memory: piece i is the image's sector sectors[i].
struct Region {
  std::vector<uint64_t> sectors;
  std::vector<uint8_t> data;
  // The bytes as read, never edited: Emit compares data with them to find the sectors that
  // changed.
  std::vector<uint8_t> original;
};

// What one walk of a tree found. The offsets and places hold only until a record is added or
// removed; after that the tree has to be walked again.
struct TreeWalked {
  BTreeHeaderInfo header{};
  // One byte per node, set to 1 for the header, map, index and leaf nodes reached. It also tells
  // the walk that a node was met before, and it must stay 0 or 1 because MendTree sums it.
  std::vector<uint8_t> inTree;
  std::vector<std::pair<uint64_t, uint32_t>> leaves;  // leaf records: byte offset in the file, size
  std::vector<std::pair<uint32_t, uint32_t>> places;  // the same: node, index in the node
  uint32_t firstLeaf = 0;
  uint32_t lastLeaf = 0;
  // Map records: byte offset in the file and length, in map order.
  std::vector<std::pair<uint64_t, uint32_t>> maps;
};

struct Item {
  uint32_t parent;
  bool folder;
  uint64_t at;  // the leaf record: byte offset in the catalog file
  uint32_t size;
};

class Planner {
 public:
  Planner(RepairImage* image, const VolumeLocation& where, bool alternateReported, RepairPlan* plan)
      : image_(*image),
        where_(where),
        h_(where.header),
        plan_(*plan),
        alternateReported_(alternateReported) {}
  bool Run(std::string* error);

 private:
  // Returns false so that a caller can record the reason and give up in one statement; Run hands
  // the text to its own caller.
  bool Fail(const std::string& why) {
    error_ = why;
    return false;
  }
  void Repair(const std::string& line) { plan_.repairs.push_back(line); }
  // Block numbers in HFS count from the first allocation block, in HFS Plus from the volume's
  // start. With start 0 and 2 sectors per block, block 10 is sector 20 on HFS Plus, but sector 48
  // on HFS when firstAllocBlock is 28.
  uint64_t Sector(uint32_t block) const {
    return where_.start + (hfs_ ? h_.firstAllocBlock : 0) + uint64_t{block} * perBlock_;
  }
  // A size of 0 means the location does not give one; the volume is then taken to reach the
  // image's end.
  uint64_t VolumeSectors() const {
    if (where_.size != 0) return where_.size;
    return image_.sectors() > where_.start ? image_.sectors() - where_.start : 0;
  }
  std::vector<ExtentInfo> Extents(const ForkInfo& fork, uint32_t fileID, uint8_t forkType) const;
  bool LoadBlocks(const std::vector<ExtentInfo>& extents, Region* region);
  bool LoadSectors(uint64_t first, uint64_t count, Region* region);
  bool Offsets(const Region& tree, uint32_t nodeSize, uint32_t n, std::vector<uint32_t>* offsets) const;
  bool WalkTree(const char* name, const Region& tree, TreeWalked* out);
  bool MendTree(const char* name, Region* tree, const TreeWalked& walked);
  bool MendCatalog(const TreeWalked& walked);
  bool MendThreads(TreeWalked* walked);
  bool DecodeLeaf(const TreeWalked& walked, size_t i, CatalogEntry* entry) const;
  bool RemoveThread(const TreeWalked& walked, uint32_t id, size_t leaf);
  bool AddThread(const TreeWalked& walked, uint32_t id, size_t leaf);
  bool MendBitmap();
  bool MendHeader();
  void Emit(const Region& region, uint64_t from, uint64_t to);
  void MarkUsed(const std::vector<ExtentInfo>& extents);

  RepairImage& image_;
  VolumeLocation where_;
  VolumeHeaderInfo h_;
  RepairPlan& plan_;
  bool alternateReported_;
  std::string error_;
  bool hfs_ = false;
  bool hfsx_ = false;
  bool erasedFree_ = false;
  uint64_t perBlock_ = 1;
  Region extents_;
  Region catalog_;
  Region bitmap_;
  Region header_;
  std::map<std::pair<uint32_t, uint8_t>, std::vector<ExtentsEntry>> overflow_;
  std::vector<uint8_t> used_;  // one byte per allocation block
  // Raised by MarkUsed, which cannot fail itself, and tested once in MendBitmap after the last
  // fork has been marked.
  bool usedOutside_ = false;
  uint32_t files_ = 0;
  uint32_t folders_ = 0;
  uint32_t rootFiles_ = 0;
  uint32_t rootFolders_ = 0;
  uint32_t maxID_ = 0;
};

// Gives a fork's extents in file order: first the slots in the fork itself, then those of its
// overflow records. Empty slots are dropped. Until Run has filled overflow_ the result holds the
// fork's own slots only, which is how the extents file itself gets loaded.
std::vector<ExtentInfo> Planner::Extents(const ForkInfo& fork, uint32_t fileID, uint8_t forkType) const {
  std::vector<ExtentInfo> out;
  const uint32_t slots = hfs_ ? kHfsExtentsPerRecord : kExtentsPerRecord;
  const auto take = [&](const ExtentInfo* extents) {
    for (uint32_t i = 0; i < slots; ++i) {
      if (extents[i].blockCount != 0) out.push_back(extents[i]);
    }
  };
  take(fork.extents);
  const auto more = overflow_.find({fileID, forkType});
  if (more != overflow_.end()) {
    for (const ExtentsEntry& e : more->second) take(e.extents);
  }
  return out;
}

bool Planner::LoadSectors(uint64_t first, uint64_t count, Region* region) {
  // Checked before the resize, so that a damaged extent length cannot ask for an enormous buffer.
  // The limit is on the region as a whole, not on this one piece.
  if ((region->data.size() + count * 512) > kMaxRegionBytes) return Fail("a tree or bitmap is too large");
  const size_t at = region->data.size();
  region->data.resize(at + count * 512);
  if (!image_.Read(first, static_cast<uint32_t>(count), region->data.data() + at))
    return Fail("cannot read sectors " + Num(first) + "+" + Num(count));
  for (uint64_t i = 0; i < count; ++i) region->sectors.push_back(first + i);
  // This copies the whole region, earlier pieces included, so everything must be loaded before the
  // first edit. A later load would take the edits for original bytes and Emit would miss them.
  region->original = region->data;
  return true;
}

// Joins the extents end to end, so an offset in the region is an offset in the file. With 8
// sectors per block, extents 100+2 and 300+1 put the first sector of block 300 at sectors[16],
// byte 8192 of the file.
bool Planner::LoadBlocks(const std::vector<ExtentInfo>& extents, Region* region) {
  for (const ExtentInfo& e : extents) {
    if (uint64_t{e.startBlock} + e.blockCount > h_.totalBlocks)
      return Fail("an extent lies outside the volume");
    if (!LoadSectors(Sector(e.startBlock), uint64_t{e.blockCount} * perBlock_, region)) return false;
  }
  return true;
}

// Fills one offset more than there are records, the last being the start of free space, so record
// i is always offsets[i + 1] - offsets[i] bytes long. Offsets must rise strictly and stay below
// the table: in a 4096-byte node with 3 records the table starts at 4088.
bool Planner::Offsets(const Region& tree, uint32_t nodeSize, uint32_t n,
                      std::vector<uint32_t>* offsets) const {
  offsets->clear();
  const uint8_t* node = tree.data.data() + uint64_t{n} * nodeSize;
  NodeDescriptorInfo d;
  DecodeNodeDescriptor(node, &d);
  if (kNodeDescriptorSize + 2u * (d.numRecords + 1u) > nodeSize) return false;
  const uint32_t tableStart = nodeSize - 2u * (d.numRecords + 1u);
  for (uint32_t i = 0; i <= d.numRecords; ++i) {
    const uint32_t offset = ReadBE16(node + nodeSize - 2u * (i + 1u));
    if ((i == 0 && offset != kNodeDescriptorSize) || (i != 0 && offset <= offsets->back()) ||
        offset > tableStart) {
      return false;
    }
    offsets->push_back(offset);
  }
  return true;
}

// Checks the tree's structure from the header down and notes where everything lies, changing
// nothing. The map nodes are followed first, then the levels from the root to the leaves. A tree
// that cannot be followed to its end is refused, because the later steps treat every node not
// reached as free.
bool Planner::WalkTree(const char* name, const Region& tree, TreeWalked* out) {
  const std::string area = name;
  if (tree.data.size() < 512) return Fail(area + ": the header node cannot be read");
  DecodeBTreeHeaderRecord(tree.data.data() + kBTreeHeaderRecordOffset, &out->header);
  const BTreeHeaderInfo& h = out->header;
  const uint32_t nodeSize = h.nodeSize;
  if (nodeSize < 512 || nodeSize > 32768 || (nodeSize & (nodeSize - 1)) != 0 ||
      uint64_t{h.totalNodes} * nodeSize > tree.data.size() || h.totalNodes == 0) {
    return Fail(area + ": node size or node count unusable");
  }
  const uint32_t nodes = h.totalNodes;
  out->inTree.assign(nodes, 0);
  std::vector<uint32_t> offsets;
  // The map: the header node's third record, then each map node's only one.
  uint64_t covered = 0;
  for (uint32_t n = 0, hops = 0;; ++hops) {
    // A chain that comes back to a node already taken would never end; the inTree mark stops it.
    if (n >= nodes || out->inTree[n] || hops > nodes) return Fail(area + ": the map node chain is broken");
    out->inTree[n] = 1;
    NodeDescriptorInfo d;
    DecodeNodeDescriptor(tree.data.data() + uint64_t{n} * nodeSize, &d);
    if (d.kind != (n == 0 ? kHeaderKind : kMapKind) || !Offsets(tree, nodeSize, n, &offsets))
      return Fail(area + ": map node " + Num(n) + " damaged");
    const uint32_t record = n == 0 ? 2 : 0;
    // Record r needs entries r and r + 1 in the offsets, hence at least 4 entries for the header
    // node's record 2 and 2 entries for a map node's record 0.
    if (offsets.size() < record + 2) return Fail(area + ": map node " + Num(n) + " has no map record");
    const uint32_t bytes = offsets[record + 1] - offsets[record];
    out->maps.emplace_back(uint64_t{n} * nodeSize + offsets[record], bytes);
    // Each map byte stands for 8 nodes, so a 256-byte map record covers 2048 of them.
    covered += uint64_t{bytes} * 8;
    if (d.fLink == 0) break;
    n = d.fLink;
  }
  if (covered < nodes) return Fail(area + ": the node map does not cover the tree");
  // A tree without a root is empty but valid: no leaves are noted, and the first and last leaf
  // stay 0.
  if (h.rootNode == 0) return true;
  if (h.rootNode >= nodes || h.treeDepth == 0 || h.treeDepth > kMaxDepth)
    return Fail(area + ": the root cannot be walked");
  std::vector<uint32_t> level{h.rootNode};
  // One whole level is read before the next, in the order of the index records. The leaves
  // therefore come out from left to right, which AddThread relies on when it looks for a place.
  for (uint32_t height = h.treeDepth; height >= 1; --height) {
    std::vector<uint32_t> next;
    for (const uint32_t n : level) {
      // A node reached twice, or one already taken as the header or a map node, means that the
      // index is crossed. Node 0 is the header and can be no child.
      if (n == 0 || n >= nodes || out->inTree[n])
        return Fail(area + ": node " + Num(n) + " cannot be walked");
      out->inTree[n] = 1;
      NodeDescriptorInfo d;
      const uint8_t* node = tree.data.data() + uint64_t{n} * nodeSize;
      DecodeNodeDescriptor(node, &d);
      if (d.kind != (height == 1 ? kLeafKind : kIndexKind) || d.height != height ||
          !Offsets(tree, nodeSize, n, &offsets)) {
        return Fail(area + ": node " + Num(n) + " damaged");
      }
      if (height == 1) {
        // 0 can stand for "none yet" because node 0 is never a leaf.
        if (out->firstLeaf == 0) out->firstLeaf = n;
        out->lastLeaf = n;
      }
      for (uint32_t i = 0; i < d.numRecords; ++i) {
        const uint8_t* record = node + offsets[i];
        const uint32_t size = offsets[i + 1] - offsets[i];
        if (height == 1) {
          out->leaves.emplace_back(uint64_t{n} * nodeSize + offsets[i], size);
          out->places.emplace_back(n, i);
          continue;
        }
        // The child's node number follows the key, padded to an even offset. HFS has a one-byte
        // key length and HFS Plus a two-byte one: a length of 6 puts the number at byte 8 in both,
        // while a length of 7 puts it at 8 in HFS and at 10 in HFS Plus.
        const uint32_t span = hfs_ ? ((1u + record[0] + 1u) & ~1u) : ((2u + ReadBE16(record) + 1u) & ~1u);
        if (span + 4 > size) return Fail(area + ": node " + Num(n) + " index record damaged");
        next.push_back(ReadBE32(record + span));
      }
    }
    level.swap(next);
  }
  return true;
}

// Brings the map and the header record in line with a finished walk. The walk must describe the
// tree as it now stands, so for the catalog this comes after MendThreads.
bool Planner::MendTree(const char* name, Region* tree, const TreeWalked& walked) {
  const std::string area = name;
  const BTreeHeaderInfo& before = walked.header;
  const uint32_t nodes = before.totalNodes;
  const uint32_t nodeSize = before.nodeSize;
  // Map bits as the walk found the nodes; bits past the tree's end stay as they are.
  uint32_t bit = 0;
  uint32_t marked = 0;
  uint32_t cleared = 0;
  uint32_t inUse = 0;
  for (const auto& [at, bytes] : walked.maps) {
    uint8_t* bits = tree->data.data() + at;
    for (uint32_t i = 0; i < bytes * 8 && bit < nodes; ++i, ++bit) {
      // The highest bit of a byte stands for the lowest node: node 10 is mask 0x20 in byte 1. The
      // count in bit runs on from one map record to the next, while i starts again in each.
      const uint8_t mask = static_cast<uint8_t>(0x80u >> (i % 8));
      const bool want = walked.inTree[bit] != 0;
      const bool has = (bits[i / 8] & mask) != 0;
      if (want && !has) ++marked;
      if (!want && has) ++cleared;
      bits[i / 8] = want ? (bits[i / 8] | mask) : (bits[i / 8] & static_cast<uint8_t>(~mask));
    }
  }
  for (uint32_t n = 0; n < nodes; ++n) inUse += walked.inTree[n];
  if (marked != 0) Repair(area + ": " + Num(marked) + " nodes in use marked in the node map");
  if (cleared != 0) Repair(area + ": " + Num(cleared) + " nodes used by nothing freed in the node map");
  // Set only when the volume's attributes promise that unused nodes are zeroed; otherwise old
  // bytes in free nodes are left alone.
  if (erasedFree_) {
    uint32_t erased = 0;
    for (uint32_t n = 0; n < nodes; ++n) {
      uint8_t* node = tree->data.data() + uint64_t{n} * nodeSize;
      if (walked.inTree[n] || std::all_of(node, node + nodeSize, [](uint8_t b) { return b == 0; })) continue;
      std::memset(node, 0, nodeSize);
      ++erased;
    }
    if (erased != 0) Repair(area + ": " + Num(erased) + " free nodes erased");
  }
  BTreeHeaderInfo after = before;
  after.leafRecords = static_cast<uint32_t>(walked.leaves.size());
  // Header and map nodes count as used too: of 100 nodes with 1 header and 20 tree nodes, 79 are
  // free.
  after.freeNodes = nodes - inUse;
  after.firstLeafNode = walked.firstLeaf;
  after.lastLeafNode = walked.lastLeaf;
  if (before.rootNode == 0) after.treeDepth = 0;
  const auto field = [&](const char* what, uint64_t was, uint64_t now) {
    if (was != now) Repair(area + ": " + what + " set to " + Num(now) + " (was " + Num(was) + ")");
  };
  field("leaf record count", before.leafRecords, after.leafRecords);
  field("free node count", before.freeNodes, after.freeNodes);
  field("first leaf node", before.firstLeafNode, after.firstLeafNode);
  field("last leaf node", before.lastLeafNode, after.lastLeafNode);
  field("depth", before.treeDepth, after.treeDepth);
  EncodeBTreeHeaderRecord(tree->data.data() + kBTreeHeaderRecordOffset, after);
  return true;
}

// Goes over the leaves twice. The first pass gathers IDs, children per parent and the blocks of
// each file; the second corrects folder records, which needs the children counts complete, since a
// folder's items may come after its own record. No record changes size, so the walk's offsets stay
// good.
bool Planner::MendCatalog(const TreeWalked& walked) {
  std::map<uint32_t, Item> items;
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> children;  // files, folders
  CatalogEntry entry;
  for (const auto& [at, size] : walked.leaves) {
    const uint8_t* record = catalog_.data.data() + at;
    const bool whole = hfs_ ? DecodeHfsCatalogRecord(record, size, h_.blockSize, &entry)
                            : DecodeHfsPlusCatalogRecord(record, size, &entry);
    if (!whole) return Fail("catalog: a record runs past its node");
    const uint16_t type = entry.recordType;
    const bool folder = type == (hfs_ ? kHfsFolderRecord : kHfsPlusFolderRecord);
    const bool file = type == (hfs_ ? kHfsFileRecord : kHfsPlusFileRecord);
    if (!folder && !file) continue;
    const uint32_t id = folder ? entry.folder.folderID : entry.file.fileID;
    // Two records with one ID leave it open which of them owns the children and the thread, so the
    // repair gives up.
    if (!items.emplace(id, Item{entry.key.parentID, folder, at, size}).second)
      return Fail("catalog: ID " + Num(id) + " used twice");
    maxID_ = std::max(maxID_, id);
    // Items are counted under the parent in their key. The root folder's own record has a parent
    // other than itself, so it does not add to the root's items.
    auto& count = children[entry.key.parentID];
    (folder ? count.second : count.first) += 1;
    if (folder) {
      // The header's folder count leaves out the root folder.
      if (id != kRootID) ++folders_;
      continue;
    }
    ++files_;
    // Both forks are marked here because MendBitmap later frees every block that nothing has
    // marked.
    MarkUsed(Extents(entry.file.dataFork, id, kDataForkType));
    MarkUsed(Extents(entry.file.resourceFork, id, kResourceForkType));
  }
  rootFiles_ = children[kRootID].first;
  rootFolders_ = children[kRootID].second;
  std::vector<uint8_t> encoded(std::max(kHfsCatalogRecordMaxEncoded, kHfsPlusCatalogRecordMaxEncoded));
  for (const auto& [id, item] : items) {
    if (!item.folder) continue;
    uint8_t* record = catalog_.data.data() + item.at;
    if (hfs_) {
      if (!DecodeHfsCatalogRecord(record, item.size, h_.blockSize, &entry))
        return Fail("catalog: record damaged");
    } else if (!DecodeHfsPlusCatalogRecord(record, item.size, &entry)) {
      return Fail("catalog: record damaged");
    }
    CatalogFolderInfo& d = entry.folder;
    const auto count = children[id];
    // Valence counts direct children of both kinds: 3 files and 2 folders make 5, while the folder
    // count further down would be 2.
    const uint32_t valence = count.first + count.second;
    bool changed = false;
    if (d.valence != valence) {
      // HFS stores the valence in 16 bits, so a larger number would be cut off.
      if (hfs_ && valence > 0xFFFF)
        return Fail("catalog: folder " + Num(id) + " holds too many items for HFS");
      Repair("catalog: folder " + Num(id) + " valence set to " + Num(valence) + " (was " + Num(d.valence) +
             ")");
      d.valence = valence;
      changed = true;
    }
    const bool counted = (d.flags & kHasFolderCountFlag) != 0;
    // A plain HFS Plus folder without the flag is left without a count; one with the flag gets its
    // number corrected. On HFSX a folder lacking the flag is given both flag and count.
    if (!hfs_ && (counted || hfsx_) && (!counted || d.reserved[0] != count.second)) {
      Repair("catalog: folder " + Num(id) + " folder count set to " + Num(count.second) +
             (counted ? " (was " + Num(d.reserved[0]) + ")" : " (had none)"));
      d.flags |= kHasFolderCountFlag;
      d.reserved[0] = count.second;
      changed = true;
    }
    if (!changed) continue;
    // Only the record part is replaced: the key stays byte for byte as it was.
    uint16_t length = 0;
    if (hfs_) {
      EncodeHfsCatalogRecord(encoded.data(), &entry, h_.blockSize, &length);
    } else {
      EncodeHfsPlusCatalogRecord(encoded.data(), &entry, &length);
    }
    // The key's length is taken separately from the old bytes and the encoded ones, since the two
    // keys need not take the same space.
    const uint32_t oldSpan =
        hfs_ ? HfsCatalogRecordOffset(record[0]) : HfsPlusCatalogRecordOffset(ReadBE16(record));
    const uint32_t newSpan =
        hfs_ ? HfsCatalogRecordOffset(encoded[0]) : HfsPlusCatalogRecordOffset(ReadBE16(encoded.data()));
    // The part after the key must be equally long in both, or the copy would spill into the next
    // record or leave old bytes behind.
    if (oldSpan > item.size || length < newSpan || item.size - oldSpan != length - newSpan)
      return Fail("catalog: folder " + Num(id) + " record is not of the usual size");
    std::memcpy(record + oldSpan, encoded.data() + newSpan, item.size - oldSpan);
  }
  return true;
}

bool Planner::DecodeLeaf(const TreeWalked& walked, size_t i, CatalogEntry* entry) const {
  const uint8_t* record = catalog_.data.data() + walked.leaves[i].first;
  const uint32_t size = walked.leaves[i].second;
  return hfs_ ? DecodeHfsCatalogRecord(record, size, h_.blockSize, entry)
              : DecodeHfsPlusCatalogRecord(record, size, entry);
}

// Threads are mended one at a time, the tree walked again after each: an
// edit moves the records after it.
bool Planner::MendThreads(TreeWalked* walked) {
  // Each round lists the threads and the items by ID, makes at most one edit, and walks again.
  // Orphans go first, which also frees room in their nodes for threads still to be added.
  CatalogEntry entry;
  for (size_t round = 0;; ++round) {
    std::map<uint32_t, size_t> threads;
    std::map<uint32_t, std::pair<size_t, bool>> items;  // leaf, needs a thread
    for (size_t i = 0; i < walked->leaves.size(); ++i) {
      if (!DecodeLeaf(*walked, i, &entry)) return Fail("catalog: a record runs past its node");
      const uint16_t type = entry.recordType;
      if (type == (hfs_ ? kHfsFolderThreadRecord : kHfsPlusFolderThreadRecord) ||
          type == (hfs_ ? kHfsFileThreadRecord : kHfsPlusFileThreadRecord)) {
        // In a thread's key the parent field holds the ID of the item it belongs to, so it is
        // compared directly with the items' own IDs.
        threads[entry.key.parentID] = i;
      } else if (type == (hfs_ ? kHfsFolderRecord : kHfsPlusFolderRecord)) {
        items[entry.folder.folderID] = {i, true};
      } else if (type == (hfs_ ? kHfsFileRecord : kHfsPlusFileRecord)) {
        // HFS Plus wants a thread for each file; HFS only for files that carry the flag.
        items[entry.file.fileID] = {i, !hfs_ || (entry.file.flags & kHfsFileThreadFlag) != 0};
      }
    }
    bool edited = false;
    for (const auto& [id, leaf] : threads) {
      if (items.count(id) != 0) continue;
      if (!RemoveThread(*walked, id, leaf)) return false;
      edited = true;
      break;
    }
    for (const auto& [id, item] : items) {
      // Once an edit is made the rest of the list is passed over, because the leaf numbers no
      // longer fit the tree.
      if (edited || !item.second || threads.count(id) != 0) continue;
      if (!AddThread(*walked, id, item.first)) return false;
      edited = true;
    }
    if (!edited) return true;
    // Bounds the loop should the edits not settle: it gives up once the round number exceeds the
    // count of leaf records.
    if (round > walked->leaves.size()) return Fail("catalog: threads could not be mended");
    *walked = TreeWalked{};
    if (!WalkTree("catalog", catalog_, walked)) return false;
  }
}

bool Planner::RemoveThread(const TreeWalked& walked, uint32_t id, size_t leaf) {
  // The walk gives the node and the place within it, which is what the node edit needs instead of
  // a byte offset.
  const auto [node, index] = walked.places[leaf];
  const uint32_t nodeSize = walked.header.nodeSize;
  // A node's first key is also its parent's: changing it is more than an in-place edit.
  if (index == 0 && walked.header.treeDepth > 1)
    return Fail("catalog: the orphaned thread of ID " + Num(id) + " opens its node");
  if (!RemoveNodeRecord(catalog_.data.data() + uint64_t{node} * nodeSize, nodeSize, index))
    return Fail("catalog: the orphaned thread of ID " + Num(id) + " is alone in its node");
  Repair("catalog: orphaned thread of ID " + Num(id) + " removed");
  return true;
}

// Builds the thread from the item's record: the key is the item's ID with an empty name, and the
// body holds the item's parent and name. It is then put where key order wants it, without
// splitting a node or changing the first key of one in a deeper tree.
bool Planner::AddThread(const TreeWalked& walked, uint32_t id, size_t leaf) {
  CatalogEntry item;
  if (!DecodeLeaf(walked, leaf, &item)) return Fail("catalog: a record runs past its node");
  const bool folder = item.recordType == (hfs_ ? kHfsFolderRecord : kHfsPlusFolderRecord);
  CatalogEntry thread;
  std::memset(&thread, 0, sizeof thread);
  thread.key.parentID = id;
  thread.recordType = folder ? (hfs_ ? kHfsFolderThreadRecord : kHfsPlusFolderThreadRecord)
                             : (hfs_ ? kHfsFileThreadRecord : kHfsPlusFileThreadRecord);
  thread.thread.parentID = item.key.parentID;
  thread.thread.name = item.key.name;
  std::vector<uint8_t> record(std::max(kHfsCatalogRecordMaxEncoded, kHfsPlusCatalogRecordMaxEncoded));
  uint16_t length = 0;
  if (hfs_) {
    EncodeHfsCatalogRecord(record.data(), &thread, h_.blockSize, &length);
  } else {
    EncodeHfsPlusCatalogRecord(record.data(), &thread, &length);
    length = static_cast<uint16_t>(length + 2 + 2 * item.key.nameLength);
  }
  // The thread's key (the ID, no name) comes before every record under that ID.
  size_t at = walked.leaves.size();
  CatalogKeyInfo key{};
  // Finds the first record whose parent ID is not below the new ID. For ID 20 among parents 16,
  // 18, 21 that is the record under 21, and the thread goes just before it.
  for (size_t i = 0; i < walked.leaves.size(); ++i) {
    const uint8_t* bytes = catalog_.data.data() + walked.leaves[i].first;
    const bool whole = hfs_ ? DecodeHfsCatalogKey(bytes, walked.leaves[i].second, &key)
                            : DecodeHfsPlusCatalogKey(bytes, walked.leaves[i].second, &key);
    if (whole && key.parentID >= id) {
      at = i;
      break;
    }
  }
  uint32_t node = 0;
  uint32_t index = 0;
  // Past every key, the thread follows the last record of the last leaf.
  if (at == walked.leaves.size()) {
    node = walked.lastLeaf;
    index = walked.places.empty() ? 0 : walked.places.back().second + 1;
  } else if (walked.places[at].second != 0) {
    // The record found is not its node's first, so the thread takes its index and pushes it back.
    std::tie(node, index) = walked.places[at];
  } else if (at > 0) {
    // Here the thread would become its node's first key, which the index above also holds. It is
    // appended to the node before instead: if the earlier record is node 5, index 9, the thread
    // becomes node 5, index 10.
    node = walked.places[at - 1].first;
    index = walked.places[at - 1].second + 1;
  } else if (walked.header.treeDepth == 1) {
    // With a single leaf there is no index above it, so the thread may become the first record;
    // index stays 0.
    node = walked.places[at].first;
  } else {
    return Fail("catalog: the missing thread of ID " + Num(id) + " would open the tree");
  }
  const uint32_t nodeSize = walked.header.nodeSize;
  if (node == 0 || !InsertNodeRecord(catalog_.data.data() + uint64_t{node} * nodeSize, nodeSize, index,
                                     record.data(), length)) {
    return Fail("catalog: no room for the missing thread of ID " + Num(id) + " in its node");
  }
  Repair("catalog: missing thread of " + std::string(folder ? "folder " : "file ") + Num(id) + " added");
  return true;
}

// Extents that overlap just set the same bytes again, so a shared block is counted once. An extent
// past the last block is not marked but noted in usedOutside_, which later stops the repair.
void Planner::MarkUsed(const std::vector<ExtentInfo>& extents) {
  for (const ExtentInfo& e : extents) {
    if (uint64_t{e.startBlock} + e.blockCount > h_.totalBlocks) {
      usedOutside_ = true;
      continue;
    }
    std::fill(used_.begin() + e.startBlock, used_.begin() + e.startBlock + e.blockCount, uint8_t{1});
  }
}

// Completes used_ with the blocks of the volume's own files and then makes the bitmap agree with
// it. MendCatalog must have run before, or the blocks of all files would look free.
bool Planner::MendBitmap() {
  MarkUsed(Extents(h_.extentsFile, kExtentsID, kDataForkType));
  MarkUsed(Extents(h_.catalogFile, kCatalogID, kDataForkType));
  const auto bad = overflow_.find({kBadBlocksID, kDataForkType});
  if (bad != overflow_.end()) {
    for (const ExtentsEntry& e : bad->second) {
      MarkUsed(
          std::vector<ExtentInfo>(e.extents, e.extents + (hfs_ ? kHfsExtentsPerRecord : kExtentsPerRecord)));
    }
  }
  const uint64_t bytes = (uint64_t{h_.totalBlocks} + 7) / 8;
  if (hfs_) {
    // The HFS bitmap is no file: it lies at a fixed sector of the volume, outside the allocation
    // blocks, so it is loaded by sector and never marked as used.
    if (!LoadSectors(where_.start + h_.bitmapStart, (bytes + 511) / 512, &bitmap_)) return false;
  } else {
    MarkUsed(Extents(h_.allocationFile, kAllocationID, kDataForkType));
    MarkUsed(Extents(h_.attributesFile, kAttributesID, kDataForkType));
    MarkUsed(Extents(h_.startupFile, kStartupID, kDataForkType));
    // The blocks holding the volume header and its alternate copy.
    const uint64_t volumeBytes = uint64_t{h_.totalBlocks} * h_.blockSize;
    // The volume header ends at byte 1535. With 512-byte blocks, head is 1535 / 512 + 1 = 3
    // blocks; with 4096-byte blocks it is 1.
    const uint32_t head = static_cast<uint32_t>(1535 / h_.blockSize + 1);
    // The last 1024 bytes hold the alternate header. For 1000 blocks of 512 bytes, tail is 510976
    // / 512 = 998, so blocks 998 and 999 are marked.
    const uint32_t tail = static_cast<uint32_t>((volumeBytes - 1024) / h_.blockSize);
    MarkUsed({ExtentInfo{0, std::min(head, h_.totalBlocks)}});
    if (tail >= head) MarkUsed({ExtentInfo{tail, h_.totalBlocks - tail}});
    if (!LoadBlocks(Extents(h_.allocationFile, kAllocationID, kDataForkType), &bitmap_)) return false;
    if (bitmap_.data.size() < bytes) return Fail("bitmap: the allocation file does not cover the volume");
  }
  // This has to come before any bit is changed: the blocks of a refused extent were not marked and
  // must not serve as grounds for freeing.
  if (usedOutside_) return Fail("extents: a fork lies outside the volume");
  uint8_t* bits = bitmap_.data.data();
  for (uint32_t b = 0; b < h_.totalBlocks;) {
    const bool bit = (bits[b / 8] >> (7 - b % 8)) & 1;
    if (bit == (used_[b] != 0)) {
      ++b;
      continue;
    }
    uint32_t end = b;
    // Extends over neighbouring blocks that are wrong in the same way, so they make a single line:
    // blocks 10 to 14, in use with clear bits, are reported as 10-14. A change of bit or a block
    // that agrees ends the run.
    while (end < h_.totalBlocks && (((bits[end / 8] >> (7 - end % 8)) & 1) != 0) == bit &&
           (used_[end] != 0) != bit) {
      const uint8_t mask = static_cast<uint8_t>(0x80u >> (end % 8));
      bits[end / 8] = bit ? (bits[end / 8] & static_cast<uint8_t>(~mask)) : (bits[end / 8] | mask);
      ++end;
    }
    Repair("bitmap: blocks " + Num(b) + "-" + Num(end - 1) +
           (bit ? " used by nothing freed" : " in use marked used"));
    b = end;
  }
  return true;
}

// Works out the header from the totals gathered so far, so it must be the last step of mending.
// The new values are encoded over the sector as read from the image.
bool Planner::MendHeader() {
  if (!LoadSectors(where_.start + kVolumeHeaderBlock, 1, &header_)) return false;
  VolumeHeaderInfo after = h_;
  const uint64_t usedCount = static_cast<uint64_t>(std::count(used_.begin(), used_.end(), uint8_t{1}));
  // used_ holds one byte per block, so its ones are the blocks in use, counted by the same rule
  // the bitmap was just mended to.
  after.freeBlocks = static_cast<uint32_t>(h_.totalBlocks - usedCount);
  after.fileCount = files_;
  after.folderCount = folders_;
  if (hfs_) {
    if (rootFiles_ > 0xFFFF || rootFolders_ > 0xFFFF) return Fail("header: root counts too large for HFS");
    after.rootFileCount = static_cast<uint16_t>(rootFiles_);
    after.rootFolderCount = static_cast<uint16_t>(rootFolders_);
  }
  // The next ID must lie above all those in use: with 40 as the highest and 30 stored, it becomes
  // 41. A stored value already higher is kept.
  if (maxID_ >= h_.nextCatalogID) after.nextCatalogID = maxID_ + 1;
  after.attributes |= kVolumeAttrUnmounted;
  const auto field = [&](const char* what, uint64_t was, uint64_t now) {
    if (was != now)
      Repair(std::string("header: ") + what + " set to " + Num(now) + " (was " + Num(was) + ")");
  };
  field("free blocks", h_.freeBlocks, after.freeBlocks);
  field("file count", h_.fileCount, after.fileCount);
  field("folder count", h_.folderCount, after.folderCount);
  field("root file count", h_.rootFileCount, after.rootFileCount);
  field("root folder count", h_.rootFolderCount, after.rootFolderCount);
  field("next catalog ID", h_.nextCatalogID, after.nextCatalogID);
  if (after.attributes != h_.attributes) Repair("header: marked as cleanly unmounted");
  if (hfs_) {
    EncodeMdb(header_.data.data(), after);
  } else {
    EncodeHfsPlusVolumeHeader(header_.data.data(), after);
  }
  return true;
}

// Adds a piece for each 512-byte sector in the range that differs from what was read. Pieces are
// appended, so the order of the calls is the order of the plan.
void Planner::Emit(const Region& region, uint64_t from, uint64_t to) {
  for (uint64_t at = from - from % 512; at < to && at < region.data.size(); at += 512) {
    if (std::memcmp(region.data.data() + at, region.original.data() + at, 512) == 0) continue;
    plan_.pieces.push_back(
        RepairPiece{region.sectors[at / 512],
                    std::vector<uint8_t>(region.data.begin() + at, region.data.begin() + at + 512)});
  }
}

// Chains the steps through ok, so that the first failure skips the rest. Pieces are put out only
// after every step has succeeded.
bool Planner::Run(std::string* error) {
  hfs_ = h_.signature == kHfsSignature;
  hfsx_ = h_.signature == kHfsxSignature;
  erasedFree_ = !hfs_ && (h_.attributes & kVolumeAttrUnusedNodesErased) != 0;
  perBlock_ = h_.blockSize / 512;
  bool ok = perBlock_ != 0 && h_.totalBlocks != 0;
  if (!ok) Fail("header: block size or count unusable");
  // A journal not put away may hold changes that would land over ours.
  if (ok && !hfs_ && (h_.attributes & kVolumeAttrJournaled) != 0 &&
      (h_.attributes & kVolumeAttrUnmounted) == 0)
    ok = Fail("the volume is journaled and was not put away: mount it once so the journal is replayed");
  // A header already refused gets an empty table, so its block count is not trusted for an
  // allocation.
  used_.assign(ok ? h_.totalBlocks : 0, 0);
  TreeWalked extentsTree;
  TreeWalked catalogTree;
  ok = ok && LoadBlocks(Extents(h_.extentsFile, kExtentsID, kDataForkType), &extents_) &&
       WalkTree("extents", extents_, &extentsTree);
  if (ok) {
    for (const auto& [at, size] : extentsTree.leaves) {
      // The decoders below are given no length, so a short record has to be caught here.
      if (size < (hfs_ ? kHfsExtentsRecordSize : kHfsPlusExtentsRecordSize)) {
        ok = Fail("extents: a record is too short");
        break;
      }
      ExtentsEntry e{};
      if (hfs_) {
        DecodeHfsExtentsEntry(extents_.data.data() + at, &e);
      } else {
        DecodeHfsPlusExtentsEntry(extents_.data.data() + at, &e);
      }
      // Records are kept in leaf order under file ID and fork type, the order in which Extents
      // appends them. This must be complete before the catalog is loaded, whose own file may have
      // overflow records.
      overflow_[{e.fileID, e.forkType}].push_back(e);
    }
  }
  // The order matters: threads first, as they move records; then the folders, which also mark file
  // blocks; then the tree headers, which count the final leaves; then the bitmap and the header,
  // which build on used_.
  ok = ok && LoadBlocks(Extents(h_.catalogFile, kCatalogID, kDataForkType), &catalog_) &&
       WalkTree("catalog", catalog_, &catalogTree) && MendThreads(&catalogTree) && MendCatalog(catalogTree) &&
       MendTree("extents", &extents_, extentsTree) && MendTree("catalog", &catalog_, catalogTree) &&
       MendBitmap() && MendHeader();
  if (!ok) {
    *error = error_;
    // Clears the repair lines gathered so far, so a caller never sees half a plan.
    plan_ = RepairPlan{};
    return false;
  }
  // Blocks in use marked first; then the nodes, then what counts them, then the header.
  Emit(bitmap_, 0, bitmap_.data.size());
  const uint64_t extentsNode = extentsTree.header.nodeSize;
  const uint64_t catalogNode = catalogTree.header.nodeSize;
  // Starts behind node 0, the header node. That node is put out on its own further down, once the
  // nodes it counts are in the plan.
  Emit(extents_, extentsNode, extents_.data.size());
  Emit(catalog_, catalogNode, catalog_.data.size());
  Emit(extents_, 0, extentsNode);
  Emit(catalog_, 0, catalogNode);
  // Remembered so that any piece added by the next call shows that the primary header changed.
  const size_t beforeHeader = plan_.pieces.size();
  Emit(header_, 0, 512);
  // The alternate follows the primary when that changed, or when the check found it wrong.
  const uint64_t size = VolumeSectors();
  if (size >= 4 && (alternateReported_ || plan_.pieces.size() != beforeHeader)) {
    Region alternate;
    // The alternate lies in the last sector but one: sector 998 of a volume of 1000.
    if (!LoadSectors(where_.start + size - 2, 1, &alternate)) {
      *error = error_;
      plan_ = RepairPlan{};
      return false;
    }
    // On HFS only the MDB's own bytes are compared, so a difference in the rest of the sector is
    // no reason to rewrite it.
    if (std::memcmp(alternate.data.data(), header_.data.data(), hfs_ ? kMdbSize : 512) != 0) {
      // Only data is replaced; original still holds the alternate as read, so Emit sees the
      // difference.
      alternate.data = header_.data;
      Repair("header: alternate " + std::string(hfs_ ? "MDB" : "volume header") +
             " rewritten from the primary");
      Emit(alternate, 0, 512);
    }
  }
  return true;
}

}  // namespace

// Tells from the wording of a reported problem whether the planner has a step for it. The patterns
// follow the checker's messages, so a message that is reworded needs its pattern changed as well,
// or the problem counts as beyond repair.
bool Repairable(const std::string& problem) {
  static const std::regex kLines[] = {
      std::regex("^(catalog|extents): (header counts \\d+ (leaf records|free nodes).*|free nodes \\d+ above "
                 "total .*|"
                 "node \\d+ (in use but free in the node map|marked in the node map but not in use)|"
                 "(first|last) leaf node .*|free node \\d+ is not erased)$"),
      std::regex("^catalog: folder \\d+ (valence .*|folder count .*|lacks its folder count)$"),
      std::regex("^catalog: ((file|folder) \\d+ has no thread|thread of ID \\d+ has no record)$"),
      std::regex("^bitmap: blocks \\d+-\\d+ (in use by .* but free in the bitmap|marked in use but used by "
                 "nothing)$"),
      std::regex(
          "^header: (free blocks .*|file count .*|folder count .*|root file count .*|root folder count .*|"
          "next catalog ID .*|alternate header disagrees with the primary|no alternate header at block .*)$"),
  };
  // regex_match wants the whole line to fit. "extents: node 12 marked in the node map but not in
  // use" passes, while the same words after "attributes:" do not, as that tree is not mended here.
  return std::any_of(std::begin(kLines), std::end(kLines),
                     [&](const std::regex& line) { return std::regex_match(problem, line); });
}

bool PlanRepair(RepairImage* image, const VolumeLocation& where, bool alternateReported, RepairPlan* plan,
                std::string* error) {
  *plan = RepairPlan{};
  // A new Planner is made for each call, so no counts or regions carry over from an earlier plan.
  return Planner(image, where, alternateReported, plan).Run(error);
}

}  // namespace volcheck
