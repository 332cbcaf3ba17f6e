#include "format/journal_codec.h"

#include <cstring>
#include <initializer_list>

#include "format/endian.h"

namespace {

uint32_t Read32(const uint8_t* p, bool big) {
  return big ? ReadBE32(p)
             : (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | uint32_t{p[0]};
}

uint64_t Read64(const uint8_t* p, bool big) {
  const uint64_t a = Read32(p, big);
  const uint64_t b = Read32(p + 4, big);
  return big ? (a << 32) | b : (b << 32) | a;
}

}  // namespace

void DecodeJournalInfo(const uint8_t* src, JournalInfo* info) {
  info->flags = ReadBE32(src);
  info->offset = Read64(src + 36, true);
  info->size = Read64(src + 44, true);
}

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
  std::memset(dst, 0, 512);
  WriteBE32(dst, info.flags);
  WriteBE64(dst + 36, static_cast<uint32_t>(info.offset >> 32), static_cast<uint32_t>(info.offset));
  WriteBE64(dst + 44, static_cast<uint32_t>(info.size >> 32), static_cast<uint32_t>(info.size));
}
