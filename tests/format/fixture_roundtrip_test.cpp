// Structures from real volumes: decoding and encoding back into a copy of the
// on-disk bytes must reproduce them exactly, under any time-zone bias, and
// the decoded values must agree with the fixture manifests.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "format/btree_codec.h"
#include "format/catalog_codec.h"
#include "format/extents_codec.h"
#include "format/partition_codec.h"
#include "format/volume_header_codec.h"
#include "format_test_util.h"

using formattest::FixtureVolume;
using formattest::LoadManifest;
using formattest::Manifest;
using formattest::RecordOffset;
using formattest::ScopedBias;

namespace {

// Minutes to add to local time to get GMT, so -60 lies east of Greenwich and 300 west. With 0
// alone, a codec that ignored the bias or applied it the wrong way round would still pass.
const int32_t kBiases[] = {0, -60, 300};

struct VolumeCase {
  const char* image;
  // In bytes from the start of the image: 64 * 512 is 32768, and the header block is read 1024
  // bytes past that.
  uint64_t volumeStart;
  bool checkManifest;  // false where the header is not the manifest's volume
};

const VolumeCase kVolumes[] = {
    {"hfs-floppy.img", 0, true},     {"hfs-apm-hd.img", 64 * 512, true}, {"hfsplus-plain.img", 0, true},
    {"hfsplus-bigdir.img", 0, true}, {"hfsplus-wrapper.img", 0, false},  // the HFS wrapper's MDB
};

// Two lower-case digits a byte, high half first, so 0x4a gives "4a". Comparing text makes a failed
// EXPECT_EQ show the bytes, and the name checks need the same spelling as the manifest's
// macroman_name_hex.
std::string Hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// The explicit length of 4 keeps zero bytes and needs no terminator.
std::string FourChars(const uint8_t* p) {
  return std::string(reinterpret_cast<const char*>(p), 4);
}

// "2024-01-01T00:00:07Z" as a MacDate.
MacDate ParseIsoDate(const std::string& s) {
  // Fields are cut at fixed columns, which skips the separators and the final Z. std::stoi throws
  // on an empty string, so an entry that reaches this needs its mtime.
  return formattest::MakeDate(
      static_cast<uint16_t>(std::stoi(s.substr(0, 4))), static_cast<uint8_t>(std::stoi(s.substr(5, 2))),
      static_cast<uint8_t>(std::stoi(s.substr(8, 2))), static_cast<uint8_t>(std::stoi(s.substr(11, 2))),
      static_cast<uint8_t>(std::stoi(s.substr(14, 2))), static_cast<uint8_t>(std::stoi(s.substr(17, 2))));
}

// The copy starts out as the on-disk bytes, so bytes the encoder leaves alone match by themselves
// and a difference comes from something it wrote.
TEST(FixtureRoundTrip, VolumeHeaders) {
  for (const VolumeCase& c : kVolumes) {
    SCOPED_TRACE(c.image);
    const FixtureVolume v(c.image, c.volumeStart);
    const uint8_t* onDisk = v.headerBlock.data();
    for (int32_t b : kBiases) {
      SCOPED_TRACE(b);
      // Has to cover the decode and the encode together: dates read under one bias and written
      // under another would not return to the same bytes.
      ScopedBias bias(b);
      VolumeHeaderInfo vh;
      std::vector<uint8_t> copy(onDisk, onDisk + 512);
      if (v.hfsPlus) {
        DecodeHfsPlusVolumeHeader(onDisk, &vh);
        EncodeHfsPlusVolumeHeader(copy.data(), vh);
      } else {
        DecodeMdb(onDisk, &vh);
        EncodeMdb(copy.data(), vh);
      }
      EXPECT_EQ(Hex(copy.data(), 512), Hex(onDisk, 512));
    }
    // The wrapper's MDB describes the outer HFS volume, so its block counts cannot be held against
    // the manifest. What it must show is the signature of the HFS+ volume embedded in it.
    if (!c.checkManifest) {
      EXPECT_EQ(v.header.embeddedSignature, kHfsPlusSignature);
      continue;
    }
    // v.header was decoded in the constructor, before any test bias was set, so the checks from
    // here on use only fields that hold no dates. A key absent from the manifest makes at() throw,
    // which fails the test.
    const Manifest m = LoadManifest(c.image);
    EXPECT_EQ(v.header.signature, v.hfsPlus ? kHfsPlusSignature : kHfsSignature);
    EXPECT_EQ(std::to_string(v.header.blockSize), m.volume.at("block_size"));
    EXPECT_EQ(std::to_string(v.header.totalBlocks), m.volume.at("total_blocks"));
    if (!v.hfsPlus) {
      // volumeName is a length byte followed by that many characters.
      const std::string name(reinterpret_cast<const char*>(v.header.volumeName + 1), v.header.volumeName[0]);
      EXPECT_EQ(name, m.volume.at("name"));
      EXPECT_EQ(std::to_string(v.header.fileCount), m.volume.at("files"));
      EXPECT_EQ(std::to_string(v.header.folderCount + 1), m.volume.at("dirs"));  // the root is not counted
      EXPECT_EQ(std::to_string(v.header.freeBlocks), m.volume.at("free_blocks"));
    }
  }
}

TEST(FixtureRoundTrip, PartitionMap) {
  const std::vector<uint8_t> image = formattest::FixtureRange("hfs-apm-hd.img", 0, 8 * 512);
  const Manifest m = LoadManifest("hfs-apm-hd.img");
  PartitionMapEntryInfo first;
  DecodePartitionMapEntry(image.data() + 512, &first);
  ASSERT_EQ(first.signature, kPartitionMapSignature);
  int hfsPartitions = 0;
  // Keeps the loop inside the eight sectors read above: with the largest count allowed, 7, the
  // last entry covers bytes 3584 to 4095.
  ASSERT_LT(first.mapBlockCount, 8u);
  for (uint32_t i = 1; i <= first.mapBlockCount; ++i) {
    PartitionMapEntryInfo entry;
    DecodePartitionMapEntry(image.data() + i * 512, &entry);
    EXPECT_EQ(entry.signature, kPartitionMapSignature);
    EXPECT_EQ(entry.mapBlockCount, first.mapBlockCount);
    // Entries of other types still had their signature and map size checked above, since each
    // entry of the map repeats the same block count.
    if (std::memcmp(entry.partitionType, kAppleHfsPartitionType, 9) != 0) continue;
    ++hfsPartitions;
    EXPECT_EQ(std::to_string(entry.partitionStart), m.volume.at("partition_start_sector"));
    EXPECT_EQ(std::to_string(entry.partitionBlockCount), m.volume.at("partition_sectors"));
  }
  EXPECT_EQ(first.mapBlockCount, 3u);
  EXPECT_EQ(hfsPartitions, 1);
}

// One B-tree of a volume: catalog picks the catalog file, otherwise the extents file is used.
struct TreeCase {
  const char* image;
  uint64_t volumeStart;
  bool catalog;
};

const TreeCase kTrees[] = {
    {"hfs-floppy.img", 0, true},          {"hfs-floppy.img", 0, false},    {"hfs-apm-hd.img", 64 * 512, true},
    {"hfsplus-plain.img", 0, true},       {"hfsplus-plain.img", 0, false}, {"hfsplus-bigdir.img", 0, true},
    {"hfsplus-fragmented.img", 0, false},
};

TEST(FixtureRoundTrip, BTreeHeaderNodes) {
  for (const TreeCase& c : kTrees) {
    SCOPED_TRACE(testing::Message() << c.image << (c.catalog ? " catalog" : " extents"));
    const FixtureVolume v(c.image, c.volumeStart);
    const ForkInfo& fork = c.catalog ? v.header.catalogFile : v.header.extentsFile;
    // The node size is stored inside node 0, so TreeHeader first reads just 512 bytes of it; only
    // then can Node fetch the whole node.
    const BTreeHeaderInfo h = v.TreeHeader(fork);
    const std::vector<uint8_t> nodeBytes = v.Node(fork, h.nodeSize, 0);
    ASSERT_FALSE(nodeBytes.empty());
    const uint8_t* node = nodeBytes.data();
    NodeDescriptorInfo nd;
    DecodeNodeDescriptor(node, &nd);
    EXPECT_EQ(nd.kind, 1) << "header node";
    EXPECT_EQ(nd.numRecords, 3);
    if (v.hfsPlus) {
      // The last term holds only for powers of two: 4096 & 4095 is 0, while 4608 & 4607 leaves
      // 4096.
      EXPECT_TRUE(h.nodeSize >= 512 && h.nodeSize <= 32768 && (h.nodeSize & (h.nodeSize - 1)) == 0);
    } else {
      EXPECT_EQ(h.nodeSize, 512);
    }
    // The nodes must fill the file exactly. The product is formed in 64 bits because 131072 nodes
    // of 32768 bytes already make 2^32.
    EXPECT_EQ(static_cast<uint64_t>(h.totalNodes) * h.nodeSize, fork.logicalSizeLow);
    EXPECT_LE(h.freeNodes, h.totalNodes);
    std::vector<uint8_t> copy(node, node + h.nodeSize);
    EncodeNodeDescriptor(copy.data(), nd);
    // Only the descriptor and the header record are encoded; the other two records and the offset
    // table stay as copied.
    EncodeBTreeHeaderRecord(copy.data() + kBTreeHeaderRecordOffset, h);
    EXPECT_EQ(Hex(copy.data(), copy.size()), Hex(node, h.nodeSize));
  }
}

// Values stay as the manifest's text, so numbers are compared through std::to_string. A key the
// entry lacks leaves an empty string.
struct ManifestEntry {
  std::string kind;
  std::string size;
  std::string rsrcSize;
  std::string type;
  std::string creator;
  std::string nameHex;
  std::string mtime;
};

std::map<uint32_t, ManifestEntry> EntriesByCnid(const Manifest& m) {
  std::map<uint32_t, ManifestEntry> out;
  for (const auto& e : m.entries) {
    // Entries without a cnid cannot be matched to a catalog record and are dropped. If two share
    // one, the later replaces the earlier.
    if (!e.count("cnid")) continue;
    ManifestEntry me;
    auto get = [&](const char* k) { return e.count(k) ? e.at(k) : std::string(); };
    me.kind = get("kind");
    me.size = get("size");
    me.rsrcSize = get("rsrc_size");
    me.type = get("type");
    me.creator = get("creator");
    me.nameHex = get("macroman_name_hex");
    me.mtime = get("mtime");
    out[static_cast<uint32_t>(std::stoul(e.at("cnid")))] = me;
  }
  return out;
}

// Walks every leaf of the catalog, round-trips each record and compares the
// files and folders found with the manifest.
TEST(FixtureRoundTrip, CatalogLeafRecords) {
  // The wrapper image is left out because its outer catalog is not the one the manifest describes.
  const VolumeCase volumes[] = {
      {"hfs-floppy.img", 0, true},
      {"hfs-apm-hd.img", 64 * 512, true},
      {"hfsplus-plain.img", 0, true},
      {"hfsplus-bigdir.img", 0, true},
  };
  for (const VolumeCase& c : volumes) {
    SCOPED_TRACE(c.image);
    const FixtureVolume v(c.image, c.volumeStart);
    const BTreeHeaderInfo h = v.TreeHeader(v.header.catalogFile);
    const auto manifest = EntriesByCnid(LoadManifest(c.image));
    for (int32_t b : kBiases) {
      SCOPED_TRACE(b);
      ScopedBias bias(b);
      uint32_t records = 0;
      uint32_t folders = 0;
      uint32_t files = 0;
      std::set<uint32_t> filesSeen;
      // Leaves are chained through fLink. Node 0 is the header node, so 0 can serve as the end of
      // the chain, and an empty tree skips the loop.
      for (uint32_t n = h.firstLeafNode; n != 0;) {
        const std::vector<uint8_t> nodeBytes = v.Node(v.header.catalogFile, h.nodeSize, n);
        ASSERT_FALSE(nodeBytes.empty());
        const uint8_t* node = nodeBytes.data();
        NodeDescriptorInfo nd;
        DecodeNodeDescriptor(node, &nd);
        ASSERT_EQ(nd.kind, -1) << "leaf node " << n;
        std::vector<uint8_t> copy(node, node + h.nodeSize);
        for (uint32_t i = 0; i < nd.numRecords; ++i, ++records) {
          // Offsets are stored backwards from the node's end: in a 512-byte node, record 0 has its
          // offset at byte 510 and record 1 at 508. For the last record, i + 1 reads the
          // free-space start, which closes it.
          const uint16_t start = RecordOffset(node, h.nodeSize, i);
          const uint16_t end = RecordOffset(node, h.nodeSize, i + 1);
          ASSERT_LT(start, end);
          CatalogEntry entry;
          uint16_t length = 0;
          if (v.hfsPlus) {
            ASSERT_TRUE(DecodeHfsPlusCatalogRecord(node + start, end - start, &entry));
            EncodeHfsPlusCatalogRecord(copy.data() + start, &entry, &length);
            // For a thread the encoder's length leaves out the name, so add two bytes for its
            // character count and two for each UTF-16 unit: a name of 5 units adds 12. The >=
            // takes in both thread types, which are numbered above folder and file.
            if (entry.recordType >= kHfsPlusFolderThreadRecord) length += 2 + 2 * entry.thread.nameLength;
          } else {
            ASSERT_TRUE(DecodeHfsCatalogRecord(node + start, end - start, v.header.blockSize, &entry));
            EncodeHfsCatalogRecord(copy.data() + start, &entry, v.header.blockSize, &length);
          }
          EXPECT_EQ(length, end - start) << "record " << i << " of node " << n;
          if (!v.hfsPlus && copy[start] != node[start]) {
            // hfsutils counts the key's pad byte in keyLength; the encoder
            // writes the exact 6 + name length, which puts the record at the
            // same even offset.
            EXPECT_EQ(copy[start], 6 + entry.key.nameLength);
            // For a four-character name the encoder writes 10 and the disk holds 11; with the
            // length byte in front, the record data starts at offset 12 in both cases.
            EXPECT_EQ(node[start], 7 + entry.key.nameLength);
            EXPECT_EQ(HfsCatalogRecordOffset(copy[start]), HfsCatalogRecordOffset(node[start]));
            // With this one accepted difference undone, the comparison below still checks every
            // other byte of the record.
            copy[start] = node[start];
          }
          EXPECT_EQ(Hex(copy.data() + start, end - start), Hex(node + start, end - start))
              << "record " << i << " of node " << n;

          const uint16_t folderType = v.hfsPlus ? kHfsPlusFolderRecord : kHfsFolderRecord;
          const uint16_t fileType = v.hfsPlus ? kHfsPlusFileRecord : kHfsFileRecord;
          // HFS keeps local time, HFS+ GMT; the manifest shows either as read.
          const int32_t shift = v.hfsPlus ? b : 0;
          if (entry.recordType == folderType) {
            // Counted before the manifest lookup, so folders the manifest does not list still
            // enter the total compared with the volume header.
            ++folders;
            auto it = manifest.find(entry.folder.folderID);
            if (it == manifest.end()) continue;  // hidden private folders
            EXPECT_EQ(it->second.kind, "dir");
            MacDate expected = ParseIsoDate(it->second.mtime);
            // Going through seconds carries the shift across day and year ends: on HFS+ with a
            // bias of 300, 2024-01-01 00:00:07 becomes 2023-12-31 19:00:07.
            expected = SecondsToMacDate(MacDateToSeconds(expected) - shift * 60);
            EXPECT_EQ(entry.folder.contentModDate, expected) << entry.folder.folderID;
            // Folder 2 is the root, whose key carries the volume's name. HFS+ names are UTF-16 and
            // cannot be compared with MacRoman bytes; the + 1 skips the length byte.
            if (!v.hfsPlus && entry.folder.folderID != 2) {
              EXPECT_EQ(Hex(entry.key.name.hfs + 1, entry.key.nameLength), it->second.nameHex);
            }
          } else if (entry.recordType == fileType) {
            ++files;
            auto it = manifest.find(entry.file.fileID);
            if (it == manifest.end() || it->second.kind != "file") continue;  // links, private files
            filesSeen.insert(entry.file.fileID);
            EXPECT_EQ(std::to_string(entry.file.dataFork.logicalSizeLow), it->second.size);
            EXPECT_EQ(std::to_string(entry.file.resourceFork.logicalSizeLow), it->second.rsrcSize);
            // An absent type is an empty string here, so only full four-character codes are
            // compared.
            if (it->second.type.size() == 4) {
              EXPECT_EQ(FourChars(entry.file.userInfo.fdType), it->second.type);
            }
            if (it->second.creator.size() == 4) {
              EXPECT_EQ(FourChars(entry.file.userInfo.fdCreator), it->second.creator);
            }
            if (!v.hfsPlus) {
              EXPECT_EQ(Hex(entry.key.name.hfs + 1, entry.key.nameLength), it->second.nameHex);
            }
            MacDate expected = ParseIsoDate(it->second.mtime);
            expected = SecondsToMacDate(MacDateToSeconds(expected) - shift * 60);
            EXPECT_EQ(entry.file.contentModDate, expected) << entry.file.fileID;
          }
        }
        n = nd.fLink;
      }
      EXPECT_EQ(records, h.leafRecords);
      EXPECT_EQ(folders, v.header.folderCount + 1);
      EXPECT_EQ(files, v.header.fileCount);
      // filesSeen holds only IDs the manifest lists as files, so equal counts mean that none of
      // them was missed in the catalog.
      size_t manifestFiles = 0;
      for (const auto& [cnid, e] : manifest) manifestFiles += e.kind == "file";
      EXPECT_EQ(filesSeen.size(), manifestFiles);
    }
  }
}

// No bias is set, as extent records hold no dates.
TEST(FixtureRoundTrip, ExtentsOverflowRecords) {
  const FixtureVolume v("hfsplus-fragmented.img", 0);
  const BTreeHeaderInfo h = v.TreeHeader(v.header.extentsFile);
  const auto manifest = EntriesByCnid(LoadManifest("hfsplus-fragmented.img"));
  // Without this an empty tree would skip the loop and pass with nothing checked.
  ASSERT_GT(h.leafRecords, 0u);
  uint32_t records = 0;
  for (uint32_t n = h.firstLeafNode; n != 0;) {
    const std::vector<uint8_t> nodeBytes = v.Node(v.header.extentsFile, h.nodeSize, n);
    ASSERT_FALSE(nodeBytes.empty());
    const uint8_t* node = nodeBytes.data();
    NodeDescriptorInfo nd;
    DecodeNodeDescriptor(node, &nd);
    std::vector<uint8_t> copy(node, node + h.nodeSize);
    for (uint32_t i = 0; i < nd.numRecords; ++i, ++records) {
      const uint16_t start = RecordOffset(node, h.nodeSize, i);
      // Extents records have a fixed size, so the distance to the next offset must be exactly
      // that.
      ASSERT_EQ(RecordOffset(node, h.nodeSize, i + 1) - start, static_cast<int>(kHfsPlusExtentsRecordSize));
      ExtentsEntry entry;
      DecodeHfsPlusExtentsEntry(node + start, &entry);
      EncodeHfsPlusExtentsEntry(copy.data() + start, &entry);
      EXPECT_EQ(Hex(copy.data() + start, kHfsPlusExtentsRecordSize),
                Hex(node + start, kHfsPlusExtentsRecordSize));
      EXPECT_EQ(entry.forkType, kDataForkType);
      ASSERT_TRUE(manifest.count(entry.fileID)) << entry.fileID;
      EXPECT_EQ(manifest.at(entry.fileID).kind, "file");
      // A file's first extents are kept in its catalog record, so an overflow record can never
      // begin at block 0 of the fork.
      EXPECT_GT(entry.startBlock, 0u);
      EXPECT_GT(entry.extents[0].blockCount, 0u);
    }
    n = nd.fLink;
  }
  EXPECT_EQ(records, h.leafRecords);
}

}  // namespace
