// The link count query: VFN_FILEATTRIB sub-function kAttribGetLinkCount by
// path, with ir_data pointing at a 28-byte buffer that starts with the request
// marker. The driver answers with the reply marker and, at byte 20 (four bytes,
// least significant first), how many names the file has: the link count of the
// file an HFS Plus hard link stands for, 1 for any other file. Asked of the
// root, the number is the count of files kept for hard links (0: the volume has
// none), so a caller can tell whether asking about each file is worth it.
// Without its marker the sub-function is refused as unknown.
#pragma once
#include <cstdint>
#include <cstring>

constexpr uint8_t kAttribGetLinkCount = 0xF2;
constexpr uint32_t kLinkQuerySize = 28;
constexpr uint32_t kLinkQueryMarkerLength = 16;  // printable characters, then a NUL
constexpr uint32_t kLinkQueryCountOffset = 20;

constexpr char kLinkQueryRequestMarker[] = "QFLinkCountQuery";
constexpr char kLinkQueryReplyMarker[] = "QFLinkCountReply";
static_assert(sizeof(kLinkQueryRequestMarker) == kLinkQueryMarkerLength + 1);
static_assert(sizeof(kLinkQueryReplyMarker) == kLinkQueryMarkerLength + 1);

inline bool LinkQueryHasMarker(const uint8_t* buffer, const char* marker) {
  return std::memcmp(buffer, marker, kLinkQueryMarkerLength + 1) == 0;
}

inline void BuildLinkQueryRequest(uint8_t buffer[kLinkQuerySize]) {
  std::memset(buffer, 0, kLinkQuerySize);
  std::memcpy(buffer, kLinkQueryRequestMarker, kLinkQueryMarkerLength + 1);
}

inline void BuildLinkQueryReply(uint32_t count, uint8_t buffer[kLinkQuerySize]) {
  std::memset(buffer, 0, kLinkQuerySize);
  std::memcpy(buffer, kLinkQueryReplyMarker, kLinkQueryMarkerLength + 1);
  for (uint32_t i = 0; i < 4; ++i) buffer[kLinkQueryCountOffset + i] = static_cast<uint8_t>(count >> (8 * i));
}

inline uint32_t LinkQueryCount(const uint8_t buffer[kLinkQuerySize]) {
  uint32_t count = 0;
  for (uint32_t i = 0; i < 4; ++i) count |= uint32_t{buffer[kLinkQueryCountOffset + i]} << (8 * i);
  return count;
}
