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

void DecodeJournalInfo(const uint8_t* src, JournalInfo* info);
void DecodeJournalHeader(const uint8_t* src, JournalHeaderInfo* header);

// The whole info block (one 512-byte block, the part past the fields zero).
void EncodeJournalInfo(uint8_t* dst, const JournalInfo& info);
