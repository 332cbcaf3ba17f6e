// Host-order records of the HFS and HFS Plus on-disk structures. HFS volumes
// are held in the HFS Plus shapes (32-bit block numbers, eight extents per
// record, five dates per catalog record) so that only the codecs tell the two
// formats apart.
#pragma once
#include <cstdint>

#include "format/mac_date.h"

// Volume signatures.
constexpr uint16_t kHfsSignature = 0x4244;      // "BD"
constexpr uint16_t kHfsPlusSignature = 0x482B;  // "H+"
constexpr uint16_t kHfsxSignature = 0x4858;     // "HX": case-sensitive HFS+
constexpr uint16_t kHfsxVersion = 5;

// Volume attributes. Set while the volume is cleanly unmounted:
constexpr uint32_t kVolumeAttrUnmounted = 0x0100;
// HFS Plus: the volume has a journal (journalInfoBlock names it).
constexpr uint32_t kVolumeAttrJournaled = 0x2000;
// HFS Plus: free B-tree nodes are kept zeroed, and checkers hold us to it.
constexpr uint32_t kVolumeAttrUnusedNodesErased = 0x80000000;
// What this system leaves in an HFS Plus header's lastMountedVersion: never
// "HFSJ", so Mac OS checks the journal instead of replaying it over our changes.
constexpr char kDriverMountedVersion[5] = "QLFR";

// Where the volume header lives, in 512-byte blocks from the volume start.
constexpr uint32_t kVolumeHeaderBlock = 2;

// On-disk sizes of the fixed structures.
constexpr uint32_t kMdbSize = 162;
constexpr uint32_t kHfsPlusVolumeHeaderSize = 512;
constexpr uint32_t kForkDataSize = 80;
constexpr uint32_t kHfsExtentRecordSize = 12;
constexpr uint32_t kHfsPlusExtentRecordSize = 64;
constexpr uint32_t kFinderInfoSize = 16;  // each of FInfo, FXInfo, DInfo, DXInfo
constexpr uint32_t kNodeDescriptorSize = 14;
constexpr uint32_t kBTreeHeaderRecordOffset = 14;  // in node 0
constexpr uint32_t kBTreeHeaderRecordSize = 106;
constexpr uint32_t kPartitionMapEntrySize = 512;

// HFS volume names in the MDB hold at most 27 bytes.
constexpr uint8_t kMdbVolumeNameMax = 27;

constexpr uint32_t kHfsExtentsPerRecord = 3;
constexpr uint32_t kExtentsPerRecord = 8;

// Catalog record types: the HFS type byte sits in the high half of the word.
constexpr uint16_t kHfsFolderRecord = 0x0100;
constexpr uint16_t kHfsFileRecord = 0x0200;
constexpr uint16_t kHfsFolderThreadRecord = 0x0300;
constexpr uint16_t kHfsFileThreadRecord = 0x0400;
constexpr uint16_t kHfsPlusFolderRecord = 1;
constexpr uint16_t kHfsPlusFileRecord = 2;
constexpr uint16_t kHfsPlusFolderThreadRecord = 3;
constexpr uint16_t kHfsPlusFileThreadRecord = 4;

// Catalog record sizes after the key.
constexpr uint16_t kHfsFolderRecordSize = 70;
constexpr uint16_t kHfsFileRecordSize = 102;
constexpr uint16_t kHfsThreadRecordSize = 46;
constexpr uint16_t kHfsPlusFolderRecordSize = 88;
constexpr uint16_t kHfsPlusFileRecordSize = 248;
// An HFS+ thread is this plus 2 x name length; the encoder counts only the
// part before the name's length word (8), the caller adds 2 + 2 x length.
constexpr uint16_t kHfsPlusThreadRecordBaseSize = 10;
constexpr uint16_t kHfsPlusThreadRecordCountedSize = 8;

// Catalog names and keys.
constexpr uint16_t kHfsNameMax = 31;               // bytes
constexpr uint16_t kHfsPlusNameMax = 255;          // UTF-16 units
constexpr uint16_t kHfsCatalogKeyMinSize = 7;      // through the name length byte
constexpr uint16_t kHfsPlusCatalogKeyMinSize = 8;  // through the name length word
constexpr uint16_t kHfsCatalogKeyMaxLength = 37;   // keyLength of a 31-byte name
constexpr uint16_t kHfsPlusCatalogKeyMaxLength = 516;
// Room an encoded catalog key and record can need, key length field included.
constexpr uint32_t kHfsCatalogRecordMaxEncoded = 38 + kHfsFileRecordSize;
constexpr uint32_t kHfsPlusCatalogRecordMaxEncoded =
    2 + kHfsPlusCatalogKeyMaxLength + 10 + 2 * kHfsPlusNameMax;

// Catalog name kinds.
constexpr uint16_t kNameKindHfs = 1;
constexpr uint16_t kNameKindHfsPlus = 2;

// Extents-overflow records.
constexpr uint8_t kDataForkType = 0x00;
constexpr uint8_t kResourceForkType = 0xFF;
constexpr uint16_t kHfsExtentsKeyLength = 7;
constexpr uint16_t kHfsPlusExtentsKeyLength = 10;
constexpr uint32_t kHfsExtentsRecordSize = 8 + kHfsExtentRecordSize;           // key and data
constexpr uint32_t kHfsPlusExtentsRecordSize = 12 + kHfsPlusExtentRecordSize;  // key and data

// Apple partition map, after the driver descriptor block at block 0.
constexpr uint16_t kPartitionMapSignature = 0x504D;      // "PM"
constexpr uint16_t kDriverDescriptorSignature = 0x4552;  // "ER"

struct ExtentInfo {
  uint32_t startBlock;
  uint32_t blockCount;
};

struct ForkInfo {
  uint32_t logicalSizeHigh;
  uint32_t logicalSizeLow;
  uint32_t clumpSize;
  uint32_t totalBlocks;  // allocation blocks held by the fork
  ExtentInfo extents[kExtentsPerRecord];
};

struct NodeDescriptorInfo {
  uint32_t fLink;
  uint32_t bLink;
  int8_t kind;
  uint8_t height;
  uint16_t numRecords;
  uint16_t reserved;
};

struct MacPoint {
  int16_t v;
  int16_t h;
};

struct MacRect {
  int16_t top;
  int16_t left;
  int16_t bottom;
  int16_t right;
};

// Finder information; type and creator codes are kept as their four bytes.
struct FInfo {
  uint8_t fdType[4];
  uint8_t fdCreator[4];
  uint16_t fdFlags;
  MacPoint fdLocation;
  int16_t fdFldr;
};

struct FXInfo {
  int16_t fdIconID;
  int16_t fdReserved[3];
  uint8_t fdScript;
  uint8_t fdXFlags;
  int16_t fdComment;
  uint32_t fdPutAway;
};

struct DInfo {
  MacRect frRect;
  uint16_t frFlags;
  MacPoint frLocation;
  int16_t frView;
};

struct DXInfo {
  MacPoint frScroll;
  uint32_t frOpenChain;
  uint16_t frScriptXFlags;  // frScript in the high byte, frXFlags in the low
  int16_t frComment;
  uint32_t frPutAway;
};

struct VolumeHeaderInfo {
  uint16_t signature;
  uint16_t version;
  uint32_t attributes;
  uint8_t lastMountedVersion[5];  // four raw bytes and a zero
  MacDate createDate;
  MacDate modifyDate;
  MacDate backupDate;
  MacDate checkedDate;
  uint32_t fileCount;
  uint32_t folderCount;
  uint32_t blockSize;  // allocation block size in bytes
  uint32_t totalBlocks;
  uint32_t freeBlocks;
  uint32_t nextAllocation;
  uint32_t rsrcClumpSize;
  uint32_t dataClumpSize;
  uint32_t nextCatalogID;
  uint32_t writeCount;
  uint32_t encodingsBitmapHigh;
  uint32_t encodingsBitmapLow;
  uint8_t finderInfo[32];  // on-disk byte order
  ForkInfo allocationFile;
  ForkInfo extentsFile;
  ForkInfo catalogFile;
  ForkInfo attributesFile;
  ForkInfo startupFile;
  uint32_t journalInfoBlock;
  // HFS only; zero on HFS+.
  uint16_t rootFileCount;
  uint16_t rootFolderCount;
  uint8_t volumeName[33];  // length byte, up to 31 bytes, zero after the text
  uint16_t bitmapStart;    // 512-byte block of the volume bitmap
  uint32_t hfsClumpSize;
  uint16_t firstAllocBlock;  // 512-byte block where allocation block 0 begins
  uint16_t backupSequence;
  uint16_t embeddedSignature;
  uint16_t embeddedStart;
  uint16_t embeddedCount;
};

// A catalog name: HFS a length byte, up to 31 bytes and a zero byte; HFS+ a
// length unit, up to 255 UTF-16 units in host order and a zero unit.
union CatalogName {
  uint8_t hfs[516];
  uint16_t hfsPlus[258];
};

struct CatalogKeyInfo {
  uint16_t keyLength;  // recomputed and stored back by the encoders
  uint8_t reserved;    // HFS only
  uint32_t parentID;
  uint16_t nameLength;  // bytes (HFS) or UTF-16 units (HFS+), set by the decoders
  uint16_t nameKind;    // kNameKindHfs or kNameKindHfsPlus, set by the decoders
  CatalogName name;     // the encoders take the length from its first element
};

struct CatalogFolderInfo {
  uint16_t recordType;
  uint16_t flags;
  uint32_t valence;
  uint32_t folderID;
  uint32_t textEncoding;
  DInfo userInfo;
  DXInfo finderInfo;
  uint32_t permissions[4];
  MacDate createDate;
  MacDate accessDate;
  MacDate backupDate;
  MacDate contentModDate;
  MacDate attributeModDate;
  uint32_t reserved[4];
};

struct CatalogFileInfo {
  uint16_t recordType;
  uint16_t flags;
  FInfo userInfo;
  FXInfo finderInfo;
  uint32_t fileID;
  uint32_t reserved2;
  ForkInfo dataFork;
  ForkInfo resourceFork;
  MacDate createDate;
  MacDate accessDate;
  MacDate backupDate;
  MacDate contentModDate;
  MacDate attributeModDate;
  uint32_t reserved1;
  uint32_t textEncoding;
  uint32_t permissions[4];
  uint8_t hfsFileType;
  uint16_t hfsDataStartBlock;
  uint16_t hfsRsrcStartBlock;
};

struct CatalogThreadInfo {
  uint16_t recordType;
  uint32_t reserved1;
  uint32_t reserved2;
  uint32_t parentID;
  uint16_t nameLength;
  uint16_t nameKind;
  CatalogName name;  // HFS: the 32 raw bytes of thdCName
};

// A catalog leaf record: key, then the variant its recordType names. Every
// variant starts with recordType, so it can be read through any of them.
struct CatalogEntry {
  CatalogKeyInfo key;
  union {
    uint16_t recordType;
    CatalogFolderInfo folder;
    CatalogFileInfo file;
    CatalogThreadInfo thread;
  };
};

// An extents-overflow leaf record, key and data together.
struct ExtentsEntry {
  uint16_t keyLength;
  uint8_t forkType;  // kDataForkType or kResourceForkType
  uint32_t fileID;
  uint32_t startBlock;  // first allocation block of the fork this record maps
  ExtentInfo extents[kExtentsPerRecord];
};

// The B-tree header record's fields, in the order BTreeControl begins with.
struct BTreeHeaderInfo {
  uint16_t treeDepth;
  uint32_t rootNode;
  uint32_t leafRecords;
  uint32_t firstLeafNode;
  uint32_t lastLeafNode;
  uint16_t nodeSize;
  uint16_t maxKeyLength;
  uint32_t totalNodes;
  uint32_t freeNodes;
  uint32_t clumpSize;
  uint8_t btreeType;
  uint8_t keyCompareType;  // HFSX catalog: kKeyCompareFolded or kKeyCompareBinary
  uint32_t attributes;
};

// keyCompareType of an HFSX catalog: names folded as on HFS+, or plain UTF-16 units.
constexpr uint8_t kKeyCompareFolded = 0xCF;
constexpr uint8_t kKeyCompareBinary = 0xBC;

// The fields of an Apple partition map entry the driver looks at.
struct PartitionMapEntryInfo {
  uint16_t signature;            // pmSig, kPartitionMapSignature
  uint32_t mapBlockCount;        // pmMapBlkCnt: entries in the map
  uint32_t partitionStart;       // pmPyPartStart
  uint32_t partitionBlockCount;  // pmPartBlkCnt
  uint8_t partitionType[33];     // pmParType, zero-terminated
};
