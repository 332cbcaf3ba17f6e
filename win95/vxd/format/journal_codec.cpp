/*
 * Reads and writes the HFS+ journal's info block, header and block lists. The info block is always
 * big-endian, while the header and lists follow the byte order of the machine that wrote them.
 * Decoding the header therefore comes first: it finds the order by trying both, and the caller
 * passes the resulting bigEndian flag to the block-list functions. Checksums are computed over the
 * raw bytes with the checksum field taken as zero, so encoders fill in that field last.
 */
#include "format/journal_codec.h"

#include <cstring>
#include <initializer_list>

#include "format/endian.h"

namespace {

uint32_t Read32(const uint8_t* p, bool big) {
  // Each byte is widened to unsigned before the shift; promoted to int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  return big ? ReadBE32(p)
             : (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | uint32_t{p[0]};
}

uint64_t Read64(const uint8_t* p, bool big) {
  const uint64_t a = Read32(p, big);
  const uint64_t b = Read32(p + 4, big);
  // The half at the lower address is the high one only in big-endian order: little-endian bytes 00
  // 02 00 00 00 00 00 00 give a = 0x200, b = 0 and the result 0x200.
  return big ? (a << 32) | b : (b << 32) | a;
}

void Write32(uint8_t* p, bool big, uint32_t v) {
  if (big) {
    WriteBE32(p, v);
    return;
  }
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

void Write64(uint8_t* p, bool big, uint64_t v) {
  const auto high = static_cast<uint32_t>(v >> 32);
  const auto low = static_cast<uint32_t>(v);
  Write32(p, big, big ? high : low);
  Write32(p + 4, big, big ? low : high);
}

uint16_t Read16(const uint8_t* p, bool big) {
  return big ? static_cast<uint16_t>((p[0] << 8) | p[1]) : static_cast<uint16_t>((p[1] << 8) | p[0]);
}

void Write16(uint8_t* p, bool big, uint16_t v) {
  // The high byte goes first or second by order: 0x1234 is stored as 12 34 big-endian and 34 12
  // little-endian.
  p[big ? 0 : 1] = static_cast<uint8_t>(v >> 8);
  p[big ? 1 : 0] = static_cast<uint8_t>(v);
}

constexpr uint32_t kHeaderChecksumAt = 36;
constexpr uint32_t kListChecksumAt = 8;

// Works on a copy because src is const and must keep its stored checksum. The copy holds the
// larger of the two checksummed areas, 44 bytes, so length must not exceed that.
uint32_t ChecksumWithFieldZero(const uint8_t* src, uint32_t length, uint32_t fieldAt) {
  uint8_t copy[kBlockListChecksumBytes > kJournalHeaderSize ? kBlockListChecksumBytes : kJournalHeaderSize];
  std::memcpy(copy, src, length);
  std::memset(copy + fieldAt, 0, 4);
  return JournalChecksum(copy, length);
}

}  // namespace

uint32_t JournalChecksum(const uint8_t* data, uint32_t length) {
  uint32_t sum = 0;
  // Unsigned arithmetic wraps at 32 bits by design. Bytes 01 02 give sum 1, then 0x100 ^ 3 =
  // 0x103, and the result 0xFFFFFEFC; no bytes at all give 0xFFFFFFFF.
  for (uint32_t i = 0; i < length; ++i) sum = (sum << 8) ^ (sum + data[i]);
  return ~sum;
}

bool DecodeJournalHeaderFields(const uint8_t* src, JournalHeaderFields* header) {
  std::memset(header, 0, sizeof(*header));
  for (const bool big : {true, false}) {
    // Neither constant reads the same with its bytes reversed, so at most one order can match.
    // When none does, the header stays all zero from the memset.
    if (Read32(src, big) != kJournalMagic || Read32(src + 4, big) != kJournalEndian) continue;
    header->bigEndian = big;
    header->start = Read64(src + 8, big);
    header->end = Read64(src + 16, big);
    header->size = Read64(src + 24, big);
    header->blockListSize = Read32(src + 32, big);
    header->checksum = Read32(src + kHeaderChecksumAt, big);
    header->headerSize = Read32(src + 40, big);
    return true;
  }
  return false;
}

// The header must have been decoded from these same bytes, since its checksum field is already in
// host order.
bool JournalHeaderChecksumOk(const uint8_t* src, const JournalHeaderFields& header) {
  return ChecksumWithFieldZero(src, kJournalHeaderSize, kHeaderChecksumAt) == header.checksum;
}

void EncodeJournalHeaderFields(uint8_t* dst, const JournalHeaderFields& header) {
  const bool big = header.bigEndian;
  Write32(dst, big, kJournalMagic);
  Write32(dst + 4, big, kJournalEndian);
  Write64(dst + 8, big, header.start);
  Write64(dst + 16, big, header.end);
  Write64(dst + 24, big, header.size);
  Write32(dst + 32, big, header.blockListSize);
  // The field must be zero while the sum is taken, and dst may hold old bytes. The headerSize
  // after it lies inside the 44 summed bytes, so it too is written before the checksum.
  Write32(dst + kHeaderChecksumAt, big, 0);
  Write32(dst + 40, big, header.headerSize);
  Write32(dst + kHeaderChecksumAt, big, JournalChecksum(dst, kJournalHeaderSize));
}

void DecodeBlockList(const uint8_t* src, bool bigEndian, BlockListFields* list) {
  list->maxBlocks = Read16(src, bigEndian);
  list->numBlocks = Read16(src + 2, bigEndian);
  list->bytesUsed = Read32(src + 4, bigEndian);
  list->checksum = Read32(src + kListChecksumAt, bigEndian);
  list->flags = Read32(src + 12, bigEndian);
  // The next field of binfo[0]: 16 bytes of list header plus 12 gives offset 28, still within the
  // 32 checksummed bytes.
  list->next = Read32(src + kBlockListHeaderBytes + 12, bigEndian);
}

bool BlockListChecksumOk(const uint8_t* src, bool bigEndian) {
  return ChecksumWithFieldZero(src, kBlockListChecksumBytes, kListChecksumAt) ==
         Read32(src + kListChecksumAt, bigEndian);
}

void EncodeBlockList(uint8_t* dst, bool bigEndian, const BlockListFields& list) {
  // Zeroes the checksum field for the sum below, and the part of binfo[0] before next, which has
  // no field in BlockListFields. Entries from binfo[1] on are left alone.
  std::memset(dst, 0, kBlockListChecksumBytes);
  Write16(dst, bigEndian, list.maxBlocks);
  Write16(dst + 2, bigEndian, list.numBlocks);
  Write32(dst + 4, bigEndian, list.bytesUsed);
  Write32(dst + 12, bigEndian, list.flags);
  Write32(dst + kBlockListHeaderBytes + 12, bigEndian, list.next);
  Write32(dst + kListChecksumAt, bigEndian, JournalChecksum(dst, kBlockListChecksumBytes));
}

void DecodeBlockInfo(const uint8_t* list, uint32_t i, bool bigEndian, BlockInfoFields* info) {
  // Entry 1 of a whole list lies at 16 + 16 = 32. The journal walker passes a window of entries
  // instead, where i counts from the window's start; i is not checked against any count here.
  const uint8_t* p = list + kBlockListHeaderBytes + i * kBlockInfoBytes;
  info->bnum = Read64(p, bigEndian);
  info->bsize = Read32(p + 8, bigEndian);
  info->next = Read32(p + 12, bigEndian);
}

void EncodeBlockInfo(uint8_t* list, uint32_t i, bool bigEndian, const BlockInfoFields& info) {
  uint8_t* p = list + kBlockListHeaderBytes + i * kBlockInfoBytes;
  Write64(p, bigEndian, info.bnum);
  Write32(p + 8, bigEndian, info.bsize);
  Write32(p + 12, bigEndian, info.next);
}

void DecodeJournalInfo(const uint8_t* src, JournalInfo* info) {
  info->flags = ReadBE32(src);
  info->offset = Read64(src + 36, true);
  info->size = Read64(src + 44, true);
}

// Tries both orders as DecodeJournalHeaderFields does, but keeps only the extent of the journal;
// the checksum plays no part in valid.
void DecodeJournalHeader(const uint8_t* src, JournalHeaderInfo* header) {
  header->valid = false;
  header->start = header->end = header->size = 0;
  for (const bool big : {true, false}) {
    if (Read32(src, big) != kJournalMagic || Read32(src + 4, big) != kJournalEndian) continue;
    header->valid = true;
    header->start = Read64(src + 8, big);
    header->end = Read64(src + 16, big);
    header->size = Read64(src + 24, big);
    return;
  }
}

void EncodeJournalInfo(uint8_t* dst, const JournalInfo& info) {
  // dst must have room for 512 bytes, though the last field ends at byte 52. Bytes 4-35, between
  // flags and offset, are stored as zero.
  std::memset(dst, 0, 512);
  WriteBE32(dst, info.flags);
  WriteBE64(dst + 36, static_cast<uint32_t>(info.offset >> 32), static_cast<uint32_t>(info.offset));
  WriteBE64(dst + 44, static_cast<uint32_t>(info.size >> 32), static_cast<uint32_t>(info.size));
}
