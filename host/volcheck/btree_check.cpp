/*
 * Checks one B-tree file held in memory and hands its leaf records to the caller. Run decodes the
 * header node and stops there if it is unusable. After that ReadMap copies the node map into
 * marked_, Walk goes down from the root one level at a time and flags the nodes it reaches in
 * inTree_, and CheckMapAgainstTree compares the two. ReadMap has to come before Walk because it
 * also enters the header and map nodes in inTree_, so a child pointer to one of them is refused. A
 * finding in one of these passes does not keep the next from running.
 */
#include "volcheck/btree_check.h"

#include <algorithm>
#include <string>

#include "format/btree_codec.h"
#include "format/endian.h"

namespace volcheck {
namespace {

constexpr int8_t kLeafKind = -1;
constexpr int8_t kIndexKind = 0;
constexpr int8_t kHeaderKind = 1;
constexpr int8_t kMapKind = 2;
constexpr uint32_t kMaxDepth = 32;

std::string Num(uint64_t v) {
  return std::to_string(v);
}

class TreeWalk {
 public:
  TreeWalk(const std::vector<uint8_t>& file, const TreeShape& shape, Report* report, TreeContents* out)
      : file_(file), shape_(shape), report_(report), out_(out) {}

  void Run();

 private:
  // A node still to be visited, with the index record that led to it. parentKey points into file_
  // and is not a copy.
  struct Pending {
    uint32_t node;
    const uint8_t* parentKey;  // null for the root
    uint32_t parentKeySize;
    uint32_t parent;
  };

  void Problem(const std::string& what) { report_->Problem(shape_.name, what); }
  const uint8_t* Node(uint32_t n) const { return file_.data() + uint64_t{n} * nodeSize_; }
  // Record offsets of node n, checked; false (and reported) when unusable.
  bool Offsets(uint32_t n, const NodeDescriptorInfo& d, std::vector<uint32_t>* offsets);
  // Bytes from the start of the record to what follows its key: the length field plus the key,
  // rounded up to even. An HFS key length of 37 gives 38, an HFS Plus length of 7 gives 10. The
  // caller compares the span with the record size before using it.
  uint32_t KeySpan(const uint8_t* record) const {
    return shape_.hfs ? ((1u + record[0] + 1u) & ~1u) : ((2u + ReadBE16(record) + 1u) & ~1u);
  }
  void ReadMap();
  void Walk();
  void CheckMapAgainstTree();

  const std::vector<uint8_t>& file_;
  const TreeShape& shape_;
  Report* report_;
  TreeContents* out_;
  BTreeHeaderInfo h_{};
  uint32_t nodeSize_ = 0;
  uint32_t nodes_ = 0;
  // Both have one entry per node below nodes_, 0 or 1: reached through the tree or the map chain,
  // and set in the node map.
  std::vector<uint8_t> inTree_;
  std::vector<uint8_t> marked_;
};

bool TreeWalk::Offsets(uint32_t n, const NodeDescriptorInfo& d, std::vector<uint32_t>* offsets) {
  offsets->clear();
  const uint32_t count = d.numRecords;
  // The table at the node's end has one entry more than there are records; the extra one gives the
  // end of the last record.
  if (kNodeDescriptorSize + 2u * (count + 1u) > nodeSize_) {
    Problem("node " + Num(n) + " claims " + Num(count) + " records, more than fit");
    return false;
  }
  const uint8_t* node = Node(n);
  const uint32_t tableStart = nodeSize_ - 2u * (count + 1u);
  uint32_t previous = 0;
  for (uint32_t i = 0; i <= count; ++i) {
    const uint32_t offset = ReadBE16(node + nodeSize_ - 2u * (i + 1u));
    const bool first = i == 0;
    // Offsets have to start right after the descriptor, rise strictly and stay at or below the
    // table. So no record is empty, and offsets[i + 1] - offsets[i] cannot wrap. With 512-byte
    // nodes and 3 records the table starts at 504, and entry 0 is read at 510.
    if ((first && offset != kNodeDescriptorSize) || (!first && offset <= previous) || offset > tableStart) {
      Problem("node " + Num(n) + " record offset " + Num(i) + " (" + Num(offset) + ") out of the node");
      return false;
    }
    offsets->push_back(offset);
    previous = offset;
  }
  return true;
}

void TreeWalk::Run() {
  if (file_.size() < 512) {
    Problem("header node cannot be read");
    return;
  }
  NodeDescriptorInfo d0;
  DecodeNodeDescriptor(file_.data(), &d0);
  if (d0.kind != kHeaderKind) {
    // Kinds are signed; without the cast a leaf's -1 would print as a huge 64-bit number instead
    // of 255.
    Problem("node 0 is not a header node (kind " + Num(static_cast<uint8_t>(d0.kind)) + ")");
    return;
  }
  // The descriptor and header record are read at fixed places, since the node size is not known
  // until this record is decoded.
  DecodeBTreeHeaderRecord(file_.data() + kBTreeHeaderRecordOffset, &h_);
  out_->header = h_;
  nodeSize_ = h_.nodeSize;
  if (nodeSize_ < 512 || nodeSize_ > 32768 || (nodeSize_ & (nodeSize_ - 1)) != 0) {
    Problem("node size " + Num(nodeSize_) + " is not a power of two from 512 to 32768");
    return;
  }
  nodes_ = h_.totalNodes;
  if (uint64_t{nodes_} * nodeSize_ > file_.size()) {
    Problem("header counts " + Num(h_.totalNodes) + " nodes, the file holds " +
            Num(file_.size() / nodeSize_));
    // From here on nodes_ is the bound for every node access, so it must not exceed what the file
    // holds. A header that counts 100 nodes over a file of 40 leaves nodes_ at 40, while
    // h_.totalNodes stays 100.
    nodes_ = static_cast<uint32_t>(file_.size() / nodeSize_);
  }
  if (h_.freeNodes > h_.totalNodes)
    Problem("free nodes " + Num(h_.freeNodes) + " above total " + Num(h_.totalNodes));
  if (d0.numRecords < 3 || d0.height != 0) Problem("header node descriptor damaged");
  out_->readable = true;
  inTree_.assign(nodes_, 0);
  marked_.assign(nodes_, 0);
  if (nodes_ > 0) inTree_[0] = 1;
  ReadMap();
  Walk();
  CheckMapAgainstTree();
}

void TreeWalk::ReadMap() {
  uint32_t bit = 0;
  uint32_t node = 0;
  std::vector<uint8_t> seen(nodes_, 0);
  std::vector<uint32_t> offsets;
  while (bit < nodes_) {
    // seen is separate from inTree_ because node 0 is already flagged there. It stops a chain that
    // links back to itself.
    if (node >= nodes_ || seen[node]) {
      Problem("map node chain broken at node " + Num(node) + " before covering every node");
      return;
    }
    seen[node] = 1;
    inTree_[node] = 1;
    NodeDescriptorInfo d;
    DecodeNodeDescriptor(Node(node), &d);
    const int8_t want = node == 0 ? kHeaderKind : kMapKind;
    if (d.kind != want) {
      Problem("map node " + Num(node) + " has kind " + Num(static_cast<uint8_t>(d.kind)));
      return;
    }
    if (!Offsets(node, d, &offsets)) return;
    // The map is record 2 of the header node but record 0 of a map node. Its length needs the next
    // offset too, so the header node must yield at least four offsets.
    const uint32_t record = node == 0 ? 2 : 0;
    if (offsets.size() < record + 2) {
      Problem("map node " + Num(node) + " has no map record");
      return;
    }
    const uint8_t* bits = Node(node) + offsets[record];
    const uint32_t bytes = offsets[record + 1] - offsets[record];
    // bit runs on from one map record to the next. Within a byte the highest bit comes first: node
    // 0 is 0x80 of the first byte, node 9 is 0x40 of the second. Spare bits past nodes_ are
    // ignored.
    for (uint32_t i = 0; i < bytes * 8 && bit < nodes_; ++i, ++bit) {
      marked_[bit] = (bits[i / 8] >> (7 - i % 8)) & 1;
    }
    node = d.fLink;
    if (node == 0) break;
  }
}

void TreeWalk::Walk() {
  if (h_.rootNode == 0) {
    if (h_.treeDepth != 0 || h_.leafRecords != 0 || h_.firstLeafNode != 0 || h_.lastLeafNode != 0) {
      Problem("empty tree whose header gives depth " + Num(h_.treeDepth) + " and " + Num(h_.leafRecords) +
              " leaf records");
    }
    return;
  }
  if (h_.rootNode >= nodes_ || h_.treeDepth == 0 || h_.treeDepth > kMaxDepth) {
    Problem("root node " + Num(h_.rootNode) + " at depth " + Num(h_.treeDepth) + " cannot be walked");
    return;
  }
  std::vector<Pending> level{{h_.rootNode, nullptr, 0, 0}};
  std::vector<uint32_t> offsets;
  uint64_t leafCount = 0;
  // The height expected of each node comes from the header's depth, counting down to 1 at the
  // leaves. previousKey lives for a whole level, so key order is checked across node borders as
  // well.
  for (uint32_t height = h_.treeDepth; height >= 1 && !level.empty(); --height) {
    std::vector<Pending> next;
    uint32_t previousNode = 0;
    uint32_t previousForward = 0;
    const uint8_t* previousKey = nullptr;
    uint32_t previousKeySize = 0;
    for (size_t k = 0; k < level.size(); ++k) {
      const Pending& p = level[k];
      if (p.node == 0 || p.node >= nodes_) {
        Problem("node " + Num(p.parent) + " points to node " + Num(p.node) + ", outside the tree");
        continue;
      }
      if (inTree_[p.node]) {
        Problem("node " + Num(p.node) + " reached twice (a loop or a shared child)");
        continue;
      }
      inTree_[p.node] = 1;
      NodeDescriptorInfo d;
      DecodeNodeDescriptor(Node(p.node), &d);
      const int8_t want = height == 1 ? kLeafKind : kIndexKind;
      if (d.kind != want || d.height != height) {
        Problem("node " + Num(p.node) + " kind " + Num(static_cast<uint8_t>(d.kind)) + " height " +
                Num(d.height) + ", expected kind " + Num(static_cast<uint8_t>(want)) + " height " +
                Num(height));
        continue;
      }
      // Links are compared with the order in which the parents list their children. previousNode
      // is 0 at the start of a level, so the first node must have back link 0.
      if (d.bLink != previousNode) {
        Problem("node " + Num(p.node) + " back link " + Num(d.bLink) + ", expected " + Num(previousNode));
      }
      if (previousNode != 0 && previousForward != p.node) {
        Problem("node " + Num(previousNode) + " forward link " + Num(previousForward) + ", expected " +
                Num(p.node));
      }
      if (k + 1 == level.size() && d.fLink != 0) {
        Problem("node " + Num(p.node) + " ends its level but links forward to " + Num(d.fLink));
      }
      previousNode = p.node;
      previousForward = d.fLink;
      if (height == 1) {
        if (k == 0 && h_.firstLeafNode != p.node) {
          Problem("first leaf node " + Num(h_.firstLeafNode) + ", the tree's is " + Num(p.node));
        }
        if (k + 1 == level.size() && h_.lastLeafNode != p.node) {
          Problem("last leaf node " + Num(h_.lastLeafNode) + ", the tree's is " + Num(p.node));
        }
      }
      // Without usable offsets the records are skipped, but the link checks above have already
      // taken this node into account.
      if (!Offsets(p.node, d, &offsets)) continue;
      if (d.numRecords == 0) Problem("node " + Num(p.node) + " holds no records");
      const uint8_t* node = Node(p.node);
      for (uint32_t i = 0; i < d.numRecords; ++i) {
        const uint8_t* record = node + offsets[i];
        const uint32_t size = offsets[i + 1] - offsets[i];
        const uint32_t span = KeySpan(record);
        if (size < (shape_.hfs ? 1u : 2u) || span > size) {
          Problem("node " + Num(p.node) + " record " + Num(i) + " key runs past the record");
          continue;
        }
        int order = 0;
        // An index key must equal the first key of its child, not merely sort before it.
        if (i == 0 && p.parentKey != nullptr) {
          if (!shape_.compare(shape_.context, p.parentKey, p.parentKeySize, record, size, &order) ||
              order != 0) {
            Problem("index key in node " + Num(p.parent) + " differs from the first key of node " +
                    Num(p.node));
          }
        }
        if (previousKey != nullptr) {
          if (!shape_.compare(shape_.context, previousKey, previousKeySize, record, size, &order)) {
            Problem("node " + Num(p.node) + " record " + Num(i) + " key cannot be decoded");
            continue;
          }
          // Equal keys are refused too: each must be greater than the one before.
          if (order >= 0) Problem("node " + Num(p.node) + " record " + Num(i) + " key out of order");
        }
        previousKey = record;
        previousKeySize = size;
        if (height == 1) {
          out_->leaves.push_back(LeafRecord{record, size});
          ++leafCount;
        } else if (span + 4 > size) {
          // The child's node number is the four bytes after the key. With a span of 38 the record
          // must be at least 42 bytes long.
          Problem("node " + Num(p.node) + " index record " + Num(i) + " has no child pointer");
        } else {
          next.push_back(Pending{ReadBE32(record + span), record, size, p.node});
        }
      }
    }
    level.swap(next);
    if (height == 1) break;
  }
  if (leafCount != h_.leafRecords) {
    Problem("header counts " + Num(h_.leafRecords) + " leaf records, counted " + Num(leafCount));
  }
}

void TreeWalk::CheckMapAgainstTree() {
  uint32_t set = 0;
  for (uint32_t n = 0; n < nodes_; ++n) {
    set += marked_[n];
    if (inTree_[n] && !marked_[n]) Problem("node " + Num(n) + " in use but free in the node map");
    if (!inTree_[n] && marked_[n]) Problem("node " + Num(n) + " marked in the node map but not in use");
    if (shape_.erasedFree && !inTree_[n] && !marked_[n]) {
      const uint8_t* node = Node(n);
      if (std::any_of(node, node + nodeSize_, [](uint8_t b) { return b != 0; }))
        Problem("free node " + Num(n) + " is not erased");
    }
  }
  // Only comparable when nodes_ was not cut down to the file, since set covers just those nodes.
  // With 100 nodes and 12 marked, the header must say 88 free.
  if (h_.totalNodes == nodes_ && h_.totalNodes - set != h_.freeNodes) {
    Problem("header counts " + Num(h_.freeNodes) + " free nodes, the map " + Num(h_.totalNodes - set));
  }
}

}  // namespace

// The leaves put in out point into file, so file must stay alive and unchanged for as long as they
// are used.
void CheckTree(const std::vector<uint8_t>& file, const TreeShape& shape, Report* report, TreeContents* out) {
  *out = TreeContents{};
  TreeWalk(file, shape, report, out).Run();
}

}  // namespace volcheck
