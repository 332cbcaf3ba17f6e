/*
 * Checks one HFS, HFS Plus or HFSX volume in an image and returns a verdict, problem lines, notes
 * and a summary. CheckVolume locates the volume, lays any interrupted journal change over the
 * image, locates it again and hands the result to a VolumeCheck. That object works in a fixed
 * order: header, alternate header, extents tree, catalog, allocation. Each stage leaves state for
 * the next: the header sets the format flags and block scale, the extents tree fills the overflow
 * map, and the catalog fills the fork list. The last stage compares the blocks those forks claim
 * with the bitmap. Problems are collected rather than thrown, so most stages still run after an
 * earlier one has complained.
 */
#include "volcheck/volume_check.h"

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <utility>

#include "format/btree_codec.h"
#include "format/catalog_codec.h"
#include "format/endian.h"
#include "format/extents_codec.h"
#include "format/volume_header_codec.h"
#include "volcheck/btree_check.h"
#include "volcheck/check_image.h"
#include "volcheck/journal_overlay.h"
#include "volcheck/name_form.h"
#include "volcheck/name_order.h"

namespace volcheck {
namespace {

// Catalog IDs below kFirstUserID belong to the volume's own structures. The root folder has ID 2
// and is filed under parent 1, for which no folder record exists.
constexpr uint32_t kRootParentID = 1;
constexpr uint32_t kRootID = 2;
constexpr uint32_t kExtentsID = 3;
constexpr uint32_t kCatalogID = 4;
constexpr uint32_t kBadBlocksID = 5;
constexpr uint32_t kAllocationID = 6;
constexpr uint32_t kStartupID = 7;
constexpr uint32_t kAttributesID = 8;
constexpr uint32_t kFirstUserID = 16;
// In an HFS file record's flags: the file has a thread record. Without it a file on HFS may go
// without one.
constexpr uint16_t kHfsFileThreadFlag = 0x0002;
// In a folder record's flags: the folder keeps a count of its direct subfolders.
constexpr uint16_t kHasFolderCountFlag = 0x0010;
// A B-tree file bigger than this is refused rather than read into memory.
constexpr uint64_t kMaxTreeBytes = uint64_t{1} << 31;

std::string Num(uint64_t v) {
  return std::to_string(v);
}

// One fork that claims blocks. The file ID and fork type together form the key under which its
// overflow extents are looked up.
struct Fork {
  std::string owner;  // for messages: "file 23 data fork"
  uint32_t fileID;
  uint8_t forkType;
  ForkInfo info;
};

// What the catalog walk keeps of a file or folder record, so that parents, threads and counts can
// be compared once all leaves are read.
struct Item {
  uint32_t parent;
  bool folder;
  uint16_t flags;
  // Direct children, files and folders together; stored as 0 for a file.
  uint32_t valence;
  // Direct subfolders only; meaningful only when the flags carry kHasFolderCountFlag.
  uint32_t folderCount;
  std::u16string name;
};

// The way back from an ID to its record: a thread is keyed by the item's own ID and holds the
// item's parent and name.
struct Thread {
  uint32_t parent;
  bool folder;
  std::u16string name;
};

// Element 0 of either name array is the length and the characters start at 1. The length is also
// capped at the format's maximum, so a damaged one cannot read past the array. HFS bytes are
// widened, not translated from Mac Roman, which is enough because they are only compared with
// other names made here and with plain dots.
std::u16string NameOf(const CatalogName& name, bool hfs) {
  std::u16string out;
  if (hfs) {
    for (uint32_t i = 0; i < name.hfs[0] && i < kHfsNameMax; ++i)
      out += static_cast<char16_t>(name.hfs[1 + i]);
  } else {
    for (uint32_t i = 0; i < name.hfsPlus[0] && i < kHfsPlusNameMax; ++i) {
      out += static_cast<char16_t>(name.hfsPlus[1 + i]);
    }
  }
  return out;
}

// State of one check of one volume. Use it once: Run fills the counts, maps and fork list, and
// nothing resets them all for a second run.
class VolumeCheck {
 public:
  VolumeCheck(Image* image, const VolumeLocation& where) : image_(*image), where_(where), h_(where.header) {}
  void Run();
  Report& report() { return report_; }
  uint32_t files() const { return files_; }
  uint32_t folders() const { return folders_; }

  // Key orders handed to the tree walk.
  static bool CompareExtentKeys(const void* self, const uint8_t* a, uint32_t aSize, const uint8_t* b,
                                uint32_t bSize, int* order);
  static bool CompareCatalogKeys(const void* self, const uint8_t* a, uint32_t aSize, const uint8_t* b,
                                 uint32_t bSize, int* order);

 private:
  void Problem(const char* area, const std::string& what) { report_.Problem(area, what); }
  // Image sector where an allocation block begins. HFS counts blocks from firstAllocBlock, HFS
  // Plus from the volume's start. With start 0, firstAllocBlock 16 and 1024-byte blocks (perBlock_
  // 2), HFS block 5 is at 16 + 5 * 2 = sector 26.
  uint64_t Sector(uint32_t block) const {
    return where_.start + (hfs_ ? h_.firstAllocBlock : 0) + uint64_t{block} * perBlock_;
  }
  // Length of the volume in 512-byte sectors. A located size of 0 means none was given, so the
  // volume is taken to run to the image's end, or to be empty if it starts past that.
  uint64_t VolumeSectors() const {
    if (where_.size != 0) return where_.size;
    return image_.blocks() > where_.start ? image_.blocks() - where_.start : 0;
  }
  bool ErasesFreeNodes() const { return !hfs_ && (h_.attributes & kVolumeAttrUnusedNodesErased) != 0; }
  bool CheckHeader();
  void CheckAlternate();
  std::vector<ExtentInfo> ForkExtents(const Fork& fork, bool report);
  bool ReadFork(const Fork& fork, std::vector<uint8_t>* out);
  void LoadExtentsTree();
  void LoadCatalog();
  void CheckCatalog(const TreeContents& tree);
  void CheckAllocation();
  void MarkUsed(const Fork& fork, const std::vector<ExtentInfo>& extents);

  Image& image_;
  VolumeLocation where_;
  VolumeHeaderInfo h_;
  Report report_;
  bool hfs_ = false;
  bool hfsx_ = false;
  bool binaryOrder_ = false;
  uint64_t perBlock_ = 1;
  uint32_t files_ = 0;
  uint32_t folders_ = 0;
  // Overflow extent records by file ID and fork type, in tree order. ForkExtents reads them, so a
  // fork looked up before LoadExtentsTree shows only its inline extents.
  std::map<std::pair<uint32_t, uint8_t>, std::vector<ExtentsEntry>> overflow_;
  // Keys in overflow_ that some fork has asked for; those left over at the end have no owner.
  std::map<std::pair<uint32_t, uint8_t>, bool> claimed_;
  // File forks in catalog order, then the volume's own files. MarkUsed and marked_ depend on
  // positions here.
  std::vector<Fork> forks_;
  // One bit per allocation block; who uses a block is looked up only for a
  // problem line, so a large volume costs an eighth of a byte per block.
  std::vector<bool> used_;
  std::vector<std::vector<ExtentInfo>> marked_;  // per fork in forks_, as marked
  std::string OwnerOf(uint32_t block) const;
};

// Linear search over the extents marked so far, returning the first fork by position. When two
// forks claim a block, the one earlier in forks_ is named.
std::string VolumeCheck::OwnerOf(uint32_t block) const {
  for (size_t f = 0; f < marked_.size(); ++f) {
    for (const ExtentInfo& e : marked_[f]) {
      if (block >= e.startBlock && block - e.startBlock < e.blockCount) return forks_[f].owner;
    }
  }
  return "nothing";
}

// Orders by file ID, then fork type, then starting block, so the records of one fork lie together
// in rising fork order: (20, 0, 5) comes before (20, 0, 9), and both before (21, 0, 0).
bool VolumeCheck::CompareExtentKeys(const void* self, const uint8_t* a, uint32_t aSize, const uint8_t* b,
                                    uint32_t bSize, int* order) {
  const bool hfs = static_cast<const VolumeCheck*>(self)->hfs_;
  // Whole key including its length field. HFS: 1 length + 1 fork type + 4 file ID + 2 start block
  // = 8. HFS Plus: 2 length + 1 fork type + 1 pad + 4 file ID + 4 start block = 12.
  const uint32_t need = hfs ? 8 : 12;
  if (aSize < need || bSize < need) return false;
  ExtentsEntry x{};
  ExtentsEntry y{};
  if (hfs) {
    DecodeHfsExtentsKey(a, &x);
    DecodeHfsExtentsKey(b, &y);
  } else {
    DecodeHfsPlusExtentsKey(a, &x);
    DecodeHfsPlusExtentsKey(b, &y);
  }
  const auto kx = std::make_tuple(x.fileID, x.forkType, x.startBlock);
  const auto ky = std::make_tuple(y.fileID, y.forkType, y.startBlock);
  *order = kx < ky ? -1 : (ky < kx ? 1 : 0);
  return true;
}

// The parent ID decides first and the name only breaks ties, so a folder's children are neighbours
// in the tree. The name rule depends on hfs_ and binaryOrder_, which must both be set before the
// tree is walked. Names are passed from element 1 because element 0 is the length.
bool VolumeCheck::CompareCatalogKeys(const void* self, const uint8_t* a, uint32_t aSize, const uint8_t* b,
                                     uint32_t bSize, int* order) {
  const auto* check = static_cast<const VolumeCheck*>(self);
  CatalogKeyInfo x{};
  CatalogKeyInfo y{};
  if (check->hfs_) {
    if (!DecodeHfsCatalogKey(a, aSize, &x) || !DecodeHfsCatalogKey(b, bSize, &y)) return false;
  } else if (!DecodeHfsPlusCatalogKey(a, aSize, &x) || !DecodeHfsPlusCatalogKey(b, bSize, &y)) {
    return false;
  }
  if (x.parentID != y.parentID) {
    *order = x.parentID < y.parentID ? -1 : 1;
  } else if (check->hfs_) {
    *order = CompareMacRoman(x.name.hfs + 1, x.nameLength, y.name.hfs + 1, y.nameLength);
  } else if (check->binaryOrder_) {
    *order = CompareBinary(x.name.hfsPlus + 1, x.nameLength, y.name.hfsPlus + 1, y.nameLength);
  } else {
    *order = CompareFolded(x.name.hfsPlus + 1, x.nameLength, y.name.hfsPlus + 1, y.nameLength);
  }
  return true;
}

// Sets the format flags and perBlock_ that the other stages rely on. Returns false only when the
// geometry is unusable, that is when the blocks run past the volume or the HFS bitmap overlaps
// them; other findings are reported and the check goes on.
bool VolumeCheck::CheckHeader() {
  hfs_ = h_.signature == kHfsSignature;
  hfsx_ = h_.signature == kHfsxSignature;
  perBlock_ = h_.blockSize / 512;
  // A power of two shares no bits with the number below it: 4096 & 4095 is 0, while 3072 & 3071 is
  // 2048. HFS is left out because its block size may be any multiple of 512.
  if (!hfs_ && (h_.blockSize & (h_.blockSize - 1)) != 0) {
    Problem("header", "block size " + Num(h_.blockSize) + " is not a power of two");
  }
  if (!hfs_ && h_.version != (hfsx_ ? kHfsxVersion : 4)) Problem("header", "version " + Num(h_.version));
  // Worked out in 64 bits, since a 32-bit block count times the sectors per block can pass 32
  // bits.
  const uint64_t end = (hfs_ ? h_.firstAllocBlock : 0) + uint64_t{h_.totalBlocks} * perBlock_;
  if (end > VolumeSectors()) {
    Problem("header",
            Num(h_.totalBlocks) + " blocks of " + Num(h_.blockSize) + " bytes run past the volume's end");
    return false;
  }
  if (h_.freeBlocks > h_.totalBlocks) {
    Problem("header", "free blocks " + Num(h_.freeBlocks) + " above total " + Num(h_.totalBlocks));
  }
  // One 512-byte sector of bitmap covers 4096 blocks, rounded up: 10000 blocks need 3 sectors, so
  // a bitmap at sector 3 ends at 6 and firstAllocBlock must be at least 6.
  if (hfs_ && uint64_t{h_.bitmapStart} + (uint64_t{h_.totalBlocks} + 4095) / 4096 > h_.firstAllocBlock) {
    Problem("header", "volume bitmap at block " + Num(h_.bitmapStart) + " overlaps the allocation blocks");
    return false;
  }
  return true;
}

// The alternate header lies 1024 bytes before the volume's end, so in a volume of 1000 sectors it
// is sector 998. Only the geometry and the extents of the two tree files are compared; differing
// free-block or file counts are not reported.
void VolumeCheck::CheckAlternate() {
  const uint64_t size = VolumeSectors();
  if (size < 4) return;
  uint8_t block[512];
  if (!image_.Read(where_.start + size - 2, 1, block)) {
    Problem("header", "alternate header cannot be read");
    return;
  }
  VolumeHeaderInfo alt{};
  if (hfs_) {
    DecodeMdb(block, &alt);
  } else {
    DecodeHfsPlusVolumeHeader(block, &alt);
  }
  if (alt.signature != h_.signature) {
    Problem("header", "no alternate header at block " + Num(size - 2));
    return;
  }
  const auto sameFork = [](const ForkInfo& a, const ForkInfo& b) {
    for (uint32_t i = 0; i < kExtentsPerRecord; ++i) {
      if (a.extents[i].startBlock != b.extents[i].startBlock ||
          a.extents[i].blockCount != b.extents[i].blockCount) {
        return false;
      }
    }
    return true;
  };
  if (alt.blockSize != h_.blockSize || alt.totalBlocks != h_.totalBlocks ||
      !sameFork(alt.extentsFile, h_.extentsFile) || !sameFork(alt.catalogFile, h_.catalogFile)) {
    Problem("header", "alternate header disagrees with the primary");
  }
}

// Collects a fork's extents in fork order: the inline ones first, then those of its overflow
// records. It also marks the fork's overflow key as claimed, whether or not report is set.
// ReadFork passes false because CheckAllocation goes over the same volume files again with true,
// and each problem should make one line.
std::vector<ExtentInfo> VolumeCheck::ForkExtents(const Fork& fork, bool report) {
  std::vector<ExtentInfo> out;
  uint64_t blocks = 0;
  const uint32_t slots = hfs_ ? kHfsExtentsPerRecord : kExtentsPerRecord;
  const auto take = [&](const ExtentInfo* extents) {
    for (uint32_t i = 0; i < slots; ++i) {
      // An empty slot is skipped rather than taken as the end, so a filled slot after it still
      // counts.
      if (extents[i].blockCount == 0) continue;
      out.push_back(extents[i]);
      blocks += extents[i].blockCount;
    }
  };
  take(fork.info.extents);
  const auto key = std::make_pair(fork.fileID, fork.forkType);
  const auto more = overflow_.find(key);
  if (more != overflow_.end()) {
    claimed_[key] = true;
    for (const ExtentsEntry& e : more->second) {
      // An overflow record's key says how many fork blocks come before it. With inline extents of
      // 10, 5 and 5 blocks the first record must start at 20. The test comes before take, which
      // adds the record's own blocks to the sum.
      if (report && e.startBlock != blocks) {
        Problem("extents", fork.owner + " overflow record starts at fork block " + Num(e.startBlock) +
                               ", expected " + Num(blocks));
      }
      take(e.extents);
    }
  }
  if (report && blocks != fork.info.totalBlocks) {
    Problem("extents", fork.owner + " holds " + Num(fork.info.totalBlocks) +
                           " blocks, its extents add up to " + Num(blocks));
  }
  const uint64_t logical = (uint64_t{fork.info.logicalSizeHigh} << 32) | fork.info.logicalSizeLow;
  if (report && logical > uint64_t{fork.info.totalBlocks} * h_.blockSize) {
    Problem("extents", fork.owner + " logical size " + Num(logical) + " beyond its " +
                           Num(fork.info.totalBlocks) + " blocks");
  }
  return out;
}

// Reads all blocks allocated to the fork, not just its logical size. Extents are tested against
// the volume, and the total against the limit, before any memory is taken for them, so damaged
// counts cannot ask for a huge buffer.
bool VolumeCheck::ReadFork(const Fork& fork, std::vector<uint8_t>* out) {
  out->clear();
  const std::vector<ExtentInfo> extents = ForkExtents(fork, false);
  uint64_t bytes = 0;
  for (const ExtentInfo& e : extents) {
    if (uint64_t{e.startBlock} + e.blockCount > h_.totalBlocks) return false;
    bytes += uint64_t{e.blockCount} * h_.blockSize;
  }
  // The limit also keeps a single extent to at most 4194304 sectors, so the narrowing cast below
  // loses nothing.
  if (bytes > kMaxTreeBytes) return false;
  out->resize(bytes);
  uint64_t at = 0;
  for (const ExtentInfo& e : extents) {
    const uint64_t sectors = uint64_t{e.blockCount} * perBlock_;
    if (!image_.Read(Sector(e.startBlock), static_cast<uint32_t>(sectors), out->data() + at)) return false;
    at += sectors * 512;
  }
  return true;
}

// Must run before any other fork is resolved. The extents file itself is read while overflow_ is
// still empty, so only the extents in the volume header are used for it.
void VolumeCheck::LoadExtentsTree() {
  const Fork fork{"extents file", kExtentsID, kDataForkType, h_.extentsFile};
  std::vector<uint8_t> file;
  if (!ReadFork(fork, &file)) {
    Problem("extents", "the tree's blocks lie outside the volume");
    return;
  }
  TreeContents tree;
  CheckTree(file, TreeShape{"extents", hfs_, CompareExtentKeys, this, ErasesFreeNodes()}, &report_, &tree);
  for (const LeafRecord& leaf : tree.leaves) {
    const uint32_t need = hfs_ ? kHfsExtentsRecordSize : kHfsPlusExtentsRecordSize;
    if (leaf.size < need) {
      Problem("extents", "record of " + Num(leaf.size) + " bytes is too short");
      continue;
    }
    ExtentsEntry e{};
    if (hfs_) {
      DecodeHfsExtentsEntry(leaf.data, &e);
    } else {
      DecodeHfsPlusExtentsEntry(leaf.data, &e);
    }
    if (e.fileID == kExtentsID) Problem("extents", "the extents file has overflow records of its own");
    // Records are appended in tree order, which in a sound tree is rising start block; ForkExtents
    // relies on that when it adds up the blocks.
    overflow_[{e.fileID, e.forkType}].push_back(e);
  }
}

void VolumeCheck::LoadCatalog() {
  const Fork fork{"catalog file", kCatalogID, kDataForkType, h_.catalogFile};
  std::vector<uint8_t> file;
  if (!ReadFork(fork, &file)) {
    Problem("catalog", "the tree's blocks lie outside the volume");
    return;
  }
  // On HFSX the tree's own header says how names are compared. It has to be read before CheckTree,
  // whose key comparison looks at binaryOrder_. The size test keeps the header record inside the
  // buffer.
  if (hfsx_ && file.size() >= 512) {
    BTreeHeaderInfo header{};
    DecodeBTreeHeaderRecord(file.data() + kBTreeHeaderRecordOffset, &header);
    binaryOrder_ = header.keyCompareType == kKeyCompareBinary;
  }
  TreeContents tree;
  CheckTree(file, TreeShape{"catalog", hfs_, CompareCatalogKeys, this, ErasesFreeNodes()}, &report_, &tree);
  // With an unreadable header node there are no leaves, and going on would add misleading lines
  // such as a missing root folder.
  if (tree.readable) CheckCatalog(tree);
}

// Two passes. The first decodes the leaves into items and threads and queues file forks for
// CheckAllocation. The second compares items with their parents, threads and counts, which needs
// the full maps because a parent's record may come later in the tree than its children.
void VolumeCheck::CheckCatalog(const TreeContents& tree) {
  std::map<uint32_t, Item> items;
  std::map<uint32_t, Thread> threads;
  uint32_t maxID = 0;
  CatalogEntry entry;
  for (const LeafRecord& leaf : tree.leaves) {
    const bool whole = hfs_ ? DecodeHfsCatalogRecord(leaf.data, leaf.size, h_.blockSize, &entry)
                            : DecodeHfsPlusCatalogRecord(leaf.data, leaf.size, &entry);
    if (!whole) {
      Problem("catalog", "record under parent " + Num(entry.key.parentID) + " runs past its node");
      continue;
    }
    const uint16_t type = entry.recordType;
    const bool folder = type == (hfs_ ? kHfsFolderRecord : kHfsPlusFolderRecord);
    const bool file = type == (hfs_ ? kHfsFileRecord : kHfsPlusFileRecord);
    const bool folderThread = type == (hfs_ ? kHfsFolderThreadRecord : kHfsPlusFolderThreadRecord);
    const bool fileThread = type == (hfs_ ? kHfsFileThreadRecord : kHfsPlusFileThreadRecord);
    if (folder || file) {
      const uint32_t id = folder ? entry.folder.folderID : entry.file.fileID;
      // The folder count comes from the folder record's first reserved word, where HFS Plus keeps
      // it.
      Item item{entry.key.parentID,
                folder,
                folder ? entry.folder.flags : entry.file.flags,
                folder ? entry.folder.valence : 0,
                folder ? entry.folder.reserved[0] : 0,
                NameOf(entry.key.name, hfs_)};
      if (id < kFirstUserID && id != kRootID) {
        Problem("catalog", std::string(folder ? "folder" : "file") + " with reserved ID " + Num(id));
      }
      // Mac OS X reads "." and ".." as the folder and its parent, so Apple's
      // checker calls these names illegal on HFS, however classic Mac OS took them.
      if (hfs_ && (item.name == u"." || item.name == u"..")) {
        Problem("catalog", std::string(folder ? "folder " : "file ") + Num(id) + " has the illegal name \"" +
                               std::string(item.name.size(), '.') + "\"");
      }
      if (!hfs_ && !IsDecomposed(entry.key.name.hfsPlus + 1, entry.key.nameLength)) {
        Problem("catalog", std::string(folder ? "folder " : "file ") + Num(id) +
                               " name is not in canonical decomposed form");
      }
      // The first record with an ID is kept. A second one is neither counted nor given forks, so
      // its blocks may later also show up as marked but used by nothing.
      if (!items.emplace(id, item).second) {
        Problem("catalog", "ID " + Num(id) + " used by two records");
        continue;
      }
      maxID = std::max(maxID, id);
      if (folder) {
        ++folders_;
      } else {
        ++files_;
        forks_.push_back(Fork{"file " + Num(id) + " data fork", id, kDataForkType, entry.file.dataFork});
        forks_.push_back(
            Fork{"file " + Num(id) + " resource fork", id, kResourceForkType, entry.file.resourceFork});
      }
    } else if (folderThread || fileThread) {
      // A thread's key is the item's ID with an empty name, so here the key's parentID is the item
      // itself, and the real parent is inside the record.
      if (entry.key.nameLength != 0)
        Problem("catalog", "thread of ID " + Num(entry.key.parentID) + " has a name");
      threads[entry.key.parentID] =
          Thread{entry.thread.parentID, folderThread, NameOf(entry.thread.name, hfs_)};
    } else {
      Problem("catalog", "record of unknown type " + Num(type) + " under parent " + Num(entry.key.parentID));
    }
  }

  std::map<uint32_t, std::pair<uint32_t, uint32_t>> children;  // files, folders
  for (const auto& [id, item] : items) {
    const char* what = item.folder ? "folder" : "file";
    auto& count = children[item.parent];
    (item.folder ? count.second : count.first) += 1;
    if (id == kRootID) {
      if (item.parent != kRootParentID) Problem("catalog", "root folder under parent " + Num(item.parent));
    } else {
      // The parent must exist and be a folder; a file ID as parent is reported the same way as a
      // missing one.
      const auto parent = items.find(item.parent);
      if (parent == items.end() || !parent->second.folder) {
        Problem("catalog", std::string(what) + " " + Num(id) + " under missing folder " + Num(item.parent));
      }
    }
    // Folders, and files on HFS Plus and HFSX, must have a thread. An HFS file needs one only when
    // its flag says so, but a thread that exists is still compared with the record.
    const bool needsThread = item.folder || !hfs_ || (item.flags & kHfsFileThreadFlag) != 0;
    const auto thread = threads.find(id);
    if (thread == threads.end()) {
      if (needsThread) Problem("catalog", std::string(what) + " " + Num(id) + " has no thread");
    } else if (thread->second.folder != item.folder || thread->second.parent != item.parent ||
               thread->second.name != item.name) {
      Problem("catalog", std::string(what) + " " + Num(id) + " thread does not match its record");
    }
  }
  if (items.find(kRootID) == items.end()) Problem("catalog", "no root folder");
  for (const auto& [id, thread] : threads) {
    const auto item = items.find(id);
    if (item == items.end()) Problem("catalog", "thread of ID " + Num(id) + " has no record");
  }
  for (const auto& [id, item] : items) {
    if (!item.folder) continue;
    // An ID without children gets a zero pair here, so an empty folder is expected to have valence
    // 0.
    const auto count = children[id];
    if (item.valence != count.first + count.second) {
      Problem("catalog", "folder " + Num(id) + " valence " + Num(item.valence) + ", counted " +
                             Num(count.first + count.second));
    }
    // HFSX folders must keep a count of their subfolders; on HFS Plus one may.
    if (!hfs_) {
      if ((item.flags & kHasFolderCountFlag) == 0) {
        if (hfsx_) Problem("catalog", "folder " + Num(id) + " lacks its folder count");
      } else if (item.folderCount != count.second) {
        Problem("catalog", "folder " + Num(id) + " folder count " + Num(item.folderCount) + ", counted " +
                               Num(count.second));
      }
    }
  }
  if (h_.fileCount != files_)
    Problem("header", "file count " + Num(h_.fileCount) + ", counted " + Num(files_));
  // The header's folder count leaves out the root, which folders_ includes. The test avoids
  // wrapping below zero when no folder was found.
  const uint32_t subfolders = folders_ > 0 ? folders_ - 1 : 0;
  if (h_.folderCount != subfolders) {
    Problem("header", "folder count " + Num(h_.folderCount) + ", counted " + Num(subfolders));
  }
  if (hfs_) {
    const auto root = children[kRootID];
    if (h_.rootFileCount != root.first) {
      Problem("header", "root file count " + Num(h_.rootFileCount) + ", counted " + Num(root.first));
    }
    if (h_.rootFolderCount != root.second) {
      Problem("header", "root folder count " + Num(h_.rootFolderCount) + ", counted " + Num(root.second));
    }
  }
  if (maxID >= h_.nextCatalogID) {
    Problem("header", "next catalog ID " + Num(h_.nextCatalogID) + " not above ID " + Num(maxID) + " in use");
  }
}

// Sets the bits of a fork's extents in used_ and remembers the extents for OwnerOf. An extent
// reaching outside the volume is reported and skipped whole, since its block numbers would run
// past used_.
void VolumeCheck::MarkUsed(const Fork& fork, const std::vector<ExtentInfo>& extents) {
  // The position is taken from the reference's address, so fork must be an element of forks_
  // itself, never a copy.
  const size_t index = static_cast<size_t>(&fork - forks_.data());
  if (marked_.size() <= index) marked_.resize(index + 1);
  for (const ExtentInfo& e : extents) {
    if (uint64_t{e.startBlock} + e.blockCount > h_.totalBlocks) {
      Problem("extents", fork.owner + " extent " + Num(e.startBlock) + "+" + Num(e.blockCount) +
                             " lies outside the volume");
      continue;
    }
    // One line per extent however many blocks clash, naming the owner of the first shared block.
    bool shared = false;
    uint32_t first = 0;
    for (uint32_t b = e.startBlock; b < e.startBlock + e.blockCount; ++b) {
      if (used_[b] && !shared) {
        shared = true;
        first = b;
      }
      used_[b] = true;
    }
    if (shared) {
      Problem("extents", fork.owner + " extent " + Num(e.startBlock) + "+" + Num(e.blockCount) +
                             " shares blocks with " + OwnerOf(first));
    }
    // Added only after the clash is reported; otherwise OwnerOf could find this very extent and
    // name the fork as sharing with itself.
    marked_[index].push_back(e);
  }
}

// Marks the blocks of all known forks, reports overflow records nobody claimed, then compares the
// result with the bitmap and the bitmap with the header's free count. The order matters: claims
// are complete only after the forks and the bad-block file have been gone through.
void VolumeCheck::CheckAllocation() {
  used_.assign(h_.totalBlocks, false);
  marked_.clear();
  // Forks are referred to by index from here on; no more are added but these.
  forks_.reserve(forks_.size() + 8);
  forks_.push_back(Fork{"extents file", kExtentsID, kDataForkType, h_.extentsFile});
  forks_.push_back(Fork{"catalog file", kCatalogID, kDataForkType, h_.catalogFile});
  if (!hfs_) {
    forks_.push_back(Fork{"allocation file", kAllocationID, kDataForkType, h_.allocationFile});
    forks_.push_back(Fork{"attributes file", kAttributesID, kDataForkType, h_.attributesFile});
    forks_.push_back(Fork{"startup file", kStartupID, kDataForkType, h_.startupFile});
    // The blocks holding the volume header and its alternate copy.
    forks_.push_back(Fork{"volume header", 0, 0, {}});
    // The primary header fills bytes 1024 to 1535 and the blocks before it are reserved too: with
    // 512-byte blocks head is 1535 / 512 + 1 = 3, with 4096-byte blocks 1. For 1000 blocks of 4096
    // bytes tail is (4096000 - 1024) / 4096 = 999, one block. When tail falls below head the first
    // extent already covers it, and marking it again would report a false clash.
    const uint64_t bytes = uint64_t{h_.totalBlocks} * h_.blockSize;
    const uint32_t head = static_cast<uint32_t>(1535 / h_.blockSize + 1);
    const uint32_t tail = static_cast<uint32_t>((bytes - 1024) / h_.blockSize);
    MarkUsed(forks_.back(), {ExtentInfo{0, std::min(head, h_.totalBlocks)}});
    if (tail >= head) MarkUsed(forks_.back(), {ExtentInfo{tail, h_.totalBlocks - tail}});
  }
  for (Fork& fork : forks_) {
    // Already marked above from made-up extents. Passing it to ForkExtents would look up file ID 0
    // and could claim stray overflow records filed under it.
    if (fork.owner == "volume header") continue;
    MarkUsed(fork, ForkExtents(fork, true));
  }
  // The bad-block file has no catalog record: its extents only take blocks.
  const auto bad = overflow_.find({kBadBlocksID, kDataForkType});
  if (bad != overflow_.end()) {
    claimed_[bad->first] = true;
    forks_.push_back(Fork{"bad-block file", kBadBlocksID, kDataForkType, {}});
    std::vector<ExtentInfo> extents;
    for (const ExtentsEntry& e : bad->second)
      extents.insert(extents.end(), e.extents, e.extents + kExtentsPerRecord);
    // Unused slots of an extent record have a count of zero and would only clutter the list.
    extents.erase(
        std::remove_if(extents.begin(), extents.end(), [](const ExtentInfo& e) { return e.blockCount == 0; }),
        extents.end());
    MarkUsed(forks_.back(), extents);
  }
  for (const auto& [key, records] : overflow_) {
    // Indexing adds a false entry for a key no fork asked for, which is just the case to report.
    if (!claimed_[key]) {
      Problem("extents",
              "overflow records of file " + Num(key.first) + " fork " + Num(key.second) + " have no owner");
    }
  }

  std::vector<uint8_t> bitmap;
  const uint64_t bytes = (uint64_t{h_.totalBlocks} + 7) / 8;
  if (hfs_) {
    // Whole sectors are read: 10000 blocks need 1250 bytes, rounded up to 1536, or 3 sectors. The
    // bits past the last block are not looked at.
    bitmap.resize((bytes + 511) / 512 * 512);
    if (!image_.Read(where_.start + h_.bitmapStart, static_cast<uint32_t>(bitmap.size() / 512),
                     bitmap.data())) {
      Problem("bitmap", "cannot be read");
      return;
    }
  } else if (!ReadFork(Fork{"allocation file", kAllocationID, kDataForkType, h_.allocationFile}, &bitmap) ||
             bitmap.size() < bytes) {
    Problem("bitmap", "the allocation file does not cover the volume");
    return;
  }
  uint32_t marked = 0;
  // Runs, not single blocks, so that one damage makes one line.
  for (uint32_t b = 0; b < h_.totalBlocks;) {
    // The highest bit of a byte is its lowest block: block 10 is in byte 1, shifted right by 7 - 2
    // = 5.
    const bool bit = (bitmap[b / 8] >> (7 - b % 8)) & 1;
    marked += bit;
    if (bit == used_[b]) {
      ++b;
      continue;
    }
    uint32_t end = b + 1;
    // The run goes on while the bitmap bit keeps its value and still disagrees with used_. If
    // blocks 10 to 14 are in use but clear in the bitmap, one line covers 10-14, naming the owner
    // of block 10 only. Set bits are added to marked here as well, because the outer loop jumps
    // past the run.
    while (end < h_.totalBlocks && ((bitmap[end / 8] >> (7 - end % 8)) & 1) == bit && used_[end] != bit) {
      marked += bit;
      ++end;
    }
    if (!bit) {
      Problem("bitmap", "blocks " + Num(b) + "-" + Num(end - 1) + " in use by " + OwnerOf(b) +
                            " but free in the bitmap");
    } else {
      Problem("bitmap", "blocks " + Num(b) + "-" + Num(end - 1) + " marked in use but used by nothing");
    }
    b = end;
  }
  // The header is held against the bitmap as it stands, not against used_, so a wrong bitmap and a
  // wrong free count make separate lines.
  if (h_.totalBlocks - marked != h_.freeBlocks) {
    Problem("header",
            "free blocks " + Num(h_.freeBlocks) + ", the bitmap leaves " + Num(h_.totalBlocks - marked));
  }
}

// A false from CheckHeader ends the run, because the later stages use the block count and offsets
// to address the image and size their tables. The file and folder counts then stay 0.
void VolumeCheck::Run() {
  if (!CheckHeader()) return;
  CheckAlternate();
  LoadExtentsTree();
  LoadCatalog();
  CheckAllocation();
}

const char* FormatName(const VolumeLocation& where) {
  if (where.format == LocatedFormat::kHfs) return "HFS";
  if (where.format == LocatedFormat::kHfsx) return where.embedded ? "HFSX in an HFS wrapper" : "HFSX";
  return where.embedded ? "HFS+ in an HFS wrapper" : "HFS+";
}

}  // namespace

// Failures to open or locate a volume return early with only a summary. Once a volume is found,
// the verdict depends on the problem count alone; notes about the journal or an unclean unmount do
// not make it damaged.
CheckResult CheckVolume(const std::string& path, const DeviceShape& shape) {
  CheckResult result;
  Image image;
  std::string error;
  if (!image.Open(path, &error)) {
    result.summary = path + ": " + error;
    return result;
  }
  VolumeLocation where;
  if (LocateVolume(image.source(), shape, &where) != kOk) {
    result.summary = path + ": the image is too short to hold a volume";
    return result;
  }
  if (where.format == LocatedFormat::kNone || where.format == LocatedFormat::kIso9660) {
    result.summary = path + ": no HFS or HFS Plus volume found";
    // No usable volume was found, but a wrapper pointing to a bad embedded header is damage rather
    // than a foreign image.
    if (where.embeddedFault != kOk) {
      result.verdict = Verdict::kDamaged;
      result.problems.push_back("header: the wrapper's embedded HFS Plus volume header is damaged");
      result.problemCount = 1;
    }
    return result;
  }
  // The volume as the next mount leaves it: what a journal holds is replayed first.
  const JournalFinding journal = LayJournalOver(&image, where);
  if (journal == JournalFinding::kDamaged) {
    result.verdict = Verdict::kDamaged;
    result.problems.push_back(
        "journal: it holds transactions that do not hold together; the volume is refused");
    result.problemCount = 1;
    result.summary = std::string(FormatName(where)) + " volume: its journal is damaged";
    return result;
  }
  // The replay may have put back the volume header itself, so the location and the header copy
  // taken before it could be stale. VolumeCheck must be built from the new ones.
  if (journal == JournalFinding::kReplayed && LocateVolume(image.source(), shape, &where) != kOk) {
    result.summary = path + ": the image is too short to hold a volume";
    return result;
  }
  VolumeCheck check(&image, where);
  // Reported before Run so that it leads the list; the check then goes on with the volume that was
  // located.
  if (where.embeddedFault != kOk) {
    check.report().Problem("header", "the wrapper's embedded HFS Plus volume header is damaged");
  }
  check.Run();
  result.problems = check.report().lines();
  result.problemCount = check.report().count();
  result.verdict = result.problemCount == 0 ? Verdict::kClean : Verdict::kDamaged;
  if (journal == JournalFinding::kTooLarge) {
    result.notes.push_back(
        "note: the journal holds an interrupted change too large to check as replayed; checked as the image "
        "stands (the next mount replays it)");
  }
  if (journal == JournalFinding::kReplayed) {
    result.notes.push_back(
        "note: the journal holds an interrupted change; checked as replaying it leaves the volume (the next "
        "mount replays it)");
  }
  // Mac OS clears this bit while a volume is in use; a volume found without it
  // was not put away (a crash, a pulled disk, a killed mount).
  if ((where.header.attributes & kVolumeAttrUnmounted) == 0) {
    result.notes.push_back(
        "note: the volume is not marked as cleanly unmounted (it is in use, or was not put away)");
  }
  // The file and folder counts come from the catalog walk, the root included among the folders,
  // while the block figures are the header's own claims, even when the bitmap disagrees.
  result.summary = std::string(FormatName(where)) + " volume, " + Num(check.files()) + " files, " +
                   Num(check.folders()) + " folders, " + Num(where.header.freeBlocks) + " of " +
                   Num(where.header.totalBlocks) + " blocks free: " +
                   (result.problemCount == 0   ? std::string("no problems found")
                    : result.problemCount == 1 ? std::string("1 problem found")
                                               : Num(result.problemCount) + " problems found");
  return result;
}

}  // namespace volcheck
