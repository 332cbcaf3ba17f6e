// HFS Plus and HFSX: volume header at byte 1024 and its copy 1024 bytes
// before the end, allocation file, optional journal, extents, attributes and
// catalog files, in that order from the start of the volume.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "format/btree_codec.h"
#include "format/catalog_codec.h"
#include "format/journal_codec.h"
#include "format/records.h"
#include "format/volume_header_codec.h"
#include "mkvol/tree_image.h"
#include "mkvol/volume_writers.h"

namespace mkvol {
namespace {

constexpr uint32_t kRootParentID = 1;
constexpr uint32_t kRootFolderID = 2;
constexpr uint32_t kFirstFreeID = 16;
// Promises a thread record for the file, so RootRecords has to add one for each journal file.
constexpr uint16_t kThreadExists = 0x0002;
constexpr uint16_t kHasFolderCount = 0x0010;
constexpr uint16_t kInvisibleNameLocked = 0x5000;  // Finder flags of the journal files
constexpr uint32_t kRegularFileMode = 0x8000;
constexpr uint32_t kBigKeys = 0x2;
constexpr uint32_t kVariableIndexKeys = 0x4;
constexpr uint16_t kHfsPlusVersion = 4;
constexpr uint16_t kAttributesKeyMax = 266;
// Caps the data and resource clump sizes set in the volume header: 4 KB blocks give 16 * 4 KB = 64
// KB, 128 KB blocks are held to 1 MB, and 2 MB blocks give one block of 2 MB.
constexpr uint32_t kMaxClumpBytes = 1024 * 1024;
// The journal header's sector; transactions start after it.
constexpr uint32_t kJournalHeaderBytes = 512;
// A block list header: room for 1023 blocks, a small share of the smallest
// journal (512 KB).
constexpr uint32_t kJournalBlockListBytes = 16384;

// Stores the count of units first, then one 16-bit unit for each byte of text: ".journal" becomes
// 8 followed by eight units. The array must have room for text.size() + 1 units.
void SetName(uint16_t* unicode, const std::string& text) {
  unicode[0] = static_cast<uint16_t>(text.size());
  for (size_t i = 0; i < text.size(); ++i) unicode[1 + i] = static_cast<uint8_t>(text[i]);
}

std::vector<uint8_t> Encode(CatalogEntry* entry) {
  std::vector<uint8_t> buffer(kHfsPlusCatalogRecordMaxEncoded, 0);
  uint16_t length = 0;
  EncodeHfsPlusCatalogRecord(buffer.data(), entry, &length);
  const uint16_t type = entry->recordType;
  // Thread records get the room for their name added to the encoder's length: two bytes for the
  // count and two for each unit, so ".journal" adds 2 + 16 = 18.
  if (type == kHfsPlusFolderThreadRecord || type == kHfsPlusFileThreadRecord)
    length = static_cast<uint16_t>(length + 2 + 2 * entry->thread.name.hfsPlus[0]);
  buffer.resize(length);
  return buffer;
}

// A thread is keyed by the item's own ID and an empty name, which the memset leaves in the key.
// Its body holds the parent and the name, so an item known only by ID can be traced back to its
// catalog record.
CatalogEntry Thread(uint16_t type, uint32_t id, uint32_t parent, const std::string& name) {
  CatalogEntry e;
  std::memset(&e, 0, sizeof e);
  e.key.parentID = id;
  e.thread.recordType = type;
  e.thread.parentID = parent;
  SetName(e.thread.name.hfsPlus, name);
  return e;
}

// Makes the catalog file record, in the root folder, for blocks that the layout has already set
// aside. The data fork is a single extent over the whole place, and the resource fork stays zero.
CatalogEntry JournalFile(const char* name, uint32_t id, const TreePlace& place, uint64_t bytes,
                         const MacDate& now) {
  CatalogEntry e;
  std::memset(&e, 0, sizeof e);
  e.key.parentID = kRootFolderID;
  SetName(e.key.name.hfsPlus, name);
  CatalogFileInfo& f = e.file;
  f.recordType = kHfsPlusFileRecord;
  f.flags = kThreadExists;
  f.fileID = id;
  f.createDate = f.contentModDate = now;
  std::memcpy(f.userInfo.fdType, "jrnl", 4);
  std::memcpy(f.userInfo.fdCreator, "hfs+", 4);
  f.userInfo.fdFlags = kInvisibleNameLocked;
  f.permissions[2] = kRegularFileMode;
  f.permissions[3] = 1;  // link count
  // The size is kept as two 32-bit halves, high half first.
  f.dataFork.logicalSizeHigh = static_cast<uint32_t>(bytes >> 32);
  f.dataFork.logicalSizeLow = static_cast<uint32_t>(bytes);
  f.dataFork.totalBlocks = place.blocks;
  f.dataFork.extents[0] = {place.startBlock, place.blocks};
  return e;
}

// Catalog leaf records in key order: the root (parent 1), the root's thread
// (parent 2, empty name) before the journal files, then the files' threads.
std::vector<std::vector<uint8_t>> RootRecords(const FormatRequest& request, const VolumeLayout& layout,
                                              const MacDate& now) {
  const bool hfsx = request.kind == VolumeKind::kHfsx;
  CatalogEntry root;
  std::memset(&root, 0, sizeof root);
  root.key.parentID = kRootParentID;
  SetName(root.key.name.hfsPlus, request.name);
  root.folder.recordType = kHfsPlusFolderRecord;
  root.folder.folderID = kRootFolderID;
  // The valence counts the entries directly in the root, here the two journal files, and must
  // agree with the records added below.
  root.folder.valence = request.journaled ? 2 : 0;
  root.folder.createDate = root.folder.contentModDate = now;
  // HFSX keeps a subfolder count in every folder record (zero here).
  if (hfsx) root.folder.flags = kHasFolderCount;
  std::vector<std::vector<uint8_t>> records;
  records.push_back(Encode(&root));
  CatalogEntry thread = Thread(kHfsPlusFolderThreadRecord, kRootFolderID, kRootParentID, request.name);
  records.push_back(Encode(&thread));
  if (request.journaled) {
    const uint32_t b = layout.blockSize;
    CatalogEntry journal =
        JournalFile(".journal", kFirstFreeID, layout.journal, uint64_t{layout.journal.blocks} * b, now);
    CatalogEntry info = JournalFile(".journal_info_block", kFirstFreeID + 1, layout.journalInfo, b, now);
    // ".journal" is the beginning of ".journal_info_block" and therefore sorts first, whether
    // names are compared folded or binary. BuildTreeImage relies on this order.
    records.push_back(Encode(&journal));
    records.push_back(Encode(&info));
    CatalogEntry t1 = Thread(kHfsPlusFileThreadRecord, kFirstFreeID, kRootFolderID, ".journal");
    CatalogEntry t2 =
        Thread(kHfsPlusFileThreadRecord, kFirstFreeID + 1, kRootFolderID, ".journal_info_block");
    // These are keyed by the file IDs 16 and 17, so they come after every record with parent 2.
    records.push_back(Encode(&t1));
    records.push_back(Encode(&t2));
  }
  return records;
}

// Describes a special file as one extent. The clump field has only 32 bits, so a larger fork gets
// 0 instead of a truncated value: 1048576 blocks of 4096 bytes are 4 GB, giving a high half of 1,
// a low half of 0 and a clump of 0.
void PutFork(const TreePlace& place, uint32_t blockSize, ForkInfo* fork) {
  const uint64_t bytes = uint64_t{place.blocks} * blockSize;
  fork->logicalSizeHigh = static_cast<uint32_t>(bytes >> 32);
  fork->logicalSizeLow = static_cast<uint32_t>(bytes);
  fork->clumpSize = bytes > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(bytes);
  fork->totalBlocks = place.blocks;
  fork->extents[0] = {place.startBlock, place.blocks};
}

}  // namespace

// Writes the trees, the bitmap, the journal if asked for, and last the volume header and its copy,
// so a failure before then leaves no volume signature. Block numbers count from the start of the
// volume here, so block n lies at base + n * b.
bool WriteHfsPlusVolume(const FormatRequest& request, const VolumeLayout& layout, ImageFile* image,
                        std::string* error) {
  const uint32_t b = layout.blockSize;
  const uint64_t base = layout.volumeOffset;
  const bool hfsx = request.kind == VolumeKind::kHfsx;
  const MacDate now = CurrentLocalTime();

  // The node count is the file's bytes over the node size: 256 blocks of 4096 bytes with nodes of
  // 8192 bytes make 128 nodes.
  TreeShape extents{layout.extents.nodeSize,
                    layout.extents.blocks * b / layout.extents.nodeSize,
                    layout.extents.blocks * b,
                    kHfsPlusExtentsKeyLength,
                    0,
                    kBigKeys};
  // HFSX catalogs compare names binary, so case matters; HFS Plus catalogs compare them folded.
  TreeShape catalog{layout.catalog.nodeSize,
                    static_cast<uint32_t>(uint64_t{layout.catalog.blocks} * b / layout.catalog.nodeSize),
                    layout.catalog.blocks * b,
                    kHfsPlusCatalogKeyMaxLength,
                    hfsx ? kKeyCompareBinary : kKeyCompareFolded,
                    kBigKeys | kVariableIndexKeys};
  const TreePlace& a = layout.attributes;
  TreeShape attributes{a.nodeSize,
                       static_cast<uint32_t>(uint64_t{a.blocks} * b / a.nodeSize),
                       a.blocks * b,
                       kAttributesKeyMax,
                       0,
                       kBigKeys | kVariableIndexKeys};
  // Trees without records always come back with at least a header node, so only the catalog is
  // checked for an empty result.
  const auto extentsNodes = BuildTreeImage(extents, {});
  const auto attributesNodes = BuildTreeImage(attributes, {});
  const auto catalogNodes = BuildTreeImage(catalog, RootRecords(request, layout, now));
  if (catalogNodes.empty()) {
    *error = "the catalog's first node cannot hold the root folder";
    return false;
  }
  // Only the nodes in use are written. The free ones read as zeros because Create emptied the
  // image, and the header's attribute about erased unused nodes depends on that.
  if (!image->Write(base + uint64_t{layout.extents.startBlock} * b, extentsNodes, error) ||
      !image->Write(base + uint64_t{a.startBlock} * b, attributesNodes, error) ||
      !image->Write(base + uint64_t{layout.catalog.startBlock} * b, catalogNodes, error)) {
    return false;
  }

  // Used: everything from block 0 to the catalog's end, and the tail.
  std::vector<uint8_t> bitmap(static_cast<size_t>(layout.bitmap.blocks) * b, 0);
  // The catalog is the last file placed from the front, so its end closes the first used run.
  // Whatever else usedBlocks counts lies at the very end: with 50000 blocks, 1001 used and head
  // 1000, the tail is the one block 49999.
  const uint32_t head = layout.catalog.startBlock + layout.catalog.blocks;
  SetBitmapRun(bitmap.data(), 0, head);
  const uint32_t tail = layout.usedBlocks - head;
  SetBitmapRun(bitmap.data(), layout.totalBlocks - tail, tail);
  // The bitmap can be large and is nearly all zeros: 1 TB in 4 KB blocks needs 32 MB. Skipping the
  // zero pieces keeps the image sparse.
  if (!image->WriteSparse(base + uint64_t{layout.bitmap.startBlock} * b, bitmap, error)) return false;

  VolumeHeaderInfo h;
  std::memset(&h, 0, sizeof h);
  h.signature = hfsx ? kHfsxSignature : kHfsPlusSignature;
  h.version = hfsx ? kHfsxVersion : kHfsPlusVersion;
  // As newfs_hfs: our tree code zeroes every node it frees.
  h.attributes = kVolumeAttrUnmounted | kVolumeAttrUnusedNodesErased;
  std::memcpy(h.lastMountedVersion, kDriverMountedVersion, 4);
  h.createDate = h.modifyDate = h.checkedDate = now;
  h.blockSize = b;
  h.totalBlocks = layout.totalBlocks;
  h.freeBlocks = layout.totalBlocks - layout.usedBlocks;
  // This is head and not usedBlocks, because the tail blocks are not part of the first run.
  h.nextAllocation = head;
  // 16 blocks as newfs_hfs, but Apple's checker holds clumps over 1 MB wrong
  // unless they are one block.
  h.rsrcClumpSize = h.dataClumpSize =
      static_cast<uint32_t>(std::max<uint64_t>(b, std::min<uint64_t>(16ull * b, kMaxClumpBytes)));
  h.nextCatalogID = kFirstFreeID;
  h.encodingsBitmapLow = 1;  // Mac Roman
  PutFork(layout.bitmap, b, &h.allocationFile);
  PutFork(layout.extents, b, &h.extentsFile);
  PutFork(layout.catalog, b, &h.catalogFile);
  PutFork(layout.attributes, b, &h.attributesFile);
  if (request.journaled) {
    h.attributes |= kVolumeAttrJournaled;
    h.journalInfoBlock = layout.journalInfo.startBlock;
    h.fileCount = 2;
    // The journal files have taken IDs 16 and 17, so the next new item gets 18.
    h.nextCatalogID = kFirstFreeID + 2;
    // The journal info holds an offset from the start of the volume, so base is added only when
    // writing to the image. With a partition map the two differ.
    const uint64_t journalOffset = uint64_t{layout.journal.startBlock} * b;
    const uint64_t journalBytes = uint64_t{layout.journal.blocks} * b;
    // newfs_hfs leaves the journal marked for initialising; an initialised
    // empty one is ready for any journaling mount, ours or Mac OS's.
    JournalInfo info{kJournalInFileSystem, journalOffset, journalBytes};
    std::vector<uint8_t> block(b, 0);
    EncodeJournalInfo(block.data(), info);
    if (!image->Write(base + uint64_t{layout.journalInfo.startBlock} * b, block, error)) return false;
    JournalHeaderFields journal{};
    journal.bigEndian = false;  // as an Intel Mac writes it
    // Equal start and end mean an empty journal with nothing to replay; both point just past the
    // header.
    journal.start = journal.end = kJournalHeaderBytes;
    journal.size = journalBytes;
    journal.blockListSize = kJournalBlockListBytes;
    journal.headerSize = kJournalHeaderBytes;
    std::vector<uint8_t> journalHeader(kJournalHeaderBytes, 0);
    EncodeJournalHeaderFields(journalHeader.data(), journal);
    // Only the header sector is written; the rest of the journal keeps the image's zeros.
    if (!image->Write(base + journalOffset, journalHeader, error)) return false;
  }
  std::vector<uint8_t> header(512, 0);
  EncodeHfsPlusVolumeHeader(header.data(), h);
  if (!image->Write(base + 1024, header, error)) return false;
  return image->Write(base + layout.volumeBytes - 1024, header, error);
}

}  // namespace mkvol
