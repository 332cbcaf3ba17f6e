// The HFS Plus journal's two descriptors: the journal info block (where the
// journal lies) and the journal header at its start (whether it holds
// transactions). The header is written in the byte order of the machine that
// wrote it; its endian field tells which.
#pragma once
#include <cstdint>

// Journal info block flags.
constexpr uint32_t kJournalInFileSystem = 0x1;
constexpr uint32_t kJournalOnOtherDevice = 0x2;
constexpr uint32_t kJournalNeedsInit = 0x4;

constexpr uint32_t kJournalInfoBlockSize = 180;
constexpr uint32_t kJournalHeaderSize = 44;
constexpr uint32_t kJournalMagic = 0x4A4E4C78;  // "JNLx"
constexpr uint32_t kJournalEndian = 0x12345678;

struct JournalInfo {
  uint32_t flags;
  uint64_t offset;  // byte offset of the journal from the volume's start
  uint64_t size;
};

struct JournalHeaderInfo {
  bool valid;      // magic and endian field recognised in one byte order
  uint64_t start;  // first byte of the oldest transaction
  uint64_t end;    // byte after the newest; equal to start when empty
  uint64_t size;
};

// The journal's own layout: a header of headerSize bytes at its start, then a
// circular buffer of transactions up to size. Each transaction is one or more
// block lists: a header naming the volume blocks that follow it (bnum in units
// of headerSize from the volume's start), then their contents.
constexpr uint32_t kBlockListHeaderBytes = 16;  // before binfo[0]
constexpr uint32_t kBlockInfoBytes = 16;
constexpr uint32_t kBlockListChecksumBytes = kBlockListHeaderBytes + kBlockInfoBytes;
constexpr uint32_t kBlockListCheckChecksums = 0x1;  // binfo[i].next holds each block's checksum
constexpr uint32_t kBlockListFirstHeader = 0x2;

struct JournalHeaderFields {
  bool bigEndian;
  uint64_t start;
  uint64_t end;
  uint64_t size;
  uint32_t blockListSize;  // bytes of each block list's header area
  uint32_t checksum;
  uint32_t headerSize;  // bytes of the journal header; the unit of block numbers
};

struct BlockListFields {
  uint16_t maxBlocks;
  uint16_t numBlocks;  // entries including binfo[0]
  uint32_t bytesUsed;  // header area plus the blocks that follow
  uint32_t checksum;
  uint32_t flags;
  uint32_t next;  // binfo[0].next: another block list of the same transaction follows
};

struct BlockInfoFields {
  uint64_t bnum;
  uint32_t bsize;
  uint32_t next;
};

// The journal's checksum: over the header's first 44 bytes with the checksum
// field zero, and over a block list's first 32 bytes likewise.
uint32_t JournalChecksum(const uint8_t* data, uint32_t length);

// False when neither byte order gives the magic and endian fields.
bool DecodeJournalHeaderFields(const uint8_t* src, JournalHeaderFields* header);
bool JournalHeaderChecksumOk(const uint8_t* src, const JournalHeaderFields& header);
// kJournalHeaderSize bytes, the checksum computed (header.checksum ignored).
void EncodeJournalHeaderFields(uint8_t* dst, const JournalHeaderFields& header);

void DecodeBlockList(const uint8_t* src, bool bigEndian, BlockListFields* list);
bool BlockListChecksumOk(const uint8_t* src, bool bigEndian);
// Header and binfo[0], the checksum computed.
void EncodeBlockList(uint8_t* dst, bool bigEndian, const BlockListFields& list);
// Entry i (1 and up) of a block list whose header starts at src.
void DecodeBlockInfo(const uint8_t* list, uint32_t i, bool bigEndian, BlockInfoFields* info);
void EncodeBlockInfo(uint8_t* list, uint32_t i, bool bigEndian, const BlockInfoFields& info);

void DecodeJournalInfo(const uint8_t* src, JournalInfo* info);
void DecodeJournalHeader(const uint8_t* src, JournalHeaderInfo* header);

// The whole info block (one 512-byte block, the part past the fields zero).
void EncodeJournalInfo(uint8_t* dst, const JournalInfo& info);
